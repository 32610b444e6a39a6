#!/usr/bin/env bash
# Runs one test suite.
# A run that ends well but ran no test fails: GoogleTest passes a filter that matches nothing
# (a renamed suite, an entry left behind), and such an entry would pass without testing anything.
# A run that ends well but skipped tests (GTEST_SKIP) ends with 77, which the suites' entries give
# as SKIP_RETURN_CODE: CTest reports the entry as skipped, not passed, and scripts/check-skips.sh
# lets that pass only where tests/allowed-skips.txt lists the entry with the reason printed here.
# A program that ends with 77 itself fails: only this script reports a skip.
set -uo pipefail
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 77 ]; then
  echo "run-suite: the program ended with 77, the code this script gives a run that skipped tests" >&2
  status=1
fi
# GoogleTest's closing line: "[==========] N tests from M test suites ran." (singular for one).
if [ "$status" -eq 0 ] && ! grep -qE "\[==========\] [1-9][0-9]* tests? from [0-9]+ test suites? ran\." "$log"; then
  echo "run-suite: no test ran; the filter matches no test of the program" >&2
  status=1
fi
# The tests that skipped, from GoogleTest's closing list ("[  SKIPPED ] N tests, listed below:",
# then "[  SKIPPED ] Suite.Test" each), with the first line of each one's message: GoogleTest
# prints "FILE:LINE: Skipped" and the message where the test skipped, before its fixture's
# tear-down, whose output may follow. One line "skipped: Suite.Test: MESSAGE; Suite.Test: ...".
if [ "$status" -eq 0 ]; then
  skips=$(awk '
    /^\[ RUN      \] / { test = $4; reasonNext = 0; next }
    reasonNext { reason[test] = $0; reasonNext = 0; next }
    test != "" && /: Skipped$/ { reasonNext = 1; next }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below:$/ { listed = 1; next }
    listed && /^\[  SKIPPED \] [^ ]+$/ && !($4 in seen) {
      seen[$4] = 1
      said = reason[$4] == "" ? $4 : $4 ": " reason[$4]
      line = line == "" ? said : line "; " said
    }
    END { print line }
  ' "$log")
  if [ -n "$skips" ]; then
    echo "skipped: $skips"
    status=77
  fi
fi
exit "$status"
