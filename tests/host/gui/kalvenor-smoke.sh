#!/usr/bin/env bash
# Starts the host application with the generated sample under a virtual display, lets it run for a
# few seconds and fails when it exits early or logs an error (for example a plug-in that does not
# load). Usage: tests/host/gui/kalvenor-smoke.sh [build-dir] [seconds]
set -uo pipefail
build=${1:-build}
seconds=${2:-5}
binary="$build/bin/kalvenor"
[ -x "$binary" ] || { echo "no executable $binary" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
timeout "$seconds" xvfb-run -a "$binary" --sample >"$log" 2>&1
status=$?
if [ "$status" -ne 124 ]; then
    echo "kalvenor exited early with status $status:" >&2
    cat "$log" >&2
    exit 1
fi
if grep -q "\[ERROR\]" "$log"; then
    echo "kalvenor logged errors:" >&2
    grep "\[ERROR\]" "$log" >&2
    exit 1
fi
echo "kalvenor ran for ${seconds}s with the sample"
