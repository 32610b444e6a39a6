#!/usr/bin/env bash
# Every entry that tests/allowed-skips.txt lets skip in the build in hand is an entry of that build:
# a listed name that no entry has (an entry renamed when a suite was added beside it) would let the
# renamed entry's skip fail the test command, yet only on the machines where it skips (a processor
# without AVX2). A program not built yet, whose entries CTest shows as PROGRAM_NOT_BUILT, is left out.
#   allowed-skips-entries-test.sh BUILD-DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$1"
list="$root/tests/allowed-skips.txt"
build=optimised
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$dir/CMakeCache.txt" 2>/dev/null; then build=sanitizer; fi

# CTest's names of the build's entries, one a line ("  Test #12: NAME").
names=$(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
    echo "FAIL: CTest lists no entry in $dir" >&2
    exit 1
fi
declare -A known=()
while IFS= read -r name; do known[$name]=1; done <<<"$names"

failures=0
checked=0
while read -r kind entry _; do
    case "$kind" in
        any) ;;
        sanitizer) [ "$build" = sanitizer ] || continue ;;
        *) continue ;;
    esac
    program=${entry%%/*}
    if [ -z "${known[$entry]+listed}" ] && [ -n "${known[${program}_NOT_BUILT]+listed}" ]; then
        echo "allowed-skips: $entry left out: $program is not built"
        continue
    fi
    checked=$((checked + 1))
    if [ -z "${known[$entry]+listed}" ]; then
        echo "FAIL: $list lets $entry skip, but the $build build has no such entry; its entries of $program:" >&2
        grep -F -- "$program" <<<"$names" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
done <"$list"
if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures of $checked listed entries are no entries of the $build build" >&2
    exit 1
fi
echo "allowed-skips: all $checked entries listed for the $build build are entries of it"
