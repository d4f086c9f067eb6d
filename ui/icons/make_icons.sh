#!/usr/bin/env bash
# Draws the program's icons from logo.svg (run after changing it; the results are committed).
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert, both installed by scripts/setup.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$(dirname "$here")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert -w 256 -h 256 "$here/logo.svg" -o "$ui/logo.png"
rsvg-convert -w 32 -h 32 "$here/logo.svg" -o "$ui/favicon-32x32.png"
rsvg-convert -w 16 -h 16 "$here/logo.svg" -o "$ui/favicon-16x16.png"
rsvg-convert -w 48 -h 48 "$here/logo.svg" -o "$tmp/48.png"
convert "$ui/favicon-16x16.png" "$ui/favicon-32x32.png" "$tmp/48.png" "$ui/favicon.ico"

# The desktop icon at the sizes of the hicolor theme; the install gives them the application id as name.
mkdir -p "$here/hicolor"
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$here/logo.svg" -o "$here/hicolor/$size.png"
done
