#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes docs/window.png, the README's picture of the window: the window
# while a station plays (its title on the now-playing line), on the stand-in
# audio library and Qt's offscreen platform, so it needs no display, sound
# or network. Builds the tests' tree first (build/, or the one given).
# Chinese text is drawn with a font from tools/packages.txt
# (fonts-wqy-microhei); optipng, when present, makes the file smaller.
#
#   tools/window-picture.sh [BUILD_DIR [OUT.png]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/window.png}
cmake -S . -B "$build" -DTOLVERA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target window_picture -j3
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy "$build/tests/app/window_picture" "$out"
if command -v optipng >/dev/null; then optipng -quiet -o7 "$out"; fi
echo "$out: $(stat -c %s "$out") bytes"
