#!/usr/bin/env bash
# Runs ctest in a build directory, further arguments passed on, and fails when a test failed or
# was skipped. On CI every program the tests need is installed, so a skip is a missing install
# step, not a pass.
#   scripts/ctest-no-skips.sh BUILD_DIR [ctest arguments...]
set -uo pipefail
build_dir=$1
shift
report=$(mktemp --suffix=.xml)
trap 'rm -f "$report"' EXIT

ctest --test-dir "$build_dir" --no-tests=error --output-junit "$report" "$@"
status=$?

# CTest writes one <testcase> a test; a skipped one (a GoogleTest SKIPPED, a SKIP_RETURN_CODE, a
# SKIP_REGULAR_EXPRESSION match, a test not run) carries status="notrun" or status="disabled".
skipped=$(grep -o '<testcase [^>]*status="\(notrun\|disabled\)"' "$report" |
          sed -n 's/.* name="\([^"]*\)".*/\1/p')
if [ -n "$skipped" ]; then
    echo "Skipped tests (each is a missing install step or build part):" >&2
    sed 's/^/    /' <<<"$skipped" >&2
    exit 1
fi
exit $status
