# The sanitizers' settings for a run of the sanitizer build's tests; sourced by scripts/test-all.sh.
#
# LeakSanitizer checks every suite; scripts/lsan.supp names the libraries whose own allocations are
# meant to live until the process ends (Qt, Mesa, fontconfig and the like), never our code.
#
# intercept_tls_get_addr=0: the runtime's record of dynamic thread-local blocks (those of libraries
# loaded at run time: Mesa's drivers, LLVM, Qt's plug-ins) takes a block that starts 16 bytes past a
# page boundary for one of an old C library (2.19), which put a header with the block's extent
# there. Today's C library takes the block from malloc, so the runtime reads the allocator's chunk
# header as the extent; the leak check at exit then scans from an address such as 0x1b68 and its
# tracer dies ("Tracer caught signal 11"). Where blocks land follows from the run's allocations,
# so a run that met the crash meets it again. Without the record nothing goes unscanned: each
# thread's block list hangs from its static thread-local area, which the check scans, and the
# blocks are heap chunks it follows from there (tests/scripts/leak-check-test.sh).
#
# exitcode=23: a process that a sanitizer ends, or whose leak check at exit finds a leak, ends with
# a code of the sanitizers' own, which no program or script of the tests ends with otherwise. By
# default it would be 1, the code of a run that failed: a command-line script that expects a run to
# fail (exit code 1, as a run without seeds does) would take a report for that failure
# (tests/scripts/sanitizer-exit-code-test.sh).
_kalvenorRoot="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0:exitcode=23
export LSAN_OPTIONS="suppressions=$_kalvenorRoot/scripts/lsan.supp:print_suppressions=0:exitcode=23"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=23
unset _kalvenorRoot
