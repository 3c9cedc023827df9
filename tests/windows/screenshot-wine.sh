#!/usr/bin/env bash
# Takes the README's picture of the Windows program under Wine after a successful upgrade: the
# real upgrade-utility.exe, driven by keyboard like an operator (Browse, the file typed into
# the file dialog, COM3, Upgrade), sending a 48 KiB image to device-sim at 115200 bit/s.
#
#   tests/windows/screenshot-wine.sh WINDOWS-BUILD LINUX-BUILD OUT.png
#
# Needs wine, Wine's fonts, Xvfb, xdotool and ImageMagick's import (Debian: wine wine64
# fonts-wine xvfb xdotool imagemagick). Everything else lives in a temporary folder with a Wine
# prefix of its own (wine-session.sh), whose ports all lead into that folder, and goes when the
# script ends.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 WINDOWS-BUILD LINUX-BUILD OUT.png" >&2
    exit 2
fi
win_build=$(realpath "$1")
linux_build=$(realpath "$2")
out=$(realpath -m "$3")
program="$win_build/app/upgrade-utility.exe"
for needed in "$program" "$linux_build/tools/device-sim" "$linux_build/tools/make-image"; do
    [ -e "$needed" ] || { echo "$0: $needed is missing; build it first" >&2; exit 1; }
done

# The dialog's caption starts with the product's name, as the build wrote it down.
product_name=$(sed -n 's/.*kName = u"\(.*\)";/\1/p' "$linux_build/generated/common/ProductInfo.h")
[ -n "$product_name" ] || { echo "$0: no product name in $linux_build" >&2; exit 1; }

# shellcheck source=tests/windows/wine-session.sh
. "$(dirname "$(realpath "$0")")/wine-session.sh"
wine_session_begin 1024x768
wine_make_prefix

# On drive C:, where an operator would keep it, so that the picture shows a Windows path.
mkdir -p "$WINEPREFIX/drive_c/Firmware"
"$linux_build/tools/make-image" "$WINEPREFIX/drive_c/Firmware/pro-250131.bin" --size 48K \
    --version 250131
"$linux_build/tools/device-sim" --link "$work/ports/COM3" --baud 115200 --idle-timeout 120 \
    >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
session_pids+=("$sim_pid")

echo "Running the upgrade"
"$wine" explorer /desktop=Upgrade,720x380 "$program" >/dev/null 2>&1 &
desktop=$(xdotool search --sync --name "Upgrade - Wine desktop" | head -n1)
dialog=$(xdotool search --sync --name "$product_name" | head -n1)
sleep 2
# With no window manager the keys go where X's focus is: the Wine desktop. A click on the
# dialog's caption then makes the dialog Wine's active window, so that it gets them.
xdotool windowfocus --sync "$desktop"
xdotool mousemove --window "$dialog" 150 10 click 1
sleep 0.5
xdotool key Tab; sleep 0.3; xdotool key Tab; sleep 0.3; xdotool key space # Browse
xdotool search --sync --name "^Open$" >/dev/null
sleep 1
xdotool type --delay 20 'C:\Firmware\pro-250131.bin'
xdotool key Return
sleep 2
xdotool key shift+Tab; sleep 0.3; xdotool key shift+Tab; sleep 0.3 # the port list
xdotool key Down Down Down                                          # COM3
sleep 0.5
xdotool key Return # the default button, Upgrade

# device-sim ends once the upgrade has closed the line.
for _ in $(seq 60); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 1; done
tail -n1 "$work/sim.err"
sleep 1
import -window "$desktop" "$out"
echo "Wrote $out"
