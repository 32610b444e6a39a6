#!/usr/bin/env bash
# Configures and builds the project into the given folder (default: build). Without --target it
# builds what a user needs first: the plug-in, `kalvenor`, `kalvenor-cli` and the benchmarks
# (target `apps`); `--target all` builds the test suites too.
#   scripts/build.sh [--target T]... [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
while [ "${1:-}" = "--target" ]; do
  targets+=("--target" "$2")
  shift 2
done
[ ${#targets[@]} -gt 0 ] || targets=(--target apps)
dir=${1:-build}
shift || true
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros,include_file_mtime
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
