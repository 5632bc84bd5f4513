# Sourced by the install and package tests: a scratch folder, $work, removed on exit after the commands in
# at_exit, and fail, which reports a check that failed and lets the rest run; finish ends the test with the verdict.
work=$(mktemp -d)
at_exit=()
trap 'for command in "${at_exit[@]}"; do eval "$command"; done; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    [[ $failures -eq 0 ]] || exit 1
}

# The drovane command's choice of folder, for a command that starts the program through it (the installed command,
# scripts/run): COMMAND, the program it must become, and the folder of the shipped or built pack. On a private X
# server with the sound going nowhere: from an empty folder it plays the shipped pack, a pack of the user's comes
# before that, and the working folder's before both.
check_plays_first_pack() {
    local command=$1 program=$2 shipped=$3 at=$work/plays
    # Folders: an empty one, one with a pack, a data folder without one, one with one, and a home whose default
    # data folder holds one
    mkdir -p "$at/empty" "$at/own" "$at/data-none" "$at/data/drovane" "$at/home/.local/share/drovane"
    for folder in own data/drovane home/.local/share/drovane; do cp "$shipped/pembrox.dll" "$at/$folder/"; done
    # (-noreset: the server would otherwise reset, refusing connections, whenever its last client leaves)
    Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$at/display" 2>/dev/null &
    local xvfb=$!
    at_exit+=("kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true")
    for _ in $(seq 300); do [[ -s $at/display ]] && break; sleep 0.1; done
    [[ -s $at/display ]] || { fail "expected Xvfb to start and name its display, found it did not"; return; }
    local display=:$(cat "$at/display")
    windows() { xwininfo -display "$display" -root -tree 2>/dev/null | grep -c '("drovane" "drovane")' || true; }
    # Each case: the working folder, XDG_DATA_HOME (- for unset), and the folder the program must run in
    local cases=(
        "$at/empty|$at/data-none|$shipped"
        "$at/empty|$at/data|$at/data/drovane"
        "$at/empty|-|$at/home/.local/share/drovane"
        "$at/own|$at/data|$at/own"
    )
    local case folder data expected described data_home pid shown ran ran_in
    for case in "${cases[@]}"; do
        IFS='|' read -r folder data expected <<<"$case"
        described="from $folder with XDG_DATA_HOME=$data"
        data_home=(XDG_DATA_HOME="$data")
        [[ $data != - ]] || data_home=(-u XDG_DATA_HOME)
        (cd "$folder" && exec env "${data_home[@]}" HOME="$at/home" DISPLAY="$display" SDL_VIDEODRIVER=x11 \
             SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$command" >"$at/program.log" 2>&1) &
        pid=$!
        # The command has become the program once its window is up
        for _ in $(seq 300); do [[ $(windows) -eq 1 ]] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        shown=$(windows)
        if [[ $shown -ne 1 ]]; then
            fail "expected the program's one window $described, found $shown; the program said:"$'\n'"$(
                cat "$at/program.log")"
        else
            ran=$(readlink "/proc/$pid/exe" || true)
            [[ $ran == "$(readlink -f "$program")" ]] ||
                fail "expected $command $described to become $program, found $ran"
            ran_in=$(readlink "/proc/$pid/cwd" || true)
            [[ $ran_in == "$(readlink -f "$expected")" ]] ||
                fail "expected the program started $described to run in $expected, found it in $ran_in"
        fi
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        # The next case's window must not be mistaken for this one
        for _ in $(seq 100); do [[ $(windows) -eq 0 ]] && break; sleep 0.1; done
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null || true
}

# With no pack in any folder, COMMAND lists the folders it searched, in order, on standard error, and then the
# program says what it always says, in the text its box would show (no display: standard error). SHIPPED is the
# folder of the shipped or built pack, which must hold none.
check_lists_folders() {
    local command=$1 shipped=$2 at=$work/lists
    mkdir -p "$at/empty" "$at/data"
    local said status=0
    said=$(cd "$at/empty" && env -u DISPLAY XDG_DATA_HOME="$at/data" "$command" 2>&1 >/dev/null) || status=$?
    local expected
    expected=$(printf '%s\n' "drovane: no pembrox.dll in any of these folders, searched in this order:" \
                   "  $at/empty" "  $at/data/drovane" "  $(readlink -f "$shipped")")
    [[ $status -eq 1 ]] || fail "expected $command to end with status 1 with no pack, found $status"
    [[ $(head -n 4 <<<"$said") == "$expected" ]] ||
        fail "expected $command with no pack to say first:"$'\n'"$expected"$'\n'"found:"$'\n'"$said"
    [[ $(tail -n +5 <<<"$said") == *": pembrox.dll dynamic loading failed." ]] ||
        fail "expected the program's own text after the folders, found:"$'\n'"$said"
}
