#!/usr/bin/env bash
# Each build has one configure line, its preset in CMakePresets.json: the installed CMake accepts the file and finds
# every build in it, no script configures a build by hand instead, and scripts/build chooses its preset and passes
# an install prefix on.
# Usage: presets-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

source "$(dirname "$0")/checks.sh"

builds=(desktop tests sanitizers web win32 win64 package fuzz)
if listed=$(cd "$source_dir" && cmake --list-presets=all 2>&1); then
    for kind in configure build; do
        section=$(awk -v kind="$kind" '$0 ~ "^Available " kind " presets:" { inside = 1; next }
                                       /^Available/ { inside = 0 } inside' <<<"$listed")
        for build in "${builds[@]}"; do
            grep -q "^ *\"$build\"" <<<"$section" || fail "expected a $kind preset \"$build\", found:"$'\n'"$section"
        done
    done
else
    fail "expected $(cmake --version | head -n 1) to accept CMakePresets.json, found:"$'\n'"$listed"
fi

# A configure line: cmake given a source or build folder, or run through emcmake. The scripts that build a library
# from its Debian source package (those that fetch it through debian-sources.sh) configure that library's own
# project, which has no presets of ours.
ours=$(cd "$source_dir" && grep -L 'debian-sources\.sh' scripts/*)
by_hand=$(cd "$source_dir" && grep -nE '(^|[^-])cmake( [^|;&]*)? (-S|-B|-H)|emcmake' $ours || true)
[[ -z $by_hand ]] || fail "expected the scripts to configure through presets alone, found:"$'\n'"$by_hand"

# scripts/build configures build/ through its preset, the tests' with --test, and passes a prefix given to it on,
# a relative one taken from where it was started. Checked on a copy of the script in a scratch tree, with
# stand-ins for install-deps and cmake that note their arguments.
tree=$work/tree
mkdir -p "$tree/scripts" "$work/bin" "$work/caller"
cp "$source_dir/scripts/build" "$tree/scripts/build"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/install-deps"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/cmake.log" >"$work/bin/cmake"
chmod +x "$tree/scripts/install-deps" "$work/bin/cmake"
# Each case: the options, and the configure line they must give
cases=(
    "|--preset desktop"
    "--test|--preset tests"
    "--prefix $work/home/.local|--preset desktop -DCMAKE_INSTALL_PREFIX=$work/home/.local"
    "--test --prefix opt|--preset tests -DCMAKE_INSTALL_PREFIX=$work/caller/opt"
)
for case in "${cases[@]}"; do
    IFS='|' read -r options expected <<<"$case"
    rm -f "$work/cmake.log"
    read -ra words <<<"$options"
    said=$(cd "$work/caller" && PATH=$work/bin:$PATH "$tree/scripts/build" "${words[@]}" 2>&1) ||
        { fail "expected scripts/build $options to succeed, found:"$'\n'"$said"; continue; }
    configured=$(head -n 1 "$work/cmake.log")
    [[ $configured == "$expected" ]] ||
        fail "expected scripts/build $options to configure with \"$expected\", found \"$configured\""
done

finish
echo "presets: one for each build, and the scripts configure through them"
