#!/usr/bin/env bash
# make run's script, run as a user ends it: an upgrade with upgrade-cli when there is no display,
# the window closed with Esc, Ctrl-C, and a TERM to the script. Each time nothing it started may
# be left running and its temporary folder must be gone.
#
# Usage: run-demo-test.sh SCRIPT BUILD_DIR CASE
#   CASE: no-display | window-closed | interrupted | terminated
# Exit 77 (skipped) when a tool the case needs is missing.
set -uo pipefail
script=$1 build_dir=$2 case=$3
caption="Velmo Brintax Pro Upgrade Utility 1.0"

fail() {
    echo "FAIL: $*" >&2
    [ -f "$out" ] && sed 's/^/  | /' "$out" >&2
    exit 1
}

tmp=$(mktemp -d) || exit 1
out="$tmp/output"
mkdir "$tmp/tmpdir"
# A desktop session's own folder; without one Qt would make its own in the temporary folder.
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"
xvfb=""
session=""
finish() {
    [ -n "$session" ] && pkill -KILL -s "$session" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$tmp"
}
trap finish EXIT

# The script in a session of its own, as a terminal would run it: its process id is the
# session's, and every program it starts stays in that session. A shell starts a program in the
# background with Ctrl-C ignored, which a terminal does not: perl restores it first.
start_script() {
    setsid perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV or die "exec: $!"' \
        env TMPDIR="$tmp/tmpdir" "$@" "$script" "$build_dir" >"$out" 2>&1 &
    session=$!
}

# Waits for the script; gives its exit status, or fails after a minute.
wait_script() {
    local i
    for i in $(seq 600); do
        kill -0 "$session" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$session" 2>/dev/null && fail "the script is still running"
    wait "$session"
}

expect_nothing_left() {
    local i left
    for i in $(seq 30); do
        left=$(pgrep -a -s "$session")
        [ -z "$left" ] && break
        sleep 0.1
    done
    [ -z "$left" ] || fail "still running after the script ended: $left"
    session=""
    [ -z "$(ls -A "$tmp/tmpdir")" ] || fail "left in the temporary folder: $(ls -A "$tmp/tmpdir")"
}

# Waits until the window's program and the device have started in the script's session.
wait_for_window() {
    local i
    for i in $(seq 300); do
        if pgrep -s "$session" -x upgrade-utility >/dev/null &&
           pgrep -s "$session" -x device-sim >/dev/null &&
           [ -L "$(echo "$tmp"/tmpdir/upgrade-demo.*/COM1)" ]; then
            return 0
        fi
        sleep 0.1
    done
    fail "the window and the device did not start"
}

case $case in
no-display)
    start_script env -u DISPLAY -u WAYLAND_DISPLAY
    wait_script
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status"
    grep -q "^Upgrade successful!" "$out" || fail "no successful upgrade"
    grep -q "received the payload byte for byte" "$out" || fail "the payload did not arrive whole"
    expect_nothing_left
    ;;
window-closed)
    command -v Xvfb >/dev/null && command -v xdotool >/dev/null || {
        echo "Xvfb or xdotool is missing (make deps installs them)"
        exit 77
    }
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(cat "$tmp/display")"
    # A sanitizer build's window checks its leaks at the end; those of the desktop libraries
    # that X11 brings are not its own.
    start_script env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
        LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan-desktop-libraries.supp"
    wait_for_window
    # The file dialog opens in the program's folder first: the sample's.
    app=$(pgrep -s "$session" -x upgrade-utility)
    sample_dir=$(dirname "$(grep -m1 '^Sample image: ' "$out" | cut -d' ' -f3-)")
    [ "$(readlink "/proc/$app/cwd")" = "$sample_dir" ] ||
        fail "the window runs in $(readlink "/proc/$app/cwd"), not in $sample_dir"
    # The operator presses Esc in the idle window, which closes it.
    window=$(xdotool search --sync --name "$caption" | head -n1)
    xdotool windowfocus --sync "$window" key Escape
    wait_script
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status after the window closed"
    expect_nothing_left
    ;;
interrupted | terminated)
    start_script env -u WAYLAND_DISPLAY DISPLAY=:upgrade-test QT_QPA_PLATFORM=offscreen
    wait_for_window
    if [ "$case" = interrupted ]; then
        # Ctrl-C: the terminal signals every process of its foreground group.
        kill -INT -- "-$session"
        expected=130
    else
        kill -TERM "$session"
        expected=143
    fi
    wait_script
    status=$?
    [ "$status" -eq "$expected" ] || fail "exit status $status, not $expected"
    expect_nothing_left
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "ok: $case"
