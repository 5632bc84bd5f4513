#!/usr/bin/env bash
# Remakes the pack's shipped media, black.bmp, white.bmp and idiot.wav, in this folder.
#
#     pack/media/make-media.sh [BUILD_DIR]   # BUILD_DIR: a configured build folder, build/ by default
#
# ImageMagick renders the reveal as raw grey pixels, sox and espeak-ng render the jingle as raw samples, and
# encode-media (the build's target, made from encode-media.cpp and the pack format library) wraps them in the exact
# headers the pack's slots hold and refuses any file whose size differs from its slot. The same tools give the
# same bytes on every run: no time stamps, no random numbers (sox runs in repeatable mode, without dither).
#
# Needs: scripts/install-deps --media (ImageMagick, sox, espeak-ng, DejaVu fonts) and a configured build folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for tool in cmake convert sox espeak-ng; do
    command -v "$tool" >/dev/null || { echo "make-media: $tool not found; run scripts/install-deps --media" >&2; exit 1; }
done
[[ -r $font ]] || { echo "make-media: font $font not found; run scripts/install-deps --media" >&2; exit 1; }

# The headers come from the pack format library, which the tool and the test fixtures write with too.
[[ -f $build/CMakeCache.txt ]] ||
    { echo "make-media: expected a configured build folder, found none at $build; run scripts/build" >&2; exit 1; }
cmake --build "$build" --target encode-media
encode=$build/pack/media/encode-media

# --- The pictures -------------------------------------------------------------------------------------------------
# The window shows the visible size from the top-left corner, so the drawing fills exactly that and the pictures'
# own extra column (first picture) and extra rows (second picture) are plain background. The sizes are the slot
# table's.
sizes=$("$encode" sizes)
read -r view_width view_height black_width black_height white_width white_height <<<"$sizes"
# The first picture is light ink on black; the second is its exact negative, so each colour flips when they blink.
ink=ffd84a
negative_ink=$(printf '%06x' $((0xffffff ^ 0x$ink)))

# A four-pointed star centred on x,y with arms of length r.
sparkle() {
    local x=$1 y=$2 r=$3 q=$(($3 / 5))
    echo "polygon $x,$((y - r)) $((x + q)),$((y - q)) $((x + r)),$y $((x + q)),$((y + q))" \
        "$x,$((y + r)) $((x - q)),$((y + q)) $((x - r)),$y $((x - q)),$((y - q))"
}

# Grey levels: white is full ink, black is background. A grinning face in sunglasses among sparkles.
convert -size ${view_width}x${view_height} xc:black -font "$font" -stroke none -fill white \
    -gravity north -pointsize 92 -annotate +0+16 'APRIL FOOLS!' \
    -gravity south -pointsize 46 -annotate +0+16 'gotcha!  8)' \
    -gravity northwest \
    -draw "$(sparkle 128 250 40)" -draw "$(sparkle 672 236 30)" \
    -draw "$(sparkle 160 440 26)" -draw "$(sparkle 660 428 44)" \
    -fill gray70 -draw "$(sparkle 84 350 16)" -draw "$(sparkle 724 336 18)" \
    -fill white -draw "circle 400,340 400,172" \
    -fill gray90 -draw "circle 400,340 400,180" \
    -fill black -draw "roundrectangle 292,262 390,328 26,26" -draw "roundrectangle 410,262 508,328 26,26" \
    -draw "rectangle 385,274 415,286" \
    -stroke black -strokewidth 8 -draw "line 296,276 244,262" -draw "line 504,276 556,262" -stroke none \
    -fill gray45 -draw "polygon 308,312 330,272 346,272 324,312" -draw "polygon 426,312 448,272 464,272 442,312" \
    -fill black -draw "path 'M 290,388 Q 400,520 510,388 Q 400,432 290,388 Z'" \
    -fill white -draw "path 'M 300,394 Q 400,434 500,394 L 494,404 Q 400,454 306,404 Z'" \
    -depth 8 "gray:$work/view.gray"

convert -size ${view_width}x${view_height} -depth 8 "gray:$work/view.gray" \
    -background black -extent ${black_width}x${black_height} "gray:$work/black.gray"
convert -size ${view_width}x${view_height} -depth 8 "gray:$work/view.gray" -negate \
    -background white -extent ${white_width}x${white_height} "gray:$work/white.gray"

"$encode" picture 1 000000 $ink "$work/black.gray" "$work/black.bmp"
"$encode" picture 2 $negative_ink ffffff "$work/white.gray" "$work/white.bmp"

# --- The sound ----------------------------------------------------------------------------------------------------
# A three-bar jingle in C major with "April fools!" spoken in the last bar. It loops: the clip is a whole number of
# eighth-note steps and a few silent frames, and every note fades in and decays to silence within its own steps, so
# the end flows into the start with no jump in the waveform.
rate=22050
frames=121286
steps=24
step=$((frames / steps))
voice_step=16
attack=88  # frames, 4 ms: soft enough not to click, sharp enough to pluck
raw=(-t raw -r $rate -c 1 -e floating-point -b 32)  # intermediate samples: no rounding until the end
sample_size=4
sox=(sox -R -D)
silence=(-r $rate -c 1 -n)  # the input that synth and plain silence are made from, at the clip's rate

# Frequency in Hz of a note name such as C5 or G2 (equal temperament, A4 = 440 Hz).
frequency() {
    local -A semitone=([C]=-9 [D]=-7 [E]=-5 [F]=-4 [G]=-2 [A]=0 [B]=2)
    local name=${1%?} octave=${1: -1}
    awk -v n=$((semitone[$name] + 12 * (octave - 4))) 'BEGIN { printf "%.4f", 440 * 2 ^ (n / 12) }'
}

# Writes to the file OUT a line of notes that fills all the clip's steps, given as NOTE:STEPS, or -:STEPS for a rest; notes
# joined by "+" sound together. Each note is a soft triangle-and-sine tone with a quick attack and a straight decay
# to silence within its own steps.
line() {
    local out=$1 item notes length note parts part inputs
    shift
    : >"$out"
    for item in "$@"; do
        notes=${item%:*}
        length=$((${item#*:} * step))
        parts=()
        for note in ${notes//+/ }; do
            [[ $note == - ]] && continue
            part=$work/note${#parts[@]}.f32
            "${sox[@]}" "${silence[@]}" "${raw[@]}" "$part" \
                synth ${length}s triangle "$(frequency "$note")" sine mix "$(frequency "$note")" \
                fade t ${attack}s ${length}s $((length - attack))s
            parts+=("$part")
        done
        case ${#parts[@]} in
            0) "${sox[@]}" "${silence[@]}" "${raw[@]}" - trim 0 ${length}s >>"$out" ;;
            1) cat "${parts[0]}" >>"$out" ;;
            *)
                inputs=()
                for part in "${parts[@]}"; do inputs+=("${raw[@]}" "$part"); done
                "${sox[@]}" -m "${inputs[@]}" "${raw[@]}" - >>"$out"
                ;;
        esac
    done
    # The frames left over after the last whole step stay silent.
    "${sox[@]}" "${silence[@]}" "${raw[@]}" - trim 0 $((frames - steps * step))s >>"$out"
    local made=$(($(stat -c %s "$out") / sample_size))
    ((made == frames)) ||
        { echo "make-media: expected $steps steps and $frames frames in $out, found $made frames" >&2; exit 1; }
}

# The tune, bar by bar (eight steps each): a rising hook, an answer, then the voice and a "ta-da" that resolves
# into the hook again when the clip loops.
line "$work/melody.f32" \
    G4:1 C5:1 E5:1 G5:1 E5:1 C5:1 D5:1 E5:1 \
    F5:1 A5:1 G5:1 E5:1 D5:1 E5:1 C5:2 \
    -:4 G4+B4+D5:1 -:1 C5+E5+G5+C6:2
line "$work/bass.f32" \
    C3:2 G2:2 C3:2 G2:2 \
    F2:2 C3:2 G2:2 C3:2 \
    C3:2 G2:2 G2:2 C3:2
espeak-ng -v en-us+f3 -p 70 -s 140 -w "$work/voice.wav" "April fools!"

"${sox[@]}" "$work/voice.wav" "${raw[@]}" "$work/voice.f32" rate $rate pad $((voice_step * step))s

# Mixed and brought to a peak of -3 dBFS, so it never clips. (A voice that ran past the end of the clip would make
# the mix too long, and encode-media would refuse it.)
"${sox[@]}" -m -v 0.5 "${raw[@]}" "$work/melody.f32" -v 0.3 "${raw[@]}" "$work/bass.f32" \
    -v 1 "${raw[@]}" "$work/voice.f32" \
    -t raw -r $rate -c 1 -e signed-integer -b 16 -L "$work/idiot.s16" gain -n -3
"$encode" sound 3 $rate "$work/idiot.s16" "$work/idiot.wav"

# Only now, with all three made, replace the shipped files.
mv "$work/black.bmp" "$work/white.bmp" "$work/idiot.wav" "$here/"
