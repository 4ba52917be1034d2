#!/usr/bin/env bash
# Renders resources/icon.mvg (ImageMagick's own vector format, so no other
# renderer is needed) into the 256x256 PNG and the icon.ico (one 256x256
# 32-bit image, stored as PNG) that the build uses. Both are committed, so a
# build needs no ImageMagick; run this after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")/../resources"
convert -background none MVG:icon.mvg -depth 8 PNG32:icon.png
# ICO entries of 256 pixels are written as PNG.
convert icon.png -define icon:auto-resize=256 icon.ico
