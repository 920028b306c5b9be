#!/bin/sh
# Lints the manual page with groff's warnings on (any output fails) and
# checks that it documents every flag the agent's usage lists, and the
# agent's version.
#
#   check-man-page.sh PAGE AGENT
set -eu

[ $# -eq 2 ] || { echo "usage: $0 PAGE AGENT" >&2; exit 2; }
page=$1
agent=$2
failures=0
fail() {
    echo "check-man-page: $*" >&2
    failures=$((failures + 1))
}

out=$(groff -ww -z -b -t -man -Tutf8 "$page" 2>&1) || fail "groff failed"
[ -z "$out" ] || fail "groff warns:
$out"

# The usage lists each flag as "  -NAME" or "  -NAME string"; the page writes
# a dash as "\-".
flags=$("$agent" -h 2>&1 | sed -n 's/^  -\([a-z-]*\).*/\1/p')
[ -n "$flags" ] || fail "no flags in the usage of $agent"
for flag in $flags; do
    escaped=$(printf '%s' "$flag" | sed 's/-/\\\\-/g')
    grep -q "^\.[BIR]*.*\\\\-$escaped\\b" "$page" || fail "the page does not document -$flag"
done

version=$("$agent" -version | sed -n 's/^halvane-agent //p')
grep -q "^\.TH HALVANE-AGENT 8 .* \"halvane-agent $version\"" "$page" ||
    fail "the page's title line does not name version $version"

[ "$failures" -eq 0 ] || exit 1
echo "check-man-page: $page is clean and documents every flag"
