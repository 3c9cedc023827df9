#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it with the repository's
# .clang-format; names the files and the lines.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
git ls-files -z -- '*.cpp' '*.h' | xargs -0 --no-run-if-empty "$CLANG_FORMAT" --dry-run -Werror
