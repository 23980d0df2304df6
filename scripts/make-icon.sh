#!/bin/sh
# Draws the plug-in's icon (a folder closed by a zipper) at 256 pixels and
# writes it with its reductions to 48, 32, 24 and 16 pixels as one .ico:
#   make-icon.sh OUT.ico
# The result is kept in the repository; run this again only to change it.
set -eu
out="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert -size 256x256 xc:none \
    -fill '#c98a1b' -draw 'roundrectangle 16,40 120,90 14,14' \
    -fill '#f2b632' -stroke '#9a6410' -strokewidth 6 -draw 'roundrectangle 16,64 240,228 18,18' \
    -stroke none -fill '#5b5b5b' -draw 'rectangle 116,64 140,228' \
    -fill '#d9d9d9' -draw 'rectangle 116,76 128,84' -draw 'rectangle 128,96 140,104' \
    -draw 'rectangle 116,116 128,124' -draw 'rectangle 128,136 140,144' \
    -fill '#3c78c8' -stroke '#1f4f8f' -strokewidth 4 -draw 'roundrectangle 104,150 152,214 10,10' \
    -stroke none -fill white -draw 'rectangle 120,166 136,178' \
    "$work/256.png"
for size in 48 32 24 16; do
    convert "$work/256.png" -resize "${size}x${size}" "$work/$size.png"
done
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/256.png" "$out"
