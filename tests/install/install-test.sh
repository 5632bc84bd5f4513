#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a user's machine would get: every file in its
# place, a valid menu entry that starts the program beside the installed pack, clean manual pages, icons of the
# sizes they claim, a bash completion that parses, and a pack that the installed drovane-pack finds clean.
# Usage: install-test.sh BUILD_DIR BINDIR DATADIR MANDIR   (the full install folders, as configured)
set -euo pipefail
build=$1 bindir=$2 datadir=$3 mandir=$4

source "$(dirname "$0")/checks.sh"

# Install
DESTDIR=$work cmake --install "$build" >"$work.log" 2>&1 || { cat "$work.log" >&2; rm -f "$work.log"; exit 1; }
rm -f "$work.log"

# Every file in its place, and nothing else
expected=(
    "$bindir/drovane" "$bindir/drovane-pack"
    "$datadir/drovane/pembrox.dll"
    "$datadir/applications/drovane.desktop"
    "$datadir/icons/hicolor/48x48/apps/drovane.png" "$datadir/icons/hicolor/64x64/apps/drovane.png"
    "$datadir/icons/hicolor/128x128/apps/drovane.png" "$datadir/icons/hicolor/256x256/apps/drovane.png"
    "$mandir/man6/drovane.6.gz" "$mandir/man1/drovane-pack.1.gz"
    "$datadir/bash-completion/completions/drovane-pack"
    "$datadir/doc/drovane/copyright" "$datadir/doc/drovane/changelog.gz"
)
found=$(cd "$work" && find . -type f | sed 's/^\.//' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[[ $found == "$wanted" ]] || fail "expected these files:"$'\n'"$wanted"$'\n'"found:"$'\n'"$found"
for program in drovane drovane-pack; do
    [[ -x $work$bindir/$program ]] || fail "expected $bindir/$program to be executable, found it is not"
done

# The menu entry: valid, and starting the installed program in the installed pack's folder
entry=$work$datadir/applications/drovane.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Path) == "$datadir/drovane" ]] || fail "expected Path=$datadir/drovane, found Path=$(key Path)"
[[ $(key Exec) == "\"$bindir/drovane\"" ]] || fail "expected Exec=\"$bindir/drovane\", found Exec=$(key Exec)"
[[ -f $work$(key Path)/pembrox.dll ]] || fail "expected pembrox.dll in the entry's Path, found none"
[[ $(key Icon) == drovane ]] || fail "expected Icon=drovane, found Icon=$(key Icon)"
[[ $(key Terminal) == false ]] || fail "expected Terminal=false, found Terminal=$(key Terminal)"
# The class both SDL implementations give the window: the executable's name
[[ $(key StartupWMClass) == drovane ]] || fail "expected StartupWMClass=drovane, found $(key StartupWMClass)"

# Each icon as large as its folder says
for size in 48 64 128 256; do
    icon=$work$datadir/icons/hicolor/${size}x${size}/apps/drovane.png
    file -b "$icon" | grep -q "^PNG image data, $size x $size," ||
        fail "expected a $size x $size PNG, found $(file -b "$icon")"
done

# The manual pages format without a warning
for page in "$work$mandir/man6/drovane.6.gz" "$work$mandir/man1/drovane-pack.1.gz"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "expected no warnings from man on $page, found:"$'\n'"$warnings"
    [[ $(MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l) -gt 10 ]] || fail "expected $page to render, found it empty"
done

# The completion parses, and sourced on its own it completes drovane-pack
completion=$work$datadir/bash-completion/completions/drovane-pack
bash -n "$completion" || fail "expected $completion to parse, found bash -n refusing it"
registered=$(bash -c 'source "$1" && complete -p drovane-pack' _ "$completion" 2>&1) ||
    fail "expected sourcing $completion to register a completion for drovane-pack, found:"$'\n'"$registered"

# The installed tool finds the installed pack clean
report=$("$work$bindir/drovane-pack" inspect "$work$datadir/drovane/pembrox.dll") ||
    fail "expected drovane-pack inspect to pass the installed pack, found:"$'\n'"$report"
[[ $(tail -n 1 <<<"$report") == clean ]] || fail "expected the report to end in \"clean\", found:"$'\n'"$report"

finish
echo "install: all in place under $work"
