#!/usr/bin/env bash
# Each build has one configure line, its preset in CMakePresets.json: the installed CMake accepts the file and finds
# every build in it, and no script configures a build by hand instead.
# Usage: presets-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

source "$(dirname "$0")/checks.sh"

builds=(desktop tests sanitizers web win32 win64 package fuzz)
listed=$(cd "$source_dir" && cmake --list-presets=all 2>&1) ||
    fail "expected $(cmake --version | head -n 1) to accept CMakePresets.json, found:"$'\n'"$listed"
for kind in configure build; do
    section=$(awk -v kind="$kind" '$0 ~ "^Available " kind " presets:" { inside = 1; next } /^Available/ { inside = 0 }
                                   inside' <<<"$listed")
    for build in "${builds[@]}"; do
        grep -q "^ *\"$build\"" <<<"$section" || fail "expected a $kind preset \"$build\", found:"$'\n'"$section"
    done
done

# A configure line: cmake given a source or build folder, or run through emcmake
by_hand=$(cd "$source_dir" && grep -nE '(^|[^-])cmake( [^|;&]*)? (-S|-B|-H)|emcmake' scripts/* || true)
[[ -z $by_hand ]] || fail "expected the scripts to configure through presets alone, found:"$'\n'"$by_hand"

finish
echo "presets: one for each build, and the scripts configure through them"
