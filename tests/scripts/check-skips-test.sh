#!/usr/bin/env bash
# scripts/check-skips.sh on hand-made JUnit reports, as `ctest --output-junit` writes them: a skip
# passes only for an entry that a list of allowed skips names for the build in hand, with the very
# reason it printed; a skip for another reason or none, in another build, of an entry not listed, or
# an entry that is disabled fails the check, naming the entry. The script runs from a copy beside
# a list of this test's own, so that the cases do not follow the project's list.
#   check-skips-test.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/tests" "$work/optimised" "$work/sanitizer"
cp "$root/scripts/check-skips.sh" "$root/scripts/junit-entries.awk" "$work/scripts/"
echo "KALVENOR_SANITIZE:BOOL=OFF" >"$work/optimised/CMakeCache.txt"
echo "KALVENOR_SANITIZE:BOOL=ON" >"$work/sanitizer/CMakeCache.txt"
# The reason of the sweep holds the characters the report escapes.
sweepReason='the input <a tracked set> is "made" & read nowhere'
memoryReason='the sanitizer build cannot run under a memory limit'
cat >"$work/tests/allowed-skips.txt" <<LIST
# Allowed skips of the test.
any demo_sweep/Seg.Tracked $sweepReason
sanitizer demo_memory $memoryReason
LIST

source "$(dirname "$0")/junit-report.sh"

# The entries of the reports.
passed=$(entry demo_passed run "a line of its own
skipped: nothing, it ran")
failed=$(entry demo_failed fail "it failed")
sweep=$(entry demo_sweep/Seg.Tracked notrun "the sweep starts
skipped: $sweepReason")
memory=$(entry demo_memory notrun "skipped: $memoryReason")
sweepOtherReason=$(entry demo_sweep/Seg.Tracked notrun "skipped: the command line cannot make its input")
sweepNoReason=$(entry demo_sweep/Seg.Tracked notrun "the sweep starts")
sweepDisabled=$(entry demo_sweep/Seg.Tracked disabled "")
unlisted=$(entry demo_unlisted notrun "skipped: $sweepReason")

# The cases: a name, the build, the report's entries (variables above), the exit code the check must
# end with, and a line it must print (on stdout when it passes, on stderr when it fails).
cases=(
    "listed skips in the optimised build|optimised|passed failed sweep|0|check-skips: 1 entries skipped in the optimised build, each for its listed reason"
    "listed skips in the sanitizer build|sanitizer|passed sweep memory failed|0|check-skips: 2 entries skipped in the sanitizer build, each for its listed reason"
    "no skip|optimised|passed failed|0|check-skips: 0 entries skipped in the optimised build, each for its listed reason"
    "another reason|optimised|passed sweepOtherReason|1|check-skips: demo_sweep/Seg.Tracked skipped and said \"the command line cannot make its input\"; it may skip only because $sweepReason"
    "no reason|sanitizer|sweepNoReason|1|check-skips: demo_sweep/Seg.Tracked skipped and printed no reason; it may skip only because $sweepReason"
    "another build|optimised|memory|1|check-skips: demo_memory did not run (said \"$memoryReason\"), but may not skip in the optimised build"
    "a disabled entry|optimised|passed sweepDisabled|1|check-skips: demo_sweep/Seg.Tracked skipped and printed no reason; it may skip only because $sweepReason"
    "an entry not listed|sanitizer|memory unlisted|1|check-skips: demo_unlisted did not run (said \"$sweepReason\"), but may not skip in the sanitizer build"
    "an entry not listed beside listed ones|optimised|sweep unlisted passed|1|check-skips: 1 of 2 skipped entries skipped without a reason that holds in the optimised build (see $work/tests/allowed-skips.txt)"
)

failures=0
for line in "${cases[@]}"; do
    IFS='|' read -r name build entries code expected <<<"$line"
    written=()
    for variable in $entries; do written+=("${!variable}"); done
    report "$work/report.xml" "${written[@]}"
    bash "$work/scripts/check-skips.sh" "$work/$build" "$work/report.xml" >"$work/out" 2>"$work/err"
    status=$?
    said="$work/out"
    [ "$code" -eq 0 ] || said="$work/err"
    if [ "$status" -ne "$code" ] || ! grep -qxF -- "$expected" "$said"; then
        echo "FAIL: $name: check-skips.sh ended with $status, expected $code and the line" >&2
        echo "    $expected" >&2
        sed 's/^/    /' "$work/out" "$work/err" >&2
        failures=$((failures + 1))
    fi
done
if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures of ${#cases[@]} cases" >&2
    exit 1
fi
echo "check-skips: all ${#cases[@]} cases ended as expected"
