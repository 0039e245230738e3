#!/usr/bin/env bash
# Renders the launcher's icon images from the artwork beside this script and
# assembles resources/vornaxel.ico from them, plus the pictures in docs/.
# The build never runs this: the images and the .ico are committed.
#
# Needs Debian's librsvg2-bin (rsvg-convert), optipng, icoutils (icotool)
# and imagemagick (convert, for the docs strip):
#   apt-get install librsvg2-bin optipng icoutils imagemagick
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/resources/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$root/docs"
# optipng keeps a .bak of an output file it overwrites.
rm -f "$out"/vornaxel-*.png "$root/docs/icon-sizes.png"

sizes=(16 24 32 48 64 96 128 256)
raws=()
for size in "${sizes[@]}"; do
  # The full artwork turns to mud below 32 px; those sizes have their own
  # drawings on the pixel grid.
  case $size in
    16|24) source="$here/vornaxel-$size.svg" ;;
    *) source="$here/vornaxel.svg" ;;
  esac
  rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$source"
  # Windows' icon loader wants plain RGBA PNGs: keep colour type 6 at 8 bits
  # (-nx forbids reductions), no interlacing, and only IHDR, IDAT and IEND.
  optipng -quiet -o7 -nx -i0 -strip all -clobber -out "$out/vornaxel-$size.png" "$work/$size.png"
  raws+=("--raw=$out/vornaxel-$size.png")
done

# Every image stored as PNG, in ascending size. windres copies the .ico's
# directory fields into the icon group, so they must already be right here.
icotool --create --output="$root/resources/vornaxel.ico" "${raws[@]}"

cp "$out/vornaxel-256.png" "$root/docs/icon.png"
strip=()
for size in "${sizes[@]}"; do strip+=("$out/vornaxel-$size.png"); done
convert -background none "${strip[@]}" -gravity east -splice 12x0 -gravity south +append -strip "$work/strip.png"
optipng -quiet -o7 -strip all -clobber -out "$root/docs/icon-sizes.png" "$work/strip.png"
