# shellcheck shell=bash
# Sourced by the scripts that run a Windows program under Wine on a screen of their own
# (screenshot-wine.sh, station-smoke-wine.sh): a temporary folder that goes when the script ends,
# with an X server and a Wine prefix of its own, whose COM1 to COM16 all lead into that folder.
#
#   . "$(dirname "$(realpath "$0")")/wine-session.sh"
#   wine_session_begin 1280x900    # $work, $DISPLAY, WINEPREFIX; ends with the script
#   wine_make_prefix [COMMAND...]   # COMMAND runs in the new prefix before its server settles
#   "$wine" program.exe &
#   session_pids+=($!)              # ended with the session
#
# Needs wine, Wine's fonts, Xvfb (Debian: wine wine64 fonts-wine xvfb).

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

session_pids=()

wine_session_end() {
    trap - EXIT INT TERM
    "$wineserver" -k 2>/dev/null || true
    for pid in "${session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

# wine_session_begin SCREEN: the folder, a virtual screen of SCREEN (WIDTHxHEIGHT) pixels, and
# Wine's environment.
wine_session_begin() {
    work=$(mktemp -d)
    trap wine_session_end EXIT INT TERM

    export WINEPREFIX="$work/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

    # Xvfb names the display it found free.
    Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
    session_pids+=($!)
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n1 "$work/display")"
}

# wine_make_prefix [COMMAND...]: the prefix, its ports and Wine's fonts; then COMMAND, if any, and
# the server stopped, so that the programs started next find all of it written down.
wine_make_prefix() {
    echo "Making the Wine prefix"
    mkdir -p "$work/ports"
    "$wine" wineboot --init >/dev/null 2>&1
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq 1 16); do printf '"COM%d"="%s/ports/COM%d"\n' "$n" "$work" "$n"; done
    } >"$work/ports.reg"
    "$wine" reg import "Z:${work//\//\\}\\ports.reg" >/dev/null 2>&1
    "$(dirname "${BASH_SOURCE[0]}")/install-wine-fonts.sh" "$WINEPREFIX"
    [ $# -eq 0 ] || "$@"
    "$wineserver" -k
    "$wineserver" -w
}
