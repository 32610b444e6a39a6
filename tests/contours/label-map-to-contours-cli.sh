#!/usr/bin/env bash
# Label map to contours through the command-line host: a 2D label map with one rectangle of label 1
# becomes one stored contour, written beside the label map, and the label is drawn back from it.
#   label-map-to-contours-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 16 x 12 pixels, label 1 in columns 4 to 11 and rows 3 to 8 (48 pixels).
printf 'ObjectType = Image\nNDims = 2\nDimSize = 16 12\nElementSpacing = 0.5 0.75\nElementType = MET_UCHAR\nModality = LABEL\nElementDataFile = labels.raw\n' \
    >"$work/labels.mhd"
for y in $(seq 0 11); do
    for x in $(seq 0 15); do
        if [ "$x" -ge 4 ] && [ "$x" -le 11 ] && [ "$y" -ge 3 ] && [ "$y" -le 8 ]; then printf '\001'; else printf '\000'; fi
    done
done >"$work/labels.raw"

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
cat >"$work/open/labels.components" <<'COMPONENTS'
components {
    ContoursStorageComponent {
        frameCount [uint64] = 1
        frame\s0 {
            contour\s0 {
                points [vec3d[]] = 0.5 7.5 0 4 7.5 0 7.5 7.5 0
                labelValue [int] = 2
                type [string] = Open Polyline
                name [string] = stroke
                frame [int] = 0
                creationMode [int] = 62
                marginOrRadius [int] = 1
                adaptiveness [int] = 0
                display\sconfiguration {
                }
            }
        }
    }
}
COMPONENTS
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$cli" run Seg.LabelMapToContours \
    --input "$work/open/labels.mhd" --set "labelNames=rectangle" --output "$work/open/out" >"$work/open.txt"
grep -qx "status 0" "$work/open.txt"
grep -qx "  label 1: 48 voxels" "$work/open.txt"
stroke=$(grep '^  label 2:' "$work/open.txt" | awk '{ print $3 }')
test "$stroke" -ge 30
grep -q "Open Polyline" "$work/open/out/labels.components"

echo "label map to contours through kalvenor-cli: one stored contour, label redrawn ($count pixels)," \
    "a saved open stroke painted ($stroke pixels)"
