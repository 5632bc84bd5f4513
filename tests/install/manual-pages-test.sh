#!/usr/bin/env bash
# Renders each manual page as man shows it on an 80-column terminal and checks that it formats without a warning
# from groff (man --warnings: groff -ww) and that each entry of its ENVIRONMENT section is an item of its own: a
# variable named in bold there must stand where an item's tag stands, not inside the paragraph of the item before,
# which is where a missing .TP leaves it.
# Usage: manual-pages-test.sh PAGE...
set -euo pipefail
source "$(dirname "$0")/checks.sh"
[[ $# -gt 0 ]] || { fail "expected the manual pages to render, found none named"; finish; }
width=80
tag_indent='       '  # where man puts an item's tag; its paragraph goes further in

for page in "$@"; do
    warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "expected no warnings from man on $page, found:"$'\n'"$warnings"
    # The rendering with its emphasis kept, as overstrikes; bold runs become \x01...\x02, underlining goes
    rendered=$(MANWIDTH=$width MAN_KEEP_FORMATTING=1 man -l "$page" 2>/dev/null |
               perl -pe 's/(.)\x08\1/\x01$1\x02/g; s/\x02\x01//g; s/_\x08(.)/$1/g')
    [[ $(wc -l <<<"$rendered") -gt 10 ]] || fail "expected $page to render, found it empty"

    # The ENVIRONMENT section: from its heading to the next one, which starts at the margin
    environment=$(awk '/^\x01ENVIRONMENT\x02$/ { inside = 1; next } inside && /^[^ ]/ { exit } inside' <<<"$rendered")
    [[ -n $environment ]] || continue
    tags=$(grep "^$tag_indent"$'\x01' <<<"$environment" | grep -v "^$tag_indent " || true)
    names=$(grep -o $'\x01[^\x02]*\x02' <<<"$environment" | grep -o '[A-Z][A-Z0-9_]*[A-Z0-9]' | sort -u || true)
    [[ -n $names ]] || fail "expected $page's ENVIRONMENT section to name variables in bold, found none"
    for name in $names; do
        grep -q "\\b$name\\b" <<<"$tags" ||
            fail "expected $name in $page's ENVIRONMENT to be an item's tag, found it inside another item:"$'\n'"$(
                grep "\\b$name\\b" <<<"$environment" | tr -d '\001\002')"
    done
done
finish
echo "manual pages: $# rendered, without warnings, each ENVIRONMENT entry an item of its own"
