#!/usr/bin/env bash
# upgrade-station.exe under Wine: device-sims as COM1, COM2 (refusing data block 3) and COM3 (a
# slow line at 9600 bit/s); the set-up is put in the registry as the window keeps it, F5 and
# Shift+F5 are pressed as an operator would, and the window's texts (tiles, lists, totals) are
# read back through the Win32 API by station-checks.exe. Prints them and the report file, and
# fails unless COM1's unit passed, COM2's failed and COM3's, stopped by Shift+F5, was interrupted,
# each so on its tile and in the report, and COM3 was let go. It also walks Tab's round through
# the window (the tiles between the set-up and the event list, in port order), moves the window
# to a monitor of 192 DPI (all about twice as large, the tiles' pane scrolling, nothing over the
# event list), gives the last tile the focus (scrolled into view), reads the profile chooser's
# entries and the station's name (its caption and its version record's, the build's one name),
# opens the report folder picker (in the report folder), starts a set-up with two faults (the
# first in the message line) and at last runs twelve ports on a small window (readable tiles in
# port order, the pane scrolling), the line speed typed with spaces around it; and last a run that
# draws from a pool of serial numbers in an SQLite file, typed into the set-up: the pool's line.
#
#   tests/windows/station-smoke-wine.sh WINDOWS-BUILD LINUX-BUILD [PICTURE.png]
#
# With PICTURE.png it also takes the README's picture of the window while COM3 still runs.
# Needs wine, Wine's fonts, Xvfb and xdotool (Debian: wine wine64 fonts-wine xvfb xdotool), and
# for the picture ImageMagick's import (imagemagick).
# Everything lives in a temporary folder with a Wine prefix of its own (wine-session.sh), whose
# ports all lead into that folder, and goes when the script ends.
set -Eeuo pipefail
# Which check failed, as a failure here is often a matter of timing under load.
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 WINDOWS-BUILD LINUX-BUILD [PICTURE.png]" >&2
    exit 2
fi
win_build=$(realpath "$1")
linux_build=$(realpath "$2")
picture=""
[ $# -eq 3 ] && picture=$(realpath -m "$3")
program="$win_build/ui/win32-station/upgrade-station.exe"
checks="$win_build/tests/windows/station-checks.exe"
for needed in "$program" "$checks" "$linux_build/tools/device-sim" "$linux_build/tools/make-image" \
    "$linux_build/serials-cli/upgrade-serials"; do
    # 77: skipped, in CTest's words.
    [ -e "$needed" ] || { echo "$0: $needed is missing; build it first" >&2; exit 77; }
done

# shellcheck source=tests/windows/wine-session.sh
. "$(dirname "$(realpath "$0")")/wine-session.sh"
wine_session_begin 1280x900
# The set-up as the window remembers it.
remember_setup() {
    local key='HKCU\Software\Velmo Brintax\upgrade-station'
    "$wine" reg add "$key" /v setup/image /t REG_SZ /d 'C:\Firmware\pro.bin' /f >/dev/null 2>&1
    "$wine" reg add "$key" /v setup/ports /t REG_MULTI_SZ /d 'COM1\0COM2\0COM3' /f >/dev/null 2>&1
    "$wine" reg add "$key" /v setup/reportFolder /t REG_SZ /d 'C:\reports' /f >/dev/null 2>&1
}
wine_make_prefix remember_setup

mkdir -p "$WINEPREFIX/drive_c/Firmware"
# A profile of the user's own, which the profile chooser offers by its file's name.
for roaming in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming; do
    [[ $roaming == */users/Public/* ]] && continue
    mkdir -p "$roaming/upgrade-utility/profiles"
    printf 'name = "line-b"\nreplies = "tolerant"\n' >"$roaming/upgrade-utility/profiles/line-b.toml"
done
# A folder in the report folder, for the folder picker to show when it starts there.
mkdir -p "$WINEPREFIX/drive_c/reports/kept-aside"
"$linux_build/tools/make-image" "$WINEPREFIX/drive_c/Firmware/pro.bin" --size 48K --version 250131
"$linux_build/tools/device-sim" --link "$work/ports/COM1" --idle-timeout 120 \
    >"$work/sim1.out" 2>"$work/sim1.err" &
session_pids+=($!)
"$linux_build/tools/device-sim" --link "$work/ports/COM2" --idle-timeout 120 \
    --fault nak-block:3 >"$work/sim2.out" 2>"$work/sim2.err" &
session_pids+=($!)
"$linux_build/tools/device-sim" --link "$work/ports/COM3" --idle-timeout 120 --baud 9600 \
    >"$work/sim3.out" 2>"$work/sim3.err" &
session_pids+=($!)
sleep 1

echo "Starting the station with F5"
"$wine" "$program" >/dev/null 2>&1 &
window=$(xdotool search --sync --name "Upgrade Station" | head -n1)
sleep 2
xdotool windowfocus --sync "$window"
xdotool mousemove --window "$window" 300 300 click 1
sleep 0.5
xdotool key F5

# Reads the window into window.txt until it holds every one of the texts given.
read_window_until() {
    for _ in $(seq 30); do
        "$wine" "$checks" 2>&1 | tr -d '\r' >"$work/window.txt" || true
        local found=1
        for text in "$@"; do grep -qF -- "$text" "$work/window.txt" || found=0; done
        [ "$found" = 1 ] && return 0
        sleep 1
    done
    return 1
}
# A tile's text may run over several lines; its counters end it.
tile_says() {
    tr '\n' ' ' <"$work/window.txt" | grep -qE "UpgradeStationTile: $1: $2([^U]|U[^p])*; $3( |$)"
}
# Tab's round through the window, from the first control, is exactly the lines given, the tiles
# given by their ports alone; and each tile's accessible name is whole: its port, its state (the
# first given pattern for COM1, and so on) and its counters.
tab_order_is() {
    local file=$1 com1=$2 com2=$3 com3=$4
    shift 4
    sed -E 's/^(UpgradeStationTile: COM[0-9]+): .*/\1/' "$file" >"$work/tabs.got"
    printf '%s\n' "$@" >"$work/tabs.want"
    diff -u "$work/tabs.want" "$work/tabs.got"
    grep -qxE "UpgradeStationTile: COM1: $com1; passed 1, failed 0" "$file"
    grep -qxE "UpgradeStationTile: COM2: $com2; passed 0, failed 1" "$file"
    grep -qxE "UpgradeStationTile: COM3: $com3; passed 0, failed 0" "$file"
}
# The height after "NAME WIDTH" on line LINE of FILE.
height_in() {
    awk -v line="$2" -v name="$3" '$1 == name && NR == line { print $3 }' "$1"
}
# Whether after / before lies within 1.6 and 2.4.
about_twice() {
    awk -v before="$1" -v after="$2" 'BEGIN { r = after / before; exit !(r >= 1.6 && r <= 2.4) }'
}
show_window() {
    grep -v '^  COM[0-9]*$' "$work/window.txt"
}

# COM1 and COM2 end within seconds; COM3's unit takes about a minute.
read_window_until "Static: Passed 1" "Static: Failed 1" || { show_window; exit 1; }
show_window
# Their devices may have left already: the counters stay.
tile_says COM1 "" "passed 1, failed 0"
tile_says COM2 "" "passed 0, failed 1"
tile_says COM3 "Upgrading" "passed 0, failed 0"
# The profile chooser's entries: the built-ins by their titles, the user's file, then the way to
# open any other.
awk '/^ComboBox: Strict$/ { on = 1; next } on && /^  / { print; next } { on = 0 }' \
    "$work/window.txt" >"$work/profiles.got"
printf '  %s\n' Strict Tolerant U-Boot "U-Boot, fast" line-b "Open profile…" >"$work/profiles.want"
diff -u "$work/profiles.want" "$work/profiles.got"
# The station has one name: its caption and its version record's description, as the build has it.
station_name=$(sed -n 's/.*kStationName = "\(.*\)";/\1/p' "$linux_build/generated/common/ProductInfo.h")
"$wine" "$checks" names 2>&1 | tr -d '\r' | tee "$work/names.txt"
grep -qxF "caption: $station_name" "$work/names.txt"
grep -qxF "description: $station_name" "$work/names.txt"
echo "Tab order while the station runs:"
"$wine" "$checks" tabs 2>&1 | tr -d '\r' | tee "$work/tabs-running.txt"
# The set-up waits while the station runs: Stop, then the tiles. COM1's and COM2's devices may
# have left by now, so only their counters are sure.
tab_order_is "$work/tabs-running.txt" "[A-Z][^;]*" "[A-Z][^;]*" "Upgrading, [0-9]+ percent" \
    'Edit: C:\Firmware\pro.bin' 'Button: S&top' 'UpgradeStationTile: COM1' \
    'UpgradeStationTile: COM2' 'UpgradeStationTile: COM3' 'SysListView32: Last units'
if [ -n "$picture" ]; then
    sleep 2 # a few seconds of COM3's progress on its bar
    import -window "$window" "$picture"
    echo "Wrote $picture"
fi

echo "Stopping the station with Shift+F5"
xdotool key shift+F5
read_window_until "Static: Stopped. Report: " || { show_window; exit 1; }
show_window
echo "Report:"
cat "$WINEPREFIX"/drive_c/reports/*.jsonl
tile_says COM3 "Interrupted" "passed 0, failed 0"
grep -q '"port":"COM3".*"result":"interrupted"' "$WINEPREFIX"/drive_c/reports/*.jsonl
# The port is free again: COM3's device saw the line closed.
for _ in $(seq 20); do grep -q "closed the line" "$work/sim3.err" && break; sleep 0.5; done
tail -n1 "$work/sim3.err"
grep -q "closed the line" "$work/sim3.err"
echo "Tab order after the run:"
"$wine" "$checks" tabs 2>&1 | tr -d '\r' | tee "$work/tabs-stopped.txt"
# Stop is disabled now, so the round skips it.
tab_order_is "$work/tabs-stopped.txt" "[A-Z][^;]*" "[A-Z][^;]*" "Interrupted" \
    'Edit: C:\Firmware\pro.bin' 'Button: &Browse...' 'SysListView32: Ports to serve' \
    'ComboBox: Strict' 'ComboBox: 115200' 'Edit: C:\reports' 'Button: C&hoose...' 'Edit: ' \
    'Edit: ' 'Button: &Start' 'UpgradeStationTile: COM1' 'UpgradeStationTile: COM2' \
    'UpgradeStationTile: COM3' 'SysListView32: Last units'
echo "The window moved to a monitor of 192 DPI:"
"$wine" "$checks" dpi 192 2>&1 | tr -d '\r' | tee "$work/dpi.txt"
# Lines 2-5 before, 7-10 after: start, tile, pane, pane scrolls.
about_twice "$(height_in "$work/dpi.txt" 2 start)" "$(height_in "$work/dpi.txt" 7 start)"
about_twice "$(height_in "$work/dpi.txt" 3 tile)" "$(height_in "$work/dpi.txt" 8 tile)"
grep -qx "overlap: none" "$work/dpi.txt"
# The small window's tiles keep their size and their pane scrolls, at either DPI.
[ "$(grep -c "^  pane scrolls yes$" "$work/dpi.txt")" = 2 ]
[ "$(height_in "$work/dpi.txt" 8 tile)" -gt "$(height_in "$work/dpi.txt" 9 pane)" ]
echo "The last tile takes the keyboard focus:"
"$wine" "$checks" focus 3 2>&1 | tr -d '\r' | tee "$work/focus.txt"
# Out of sight below the pane's bottom before, scrolled into view after.
awk '/^before:/ { exit !($3 >= $7) }' "$work/focus.txt"
grep -qx "focus COM3: Interrupted; passed 0, failed 0" "$work/focus.txt"
awk '/^after:/ { exit !($3 >= 0 && $3 < $7) }' "$work/focus.txt"
echo "The report folder's Choose button:"
"$wine" "$checks" choose 2>&1 | tr -d '\r' | tee "$work/choose.txt"
grep -qx "picker: .*: Report folder" "$work/choose.txt"
grep -q "^  kept-aside" "$work/choose.txt"
grep -qx "station while it is open: disabled" "$work/choose.txt"
grep -qx "picker after cancel: closed" "$work/choose.txt"
echo "A set-up with two faults, started with F5:"
"$wine" "$checks" type speed fast
"$wine" "$checks" type folder 'C:\Firmware\pro.bin\reports'
xdotool windowfocus --sync "$window"
xdotool key F5
# The message line shows the first, as the Qt window does.
read_window_until "Static: The line speed must be a number of bits per second." ||
    { show_window; exit 1; }
grep "^Static: The line speed" "$work/window.txt"
# Only the first: "!" alone would not stop the script under set -e.
if grep -q "Cannot make the report folder" "$work/window.txt"; then exit 1; fi

echo "Twelve ports on a small window at 96 DPI:"
# The spaces around a speed as typed are not part of it.
"$wine" "$checks" type speed ' 115200 '
"$wine" "$checks" type folder 'C:\reports'
"$wine" "$checks" ports 12
"$wine" "$checks" dpi 96 >/dev/null
xdotool windowfocus --sync "$window"
xdotool key F5
read_window_until "UpgradeStationTile: COM12: " || { show_window; exit 1; }
"$wine" "$checks" layout 1200 700 2>&1 | tr -d '\r' | tee "$work/layout.txt"
# Every tile in port order, at least 220 by 220 pixels, in rows of three (as many as keep that
# width), and the pane scrolls for the rows below.
grep -qE "^pane [0-9]+ [0-9]+ scrolls yes$" "$work/layout.txt"
[ "$(awk '$1 == "tile" { printf "%s ", $2 }' "$work/layout.txt")" = \
    "$(printf 'COM%d ' $(seq 12))" ]
awk '$1 == "tile" && ($5 < 220 || $6 < 220) { bad = 1 } END { exit bad }' "$work/layout.txt"
[ "$(awk '$1 == "tile" { print $3 }' "$work/layout.txt" | sort -u | wc -l)" = 3 ]
awk '$1 == "pane" { height = $3 } $1 == "tile" { bottom = $4 + $6 } END { exit !(bottom > height) }' \
    "$work/layout.txt"
xdotool key shift+F5
read_window_until "Static: Stopped. Report: " || { show_window; exit 1; }

echo "A pool of serial numbers in an SQLite file, typed into the set-up:"
"$linux_build/serials-cli/upgrade-serials" --db "$WINEPREFIX/drive_c/line.db" create VB \
    --first 1 --last 2 --format 'VB-{:06}'
"$wine" "$checks" type database 'C:\line.db'
"$wine" "$checks" type pool VB
"$wine" "$checks" ports 1
xdotool windowfocus --sync "$window"
xdotool key F5
# The pool's state comes before any port opens; a device still on COM1 may have taken one.
read_window_until "Static: Next VB-00000" || { show_window; exit 1; }
grep -E "^Static: Next VB-00000[12] · [12] left$" "$work/window.txt"
grep -qxF "Edit: C:\line.db" "$work/window.txt"
grep -qxF "Edit: VB" "$work/window.txt"
xdotool key shift+F5
echo "The station passed COM1's unit, failed COM2's and interrupted COM3's"
