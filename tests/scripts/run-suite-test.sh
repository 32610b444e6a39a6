#!/usr/bin/env bash
# scripts/run-suite.sh on a GoogleTest program (SkipProbe.cpp) whose tests pass, skip or fail: a run
# that skipped tests and failed none ends with the skip code (77), which the entries give as
# SKIP_RETURN_CODE, and says on one line which tests skipped and why; any other run keeps its own
# result, and a program that ends with 77 itself fails.
#   run-suite-test.sh PROBE
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
probe="$1"
failures=0

# The cases: the filter, the exit code run-suite.sh must end with, and its "skipped: " line (none
# where empty). A skip's message counts by its first line; output of the test or its tear-down
# around it does not.
cases=(
    "Probe.Passes|0|"
    "Probe.Passes:Probe.Skips|77|skipped: Probe.Skips: the probe has nothing to run"
    "Probe.SkipsWithoutAMessage|77|skipped: Probe.SkipsWithoutAMessage"
    "ProbeWithTearDown.SkipsWithTwoLines|77|skipped: ProbeWithTearDown.SkipsWithTwoLines: the first line of the message"
    "Probe.*|77|skipped: Probe.Skips: the probe has nothing to run; Probe.SkipsWithoutAMessage"
    "Probe.Skips:ProbeFailures.Fails|1|"
    "ProbeFailures.FailsAndSkips|1|"
    "ProbeFailures.EndsWithTheSkipCode|1|"
)

# check WHAT CODE LINE COMMAND...: runs the command and compares its exit code and "skipped: " lines.
check() {
    local what="$1" code="$2" line="$3"
    shift 3
    local output status said
    output=$("$@" 2>&1)
    status=$?
    said=$(grep '^skipped: ' <<<"$output")
    if [ "$status" -ne "$code" ] || [ "$said" != "$line" ]; then
        echo "FAIL: $what ended with $status and said '${said}'; expected $code and '${line}'" >&2
        echo "$output" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
}

for entry in "${cases[@]}"; do
    IFS='|' read -r filter code line <<<"$entry"
    check "$filter" "$code" "$line" bash "$root/scripts/run-suite.sh" "$probe" "--gtest_filter=$filter"
done
# Entries of programs that open windows run run-suite.sh on a display of their own.
check "Probe.Skips on a display of its own" 77 "skipped: Probe.Skips: the probe has nothing to run" \
    bash "$root/scripts/with-display.sh" bash "$root/scripts/run-suite.sh" "$probe" --gtest_filter=Probe.Skips

if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures of $((${#cases[@]} + 1)) runs" >&2
    exit 1
fi
echo "run-suite: all $((${#cases[@]} + 1)) runs ended as expected"
