#!/usr/bin/env bash
# The main job: the command-line host writes its sample data set (a volume with bright blobs and a
# seed label map) and lists the algorithms the segmentation plug-in registers.
#   scripts/run-main.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cli="$dir/bin/kalvenor-cli"
out="$dir/main-job"
"$cli" sample "$out/sample"
"$cli" list
