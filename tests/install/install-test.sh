#!/usr/bin/env bash
# Installs the build, stripped as the README's command does it, into a scratch folder and checks what a user's
# machine would get: every file in its place, stripped programs, a valid menu entry that starts the drovane
# command, clean manual pages, icons of the sizes they claim, a bash completion that parses, the licence in the
# copyright, and a pack that the installed drovane-pack finds clean. Then the installed command, on a private X
# server: from an empty folder it plays the installed pack, a pack of the user's comes before that, and the
# working folder's before both. Installed under another prefix than the build's, the menu entry and the manual
# pages name that one, and with no pack anywhere the command lists the folders it searched. The uninstall target
# removes what the last install put in place, wherever that was, and nothing else.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR PREFIX BINDIR PRIVATEDIR PACKDIR DATADIR MANDIR
#        (the install prefix and the full install folders, as configured)
set -euo pipefail
build=$1 source=$2 prefix=$3 bindir=$4 privatedir=$5 packdir=$6 datadir=$7 mandir=$8

source "$(dirname "$0")/checks.sh"

# The build's records of its last install are the user's, whose uninstall they serve: this test's installs leave
# them as they were
records=(install_manifest.txt installed_files.txt)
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
        "$bindir/drovane" "$bindir/drovane-pack" "$privatedir/drovane"
        "$packdir/pembrox.dll"
        "$datadir/applications/drovane.desktop"
        "$mandir/man6/drovane.6.gz" "$mandir/man1/drovane-pack.1.gz"
        "$datadir/bash-completion/completions/drovane-pack"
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

# The drovane command chooses the folder of the first pack it finds
check_plays_first_pack "$launcher" "$root$privatedir/drovane" "$root$packdir"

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

finish
echo "install: all in place under $root, the drovane command plays the first pack it finds, and the uninstall removes it"
