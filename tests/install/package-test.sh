#!/usr/bin/env bash
# Builds the Debian package and its debug package into a temporary folder and checks them: the file list, where
# the drovane command looks for the program and the pack, the binaries stripped with debug links into the debug
# package, the libraries it depends on, its section, and lintian's verdict on both (no errors, no warnings).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

source "$root/tests/install/checks.sh"

# Build the package, and the package of its debugging information beside it
"$root/scripts/package" "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
debs=("$work"/drovane_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one drovane_*.deb, found ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
dbgsyms=("$work"/drovane-dbgsym_*.ddeb)
[[ ${#dbgsyms[@]} -eq 1 && -f ${dbgsyms[0]} ]] ||
    { echo "FAIL: expected one drovane-dbgsym_*.ddeb, found ${dbgsyms[*]}" >&2; exit 1; }
dbgsym=${dbgsyms[0]}

# Its files, laid out as Debian's games are: the commands in /usr/games, the program in /usr/lib/games, the
# pack in /usr/share/games, everything else under /usr/share
expected=(
    /usr/games/drovane /usr/games/drovane-pack /usr/lib/games/drovane/drovane
    /usr/share/games/drovane/pembrox.dll
    /usr/share/applications/drovane.desktop /usr/share/bash-completion/completions/drovane
    /usr/share/bash-completion/completions/drovane-pack
    /usr/share/doc/drovane/README.md /usr/share/doc/drovane/changelog.gz /usr/share/doc/drovane/copyright
    /usr/share/man/man1/drovane-pack.1.gz /usr/share/man/man6/drovane.6.gz
)
for size in 16 32 48 64 128 256; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/drovane.png"); done
wanted=$(printf '%s\n' "${expected[@]}" | sort)
found=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
[[ $found == "$wanted" ]] || fail "expected these files:"$'\n'"$wanted"$'\n'"found:"$'\n'"$found"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"

# The menu entry starts the command, which finds the program and the pack where the package puts them
entry=$(cat "$unpacked/usr/share/applications/drovane.desktop")
grep -qx "Exec=drovane" <<<"$entry" || fail "expected Exec=drovane, found:"$'\n'"$entry"
for found_as in program:/usr/lib/games/drovane/drovane shipped:/usr/share/games/drovane; do
    name=${found_as%%:*} path=${found_as#*:}
    relative=$(sed -n "s|^$name=\$(readlink -f -- \"\$here/\\(.*\\)\")\$|\\1|p" "$unpacked/usr/games/drovane")
    [[ $(realpath -m "$unpacked/usr/games/$relative") == "$unpacked$path" ]] ||
        fail "expected the command to find its $name at $path, found it looks in /usr/games/$relative"
done

# The binaries stripped, each with a debug link to its debugging information in the dbgsym package, found by
# its build ID
debug=$work/debug
dpkg-deb -x "$dbgsym" "$debug"
for binary in /usr/games/drovane-pack /usr/lib/games/drovane/drovane; do
    kind=$(file -b "$unpacked$binary")
    [[ $kind == ELF*", stripped" ]] || fail "expected $binary to be stripped, found: $kind"
    id=$(readelf -n "$unpacked$binary" | sed -n 's/^ *Build ID: //p')
    info=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -n $id && -f $debug$info ]] || fail "expected $binary's debugging information at $info, found none"
    link=$(readelf --string-dump=.gnu_debuglink "$unpacked$binary" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
    [[ $link == "${info##*/}" ]] || fail "expected $binary to link to ${info##*/}, found \"$link\""
    [[ $(file -b "$debug$info") == *"with debug_info"* ]] ||
        fail "expected $info to hold debugging information, found: $(file -b "$debug$info")"
done

# Its dependencies, as dpkg-shlibdeps found them, and its section
depends=$(dpkg-deb --field "$deb" Depends)
for library in libsdl1.2debian libsdl-mixer1.2 libx11-6 libxft2; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "expected a dependency on $library, found: $depends"
done
[[ $(dpkg-deb --field "$deb" Section) == games ]] || fail "expected section games, found $(dpkg-deb --field "$deb" Section)"

# Lintian: no errors, no warnings, on either package (root is warned against; the packages are only read)
for package in "$deb" "$dbgsym"; do
    verdict=$(lintian --allow-root --fail-on error,warning "$package" 2>&1) ||
        fail "expected no lintian errors or warnings on $(basename "$package"), found:"$'\n'"$verdict"
done

finish
echo "package: $(basename "$deb") has its files, its dependencies and lintian's approval"
