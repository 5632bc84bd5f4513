#!/usr/bin/env bash
# Times drovane-pack fit on two 12-megapixel JPEGs and a 60-second 48 kHz stereo WAV, beside ImageMagick
# fitting the same two pictures (convert, once a picture, as a user would type it) and sox converting the same
# sound, round after round; prints medians, fit's peak memory and the ratio of the times, and judges nothing.
# Then fit alone on phones' photos, baseline JPEGs of 108 and 200 megapixels, for its time and peak memory.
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
# Phones' photos, 12000 x 9000 and 16320 x 12240: a plasma an eighth as wide and high, tiled and streamed to cjpeg,
# so that no program holds the whole picture
phone_jpeg() {  # WIDTH HEIGHT FILE
    convert -size "$(($1 / 8))x$(($2 / 8))" -seed 3 plasma:orange-navy -depth 8 "$scratch/tile.ppm"
    perl -e 'open my $f, "<:raw", $ARGV[0] or die; local $/; my $ppm = <$f>;
             my ($w, $h, $pixels) = $ppm =~ /^P6\s+(\d+)\s+(\d+)\s+\d+\s(.*)$/s or die;
             print "P6\n", 8 * $w, " ", 8 * $h, "\n255\n";
             for my $y (0 .. 8 * $h - 1) { print substr($pixels, ($y % $h) * 3 * $w, 3 * $w) x 8 }' \
        "$scratch/tile.ppm" | cjpeg -quality 90 -outfile "$3"
}
phone_jpeg 12000 9000 "$scratch/108mp.jpg"
phone_jpeg 16320 12240 "$scratch/200mp.jpg"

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

for ((r = 0; r < rounds; r++)); do
    measure phone108 "$tool" fit -o "$scratch/p.dll" "$scratch/108mp.jpg" "$scratch/108mp.jpg" "$scratch/sound.wav"
    measure phone200 "$tool" fit -o "$scratch/p.dll" "$scratch/200mp.jpg" "$scratch/200mp.jpg" "$scratch/sound.wav"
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
line 'fit, a 108 MP JPEG twice, the sound' phone108
line 'fit, a 200 MP JPEG twice, the sound' phone200
printf 'wall clock: fit %.2f s, the other tools together %.2f s; fit / the others, within a round: %.2fx\n' \
    "$(column fit 1)" "$others" "$ratio"
