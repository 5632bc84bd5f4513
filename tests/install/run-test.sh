#!/usr/bin/env bash
# scripts/run starts the joke as the installed drovane command would, through the build folder's copy of it, from
# the folder it was started in: a pack there plays before the user's own, which plays before the built one; a pack
# named plays from wherever it is; a pack waiting in the downloads is named with the launcher that plays it; with
# none, it lists the folders it searched. Checked on a copy of the script in a scratch tree whose build step does
# nothing, with the build's program, launcher and pack.
# Usage: run-test.sh BUILD_DIR SOURCE_DIR BUILT_PACK
set -euo pipefail
build=$1 source=$2 built_pack=$3

source "$(dirname "$0")/checks.sh"

# The scratch tree: scripts/run beside a build step that only notes it ran, and a build folder with the program,
# its launcher and the built pack where the build puts them
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/launcher"
cp "$source/scripts/run" "$tree/scripts/run"
printf '#!/bin/sh\ntouch "%s"\n' "$work/built" >"$tree/scripts/build"
chmod +x "$tree/scripts/build"
cp "$build/launcher/drovane" "$tree/build/launcher/drovane"
ln -s "$build/drovane" "$tree/build/drovane"
cp "$built_pack" "$tree/build/pembrox.dll"

check_plays_first_pack "$tree/scripts/run" "$build/drovane" "$tree/build"
[[ -e $work/built ]] || fail "expected scripts/run to build before it starts the joke, found it did not"
mkdir "$work/elsewhere"
cp "$built_pack" "$work/elsewhere/pembrox (1).dll"
check_plays_pack "$work/elsewhere/pembrox (1).dll" "" "$tree/scripts/run" "$work/elsewhere/pembrox (1).dll"
check_downloads_hint "$tree/scripts/run" "$tree/build/launcher/drovane" "$built_pack"

rm "$tree/build/pembrox.dll"
check_lists_folders "$tree/scripts/run" "$tree/build"

finish
echo "run: scripts/run plays the first pack it finds from where it was started, and says where it looked"
