#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UBSan, and runs the whole
# test suite. Tests that need OpenGL or windows run on Mesa's software renderer under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DKALVENOR_SANITIZE=ON
# LeakSanitizer checks every suite; scripts/lsan.supp names the libraries whose own allocations
# are meant to live until the process ends (Qt, Mesa, fontconfig and the like), never our code.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 2048" ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
