#!/usr/bin/env bash
# Prints, for each entry of a CTest run that failed, the lines that say why: GoogleTest's failure
# messages with the lines that follow them, its list of failed tests, the sanitizers' reports and
# the scripts' own "FAIL:" lines. CTest prints a failing entry's whole output where the entry ends,
# among the other entries' lines, and a suite's output runs to hundreds of lines of log; this short
# account comes last, where the end of the run is read first. An entry none of whose lines says why
# (a crash, a timeout) shows its last lines.
#   scripts/failure-summary.sh RESULTS.xml
# RESULTS.xml is the run's JUnit report (`ctest --output-junit`), which holds each entry's output.
set -euo pipefail
results="$1"
[ -f "$results" ] || { echo "failure-summary: no JUnit report $results" >&2; exit 1; }
awk -f "$(dirname "$0")/junit-entries.awk" -f /dev/stdin "$results" <<'PROGRAM'
# The lines of a failing entry that say why, each with the lines after it that belong to it: four
# after a failure message or a "FAIL:" line of a script, none after the other kinds.
function entry(name, status, count,   i, shown, follow, own) {
    if (status != "fail") return
    print "failure-summary: " name
    shown = 0
    follow = 0
    for (i = 1; i <= count && shown < 40; ++i) {
        own = 0
        if (lines[i] ~ /: Failure$|^FAIL: /) own = 5
        else if (lines[i] ~ /^\[  FAILED  \] |ERROR: (Address|Leak|Undefined)Sanitizer|runtime error:|^SUMMARY: |Tracer caught signal|terminate called|^run-suite: /) own = 1
        if (own > follow) follow = own
        if (follow > 0) {
            print "    " lines[i]
            ++shown
            --follow
        }
    }
    if (shown == 0)
        for (i = (count > 15 ? count - 14 : 1); i <= count; ++i) print "    " lines[i]
}
PROGRAM
