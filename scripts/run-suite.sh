#!/usr/bin/env bash
# Runs one test suite. LeakSanitizer checks for leaks when the process ends, from a tracer thread
# that stops every other thread; that tracer itself now and then crashes ("Tracer caught signal"),
# a known fault of the sanitizer runtime that says nothing about the suite. When a suite whose
# tests all passed ends that way, it runs once more, so that its leak check really happens.
# A run that ends well but ran no test fails: GoogleTest passes a filter that matches nothing
# (a renamed suite, an entry left behind), and such an entry would pass without testing anything.
set -uo pipefail
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] &&
  grep -q "^Tracer caught signal" "$log" &&
  grep -q "LeakSanitizer has encountered a fatal error" "$log" &&
  grep -q "^\[  PASSED  \]" "$log" &&
  ! grep -q "^\[  FAILED  \]" "$log"; then
  echo "run-suite: the leak checker's tracer crashed after every test passed; running the suite again"
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
fi
# GoogleTest's closing line: "[==========] N tests from M test suites ran." (singular for one).
if [ "$status" -eq 0 ] && ! grep -qE "\[==========\] [1-9][0-9]* tests? from [0-9]+ test suites? ran\." "$log"; then
  echo "run-suite: no test ran; the filter matches no test of the program" >&2
  status=1
fi
exit "$status"
