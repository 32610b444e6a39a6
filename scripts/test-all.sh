#!/usr/bin/env bash
# Installs the dependencies and runs the whole test suite twice: in the optimised build of the
# README's first command (folder build), then in a build with AddressSanitizer, UBSan and
# LeakSanitizer (folder build-test). Tests that need OpenGL or windows run on Mesa's software
# renderer under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# An entry may end as skipped only where tests/allowed-skips.txt lists it for that build, with the
# reason it printed: any other skip fails the command, as a failing entry does.
run_ctest() {
  local results="$PWD/$1/Testing/results.xml"
  rm -f "$results"
  local status=0
  xvfb-run -a -s "-screen 0 1280x1024x24 -maxclients 2048 -noreset" \
    ctest --test-dir "$1" --output-on-failure -j"$(nproc)" --timeout 300 --output-junit "$results" ||
    status=$?
  if [ "$status" -ne 0 ]; then
    # Why each failing entry failed, in short, after CTest's own closing list.
    bash scripts/failure-summary.sh "$results" || true
    return "$status"
  fi
  bash scripts/check-skips.sh "$1" "$results"
}

# The optimised build: the same folder and configuration as the main job, with the tests.
bash scripts/build.sh --target all build
run_ctest build

# The sanitizer build. The benchmarks are left out: the optimised build compiles them.
bash scripts/build.sh --target all build-test -DCMAKE_BUILD_TYPE=Debug -DKALVENOR_SANITIZE=ON \
  -DKALVENOR_BUILD_BENCH=OFF
source scripts/sanitizer-env.sh
run_ctest build-test
