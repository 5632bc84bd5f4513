#!/usr/bin/env bash
# scripts/install-deps shows apt's progress as it works when it runs on a terminal, keeps it out of the output
# elsewhere (a CI job, a log), and prints it when apt fails either way. Checked with stand-ins for dpkg-query, which
# finds nothing installed, for sudo, and for apt-get, which prints a line of progress unless told to be quiet and
# fails to install when asked to; script(1) gives the run a terminal.
# Usage: install-deps-test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

source "$(dirname "$0")/checks.sh"

stand_ins=$work/bin
mkdir -p "$stand_ins"
printf '#!/bin/sh\nexit 1\n' >"$stand_ins/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$stand_ins/sudo"
cat >"$stand_ins/apt-get" <<'APT'
#!/bin/sh
case " $* " in *" -q "*|*" -qq "*) ;; *) echo "apt-get $1: 42% progress" ;; esac
if [ "$1" = install ] && [ -n "$APT_FAILS" ]; then echo "E: Unable to locate package $APT_FAILS" >&2; exit 100; fi
exit 0
APT
chmod +x "$stand_ins"/*

# Each case: a terminal or not, apt failing or not; what the output must hold and what it must not
cases=(
    "terminal|succeeds|apt-get install: 42% progress|could not install"
    "pipe|succeeds||42% progress"
    "terminal|fails|Unable to locate package|"
    "pipe|fails|Unable to locate package|42% progress"
)
for case in "${cases[@]}"; do
    IFS='|' read -r on apt holds lacks <<<"$case"
    fails=
    [[ $apt == succeeds ]] || fails=nothing-here
    run=(env PATH="$stand_ins:$PATH" APT_FAILS="$fails" "$source_dir/scripts/install-deps")
    status=0
    if [[ $on == terminal ]]; then
        # (script runs the command on a terminal of its own and copies what it shows; -e passes its status on)
        output=$(script -qec "$(printf '%q ' "${run[@]}")" /dev/null 2>&1 </dev/null) || status=$?
    else
        output=$("${run[@]}" 2>&1 </dev/null) || status=$?
    fi
    described="on a $on, where apt $apt,"
    [[ $apt == succeeds && $status -eq 0 || $apt == fails && $status -ne 0 ]] ||
        fail "expected install-deps $described to end with status $([[ $apt == succeeds ]] && echo 0 || echo 'not 0'), found $status"
    [[ $output == *"install-deps: installing "* ]] ||
        fail "expected install-deps $described to say what it installs, found:"$'\n'"$output"
    [[ -z $holds || $output == *"$holds"* ]] ||
        fail "expected install-deps $described to show \"$holds\", found:"$'\n'"$output"
    [[ -z $lacks || $output != *"$lacks"* ]] ||
        fail "expected install-deps $described not to show \"$lacks\", found:"$'\n'"$output"
done

finish
echo "install-deps: apt's progress on a terminal, quiet elsewhere, and its words on failure"
