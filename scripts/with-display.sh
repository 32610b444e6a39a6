#!/usr/bin/env bash
# Runs a command on an X display of its own: a private Xvfb (screen KALVENOR_TEST_SCREEN, by default
# 1280x1024x24) that only this command's processes can reach, gone when the command ends.
#   scripts/with-display.sh COMMAND [ARGUMENT...]
# Test programs that open windows run side by side; on a shared display one program's window or menu
# could take the keyboard focus or the pointer grab from another's at any moment. The server chooses
# a free display number itself (-displayfd), so that servers started at the same moment never race
# for one, and admits only clients holding this run's cookie. It never resets: by default an X server
# starts over when its last client leaves, and a client that connects meanwhile (a test program that
# probes the display before its toolkit connects) is turned away.
set -uo pipefail
screen="${KALVENOR_TEST_SCREEN:-1280x1024x24}"
dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The server admits the cookies of its authority file whatever display they are written for; the
# clients look theirs up by display number, known once the server has chosen it.
cookie=$(mcookie)
xauth -q -f "$dir/server" add :0 . "$cookie" 2>/dev/null
mkfifo "$dir/ready"
Xvfb -displayfd 3 -auth "$dir/server" -nolisten tcp -noreset -screen 0 "$screen" 3>"$dir/ready" 2>"$dir/log" &
server=$!
number=""
read -r number <"$dir/ready"
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "with-display: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
xauth -q -f "$dir/client" add ":$number" . "$cookie" 2>/dev/null
DISPLAY=":$number" XAUTHORITY="$dir/client" "$@"
