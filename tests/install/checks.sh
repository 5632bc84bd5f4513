# Sourced by the install and package tests: a scratch folder, $work, removed on exit, and fail, which reports a
# check that failed and lets the rest run; finish ends the test with the verdict.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    [[ $failures -eq 0 ]] || exit 1
}
