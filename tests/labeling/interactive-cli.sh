#!/usr/bin/env bash
# The interactive segmentation (random walker) and its watershed variant through the command-line
# host on the generated sample and its seed label map: each run ends with status 0 and leaves the
# 255 contour of the object in the label map written back, around the first blob's centre.
# Usage: tests/labeling/interactive-cli.sh build-dir
set -uo pipefail
build=${1:?build folder}
cli="$build/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cli" sample "$work/sample" >/dev/null || fail "no sample"
for id in InteractiveSegmentation InteractiveSegmentationWatershed; do
    "$cli" run "Seg.$id" --input "$work/sample/sample.mhd" --labels "$work/sample/sample-labels.mhd" \
        --output "$work/$id" >"$work/$id.log" 2>&1 || { cat "$work/$id.log" >&2; fail "$id failed"; }
    grep -q "^status 0$" "$work/$id.log" || { cat "$work/$id.log" >&2; fail "$id: no status 0"; }
    # The data file that the written header names (each write gives its pixels a file of its own).
    header="$work/$id/sample-labels.mhd"
    [ -f "$header" ] || fail "$id: no label map written"
    raw="$work/$id/$(sed -n 's/^ElementDataFile = //p' "$header")"
    [ -f "$raw" ] || fail "$id: no label map data written"
    marker=$(tr -dc '\377' <"$raw" | wc -c)
    [ "$marker" -gt 20 ] || fail "$id: only $marker contour voxels"
    # The blob's centre stays an inside seed or free, never the outside label.
    centre=$(od -An -tu1 -j $(((16 * 64 + 22) * 64 + 20)) -N1 "$raw" | tr -d ' ')
    [ "$centre" != 2 ] || fail "$id: the blob's centre is outside"
    echo "$id through kalvenor-cli: $marker contour voxels"
done
