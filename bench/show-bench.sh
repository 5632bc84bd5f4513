#!/usr/bin/env bash
# Runs drovane and sdl-bare (the same show with nothing of drovane's own) side by side, alternating, on
# classic SDL 1.2 and on sdl12-compat, each on a private X server timed from outside by show-probe; then
# the pack tool's figures. Prints medians and drovane / sdl-bare ratios; judges nothing.
# Usage: bench/show-bench.sh [BUILD_DIR] [ROUNDS] [SECONDS]   (defaults: build, 5, 6). Build first:
# scripts/build --test. A run takes about 10 s plus SECONDS; there are 4 x ROUNDS of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
seconds=${3:-6}
blink_ms=650  # the show's blink period, against which the intervals are measured
pause_ms=7532  # the show's loading pause, which the joke caption follows after the media are decoded
compat_dir=/usr/lib/x86_64-linux-gnu/sdl12-compat
probe=$build/bench/show-probe
[[ -x $probe && -x $build/drovane && -x $build/sdl-bare && -f $build/pembrox.dll ]] ||
    { echo "show-bench: expected drovane, sdl-bare, show-probe and pembrox.dll in $build; run scripts/build --test" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The libSDL-1.2 that drovane loads with the given LD_LIBRARY_PATH
sdl_of() { LD_LIBRARY_PATH=$1 ldd "$build/drovane" | awk '/libSDL-1.2/ { print $3 }' | xargs realpath; }
declare -A path=([classic]="" [compat]=$compat_dir)
libraries=(classic compat)
if [[ $(sdl_of "") == $(sdl_of "$compat_dir") ]]; then
    echo "show-bench: classic SDL 1.2 is not installed; only sdl12-compat is measured" >&2
    libraries=(compat)
fi

# The runs: in each round both programs, the one that goes first alternating; drovane reads its pack from
# the build folder
cd "$build"
failed=0
for lib in "${libraries[@]}"; do
    for ((r = 0; r < rounds; r++)); do
        order=(drovane sdl-bare)
        ((r % 2 == 0)) || order=(sdl-bare drovane)
        for program in "${order[@]}"; do
            if line=$(LD_LIBRARY_PATH=${path[$lib]} "$probe" "./$program" "$seconds" 2>>"$scratch/errors"); then
                echo "$lib $program $line" >> "$scratch/runs"
            else
                failed=$((failed + 1))
            fi
        done
    done
done
cd - >/dev/null

# One figure's values for a library and a program, one per line; the intervals are split apart
values() {
    awk -v lib="$1" -v prog="$2" -v f="$3" '$1 == lib && $2 == prog {
        for (i = 3; i < NF; i += 2) if ($i == f) { n = split($(i + 1), v, ","); for (j = 1; j <= n; j++) print v[j] } }' \
        "$scratch/runs" | grep -v '^-$' || true
}
median() { sort -g | awk '{ v[NR] = $1 } END { print NR == 0 ? "nan" : NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p99() { sort -g | awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < NR * 0.99) i++; print NR == 0 ? "nan" : v[i < 1 ? 1 : i] }'; }
deviations() { awk -v p="$blink_ms" '{ d = $1 - p; print d < 0 ? -d : d }'; }
lateness() { awk -v p="$pause_ms" '{ print $1 - p }'; }
row() {
    local lib=$1 label=$2 a=$3 b=$4
    awk -v l="$lib" -v t="$label" -v a="$a" -v b="$b" 'BEGIN {
        printf "%-8s %-32s %10s %10s %7s\n", l, t, a, b, (b + 0 != 0 && a != "nan" && b != "nan") ? sprintf("%.2f", a / b) : "-" }'
}

[[ -f $scratch/runs ]] || { cat "$scratch/errors" >&2; echo "show-bench: no run got through" >&2; exit 1; }
printf 'show: %d rounds per library, %s s of show per run, medians; ratio = drovane / sdl-bare\n' "$rounds" "$seconds"
printf '%-8s %-32s %10s %10s %7s\n' library figure drovane sdl-bare ratio
for lib in "${libraries[@]}"; do
    for f in "map_ms:window mapped after start (ms)" "hwm_kb:peak resident memory (KiB)" \
             "pause_ms:loading pause, seen outside (ms)" "late:joke caption after $pause_ms ms (ms)" \
             "intervals:picture-change interval (ms)" \
             "deviation:p99 |interval - $blink_ms| (ms)" "cpu:CPU s per s of show"; do
        key=${f%%:*}
        if [[ $key == deviation ]]; then
            row "$lib" "${f#*:}" "$(values "$lib" drovane intervals | deviations | p99)" \
                "$(values "$lib" sdl-bare intervals | deviations | p99)"
        elif [[ $key == late ]]; then
            row "$lib" "${f#*:}" "$(values "$lib" drovane pause_ms | lateness | median)" \
                "$(values "$lib" sdl-bare pause_ms | lateness | median)"
        else
            row "$lib" "${f#*:}" "$(values "$lib" drovane "$key" | median)" "$(values "$lib" sdl-bare "$key" | median)"
        fi
    done
done
if ((${#libraries[@]} == 2)); then
    printf 'drovane peak resident memory, compat / classic: %s\n' "$(awk -v a="$(values compat drovane hwm_kb | median)" \
        -v b="$(values classic drovane hwm_kb | median)" 'BEGIN { printf "%.2f", a / b }')"
fi
if ((failed > 0)); then
    echo "$failed run(s) failed and are left out:"
    sort "$scratch/errors" | uniq -c
fi

# The pack tool against cat of the same bytes
echo
bench/pack-bench.sh "$build"
