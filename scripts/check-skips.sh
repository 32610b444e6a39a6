#!/usr/bin/env bash
# Checks the skipped entries of a CTest run against tests/allowed-skips.txt: every entry that did not
# run must be listed there for the build in hand (the sanitizer build, configured with
# KALVENOR_SANITIZE, or the optimised one) and must have printed the listed reason ("skipped:
# REASON"). An entry that skips anywhere else, or for another reason, fails the check, naming the
# entry and what it said: a script that ends with the skip code where it should run would otherwise
# turn its entry into "Skipped" and pass unseen.
#   scripts/check-skips.sh BUILD-DIR RESULTS.xml
# RESULTS.xml is the run's JUnit report (`ctest --output-junit`), which tells skipped entries from
# passed ones and holds each entry's output.
set -euo pipefail
dir="$1"
results="$2"
list="$(cd "$(dirname "$0")/.." && pwd)/tests/allowed-skips.txt"
fail() { echo "check-skips: $*" >&2; exit 1; }
[ -f "$results" ] || fail "no JUnit report $results of the CTest run in $dir"
build=optimised
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$dir/CMakeCache.txt" 2>/dev/null; then build=sanitizer; fi

declare -A allowed=()
while read -r kind entry reason; do
    case "$kind" in
        '' | '#'*) continue ;;
        any | sanitizer) ;;
        *) fail "$list: '$kind' is no build (any or sanitizer)" ;;
    esac
    if [ -z "$entry" ] || [ -z "$reason" ]; then fail "$list: '$kind $entry' names no reason"; fi
    if [ "$kind" = any ] || [ "$kind" = "$build" ]; then allowed[$entry]="$reason"; fi
done <"$list"

# The entries that did not run, one a line: the name, a tab and the first "skipped: " line of the
# entry's output without that prefix (empty when it printed none). The report writes each entry's
# opening tag on one line and its output between <system-out> and </system-out>, escaped.
skipped() {
    awk -f "$(dirname "$0")/junit-entries.awk" -f /dev/stdin "$results" <<'PROGRAM'
function entry(name, status, count,   i, reason) {
    if (status != "notrun" && status != "disabled") return
    reason = ""
    for (i = 1; i <= count; ++i)
        if (lines[i] ~ /^skipped: /) {
            reason = substr(lines[i], 10)
            break
        }
    print name "\t" reason
}
PROGRAM
}

# A report that cannot be read fails the check, as no skip found would pass it.
entries=$(skipped) || fail "the JUnit report $results could not be read"
problems=0
count=0
while IFS=$'\t' read -r entry said; do
    count=$((count + 1))
    what="said \"${said}\""
    [ -n "$said" ] || what="printed no reason"
    if [ -z "${allowed[$entry]+listed}" ]; then
        echo "check-skips: $entry did not run ($what), but may not skip in the $build build" >&2
        problems=$((problems + 1))
    elif [ "$said" != "${allowed[$entry]}" ]; then
        echo "check-skips: $entry skipped and $what; it may skip only because ${allowed[$entry]}" >&2
        problems=$((problems + 1))
    fi
done < <(printf '%s' "$entries${entries:+$'\n'}")
if [ "$problems" -gt 0 ]; then
    fail "$problems of $count skipped entries skipped without a reason that holds in the $build build (see $list)"
fi
echo "check-skips: $count entries skipped in the $build build, each for its listed reason"
