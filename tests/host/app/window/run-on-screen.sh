#!/usr/bin/env bash
# Runs a window test suite on an X display of its own with one screen of the given size, for the
# tests of how the window fits a screen smaller than the usual test display. The server chooses a
# free display number itself and reports it (-displayfd), so entries started side by side never
# race for one. Usage: run-on-screen.sh WIDTHxHEIGHT test-binary [test arguments...]
set -uo pipefail
size=$1
shift
numberFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$numberFile" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$numberFile"' EXIT
# Stopped from outside (a test time-out), the server goes too.
trap 'exit 143' TERM INT HUP
# The number arrives, a whole line, once the server listens; a server that exits first has failed.
for _ in $(seq 1 600); do
  [ "$(wc -l <"$numberFile")" -ge 1 ] && break
  kill -0 "$server" 2>/dev/null || { echo "run-on-screen: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ "$(wc -l <"$numberFile")" -ge 1 ] || { echo "run-on-screen: Xvfb gave no display number" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$numberFile")" KALVENOR_TEST_SCREEN_SIZE="$size" \
  bash "$(dirname "$0")/../../../../scripts/run-suite.sh" "$@"
