#!/usr/bin/env bash
# The first run: a simulated device on a pseudo-terminal linked as COM1, a sample firmware
# image beside it, and the window (or, without a display, the command-line tool) upgrading the
# device over a line paced at 115200 bit/s.
set -euo pipefail
build_dir=${1:-build}
tools="$build_dir/tools"
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-demo.XXXXXX")
sim_loop=""
cleanup() {
    [ -n "$sim_loop" ] && kill "$sim_loop" 2>/dev/null && wait "$sim_loop" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

image="$work/sample-firmware.bin"
"$tools/make-image" "$image" --size 96K --version 240630
echo "Sample image: $image"
"$build_dir/cli/upgrade-cli" --info "$image"
echo

export UPGRADE_PORT_DIR="$work"
start_device() {
    "$tools/device-sim" --baud 115200 --link "$work/COM1" --out "$work/received.bin" "$@"
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build_dir/app/upgrade-utility" ]; then
    # One device after another, so that every Upgrade click finds one on COM1.
    (while true; do start_device --idle-timeout 3600 >/dev/null || true; done) &
    sim_loop=$!
    echo "A simulated device waits on COM1 (UPGRADE_PORT_DIR=$work)."
    echo "In the window: Browse, pick $image, choose COM1, click Upgrade."
    "$build_dir/app/upgrade-utility"
else
    echo "No display: running the same upgrade with upgrade-cli against the simulated device."
    start_device --quiet --idle-timeout 60 >"$work/device-path" &
    device=$!
    for _ in $(seq 100); do [ -s "$work/device-path" ] && break; sleep 0.05; done
    echo "\$ upgrade-cli --port COM1 sample-firmware.bin"
    status=0
    "$build_dir/cli/upgrade-cli" --port COM1 "$image" || status=$?
    wait "$device" || status=$?
    if [ "$status" -eq 0 ] && cmp -s <(tail -c +17 "$image") "$work/received.bin"; then
        echo "The device received the payload byte for byte."
    fi
    exit "$status"
fi
