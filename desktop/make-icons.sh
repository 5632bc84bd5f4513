#!/usr/bin/env bash
# Remakes the program's icons, icons/drovane-SIZE.png, from the grinning face of the first shipped picture.
#
# The face is cut out as a square, everything outside its circle made transparent, and the square scaled to each
# size the menu and the docks ask for. The PNGs carry no time stamps, so the same ImageMagick gives the same bytes.
#
# Needs: ImageMagick (scripts/install-deps --media).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
picture=$here/../pack/media/black.bmp
command -v convert >/dev/null || { echo "make-icons: convert not found; run scripts/install-deps --media" >&2; exit 1; }

# Where the face lies in the picture: a circle of this radius around this centre, in pixels
centre_x=400
centre_y=342
radius=172
side=$((2 * radius + 8))
left=$((centre_x - side / 2))
top=$((centre_y - side / 2))

# Cut the face out once, at full resolution, with a transparent outside
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert "$picture" -crop "${side}x${side}+${left}+${top}" +repage \
    \( -size "${side}x${side}" xc:black -fill white \
       -draw "circle $((side / 2)),$((side / 2)) $((side / 2)),$((side / 2 - radius))" \) \
    -alpha off -compose CopyOpacity -composite "$work/face.png"

# Scale it to every size the hicolor theme gets
for size in 16 32 48 64 128 256; do
    convert "$work/face.png" -filter Lanczos -resize "${size}x${size}" -strip \
        -define png:exclude-chunks=date,time "$here/icons/drovane-$size.png"
done
