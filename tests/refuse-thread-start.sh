# Sourced by a test script that refuses a thread start of a process as the system refuses one that
# another program of the user took the room of: the library built with the tests
# (libKalvenorRefuseThreadStart.so), preloaded in front of the system's pthread_create, refuses the
# process's K-th start.
#   refusalEnvironment BUILD-DIR K
#       sets the array $refusal to the environment of a process whose K-th thread start is refused
#       (0: none); the script's $sanitized says whether BUILD-DIR is the sanitizer build. Fails the
#       script when BUILD-DIR has no such library.
refuser=""
refusalEnvironment() {
    if [ -z "$refuser" ]; then
        refuser=$(find "$1" -name libKalvenorRefuseThreadStart.so -print -quit)
        [ -n "$refuser" ] || { echo "FAIL: no libKalvenorRefuseThreadStart.so in $1" >&2; exit 1; }
    fi
    refusal=("LD_PRELOAD=$refuser" "KALVENOR_TEST_REFUSE_THREAD_START=$2")
    # The address sanitizer's runtime comes after the preloaded library, which calls into it.
    if $sanitized; then refusal+=("ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0"); fi
}
