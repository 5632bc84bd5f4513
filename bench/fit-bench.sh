#!/usr/bin/env bash
# Times drovane-pack fit on two 12-megapixel JPEGs and a 60-second 48 kHz stereo WAV, beside ImageMagick
# fitting the same two pictures (convert, once a picture, as a user would type it) and sox converting the same
# sound, round after round; prints medians, fit's peak memory and the ratio of the times, and judges nothing.
# On a busy machine the ratio, taken within each round, is fairer than the times themselves.
# Usage: bench/fit-bench.sh [BUILD_DIR] [ROUNDS]   (defaults: build 5). Build first: scripts/build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
tool=$build/drovane-pack
[[ -x $tool ]] || { echo "fit-bench: expected $tool; run scripts/build" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "fit-bench: expected GNU time at /usr/bin/time (scripts/install-deps)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Make the inputs: photograph-like pictures of 4000 x 3000, and a minute of two-channel sound
convert -size 1000x750 -seed 1 plasma:orange-navy -resize 4000x3000! -quality 90 "$scratch/one.jpg"
convert -size 1000x750 -seed 2 plasma:green-purple -resize 4000x3000! -quality 90 "$scratch/two.jpg"
sox -n -r 48000 -c 2 -b 16 "$scratch/sound.wav" synth 60 sine 200-2000 sine 300-3000 vol 0.5

# Runs a command under GNU time, appending its wall-clock and processor seconds and its peak memory in KiB to
# the file named first.
measure() {
    local into=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null 2>&1
    awk '{ print $1, $2 + $3, $4 }' "$scratch/time" >>"$scratch/$into"
}

# The same work by the other tools: each picture cropped to fill 800 x 600 with Lanczos, 256 dithered
# colours, an 8-bit BMP; the sound's first 5.5 s at 22,050 Hz mono 16-bit
im=(-filter Lanczos -resize 800x600^ -gravity center -extent 800x600 -dither FloydSteinberg -colors 256)
for ((r = 0; r < rounds; r++)); do
    measure fit "$tool" fit -o "$scratch/p.dll" "$scratch/one.jpg" "$scratch/two.jpg" "$scratch/sound.wav"
    measure convert1 convert "$scratch/one.jpg" "${im[@]}" "BMP3:$scratch/one.bmp"
    measure convert2 convert "$scratch/two.jpg" "${im[@]}" "BMP3:$scratch/two.bmp"
    measure sox sox "$scratch/sound.wav" -r 22050 -c 1 -b 16 "$scratch/sound-22k.wav" trim 0 5.5
done

# Medians: of each column, and of each round's fit time over the other tools' together
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$2" '{ print $c }' "$scratch/$1" | median; }
line() {
    printf '%-34s %6.2f s wall %6.2f s cpu %7.1f MB peak\n' "$1" "$(column "$2" 1)" "$(column "$2" 2)" \
        "$(awk -v k="$(column "$2" 3)" 'BEGIN { print k / 1024 }')"
}
echo "fit-bench: $rounds rounds, medians"
line 'fit, both pictures and the sound' fit
line 'convert, the first picture' convert1
line 'convert, the second picture' convert2
line 'sox, the sound' sox
ratio=$(paste "$scratch/fit" "$scratch/convert1" "$scratch/convert2" "$scratch/sox" |
        awk '{ print $1 / ($4 + $7 + $10) }' | median)
others=$(paste "$scratch/convert1" "$scratch/convert2" "$scratch/sox" | awk '{ print $1 + $4 + $7 }' | median)
printf 'wall clock: fit %.2f s, the other tools together %.2f s; fit / the others, within a round: %.2fx\n' \
    "$(column fit 1)" "$others" "$ratio"
