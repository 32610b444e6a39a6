#!/usr/bin/env bash
# The sanitizer settings of a test run (scripts/sanitizer-env.sh) let the leak check at exit finish
# in a process whose threads hold thread-local blocks of a library loaded at run time, wherever
# those blocks landed, and it finds nothing leaked that such a block still holds.
#   leak-check-test.sh PROBE MODULE
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../../scripts/sanitizer-env.sh
source "$root/scripts/sanitizer-env.sh"
output=$("$1" "$2" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAIL: the probe ended with $status" >&2
    echo "$output" | sed 's/^/    /' >&2
    exit 1
fi
echo "leak-check: $output; the leak check at exit ended well"
