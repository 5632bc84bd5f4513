#!/usr/bin/env bash
# Times drovane-pack fit on two 12-megapixel JPEGs and a 60-second 48 kHz stereo WAV, beside ImageMagick
# fitting the same two pictures and sox converting the same sound; prints figures, judges nothing.
# Usage: bench/fit-bench.sh [BUILD_DIR]   (default: build). Build first: scripts/build. Needs GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/drovane-pack
[[ -x $tool ]] || { echo "fit-bench: expected $tool; run scripts/build" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "fit-bench: expected GNU time at /usr/bin/time (Debian: time)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Make the inputs: photograph-like pictures of 4000 x 3000, and a minute of two-channel sound
convert -size 1000x750 -seed 1 plasma:orange-navy -resize 4000x3000! -quality 90 "$scratch/one.jpg"
convert -size 1000x750 -seed 2 plasma:green-purple -resize 4000x3000! -quality 90 "$scratch/two.jpg"
sox -n -r 48000 -c 2 -b 16 "$scratch/sound.wav" synth 60 sine 200-2000 sine 300-3000 vol 0.5

# Runs a command under GNU time; prints its wall-clock and processor seconds and its peak memory.
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null 2>&1
    awk '{ printf "%6.2f s wall %6.2f s cpu %7.1f MB peak", $1, $2 + $3, $4 / 1024 }' "$scratch/time"
}
seconds() { awk '{ print $1 }' "$scratch/time"; }

# The same work by the other tools: each picture cropped to fill 800 x 600 with Lanczos, 256 dithered
# colours, an 8-bit BMP; the sound's first 5.5 s at 22,050 Hz mono 16-bit
im=(-filter Lanczos -resize 800x600^ -gravity center -extent 800x600 -dither FloydSteinberg -colors 256)

f=$(measure "$tool" fit -o "$scratch/p.dll" "$scratch/one.jpg" "$scratch/two.jpg" "$scratch/sound.wav"); ft=$(seconds)
c1=$(measure convert "$scratch/one.jpg" "${im[@]}" "BMP3:$scratch/one.bmp"); c1t=$(seconds)
c2=$(measure convert "$scratch/two.jpg" "${im[@]}" "BMP3:$scratch/two.bmp"); c2t=$(seconds)
s=$(measure sox "$scratch/sound.wav" -r 22050 -c 1 -b 16 "$scratch/sound-22k.wav" trim 0 5.5); st=$(seconds)
printf 'fit, both pictures and the sound  %s\n' "$f"
printf 'convert, the first picture        %s\n' "$c1"
printf 'convert, the second picture       %s\n' "$c2"
printf 'sox, the sound                    %s\n' "$s"
awk -v f="$ft" -v a="$c1t" -v b="$c2t" -v c="$st" \
    'BEGIN { printf "wall clock: fit %.2f s, the other tools together %.2f s (%.2fx)\n", f, a + b + c, f / (a + b + c) }'
