#!/usr/bin/env bash
# Installs the build, stripped as the README's command does it, into a scratch folder and checks what a user's
# machine would get: every file in its place, stripped programs, a valid menu entry that starts the drovane
# command, clean manual pages, icons of the sizes they claim, a bash completion that parses, the licence in the
# copyright, and a pack that the installed drovane-pack finds clean. Then the installed command, on a private X
# server: from an empty folder it plays the installed pack, a pack of the user's comes before that, and the
# working folder's before both.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR BINDIR PRIVATEDIR PACKDIR DATADIR MANDIR
#        (the full install folders, as configured)
set -euo pipefail
build=$1 source=$2 bindir=$3 privatedir=$4 packdir=$5 datadir=$6 mandir=$7

source "$(dirname "$0")/checks.sh"

# Install
root=$work/root
DESTDIR=$root cmake --install "$build" --strip >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

# Every file in its place, and nothing else
icon_sizes=(16 32 48 64 128 256)
expected=(
    "$bindir/drovane" "$bindir/drovane-pack" "$privatedir/drovane"
    "$packdir/pembrox.dll"
    "$datadir/applications/drovane.desktop"
    "$mandir/man6/drovane.6.gz" "$mandir/man1/drovane-pack.1.gz"
    "$datadir/bash-completion/completions/drovane-pack"
    "$datadir/doc/drovane/README.md" "$datadir/doc/drovane/copyright" "$datadir/doc/drovane/changelog.gz"
)
for size in "${icon_sizes[@]}"; do expected+=("$datadir/icons/hicolor/${size}x${size}/apps/drovane.png"); done
found=$(cd "$root" && find . -type f | sed 's/^\.//' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $found == "$wanted" ]] || fail "expected these files:"$'\n'"$wanted"$'\n'"found:"$'\n'"$found"

# The programs: executable, and the two binaries stripped; the command a POSIX shell script
for program in "$bindir/drovane" "$bindir/drovane-pack" "$privatedir/drovane"; do
    [[ -x $root$program ]] || fail "expected $program to be executable, found it is not"
done
for binary in "$bindir/drovane-pack" "$privatedir/drovane"; do
    kind=$(file -b "$root$binary")
    [[ $kind == ELF*", stripped" ]] || fail "expected $binary to be a stripped ELF binary, found: $kind"
done
launcher=$root$bindir/drovane
[[ $(head -n 1 "$launcher") == '#!/bin/sh' ]] || fail "expected $bindir/drovane to start with #!/bin/sh"
sh -n "$launcher" || fail "expected $bindir/drovane to be valid shell, found sh -n refuses it"

# The menu entry: valid, and starting the drovane command, which finds the pack itself
entry=$root$datadir/applications/drovane.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Exec) == "\"$bindir/drovane\"" ]] || fail "expected Exec=\"$bindir/drovane\", found Exec=$(key Exec)"
[[ -z $(key Path) ]] || fail "expected no Path, since the command chooses the folder, found Path=$(key Path)"
[[ $(key Icon) == drovane ]] || fail "expected Icon=drovane, found Icon=$(key Icon)"
[[ $(key Terminal) == false ]] || fail "expected Terminal=false, found Terminal=$(key Terminal)"
# The class both SDL implementations give the window: the executable's name
[[ $(key StartupWMClass) == drovane ]] || fail "expected StartupWMClass=drovane, found $(key StartupWMClass)"

# Each icon as large as its folder says
for size in "${icon_sizes[@]}"; do
    icon=$root$datadir/icons/hicolor/${size}x${size}/apps/drovane.png
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "expected a $size x $size PNG, found $(file -b "$icon")"
done

# The manual pages format without a warning
for page in "$root$mandir/man6/drovane.6.gz" "$root$mandir/man1/drovane-pack.1.gz"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "expected no warnings from man on $page, found:"$'\n'"$warnings"
    [[ $(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l) -gt 10 ]] || fail "expected $page to render, found it empty"
done

# The completion parses, and sourced on its own it completes drovane-pack
completion=$root$datadir/bash-completion/completions/drovane-pack
bash -n "$completion" || fail "expected $completion to parse, found bash -n refusing it"
registered=$(bash -c 'source "$1" && complete -p drovane-pack' _ "$completion" 2>&1) ||
    fail "expected sourcing $completion to register a completion for drovane-pack, found:"$'\n'"$registered"

# The copyright names LICENSE's holders and carries its text, undone from Debian's indentation
copyright=$root$datadir/doc/drovane/copyright
holders=$(sed -n '1s/^Copyright (C) //p' "$source/LICENSE")
grep -qx "Copyright: $holders" "$copyright" || fail "expected \"Copyright: $holders\" in the copyright"
text=$(awk '/^License: Zlib$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' "$copyright" |
       sed 's/^ //; s/^\.$//')
[[ $text == "$(sed '1,2d' "$source/LICENSE")" ]] ||
    fail "expected the copyright's Zlib licence to be LICENSE's text, found:"$'\n'"$text"

# The installed tool finds the installed pack clean
report=$("$root$bindir/drovane-pack" inspect "$root$packdir/pembrox.dll") ||
    fail "expected drovane-pack inspect to pass the installed pack, found:"$'\n'"$report"
[[ $(tail -n 1 <<<"$report") == clean ]] || fail "expected the report to end in \"clean\", found:"$'\n'"$report"

# The drovane command, on a private X server with the sound going nowhere. Folders: an empty one, one with a
# pack, a data folder without one, one with one, and a home whose default data folder holds one.
mkdir -p "$work/empty" "$work/own" "$work/data-none" "$work/data/drovane" "$work/home/.local/share/drovane"
for folder in own data/drovane home/.local/share/drovane; do cp "$root$packdir/pembrox.dll" "$work/$folder/"; done
# (-noreset: the server would otherwise reset, refusing connections, whenever its last client leaves)
Xvfb -displayfd 3 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait; rm -rf "$work"' EXIT
for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { fail "expected Xvfb to start and name its display, found it did not"; finish; }
display=:$(cat "$work/display")
windows() { xwininfo -display "$display" -root -tree 2>/dev/null | grep -c '("drovane" "drovane")' || true; }
# Each case: the working folder, XDG_DATA_HOME (- for unset), and the folder the program must run in
cases=(
    "$work/empty|$work/data-none|$root$packdir"
    "$work/empty|$work/data|$work/data/drovane"
    "$work/empty|-|$work/home/.local/share/drovane"
    "$work/own|$work/data|$work/own"
)
for case in "${cases[@]}"; do
    IFS='|' read -r folder data expected <<<"$case"
    described="from $folder with XDG_DATA_HOME=$data"
    data_home=(XDG_DATA_HOME="$data")
    [[ $data != - ]] || data_home=(-u XDG_DATA_HOME)
    (cd "$folder" && exec env "${data_home[@]}" HOME="$work/home" DISPLAY="$display" SDL_VIDEODRIVER=x11 \
         SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null "$launcher" >"$work/program.log" 2>&1) &
    pid=$!
    # The command has become the program once its window is up
    for _ in $(seq 300); do [[ $(windows) -eq 1 ]] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    shown=$(windows)
    if [[ $shown -ne 1 ]]; then
        fail "expected the program's one window $described, found $shown; the program said:"$'\n'"$(
            cat "$work/program.log")"
    else
        ran=$(readlink "/proc/$pid/exe" || true)
        [[ $ran == "$(readlink -f "$root$privatedir/drovane")" ]] ||
            fail "expected the drovane command $described to become $privatedir/drovane, found $ran"
        ran_in=$(readlink "/proc/$pid/cwd" || true)
        [[ $ran_in == "$(readlink -f "$expected")" ]] ||
            fail "expected the program started $described to run in $expected, found it in $ran_in"
    fi
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # The next case's window must not be mistaken for this one
    for _ in $(seq 100); do [[ $(windows) -eq 0 ]] && break; sleep 0.1; done
done

finish
echo "install: all in place under $root, and the drovane command plays the first pack it finds"
