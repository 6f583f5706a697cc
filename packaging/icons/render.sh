#!/usr/bin/env bash
# Renders quarnel.svg into the PNG sizes the package installs (needs
# ImageMagick). Run after changing the drawing and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
  # The drawing is 64 units wide: render at 4x the target density, then scale down.
  convert -background none -density $((72 * size / 64 * 4)) quarnel.svg -resize ${size}x${size} -strip \
    png32:quarnel-$size.png
done
