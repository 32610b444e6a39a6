#!/usr/bin/env bash
# The window, started under a limit on the user's processes (`ulimit -u`), opens or says why it
# cannot and ends; it never waits for ever, black, for a thread that the system refused: neither for
# one of Qt's own nor for a rendering thread of the software renderer, whose driver the first window
# loads. It starts without data: its empty views already draw, and the sample's making and drawing
# on one thread in the sanitizer build would take most of an entry's time on a busy machine.
#   refused   Limits of 1 and 2 leave no room for the two threads Qt's platform starts for the
#             window: it ends with exit code 1 and a line that says why.
#   platform  A limit of 3 leaves room for Qt's threads only: the window opens, the renderer drawing
#             on the window's own thread; its close button ends it (exit code 0), no error logged.
#   driver    A limit of 5 leaves room for the driver's own thread too, and for no rendering thread
#             (two threads each): likewise.
#   some      A limit of 8 leaves rendering threads too: likewise.
#   renderer  Without a limit, the renderer given two rendering threads, each of them refused in turn
#             as a start that the system refuses after the check said it would start (another
#             program of the user took the room meanwhile; a library preloaded in front of the
#             system's pthread_create, built with the tests): they are the window's third and fourth
#             starts, after Qt's two. The window opens with its views empty, where they would wait
#             for ever for that thread, says why ("Could not start the software renderer's
#             rendering threads"), and its close button ends it (exit code 0).
# Every run ends within its bound: a window that does not answer its close button, or a start that
# neither opens nor ends, fails the test. The bounds are far beyond what a start takes (a window's
# first drawing compiles the renderer's shaders, which takes seconds in the sanitizer build on a
# busy machine), and each part opens one window at most, so that an entry stays within its time.
# The system does not apply the limit on processes to root: run by root, each run is of a user of
# its own, which no other process has (not even a run of this script beside it, in another build or
# part), and which keeps root's access to files but counts only the window's threads against the
# limit. An ordinary user's limit counts every thread of the user's programs, the test's own and
# those of the tests beside it: run by one, each run is in a user namespace of its own, where the
# system counts only the processes started in it against the limit (a kernel that counts them so,
# and lets ordinary users make such namespaces, is needed then). Run on a display of the test's own
# (scripts/with-display.sh), where no other program shows windows.
#   kalvenor-window-threads.sh BUILD-DIR [PART]
# parts: refused platform driver some renderer
set -uo pipefail
source "$(dirname "$0")/../../../cli-parts.sh"
source "$(dirname "$0")/../../../refuse-thread-start.sh"
binary="$1/bin/kalvenor"
closeWindow="$1/bin/kalvenor_close_window"
[ -x "$binary" ] && [ -x "$closeWindow" ] || { echo "FAIL: no $binary or $closeWindow" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display (run under scripts/with-display.sh)" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ] && ! unshare --user -- true 2>/dev/null; then
    echo "FAIL: run by an ordinary user, the test needs a user namespace (unshare --user), which the system refuses" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The users below reach their files through the folder; the X library reads the display's cookie
# only from a file the user may read by its own rights.
chmod 755 "$work"
# The leak checker of a sanitizer build stops the process's threads at its end with a thread of its
# own, which a limit on processes refuses as well: runs under a limit go without it there.
sanitized=false
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$1/CMakeCache.txt" 2>/dev/null; then sanitized=true; fi
failures=0
fail() {
    echo "FAIL: $1" >&2
    sed 's/^/    /' "$work/log" >&2
    failures=$((failures + 1))
}

# window LIMIT SECONDS: runs the window under `ulimit -u LIMIT`, its output in $work/log, and closes
# it as soon as it shows (kalvenor_close_window: $closed is 0 when it ended after showing its
# window, 4 when it ended without one, 3 or 5 when it still ran after SECONDS, with or without a
# window shown, and was ended then); its exit code in $code.
window() {
    # Beyond the users a system names, one of its own for each run of this script and limit.
    local limit="$1" seconds="$2" user=$((0x40000000 + ($$ << 4) + $1))
    local home="$work/home$limit"
    mkdir -p "$home"
    [ -z "${XAUTHORITY:-}" ] || cp "$XAUTHORITY" "$home/Xauthority"
    local -a command=(prlimit "--nproc=$limit:$limit" -- "$binary")
    if $sanitized; then command=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0" "${command[@]}"); fi
    if [ "$(id -u)" -eq 0 ]; then
        chown -R "$user:$user" "$home"
        command=(setpriv "--reuid=$user" "--regid=$user" --clear-groups --inh-caps=+dac_override,+dac_read_search
            --ambient-caps=+dac_override,+dac_read_search -- "${command[@]}")
    else
        # The namespace first: the limit set in it binds the processes started in it only.
        command=(unshare --user -- "${command[@]}")
    fi
    chmod 700 "$home"
    local -a environment=(HOME="$home" XDG_RUNTIME_DIR="$home" LIBGL_ALWAYS_SOFTWARE=1)
    [ -z "${XAUTHORITY:-}" ] || environment+=(XAUTHORITY="$home/Xauthority")
    closeWhenShown "$seconds" env "${environment[@]}" "${command[@]}"
    what="the window under ulimit -u $limit"
}

# closeWhenShown SECONDS COMMAND...: runs COMMAND, which becomes the window's process, its output in
# $work/log, and closes the window as window does ($closed, $code).
closeWhenShown() {
    local seconds="$1"
    shift
    # Each program of the command takes the place of the one before: the window's process is $!.
    "$@" >"$work/log" 2>&1 &
    local pid=$!
    closed=0
    "$closeWindow" "$pid" "$seconds" || closed=$?
    if [ "$closed" -eq 3 ] || [ "$closed" -eq 5 ]; then kill -KILL "$pid" 2>/dev/null; fi
    code=0
    # (The shell's note of a job it killed is not the window's output.)
    { wait "$pid" || code=$?; } 2>/dev/null
}

if wants refused; then
    for limit in 1 2; do
        # It refuses before it connects to the display.
        window "$limit" 20
        if [ "$closed" -eq 3 ] || [ "$closed" -eq 5 ]; then
            fail "$what neither opened nor ended: it waits for ever"
            continue
        fi
        [ "$closed" -eq 4 ] || fail "$what showed a window"
        [ "$code" -eq 1 ] || fail "$what ended with exit code $code, not 1"
        grep -qF "kalvenor: the window cannot open: it needs 2 threads besides its own to reach the display" \
            "$work/log" || fail "$what does not say why it cannot open"
    done
fi

# openedAndClosed: whether the window of the last run opened, answered its close button and ended
# with 0; when it did not, the test fails with what it did instead.
openedAndClosed() {
    if [ "$closed" -eq 3 ]; then
        fail "$what opened but did not end when closed: it waits for ever"
    elif [ "$closed" -eq 5 ]; then
        fail "$what neither showed its window nor ended: it waits for ever"
    elif [ "$closed" -ne 0 ]; then
        fail "$what ended (exit code $code) without showing a window"
    elif [ "$code" -ne 0 ]; then
        fail "$what ended with exit code $code when closed"
    else
        return 0
    fi
    return 1
}

# opens LIMIT: the window opens under the limit, answers its close button and ends with 0, logging
# no error.
opens() {
    window "$1" 45
    if openedAndClosed && grep -q "\[ERROR\]" "$work/log"; then fail "$what logged errors"; fi
}

if wants platform; then opens 3; fi
if wants driver; then opens 5; fi
if wants some; then opens 8; fi

if wants renderer; then
    for refused in 3 4; do
        refusalEnvironment "$1" "$refused"
        closeWhenShown 45 env "${refusal[@]}" LP_NUM_THREADS=2 LIBGL_ALWAYS_SOFTWARE=1 "$binary"
        what="the window with its thread start $refused refused"
        if openedAndClosed && ! grep -qF \
            "Could not start the software renderer's rendering threads: Resource temporarily unavailable" "$work/log"; then
            fail "$what does not say that the renderer's rendering threads did not start"
        fi
    done
fi
partsDone
[ "$failures" -eq 0 ] || exit 1
echo "the window opened, or said why it could not, under each limit on its threads"
