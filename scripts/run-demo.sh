#!/usr/bin/env bash
# The first run: makes a sample firmware image and shows what upgrade-cli says of it.
set -euo pipefail
build_dir=${1:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build_dir/tools/make-image" "$work/sample-firmware.bin" --size 96K --version 240630
echo "\$ upgrade-cli --info sample-firmware.bin"
"$build_dir/cli/upgrade-cli" --info "$work/sample-firmware.bin"
