#!/usr/bin/env bash
# Renders resources/icon.mvg (ImageMagick's own vector format, so no other
# renderer is needed) into the 256x256 PNG and the icon.ico that the build
# uses: the sizes the shell asks for (16 to 48 for the tray at 100% to 300%
# scale, 64 and 256 for Explorer), each drawn from the large image rather
# than shrunk by Windows at run time. Both are committed, so a build needs no
# ImageMagick; run this after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/../resources"
convert -background none MVG:icon.mvg -depth 8 PNG32:icon.png
# ICO entries of 256 pixels are written as PNG, the others as bitmaps.
convert icon.png -define icon:auto-resize=256,64,48,40,32,24,20,16 icon.ico
