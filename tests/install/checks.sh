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

# A private X server for the checks that show the program, started once: its display in $display. (-noreset:
# the server would otherwise reset, refusing connections, whenever its last client leaves.)
display=
start_x() {
    [[ -z $display ]] || return 0
    Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
    local xvfb=$!
    at_exit+=("kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true")
    for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.1; done
    [[ -s $work/display ]] || { fail "expected Xvfb to start and name its display, found it did not"; return 1; }
    display=:$(cat "$work/display")
}
# How many of the program's windows the server shows
windows() { xwininfo -display "$display" -root -tree 2>/dev/null | grep -c '("drovane" "drovane")' || true; }
# Waits until the program started as PID, or by it, shows its one window, or PID has ended
wait_for_window() {
    for _ in $(seq 300); do [[ $(windows) -eq 1 ]] && break; kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
}
# Ends the program that PID is or started, letting PID end on its own after it, then waits until the window has
# gone, so that the next one is not mistaken for it
end_show() {
    if pkill -KILL -P "$1" 2>/dev/null; then
        for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    fi
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    for _ in $(seq 100); do [[ $(windows) -eq 0 ]] && break; sleep 0.1; done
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
    start_x || return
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
        wait_for_window "$pid"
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
        end_show "$pid"
    done
}

# With no pack in any folder, COMMAND lists the folders it searched, in order and each once, on standard error, and
# then the program says what it always says, in the text its box would show (no display: standard error). SHIPPED
# is the folder of the shipped or built pack, which must hold none. Run from an empty folder, and from the user's
# own folder, which is then listed once.
check_lists_folders() {
    local command=$1 shipped=$2 at=$work/lists
    mkdir -p "$at/empty" "$at/data/drovane"
    local folder said status expected
    for folder in "$at/empty" "$at/data/drovane"; do
        status=0
        said=$(cd "$folder" && env -u DISPLAY XDG_DATA_HOME="$at/data" "$command" 2>&1 >/dev/null) || status=$?
        expected=$(printf '%s\n' "drovane: no pembrox.dll in any of these folders, searched in this order:" \
                       "  $folder" "  $at/data/drovane" "  $(readlink -f "$shipped")" | awk '!seen[$0]++')
        [[ $status -eq 1 ]] || fail "expected $command to end with status 1 with no pack, found $status"
        [[ $(head -n "$(wc -l <<<"$expected")" <<<"$said") == "$expected" ]] ||
            fail "expected $command from $folder with no pack to say first:"$'\n'"$expected"$'\n'"found:"$'\n'"$said"
        [[ $(tail -n 1 <<<"$said") == *": pembrox.dll dynamic loading failed." ]] ||
            fail "expected the program's own text after the folders, found:"$'\n'"$said"
    done
}

# COMMAND PACK... (a command line's words) plays PACK: on the private X server, the program that COMMAND starts
# shows its window reading PACK as its pembrox.dll, from a folder of its own that is gone once the program has
# ended. ENVIRONMENT (NAME=VALUE ...) is added to the run's.
check_plays_pack() {
    local pack=$1 environment=$2
    shift 2
    local described="$* with $environment" temp=$work/temp pid program read
    start_x || return
    rm -rf "$temp"
    mkdir -p "$temp"
    (cd "$work" && exec env $environment TMPDIR="$temp" DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk \
         SDL_DISKAUDIOFILE=/dev/null "$@" >"$work/plays.log" 2>&1) &
    pid=$!
    wait_for_window "$pid"
    if [[ $(windows) -ne 1 ]]; then
        fail "expected $described to show the program's window, found it did not; it said:"$'\n'"$(cat "$work/plays.log")"
    else
        program=$(pgrep -n drovane -P "$pid" || echo "$pid")
        read=$(readlink -f "/proc/$program/cwd/pembrox.dll" || true)
        [[ $read == "$(readlink -f "$pack")" ]] || fail "expected $described to play $pack, found it played $read"
    fi
    end_show "$pid"
    left=$(ls -A "$temp")
    [[ -z $left ]] || fail "expected $described to remove its folder once the program ended, found: $left"
}

# COMMAND [PACK]: a PACK that cannot be played gets one line saying what was found, and status 1, before any
# program runs; more than one argument gets the usage and status 2
check_refuses_packs() {
    local command=$1 at=$work/refused
    mkdir -p "$at/folder.dll"
    printf x >"$at/unreadable.dll"
    chmod 000 "$at/unreadable.dll"
    local cases=(
        "$at/missing.dll|1|drovane: expected a pack to play at $at/missing.dll, found no such file"
        "$at/folder.dll|1|drovane: expected a pack to play at $at/folder.dll, found a folder"
        "/dev/null|1|drovane: expected a pack to play at /dev/null, found something other than a file"
    )
    # (root reads any file)
    [[ $(id -u) -eq 0 ]] || cases+=("$at/unreadable.dll|1|drovane: expected a pack to play at $at/unreadable.dll, found a file it may not read")
    local case pack status expected said found
    for case in "${cases[@]}"; do
        IFS='|' read -r pack status expected <<<"$case"
        found=0
        said=$(env -u DISPLAY "$command" "$pack" 2>&1) || found=$?
        [[ $found -eq $status && $said == "$expected" ]] ||
            fail "expected $command $pack to say \"$expected\" and end with $status, found $found and:"$'\n'"$said"
    done
    found=0
    said=$(env -u DISPLAY "$command" one two 2>&1) || found=$?
    [[ $found -eq 2 && $said == *"Usage: drovane [PACK]" ]] ||
        fail "expected $command with two arguments to give its usage and end with 2, found $found and:"$'\n'"$said"
}

# COMMAND, which starts LAUNCHER (a drovane command), in a home of its own with no display: when it plays the
# shipped pack while a pack the maker saved waits in the download folder, it says how to play the newest one in a
# line, the command line in which plays it; otherwise it says nothing of it
check_downloads_hint() {
    local command=$1 launcher=$2 at=$work/hint shipped_pack=$3
    local prefix="drovane: playing the shipped joke; to play the pack in your downloads: "
    # Each case: what it is, what the home holds (a command run in it; pack is a pack), the hint's pack as a
    # shell word ("" for no hint)
    local cases=(
        "no download folder|:|"
        "the maker's pack|mkdir Downloads && cp \"\$pack\" Downloads/pembrox.dll|~/Downloads/pembrox.dll"
        "the newest of the browsers' names|mkdir Downloads && cp \"\$pack\" Downloads/pembrox.dll &&
            cp \"\$pack\" 'Downloads/pembrox (1).dll' && cp \"\$pack\" 'Downloads/pembrox(2).dll' &&
            touch -d '-2 hours' Downloads/pembrox.dll && touch -d '-1 hour' 'Downloads/pembrox(2).dll'|~/'Downloads/pembrox (1).dll'"
        "the folder user-dirs.dirs names|mkdir -p .config 'Mes téléchargements' Downloads &&
            echo 'XDG_DOWNLOAD_DIR=\"\$HOME/Mes téléchargements\"' >.config/user-dirs.dirs &&
            cp \"\$pack\" 'Mes téléchargements/pembrox(1).dll' && cp \"\$pack\" Downloads/pembrox.dll|~/'Mes téléchargements/pembrox(1).dll'"
        "other names only|mkdir Downloads && cp \"\$pack\" Downloads/other.dll && cp \"\$pack\" Downloads/pembrox.dll.part|"
        "the user's own pack played|mkdir -p Downloads .local/share/drovane && cp \"\$pack\" Downloads/pembrox.dll &&
            cp \"\$pack\" .local/share/drovane/|"
    )
    local case n=0 what setup word home said hint line
    for case in "${cases[@]}"; do
        IFS='|' read -r -d '' what setup word < <(printf '%s' "$case") || true
        n=$((n + 1)) home=$at/$n
        mkdir -p "$home"
        (cd "$home" && pack=$shipped_pack && eval "$setup") || { fail "expected to set up \"$what\""; continue; }
        said=$(cd / && env -u DISPLAY -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$command" 2>&1 >/dev/null || true)
        hint=$(grep -F "$prefix" <<<"$said" || true)
        if [[ -z $word ]]; then
            [[ -z $hint ]] || fail "expected no word of the downloads with $what, found:"$'\n'"$hint"
            continue
        fi
        line="$prefix$(printf '%q' "$(readlink -f "$launcher")") $word"
        [[ $hint == "$line" ]] || fail "expected with $what the line:"$'\n'"$line"$'\n'"found:"$'\n'"$said"
        # The command line it names plays that pack: the program opens it, and fails only for want of a display
        said=$(cd / && HOME=$home bash -c "env -u DISPLAY ${hint#"$prefix"}" 2>&1 || true)
        [[ $said == *"The window could not be opened"* && $said != *drovane:* ]] ||
            fail "expected the line's command with $what to play that pack, found:"$'\n'"$said"
    done
    # Named by its name where PATH finds it
    said=$(cd / && env -u DISPLAY HOME="$at/2" PATH="$(dirname "$(readlink -f "$launcher")"):$PATH" "$command" 2>&1 || true)
    [[ $said == *"${prefix}drovane ~/Downloads/pembrox.dll"* ]] ||
        fail "expected the line to name the command drovane when PATH finds it, found:"$'\n'"$said"
}
