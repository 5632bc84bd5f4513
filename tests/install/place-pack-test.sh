#!/usr/bin/env bash
# The build places its pack beside the program and replaces it when it makes a new one, but never replaces a pack it
# did not make: one written there by hand stays through later builds, each saying so in one line, and once it is
# removed the build's own comes back. Checked on a scratch project that places a "pack" copied from a source file
# with cmake/place-pack.cmake, as the project's build places pembrox.dll.
# Usage: place-pack-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

source "$(dirname "$0")/checks.sh"

project=$work/project
mkdir -p "$project"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(placing NONE)
include("$source_dir/cmake/place-pack.cmake")
set(built \${CMAKE_BINARY_DIR}/pack/pembrox.dll)
add_custom_command(OUTPUT \${built} COMMAND \${CMAKE_COMMAND} -E copy \${CMAKE_SOURCE_DIR}/media \${built}
                   DEPENDS \${CMAKE_SOURCE_DIR}/media)
add_custom_target(pembrox ALL DEPENDS \${built})
drovane_place_pack(pembrox_placed \${built} \${CMAKE_BINARY_DIR}/pembrox.dll pembrox)
CMAKE
placed=$work/build/pembrox.dll
build() { cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }; }
said() { grep -c "left in place" "$work/build.log" || true; }

echo first >"$project/media"
cmake -S "$project" -B "$work/build" >/dev/null
# Each step: what changes (the media, or the placed pack by hand), then what the placed pack must hold after a build
# and how many lines say one was left in place
steps=(
    "media second|second|0"
    "none|second|0"
    "placed mine|mine|1"
    "media third|mine|1"
    "none|mine|1"
    "remove|third|0"
    "media fourth|fourth|0"
)
build
[[ $(cat "$placed") == first ]] || fail "expected the first build to place its pack, found \"$(cat "$placed")\""
for step in "${steps[@]}"; do
    IFS='|' read -r change holds lines <<<"$step"
    case $change in
        media*) sleep 1; echo "${change#media }" >"$project/media" ;;  # (a second later: make compares times)
        placed*) echo "${change#placed }" >"$placed" ;;
        remove) rm "$placed" ;;
    esac
    build
    found=$(cat "$placed" 2>/dev/null || echo "(no file)")
    [[ $found == "$holds" ]] || fail "expected \"$holds\" in the placed pack after \"$change\", found \"$found\""
    [[ $(said) -eq $lines ]] ||
        fail "expected $lines line(s) saying the pack was left in place after \"$change\", found:"$'\n'"$(
            cat "$work/build.log")"
done

finish
echo "place-pack: the build replaces only its own pack"
