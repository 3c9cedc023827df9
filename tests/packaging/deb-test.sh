#!/usr/bin/env bash
# The Debian package that `make package` built, as a user gets it: lintian finds no error in it,
# and the programs unpacked from it run: upgrade-cli's help and its verdict on an image, and a
# whole upgrade of the simulated device, everything taken from the package.
#
# Usage: deb-test.sh BUILD_DIR
# Exit 77 (skipped) when the build has no package yet.
set -uo pipefail
build_dir=$1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

debs=("$build_dir"/upgrade-utility_*.deb)
if [ ! -f "${debs[0]}" ]; then
    echo "no package in $build_dir: run make package first"
    exit 77
fi
deb=${debs[-1]}

tmp=$(mktemp -d) || exit 1
device=""
trap '[ -n "$device" ] && kill "$device" 2>/dev/null; rm -rf "$tmp"' EXIT

if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$tmp/lintian" 2>&1 || {
        cat "$tmp/lintian" >&2
        fail "lintian found errors in $deb"
    }
fi

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb could not unpack $deb"
bin="$tmp/root/usr/bin"
doc="$tmp/root/usr/share/doc/upgrade-utility"
for file in "$bin/upgrade-utility" "$bin/upgrade-cli" "$bin/upgrade-serials" "$bin/device-sim" \
    "$bin/make-image" "$tmp/root/usr/share/man/man1/upgrade-cli.1.gz" \
    "$tmp/root/usr/share/man/man1/upgrade-serials.1.gz" "$doc/copyright" "$doc/changelog.Debian.gz" \
    "$tmp/root/usr/share/applications/upgrade-utility.desktop" \
    "$tmp/root/usr/share/icons/hicolor/48x48/apps/upgrade-utility.png"; do
    [ -e "$file" ] || fail "the package has no ${file#"$tmp/root"}"
done
grep -q "MIT License" "$doc/copyright" || fail "the copyright file does not name the MIT licence"
# The station's desktop entry names it as its window does, from the build's one name.
station_name=$(sed -n 's/.*kStationName = "\(.*\)";/\1/p' "$build_dir/generated/common/ProductInfo.h")
station_entry="$tmp/root/usr/share/applications/upgrade-station.desktop"
grep -qxF "Name=$station_name" "$station_entry" ||
    fail "the station's desktop entry does not name it \"$station_name\""
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "no dependency on Qt found"
zcat "$tmp/root/usr/share/man/man1/upgrade-cli.1.gz" | grep -qF '\-\-tolerant' ||
    fail "the manual page does not carry upgrade-cli's options"

# upgrade-serials from the package keeps a pool in an SQLite file.
"$bin/upgrade-serials" --db "$tmp/line.db" create VB --first 1 --last 3 --format 'VB-{:03}' \
    >/dev/null || fail "upgrade-serials could not create a pool"
status=$("$bin/upgrade-serials" --db "$tmp/line.db" status VB --json) ||
    fail "upgrade-serials status failed: $status"
grep -qF '"free":3,' <<<"$status" || fail "upgrade-serials status said: $status"

help=$("$bin/upgrade-cli" --help) || fail "upgrade-cli --help failed"
grep -q "^Usage: upgrade-cli --info IMAGE" <<<"$help" || fail "upgrade-cli --help: $help"

image="$tmp/sample.bin"
"$bin/make-image" "$image" --size 5000 --version 240630 || fail "make-image failed"
info=$("$bin/upgrade-cli" --info "$image") || fail "upgrade-cli --info failed: $info"
[ "$info" = $'File verified!\nVersion: 240630\nPayload: 5000 bytes' ] ||
    fail "upgrade-cli --info said: $info"

"$bin/device-sim" --quiet --idle-timeout 30 --out "$tmp/received.bin" >"$tmp/device-path" &
device=$!
for _ in $(seq 200); do [ -s "$tmp/device-path" ] && break; sleep 0.05; done
[ -s "$tmp/device-path" ] || fail "device-sim told no line"
"$bin/upgrade-cli" --port "$(head -n1 "$tmp/device-path")" "$image" >"$tmp/upgrade" ||
    fail "the upgrade failed: $(cat "$tmp/upgrade")"
wait "$device" || fail "device-sim did not take the image"
device=""
cmp -s <(tail -c +17 "$image") "$tmp/received.bin" || fail "the device received other bytes"
echo "ok: $(basename "$deb")"
