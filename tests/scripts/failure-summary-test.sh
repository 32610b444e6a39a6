#!/usr/bin/env bash
# scripts/failure-summary.sh on a hand-made JUnit report: for each failing entry, and for no other,
# it prints the lines that say why (GoogleTest's failures with the lines after them and its list of
# failed tests, a sanitizer's report, a script's "FAIL:" lines), not the entry's log around them;
# an entry none of whose lines says why shows its last lines; escaped characters come back as
# they were printed.
#   failure-summary-test.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$(dirname "$0")/junit-report.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

noise=$(for i in $(seq 1 300); do echo "[DEBUG] Found minima at index : $i"; done)
gtestFailure="[ RUN      ] Suite.Passes
$noise
[       OK ] Suite.Passes (1 ms)
[ RUN      ] Suite.Fails
/src/tests/SuiteTest.cpp:42: Failure
Expected equality of these values:
  results[0]
    Which is: { '\\0', '\\x1' }
  results[1] <a & b>
[INFO] a line after the failure
[  FAILED  ] Suite.Fails (3 ms)
$noise
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Suite.Fails"
sanitizerReport="[ RUN      ] Suite.Crashes
$noise
==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
READ of size 4 at 0x602000000010 thread T0
    #0 0x55 in crash() /src/Crash.cpp:9
SUMMARY: AddressSanitizer: heap-use-after-free /src/Crash.cpp:9 in crash()"
scriptFailure="a run starts
FAIL: Seg.Watershed under ulimit -u 3 ended with 134
    terminate called without an active exception
    Aborted
a run ends"
silent=$(for i in $(seq 1 40); do echo "line $i of a crash"; done)

report "$work/report.xml" \
    "$(entry demo_passed run "[  FAILED  ] a passed entry's line")" \
    "$(entry demo_gtest fail "$gtestFailure")" \
    "$(entry demo_skipped notrun "FAIL: a skipped entry's line")" \
    "$(entry demo_sanitizer fail "$sanitizerReport")" \
    "$(entry demo_script fail "$scriptFailure")" \
    "$(entry demo_silent fail "$silent")"
bash "$root/scripts/failure-summary.sh" "$work/report.xml" >"$work/out" 2>&1
status=$?
cat >"$work/expected" <<'EXPECTED'
failure-summary: demo_gtest
    /src/tests/SuiteTest.cpp:42: Failure
    Expected equality of these values:
      results[0]
        Which is: { '\0', '\x1' }
      results[1] <a & b>
    [  FAILED  ] Suite.Fails (3 ms)
    [  FAILED  ] 1 test, listed below:
    [  FAILED  ] Suite.Fails
failure-summary: demo_sanitizer
    ==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
    SUMMARY: AddressSanitizer: heap-use-after-free /src/Crash.cpp:9 in crash()
failure-summary: demo_script
    FAIL: Seg.Watershed under ulimit -u 3 ended with 134
        terminate called without an active exception
        Aborted
    a run ends
EXPECTED
echo "failure-summary: demo_silent" >>"$work/expected"
for i in $(seq 26 40); do echo "    line $i of a crash"; done >>"$work/expected"
if [ "$status" -ne 0 ] || ! diff -u "$work/expected" "$work/out" >"$work/diff"; then
    echo "FAIL: failure-summary.sh ended with $status; expected 0 and the lines below (- expected, + printed)" >&2
    sed 's/^/    /' "$work/diff" >&2
    exit 1
fi
echo "failure-summary: the failing entries' reasons, and only theirs, as expected"
