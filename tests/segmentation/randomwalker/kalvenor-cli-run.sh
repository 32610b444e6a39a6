#!/usr/bin/env bash
# Runs the graph-based segmentation through the command-line host on its generated sample: with
# "Export Probability" and "Auto-Accept Segmentation" it writes the probability image and the label
# map with the object burnt in; a label map without seeds fails the run with exit code 1.
# CTest runs each part on its own (see cli-parts.sh).
# Usage: tests/segmentation/randomwalker/kalvenor-cli-run.sh build-dir [part]
# parts: run seedless solver2 solver4 solver6
set -uo pipefail
source "$(dirname "$0")/../../cli-parts.sh"
build=${1:?build folder}
cli="$build/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }

"$cli" sample "$work/sample" >/dev/null || fail "no sample"
if wants run; then
"$cli" run Seg.GraphBasedSegmentation --input "$work/sample/sample.mhd" \
    --labels "$work/sample/sample-labels.mhd" --set "Export Probability=true" \
    --set "Auto-Accept Segmentation=true" --output "$work/out" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the run failed"; }
grep -q "^status 0$" "$work/log" || fail "no status 0"
[ -f "$work/out/Probability.mhd" ] || fail "no probability image"
grep -q "ElementType = MET_FLOAT" "$work/out/Probability.mhd" || fail "the probability is not float"
[ -f "$work/out/sample-labels.mhd" ] || fail "no label map"
raw=$(dataOf "$work/out/sample-labels.mhd")
[ -f "$raw" ] || fail "no label map data"
object=$(tr -dc '\001' <"$raw" | wc -c)
marker=$(tr -dc '\377' <"$raw" | wc -c)
[ "$object" -gt 300 ] || fail "only $object object voxels were burnt in"
[ "$marker" -eq 0 ] || fail "$marker contour markers left after the burn-in"
echo "$object voxels burnt in"
fi

if wants seedless; then
# The volume itself as the label map: no seed anywhere.
"$cli" run Seg.GraphBasedSegmentation --input "$work/sample/sample.mhd" --labels "$work/sample/sample.mhd" \
    --output "$work/none" >"$work/log" 2>&1
status=$?
[ "$status" -eq 1 ] || { cat "$work/log" >&2; fail "a run without seeds exited with $status"; }
grep -q "^status 1$" "$work/log" || fail "a run without seeds did not report status 1"
fi
# The largest iteration limit with a tolerance no solve meets (1e-300 is 0 in single precision) is
# bounded work: every iterative solver ends, the processor ViennaCL one included. What is checked is
# that the work ends, not how much there is, so these runs take a small volume of their own: a
# bright ball (20 x 20 x 10) with object seeds at its centre and background seeds in the corners.
# The limit counts processor time, which a busy machine does not stretch; a run that takes four
# times as long on the clock has stopped making progress.
W=20 H=20 D=10
small() {  # small image|labels: the raw bytes, x fastest
    awk -v kind="$1" -v W=$W -v H=$H -v D=$D 'BEGIN {
        for (z = 0; z < D; z++) for (y = 0; y < H; y++) for (x = 0; x < W; x++) {
            r = sqrt((x - 9.5) ^ 2 + (y - 9.5) ^ 2 + (2 * z - 9) ^ 2)
            if (kind == "image") v = r < 6 ? 200 : 40 + (x * 7 + y * 3 + z * 5) % 11
            else v = r < 2 ? 1 : ((x < 2 || x >= W - 2) && (y < 2 || y >= H - 2)) ? 2 : 0
            printf "\\0%03o", v
        }
    }'
}
for kind in image labels; do
    printf '%b' "$(small $kind)" >"$work/small-$kind.raw"
    {
        printf 'ObjectType = Image\nNDims = 3\nDimSize = %s %s %s\nElementSpacing = 1 1 2\n' $W $H $D
        [ $kind = labels ] && printf 'Modality = LABEL\n'
        printf 'ElementType = MET_UCHAR\nElementDataFile = small-%s.raw\n' $kind
    } >"$work/small-$kind.mhd"
done
for id in 2 4 6; do
    wants "solver$id" || continue
    (
        ulimit -t 60
        exec timeout -k 5 240 "$cli" run Seg.GraphBasedSegmentation --input "$work/small-image.mhd" \
            --labels "$work/small-labels.mhd" --set "Solver ID=$id" \
            --set "Solver Iterations=2147483647" --set "Solver Tolerance=1e-300" \
            --output "$work/bounded-$id"
    ) >"$work/log" 2>&1
    status=$?
    [ "$status" -eq 0 ] || { tail -n 8 "$work/log" >&2; fail "solver $id with an unbounded limit exited with $status"; }
    grep -q "^status 0$" "$work/log" || fail "solver $id: no status 0"
done
partsDone
echo "graph-based segmentation through kalvenor-cli: ${part:-every part} passed"
