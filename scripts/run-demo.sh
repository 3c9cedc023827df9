#!/usr/bin/env bash
# The first run: a simulated device on a pseudo-terminal linked as COM1, a sample firmware
# image beside it, and the window (or, without a display, the command-line tool) upgrading the
# device over a line paced at 115200 bit/s.
#
# However the run ends (the window closed, the upgrade finished, Ctrl-C, the terminal gone),
# every program it started is ended and its temporary folder removed: the programs run in the
# background, and the clean-up ends every one of them that is still there, whenever the signal
# came.
set -uo pipefail
build_dir=$(cd "${1:-build}" && pwd) || exit 1
tools="$build_dir/tools"
work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-demo.XXXXXX") || exit 1

cleanup() {
    trap '' INT TERM HUP
    kill $(jobs -p) 2>/dev/null
    wait
    cd / && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

image="$work/sample-firmware.bin"
"$tools/make-image" "$image" --size 96K --version 240630 || exit 1
echo "Sample image: $image"
"$build_dir/cli/upgrade-cli" --info "$image"
echo

export UPGRADE_PORT_DIR="$work"
# A simple command, not a function: started in the background, its process id is the device's.
device_sim=("$tools/device-sim" --baud 115200 --link "$work/COM1" --out "$work/received.bin")

# One device after another, so that every Upgrade click finds one on COM1. A device ends after
# each upgrade; told to end itself, the loop ends the device it started.
serve_devices() {
    trap 'kill $(jobs -p) 2>/dev/null; wait; exit 0' TERM
    while true; do
        "${device_sim[@]}" --idle-timeout 3600 >/dev/null &
        wait $!
    done
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build_dir/app/upgrade-utility" ]; then
    serve_devices &
    echo "A simulated device waits on COM1 (UPGRADE_PORT_DIR=$work)."
    echo "In the window: Browse (it opens in $work), pick sample-firmware.bin, choose COM1,"
    echo "click Upgrade. Close the window to end."
    # Started in the sample's folder, where the file dialog opens first. In the background, so
    # that a signal to this script is taken at once and not only after the window closed.
    (cd "$work" && exec "$build_dir/app/upgrade-utility") &
    wait $!
    exit $?
else
    echo "No display: running the same upgrade with upgrade-cli against the simulated device."
    "${device_sim[@]}" --quiet --idle-timeout 60 >"$work/device-path" &
    device=$!
    for _ in $(seq 100); do [ -s "$work/device-path" ] && break; sleep 0.05; done
    echo "\$ upgrade-cli --port COM1 sample-firmware.bin"
    status=0
    "$build_dir/cli/upgrade-cli" --port COM1 "$image" || status=$?
    # The device ends by itself once the upgrade has closed the line; after a failure that may
    # never have opened it, the device is ended here.
    [ "$status" -eq 0 ] || kill "$device" 2>/dev/null
    wait "$device"
    device_status=$?
    [ "$status" -ne 0 ] || status=$device_status
    if [ "$status" -eq 0 ] && cmp -s <(tail -c +17 "$image") "$work/received.bin"; then
        echo "The device received the payload byte for byte."
    fi
    exit "$status"
fi
