#!/usr/bin/env bash
# The station window against eight simulated devices on pseudo-terminals linked as COM1..COM8.
# Each port serves one device after another (a few seconds of silence between them, as when an
# operator swaps boards). COM3's devices answer data block 20 with NAK, COM6's refuse the end
# block, and COM8's line is slower; the others pass. The set-up is made for the demo in a
# temporary settings folder, so the operator's own is left alone: press Start (F5).
#
# Usage: station-demo.sh [BUILD_DIR [PROFILE [CONSOLE]]]
# PROFILE (a built-in's name or a profile file) is the window's chosen device profile. With
# uboot, every device is a U-Boot-like console (device-sim --console uboot) that the profile's
# steps stop in its countdown and ask for the image's CRC-32 afterwards; COM3's NAK is then
# answered by sending the block again (the profile's tolerant checks), and COM6's devices report
# a wrong CRC, so their units fail unverified. CONSOLE (uboot or menu) picks the devices' console
# for a profile of one's own.
set -euo pipefail
build_dir=${1:-build}
profile=${2:-strict}
console=${3:-}
if [ -z "$console" ] && [ "$profile" = uboot ]; then
    console=uboot
fi
# The window remembers a profile file by its absolute path.
if [ -f "$profile" ]; then
    profile=$(realpath "$profile")
fi
tools="$build_dir/tools"
station="$build_dir/ui/station/upgrade-station"
if [ ! -x "$station" ]; then
    echo "station-demo: $station is not built (the station window needs Qt 6 on Linux)" >&2
    exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "station-demo: no display. A picture of the station after a run is rendered offscreen by" >&2
    echo "  cmake --build $build_dir --target screenshot-station" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/upgrade-station-demo.XXXXXX")
devices=()
cleanup() {
    for pid in "${devices[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${devices[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

image="$work/sample-firmware.bin"
"$tools/make-image" "$image" --size 64K --version 240630 >/dev/null
export UPGRADE_PORT_DIR="$work"

# COM6's devices fail at the end of each unit: a U-Boot console reports a wrong CRC, a plain
# device refuses the end block (which the tolerant checks would send again).
com6_fault=end-nak
if [ "$console" = uboot ]; then
    com6_fault=crc-wrong
fi
for port in 1 2 3 4 5 6 7 8; do
    args=(--link "$work/COM$port" --units 100000 --gap 4 --idle-timeout 3600 --quiet)
    case $port in
        3) args+=(--baud 115200 --fault nak-block:20) ;;
        6) args+=(--baud 115200 --fault "$com6_fault") ;;
        8) args+=(--baud 57600) ;;
        *) args+=(--baud 115200) ;;
    esac
    if [ -n "$console" ]; then
        args+=(--console "$console")
    fi
    "$tools/device-sim" "${args[@]}" >/dev/null 2>"$work/COM$port.log" &
    devices+=($!)
done
for port in 1 2 3 4 5 6 7 8; do
    for _ in $(seq 100); do [ -L "$work/COM$port" ] && break; sleep 0.05; done
done

# The window's set-up, as it would have remembered it.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/upgrade-utility" "$work/reports"
cat >"$XDG_CONFIG_HOME/upgrade-utility/upgrade-station.conf" <<CONF
[setup]
image=$image
ports=COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8
profile=$profile
baud=115200
reportFolder=$work/reports
CONF

echo "Eight simulated devices${console:+ with a $console console} wait on COM1..COM8" \
    "(UPGRADE_PORT_DIR=$work); the profile is $profile."
echo "In the window: Start (F5). Each port serves a new device a few seconds after the last."
"$station"
echo "Report of the run:"
cat "$work"/reports/*.jsonl 2>/dev/null || echo "  (no unit finished)"
