#!/usr/bin/env bash
# Renders the page's images from the drawings in this folder into frontend/assets/.
# Needs rsvg-convert (librsvg2-bin), ImageMagick and the DejaVu fonts; the results are committed,
# so the build itself does not run this.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(dirname "$here")
png() { rsvg-convert -w "$2" -h "$3" "$here/$1.svg" | convert - -strip "PNG32:$out/$1.png"; }
png qs-logo 394 67
png security 183 207
png logo2 814 196
rsvg-convert -w 1600 -h 1200 "$here/authorize-bg.svg" |
  convert - -background white -flatten -strip -quality 82 -sampling-factor 4:2:0 "$out/authorize-bg.jpg"
