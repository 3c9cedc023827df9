#!/usr/bin/env bash
# Puts Wine's own fonts (Debian: fonts-wine) into a Wine prefix's C:\windows\Fonts, where every
# Wine program finds them. Without them Wine draws the caption buttons with a stand-in for the
# Marlett symbol font ("0 1 r") and the dialogs in a wider font than Tahoma, which cuts labels
# short. Links, not copies: the prefix follows the installed package.
#
#   tests/windows/install-wine-fonts.sh PREFIX
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi
fonts=/usr/share/wine/fonts
if [ ! -e "$fonts/marlett.ttf" ]; then
    echo "$0: $fonts/marlett.ttf is missing; install Debian's fonts-wine" >&2
    exit 1
fi
target="$1/drive_c/windows/Fonts"
mkdir -p "$target"
ln -sf "$fonts"/* "$target/"
