#!/usr/bin/env bash
# Times drovane-pack's commands against cat of the same bytes; prints figures, judges nothing.
# Usage: bench/pack-bench.sh [BUILD_DIR] [RUNS]   (defaults: build, 50). Build first: scripts/build.
#
# build, extract and fit write durably (fsync before the rename), so they are set against cat both with and
# without a sync of the written file. inspect reads only the slots' heads, so it is set against cat of the
# whole pack. fit decodes, scales, quantizes and resamples the shipped media before it builds, so its figure
# is mostly that work.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-50}
tool=$build/drovane-pack
media=(pack/media/black.bmp pack/media/white.bmp pack/media/idiot.wav)
[[ -x $tool && -f $build/pembrox.dll ]] || { echo "pack-bench: expected $tool and $build/pembrox.dll; run scripts/build" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" extract "$build/pembrox.dll" "$scratch/unpacked"  # its prefix.bin: the same prefix, at its length

# Prints the mean milliseconds per run of the command given.
per_run() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@"; done
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$runs" 'BEGIN { printf "%.3f", ns / n / 1e6 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

build_pack() { "$tool" build -o "$scratch/p.dll" "${media[@]}"; }
cat_pack() { cat "$scratch/unpacked/prefix.bin" "${media[@]}" > "$scratch/c.dll"; }
cat_pack_synced() { cat_pack; sync "$scratch/c.dll"; }
inspect_pack() { "$tool" inspect "$build/pembrox.dll" > /dev/null; }
cat_read() { cat "$build/pembrox.dll" > /dev/null; }
extract_pack() { rm -rf "$scratch/x"; "$tool" extract "$build/pembrox.dll" "$scratch/x"; }
cat_copy() { cat "$build/pembrox.dll" > "$scratch/c.dll"; }
cat_copy_synced() { cat_copy; sync "$scratch/c.dll"; }
fit_pack() { "$tool" fit -q -o "$scratch/f.dll" "${media[@]}"; }  # -q: its notes of the hidden pixels cropped

# One untimed round warms the page cache, so every command reads from memory.
build_pack; cat_pack; inspect_pack; cat_read; extract_pack; fit_pack

b=$(per_run build_pack)
c=$(per_run cat_pack)
cs=$(per_run cat_pack_synced)
n=$(per_run inspect_pack)
r=$(per_run cat_read)
x=$(per_run extract_pack)
xc=$(per_run cat_copy)
xcs=$(per_run cat_copy_synced)
f=$(per_run fit_pack)
printf '%d runs each, %s bytes, ms per run\n' "$runs" "$(stat -c %s "$build/pembrox.dll")"
printf 'build    %8.3f   cat > file %8.3f (%.2fx)   cat > file + sync %8.3f (%.2fx)\n' \
    "$b" "$c" "$(ratio "$b" "$c")" "$cs" "$(ratio "$b" "$cs")"
printf 'inspect  %8.3f   cat > /dev/null %8.3f (%.2fx)\n' "$n" "$r" "$(ratio "$n" "$r")"
printf 'extract  %8.3f   cat > file %8.3f (%.2fx)   cat > file + sync %8.3f (%.2fx)\n' \
    "$x" "$xc" "$(ratio "$x" "$xc")" "$xcs" "$(ratio "$x" "$xcs")"
printf 'fit      %8.3f   cat > file %8.3f (%.2fx)   cat > file + sync %8.3f (%.2fx)\n' \
    "$f" "$c" "$(ratio "$f" "$c")" "$cs" "$(ratio "$f" "$cs")"
