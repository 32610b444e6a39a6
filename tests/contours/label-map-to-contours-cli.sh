#!/usr/bin/env bash
# Label map to contours through the command-line host: a 2D label map with one rectangle of label 1
# becomes one stored contour, written beside the label map, and the label is drawn back from it.
#   label-map-to-contours-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../cli-fixtures.sh"

rectangleLabels "$work"

"$cli" run Seg.LabelMapToContours --input "$work/labels.mhd" --set "labelNames=rectangle" --output "$work/out" \
    >"$work/run.txt"
grep -qx "status 0" "$work/run.txt"
grep -qx "wrote $work/out/labels.mhd" "$work/run.txt"

components="$work/out/labels.components"
grep -q "ContoursStorageComponent" "$components"
# Block names keep their spaces escaped as "\s".
grep -qF 'frame\s0 {' "$components"
grep -qF 'contour\s0 {' "$components"
if grep -qF 'contour\s1 {' "$components"; then exit 1; fi
grep -q "Closed Spline" "$components"
grep -q "rectangle" "$components"

# The rectangle comes back from its spline, within a few pixels at its corners.
count=$(grep '^  label 1:' "$work/run.txt" | awk '{ print $3 }')
test "$count" -ge 36 && test "$count" -le 56
# A saved open contour (a stroke of label 2 along row 10, radius 1 pixel) is painted back on the GPU
# with the traced rectangle, on the headless platform (Mesa's surfaceless EGL), display or not.
mkdir "$work/open"
cp "$work/labels.mhd" "$work/labels.raw" "$work/open/"
openStroke "$work/open"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$cli" run Seg.LabelMapToContours \
    --input "$work/open/labels.mhd" --set "labelNames=rectangle" --output "$work/open/out" >"$work/open.txt"
grep -qx "status 0" "$work/open.txt"
grep -qx "  label 1: 48 voxels" "$work/open.txt"
stroke=$(grep '^  label 2:' "$work/open.txt" | awk '{ print $3 }')
test "$stroke" -ge 30
grep -q "Open Polyline" "$work/open/out/labels.components"

echo "label map to contours through kalvenor-cli: one stored contour, label redrawn ($count pixels)," \
    "a saved open stroke painted ($stroke pixels)"
