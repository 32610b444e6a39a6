#!/usr/bin/env bash
# Under the sanitizer settings of a test run (scripts/sanitizer-env.sh), a process whose leak check
# at exit finds a leak, or that an undefined-behaviour check ends, ends with the sanitizers' own
# exit code, not with the 1 of a run that failed, which a command-line script may expect; a process
# without a report keeps its own code.
#   sanitizer-exit-code-test.sh PROBE
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../../scripts/sanitizer-env.sh
source "$root/scripts/sanitizer-env.sh"
failures=0
for row in "leak|LeakSanitizer: detected memory leaks" "undefined|runtime error: signed integer overflow" "nothing|"; do
    IFS='|' read -r what report <<<"$row"
    output=$("$1" "$what" 2>&1)
    code=$?
    if [ -z "$report" ]; then
        expected=1
    else
        expected=23
        grep -qF -- "$report" <<<"$output" || { echo "FAIL: $what: no report '$report'" >&2; failures=$((failures + 1)); }
    fi
    if [ "$code" -ne "$expected" ]; then
        echo "FAIL: $what ended with $code, not $expected" >&2
        echo "$output" | sed 's/^/    /' >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "sanitizer-exit-code: a report ends the process with 23, a failure without one with 1"
