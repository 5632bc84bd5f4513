#!/usr/bin/env bash
# Installs the build, stripped as the README's command does it, into a scratch folder and checks what a user's
# machine would get: every file in its place, stripped programs, a valid menu entry that starts the drovane
# command, clean manual pages, icons of the sizes they claim, a bash completion that parses, the licence in the
# copyright, and a pack that the installed drovane-pack finds clean. Then the installed command, on a private X
# server: from an empty folder it plays the installed pack, a pack of the user's comes before that, and the
# working folder's before both; a pack named plays from wherever it is. Installed under another prefix than the
# build's, the menu entry and the manual pages name that one, the command says how to play a pack waiting in the
# downloads, and with no pack anywhere it lists the folders it searched. The uninstall target removes what the last
# install put in place, wherever that was, and nothing else. Under a home's ~/.local, installs and uninstalls leave
# the user's own pack as it was, stop at an installed file that was changed, and take away the copy of the shipped
# pack that earlier installs left there; fit's last line there, and in the build folder, names a command that plays
# the pack.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR PREFIX BINDIR PRIVATEDIR PACKDIR DATADIR MANDIR
#        (the install prefix and the full install folders, as configured)
set -euo pipefail
build=$1 source=$2 prefix=$3 bindir=$4 privatedir=$5 packdir=$6 datadir=$7 mandir=$8

source "$(dirname "$0")/checks.sh"

# The build's records of its last install are the user's, whose uninstall they serve: this test's installs leave
# them as they were
records=(install_manifest.txt last-install.txt installed_files.txt)
mkdir "$work/records"
for record in "${records[@]}"; do [[ ! -e $build/$record ]] || cp -p "$build/$record" "$work/records/"; done
restore_records() {
    for record in "${records[@]}"; do
        rm -f "$build/$record"
        [[ ! -e $work/records/$record ]] || cp -p "$work/records/$record" "$build/"
    done
}
at_exit+=(restore_records)

# Every file that an install puts in place, under the prefix given
icon_sizes=(16 32 48 64 128 256)
installed_files() {
    local under=$1 file
    local files=(
        "$bindir/drovane" "$bindir/drovane-pack" "$privatedir/drovane" "$privatedir/installed.sha256"
        "$packdir/pembrox.dll"
        "$datadir/applications/drovane.desktop"
        "$mandir/man6/drovane.6.gz" "$mandir/man1/drovane-pack.1.gz"
        "$datadir/bash-completion/completions/drovane" "$datadir/bash-completion/completions/drovane-pack"
        "$datadir/doc/drovane/README.md" "$datadir/doc/drovane/copyright" "$datadir/doc/drovane/changelog.gz"
    )
    for size in "${icon_sizes[@]}"; do files+=("$datadir/icons/hicolor/${size}x${size}/apps/drovane.png"); done
    for file in "${files[@]}"; do echo "$under${file#"$prefix"}"; done | sort
}

# Under another prefix than the build's, given at install time, with a file of another program's beside the menu
# entry: the menu entry starts the command of that install, and the manual pages name its folders alone
other=$work/other-prefix
mkdir -p "$other/share/applications"
echo '[Desktop Entry]' >"$other/share/applications/other.desktop"
cmake --install "$build" --prefix "$other" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
command=$(sed -n 's/^Exec=//p' "$other/share/applications/drovane.desktop")
found=$(PATH=$other/bin:/usr/bin:/bin command -v "$command" || true)
[[ $found == "$other/bin/drovane" ]] ||
    fail "expected the menu entry's Exec=$command to start $other/bin/drovane with that on PATH, found "$found""
for page in man6/drovane.6.gz man1/drovane-pack.1.gz; do
    text=$(zcat "$other${mandir#"$prefix"}/$page")
    named=$(grep -o "$prefix/[^ ]*" <<<"$text" || true)
    [[ -z $named ]] || fail "expected $page installed under $other to name no folder under $prefix, found:"$'\n'"$named"
done
grep -qF "$other${packdir#"$prefix"}/pembrox.dll" <(zcat "$other${mandir#"$prefix"}/man6/drovane.6.gz") ||
    fail "expected drovane(6) installed under $other to name the pack it installed there"

# A pack waiting in the downloads, or a pack that cannot be played
check_downloads_hint "$other${bindir#"$prefix"}/drovane" "$other${bindir#"$prefix"}/drovane" \
    "$other${packdir#"$prefix"}/pembrox.dll"
check_refuses_packs "$other${bindir#"$prefix"}/drovane"

# No pack in any folder: the command lists them before the program's own text
rm "$other${packdir#"$prefix"}/pembrox.dll"
check_lists_folders "$other${bindir#"$prefix"}/drovane" "$other${packdir#"$prefix"}"

# Install, the last install of this build
root=$work/root
DESTDIR=$root cmake --install "$build" --strip >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }

# Every file in its place, and nothing else
found=$(cd "$root" && find . -type f | sed 's/^\.//' | sort)
wanted=$(installed_files "$prefix")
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

# The menu entry: valid, and starting the drovane command by its name, as Debian's own entries do, wherever the
# install put it; the command finds the pack itself
entry=$root$datadir/applications/drovane.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Exec) == drovane ]] || fail "expected Exec=drovane, found Exec=$(key Exec)"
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

# The completions parse, and sourced on their own they complete their commands; drovane's offers packs and the
# folders that lead to them
for command in drovane drovane-pack; do
    completion=$root$datadir/bash-completion/completions/$command
    bash -n "$completion" || fail "expected $completion to parse, found bash -n refusing it"
    registered=$(bash -c 'source "$1" && complete -p "$2"' _ "$completion" "$command" 2>&1) ||
        fail "expected sourcing $completion to register a completion for $command, found:"$'\n'"$registered"
done
mkdir -p "$work/completing/sub" "$work/completing/pack.dll.d"
touch "$work/completing/"{"pembrox (1).dll",mine.DLL,notes.txt,sub/deeper.dll}
replies=$(cd "$work/completing" && bash -c 'source "$1"; COMP_WORDS=(drovane "$2"); COMP_CWORD=1; _drovane
                                             printf "%s\n" "${COMPREPLY[@]}"' _ "$root$datadir/bash-completion/completions/drovane" "")
wanted=$(printf '%s\n' "mine.DLL" "pack.dll.d" "pembrox (1).dll" "sub")
[[ $replies == "$wanted" ]] || fail "expected drovane's completion to offer:"$'\n'"$wanted"$'\n'"found:"$'\n'"$replies"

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

# The drovane command chooses the folder of the first pack it finds, and plays a pack named, whatever its name
check_plays_first_pack "$launcher" "$root$privatedir/drovane" "$root$packdir"
mkdir -p "$work/Downloads"
cp "$root$packdir/pembrox.dll" "$work/Downloads/pembrox (1).dll"
check_plays_pack "$work/Downloads/pembrox (1).dll" "" "$launcher" "$work/Downloads/pembrox (1).dll"

# The uninstall target removes what the last install put in place, there and nowhere else, and the folders of
# drovane's own that this leaves empty; the install under the other prefix before it, and other programs' files,
# stay. install_manifest.txt names the last install's files without its DESTDIR: removing those would have taken
# the system's own.
before=$(cd "$other" && find . | sort)
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
    fail "expected the uninstall target to succeed, found:"$'\n'"$(cat "$work/uninstall.log")"
left=$(cd "$root" && find . -type f | sed 's/^\.//')
[[ -z $left ]] || fail "expected the uninstall to remove every file the install put under $root, found:"$'\n'"$left"
for folder in "$privatedir" "$packdir" "$datadir/doc/drovane"; do
    [[ ! -e $root$folder ]] || fail "expected the uninstall to remove drovane's empty folder $folder, found it there"
done
[[ -d $root$datadir/applications ]] || fail "expected the shared folder $datadir/applications to stay, found it gone"
elsewhere=$(sed -n 's/^-- Removing: //p' "$work/uninstall.log" | grep -v "^$root/" || true)
[[ -z $elsewhere ]] || fail "expected the uninstall to remove files under $root alone, found it removed:"$'\n'"$elsewhere"
[[ $(cd "$other" && find . | sort) == "$before" ]] ||
    fail "expected the uninstall to leave the install before the last one alone, found it changed"

# Nothing left to remove: a second uninstall says so and removes nothing
if cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1; then
    fail "expected a second uninstall to fail, with nothing installed, found it succeeded"
fi
tr -s ' \n' ' ' <"$work/uninstall.log" | grep -q "nothing was installed from this build" ||
    fail "expected a second uninstall to say nothing was installed, found:"$'\n'"$(cat "$work/uninstall.log")"
[[ $(cd "$other" && find . | sort) == "$before" ]] || fail "expected a second uninstall to remove nothing"

# Installed again under the other prefix, the uninstall removes exactly that install: the other program's file stays
cmake --install "$build" --prefix "$other" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 ||
    fail "expected the uninstall target to succeed, found:"$'\n'"$(cat "$work/uninstall.log")"
left=$(cd "$other" && find . -type f | sed 's/^\.//')
[[ $left == /share/applications/other.desktop ]] ||
    fail "expected the uninstall to leave only the other program's file under $other, found:"$'\n'"$left"

# Under a home's ~/.local, as the README has it, with a pack of the user's own in ~/.local/share/drovane before
# the install. Make a scratch copy of the shipped pack's media, for the user's packs.
home=$work/home
local_=$home/.local
mine=$local_/share/drovane/pembrox.dll
"$build/drovane-pack" extract "$build/pack/pembrox.dll" "$work/media" >/dev/null
mkdir -p "$(dirname "$mine")"
"$build/drovane-pack" fit -q --fit contain --background '#203040' -o "$mine" \
    "$work/media/white.bmp" "$work/media/black.bmp" "$work/media/idiot.wav"
cp "$mine" "$work/mine.dll"
install_home() { HOME=$home cmake --install "$build" --prefix "$local_" >"$work/install.log" 2>&1; }
uninstall_home() { HOME=$home cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1; }
# Everything under the prefix, with each file's hash, to tell that nothing changed
state() { (cd "$local_" && find . -type f -exec sha256sum {} + | sort -k 2; find . -type d | sort); }
user_pack_stays() {
    cmp -s "$mine" "$work/mine.dll" || fail "expected the user's pack to stay byte for byte after $1, found it changed or gone"
}

# Installed twice, then again after an uninstall: each install leaves the user's pack, and so does each uninstall
for step in install reinstall; do
    install_home || fail "expected the $step under ~/.local to succeed, found:"$'\n'"$(cat "$work/install.log")"
    user_pack_stays "the $step"
    install_home || fail "expected installing again under ~/.local to succeed, found:"$'\n'"$(cat "$work/install.log")"
    user_pack_stays "installing again"
    # The shipped pack in a folder of its own
    [[ $(cmp -s "$local_${packdir#"$prefix"}/pembrox.dll" "$build/pack/pembrox.dll" && echo same) == same ]] ||
        fail "expected the shipped pack in ${packdir#"$prefix"}, found it missing or not the built one"
    uninstall_home || fail "expected the uninstall under ~/.local to succeed, found:"$'\n'"$(cat "$work/uninstall.log")"
    user_pack_stays "the uninstall"
done
left=$(cd "$local_" && find . -type f | sed 's/^\.//')
[[ $left == /share/drovane/pembrox.dll ]] ||
    fail "expected the uninstall to leave only the user's pack under ~/.local, found:"$'\n'"$left"

# An installed file changed since: the install and the uninstall stop, naming it, what they expected and what they
# found, and change nothing
install_home || fail "expected the install under ~/.local to succeed, found:"$'\n'"$(cat "$work/install.log")"
changed=$local_/share/doc/drovane/README.md
echo "my notes" >>"$changed"
before=$(state)
for step in install uninstall; do
    if "${step}_home"; then
        fail "expected the $step to stop at the changed $changed, found it succeeded"
    fi
    said=$(tr -s ' \n' ' ' <"$work/$step.log")
    [[ $said == *"$changed: expected "*" found a file changed since the install put it there"* ]] ||
        fail "expected the $step to name $changed, what it expected and what it found, found:"$'\n'"$(cat "$work/$step.log")"
    [[ $(state) == "$before" ]] || fail "expected the stopped $step to change nothing under ~/.local, found it did"
done
# A file in the install's way that no install put there stops it too
rm "$changed" "$local_/lib/drovane/installed.sha256"
echo "my notes" >"$changed"
before=$(state)
if install_home; then fail "expected the install to stop at $changed, which it did not put there"; fi
tr -s ' \n' ' ' <"$work/install.log" | grep -qF "$changed: expected nothing there" ||
    fail "expected the install to name $changed, found:"$'\n'"$(cat "$work/install.log")"
[[ $(state) == "$before" ]] || fail "expected the stopped install to change nothing under ~/.local, found it did"
# Unless this build's install put it there before installs kept hashes, as the build folder's list of then says
echo "$changed" >"$build/installed_files.txt"
(cd "$local_" && find . -type f ! -path ./share/drovane/pembrox.dll -exec rm {} +)
install_home || fail "expected the install to replace the file the build's earlier install listed, found:"$'\n'"$(
    cat "$work/install.log")"
[[ ! -e $build/installed_files.txt ]] || fail "expected the install to replace the build's earlier list by its record"
uninstall_home || fail "expected the uninstall to succeed, found:"$'\n'"$(cat "$work/uninstall.log")"
rm -r "$local_"

# The copy of the shipped pack that an install before left in the user's folder goes; a user's pack that differs
# stays
mkdir -p "$(dirname "$mine")"
cp "$build/pack/pembrox.dll" "$mine"
install_home || fail "expected the install under ~/.local to succeed, found:"$'\n'"$(cat "$work/install.log")"
[[ ! -e $mine ]] || fail "expected the install to remove the shipped pack an earlier install left at $mine"
uninstall_home || fail "expected the uninstall to succeed, found:"$'\n'"$(cat "$work/uninstall.log")"
mkdir -p "$(dirname "$mine")"
cp "$work/mine.dll" "$mine"
install_home || fail "expected the install under ~/.local to succeed, found:"$'\n'"$(cat "$work/install.log")"
user_pack_stays "the install over an earlier one's folder"

# fit's last line names a command that plays the pack in the shell that ran fit, with the bin folder on PATH or
# not: installed, and in the build folder
made="$work/my pack.dll"
for tool in "$local_/bin/drovane-pack" "$build/drovane-pack"; do
    for path in /usr/bin:/bin "$local_/bin:/usr/bin:/bin"; do
        said=$(HOME=$home PATH=$path "$tool" fit -o "$made" "$work/media/white.bmp" "$work/media/black.bmp" \
                   "$work/media/idiot.wav" 2>&1) || fail "expected $tool fit to succeed, found:"$'\n'"$said"
        line=$(tail -n 1 <<<"$said")
        [[ $line == "drovane-pack: wrote $made; to play it: "* ]] ||
            { fail "expected $tool's last line to say how to play $made, found: $line"; continue; }
        check_plays_pack "$made" "HOME=$home PATH=$path" bash -c "${line#*; to play it: }"
    done
done

finish
echo "install: all in place under $root, the drovane command plays the first pack it finds, and the uninstall removes it"
