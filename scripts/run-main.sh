#!/usr/bin/env bash
# The main job: runs the built test executables' smoke check until the command-line host exists.
#   scripts/run-main.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ -x "$dir/bin/kalvenor-cli" ]; then
  "$dir/bin/kalvenor-cli" list
else
  "$dir/bin/test_host_core" --gtest_brief=1
fi
