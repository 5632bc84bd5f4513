#!/usr/bin/env bash
# Builds the Debian package into a temporary folder and checks it: its file list, the libraries it depends on,
# its section, and lintian's verdict (no errors, no warnings).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

source "$root/tests/install/checks.sh"

# Build the package
"$root/scripts/package" "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
debs=("$work"/drovane_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one drovane_*.deb, found ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

# Its files: the programs among the games, everything else under /usr/share
expected="/usr/games/drovane
/usr/games/drovane-pack
/usr/share/applications/drovane.desktop
/usr/share/bash-completion/completions/drovane-pack
/usr/share/doc/drovane/changelog.gz
/usr/share/doc/drovane/copyright
/usr/share/drovane/pembrox.dll
/usr/share/icons/hicolor/128x128/apps/drovane.png
/usr/share/icons/hicolor/256x256/apps/drovane.png
/usr/share/icons/hicolor/48x48/apps/drovane.png
/usr/share/icons/hicolor/64x64/apps/drovane.png
/usr/share/man/man1/drovane-pack.1.gz
/usr/share/man/man6/drovane.6.gz"
found=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
[[ $found == "$expected" ]] || fail "expected these files:"$'\n'"$expected"$'\n'"found:"$'\n'"$found"

# The menu entry names where the package puts things
entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/drovane.desktop)
grep -qx 'Path=/usr/share/drovane' <<<"$entry" || fail "expected Path=/usr/share/drovane, found:"$'\n'"$entry"
grep -qx 'Exec="/usr/games/drovane"' <<<"$entry" || fail "expected Exec=\"/usr/games/drovane\", found:"$'\n'"$entry"

# Its dependencies, as dpkg-shlibdeps found them, and its section
depends=$(dpkg-deb --field "$deb" Depends)
for library in libsdl1.2debian libsdl-mixer1.2 libx11-6 libxft2; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "expected a dependency on $library, found: $depends"
done
[[ $(dpkg-deb --field "$deb" Section) == games ]] || fail "expected section games, found $(dpkg-deb --field "$deb" Section)"

# Lintian: no errors, no warnings (root is warned against; the package is only read)
verdict=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1) ||
    fail "expected no lintian errors or warnings, found:"$'\n'"$verdict"

finish
echo "package: $(basename "$deb") has its files, its dependencies and lintian's approval"
