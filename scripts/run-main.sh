#!/usr/bin/env bash
# The main job: the command-line host writes its sample data set (a volume with bright blobs and a
# seed label map: label 1 inside the first blob, label 2 in a ring around it), floods the seeds over
# the volume with the plug-in's watershed segmentation into a new label map, and prints where the
# label map went and how many voxels each label got.
#   scripts/run-main.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cli="$dir/bin/kalvenor-cli"
out="$dir/main-job"
"$cli" sample "$out/sample"
"$cli" run Seg.WatershedSegmentation --input "$out/sample/sample.mhd" --labels "$out/sample/sample-labels.mhd" \
    --set "Create New Labels=true" --output "$out/watershed"
