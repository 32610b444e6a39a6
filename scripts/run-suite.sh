#!/usr/bin/env bash
# Runs one test suite. LeakSanitizer checks for leaks when the process ends, from a tracer thread
# that stops every other thread; that tracer itself now and then crashes ("Tracer caught signal"),
# a known fault of the sanitizer runtime that says nothing about the suite. When a suite whose
# tests all passed ends that way, it runs once more, so that its leak check really happens.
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
  "$@"
  status=$?
fi
exit "$status"
