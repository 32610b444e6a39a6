#!/usr/bin/env bash
# Histogram and Gaussian intensity clustering through the command-line host, on a 32 x 32 two-mode
# phantom: values around 50 in the left half and around 200 in the right half, with 0 and 250 in
# the first two pixels (the histogram's range ends; 250 is the upper end and gets label 0).
# CTest runs each part on its own (see cli-parts.sh).
#   intensity-clustering-cli.sh BUILD-DIR [part]
# parts: histogram buckets gaussian
set -uo pipefail
source "$(dirname "$0")/../cli-parts.sh"
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

LC_ALL=C awk 'BEGIN {
    for (y = 0; y < 32; y++) for (x = 0; x < 32; x++) {
        v = (x < 16 ? 50 : 200) + (x + 3 * y) % 7 - 3
        if (y == 0 && x == 0) v = 0
        if (y == 0 && x == 1) v = 250
        printf "%c", v
    }
}' >"$work/phantom.raw"
test "$(stat -c %s "$work/phantom.raw")" -eq 1024 || fail "the phantom has the wrong size"
printf 'ObjectType = Image\nNDims = 2\nDimSize = 32 32\nElementSpacing = 0.5 0.5\nElementType = MET_UCHAR\nElementDataFile = phantom.raw\n' \
    >"$work/phantom.mhd"
phantom=(--input "$work/phantom.mhd")
# How many bytes of a raw file hold a value.
countOf() { od -An -v -tu1 -w1 "$1" | awk -v value="$2" '$1 == value { n++ } END { print n + 0 }'; }

if wants histogram; then
# --- Histogram clustering: the right half is label 1, everything else 0.
"$cli" run Seg.HistogramIntensityClustering "${phantom[@]}" --output "$work/histogram" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the histogram run failed"; }
grep -qx "status 0" "$work/log" || fail "no status 0 for the histogram clustering"
grep -qx "  label 1: 512 voxels" "$work/log" || { cat "$work/log" >&2; fail "the upper mode is not label 1"; }
header=$(grep -l "Modality = LABEL" "$work"/histogram/*.mhd) || fail "no label map written"
grep -qx "ElementType = MET_UCHAR" "$header" || fail "the label map is not unsigned 8-bit"
grep -qx "DimSize = 32 32 1" "$header" || fail "the label map is not on the phantom's grid"
test "$(countOf "$(dataOf "$header")" 0)" -eq 512 || fail "the lower mode is not label 0"

# With debugOutput the three curves come first, as tensors of 25 doubles after their count.
"$cli" run Seg.HistogramIntensityClustering "${phantom[@]}" --set debugOutput=true --output "$work/debug" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the debug run failed"; }
grep "^wrote" "$work/log" | sed -n '1,3{s|.*/||; s/"$//; p}' >"$work/order"
printf 'Histogram.tensor\nHistogram_smooth.tensor\nHistogram_spline.tensor\n' | cmp -s - "$work/order" ||
    { cat "$work/log" >&2; fail "the tensors do not come first, in order"; }
for name in Histogram Histogram_smooth Histogram_spline; do
    test "$(stat -c %s "$work/debug/$name.tensor")" -eq $((8 + 25 * 8)) || fail "$name has the wrong size"
done

# A radius below 1 is refused with status 2, exit code 2 and an error naming it; nothing is written.
"$cli" run Seg.HistogramIntensityClustering "${phantom[@]}" --set smoothRadius=0 --output "$work/refused" \
    >"$work/log" 2>&1
test $? -eq 2 || fail "smoothRadius=0 did not refuse the run"
grep -qx "status 2" "$work/log" || fail "no status 2 for smoothRadius=0"
grep -q "^\[ERROR\].*smoothRadius" "$work/log" || fail "the refusal does not name smoothRadius"

fi

if wants buckets; then
# A components file beside the image whose histogram component allows 2^31 - 1 buckets: with
# underSamplingSkip=1 the histogram gets the 256 buckets that the phantom's 251 integer values can
# fill, not 2^31 - 1, and says so.
mkdir -p "$work/sidecar"
cp "$work/phantom.raw" "$work/sidecar/hc1.raw"
sed 's/phantom.raw/hc1.raw/' "$work/phantom.mhd" >"$work/sidecar/hc1.mhd"
printf 'components {\n    HistogramDataComponent {\n        maxNumBuckets [int] = 2147483647\n    }\n}\n' \
    >"$work/sidecar/hc1.components"
timeout 300 "$cli" run Seg.HistogramIntensityClustering --input "$work/sidecar/hc1.mhd" --set underSamplingSkip=1 \
    --output "$work/buckets" >"$work/log" 2>&1
test $? -le 1 || { cat "$work/log" >&2; fail "the run with 2^31 - 1 buckets did not end"; }
grep -q "^status " "$work/log" || { cat "$work/log" >&2; fail "no status with 2^31 - 1 buckets"; }
grep -q "allows 2147483647 buckets; 256 are used" "$work/log" || { cat "$work/log" >&2; fail "no bucket bound"; }
# With a radius that finds the valley, the same labels as the default run, from 256 bins.
"$cli" run Seg.HistogramIntensityClustering --input "$work/sidecar/hc1.mhd" --set underSamplingSkip=1 \
    --set smoothRadius=8 --set debugOutput=true --output "$work/buckets8" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the run with 2^31 - 1 buckets and radius 8 failed"; }
grep -qx "  label 1: 512 voxels" "$work/log" || { cat "$work/log" >&2; fail "the upper mode is not label 1"; }
test "$(stat -c %s "$work/buckets8/Histogram.tensor")" -eq $((8 + 256 * 8)) || fail "the histogram has not 256 bins"

fi

if wants gaussian; then
# --- Gaussian clustering from two clusters set on the command line; success leaves the status -1.
clusters=(--set clustersMeans=40,190 --set clustersStd=10,10)
"$cli" run Seg.IntensityClustering "${phantom[@]}" "${clusters[@]}" --set NbIterations=3 --output "$work/gauss" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the Gaussian run failed"; }
grep -qx "status -1" "$work/log" || fail "the Gaussian run did not leave its status at -1"
grep -q "Final Clusters:" "$work/log" || fail "no final clusters logged"
raw=$(ls "$work"/gauss/*.raw) || fail "no Gaussian result written"
test "$(countOf "$raw" 1)" -eq 513 || fail "the upper mode and 250 are not cluster 1"
test "$(countOf "$raw" 0)" -eq 511 || fail "the lower mode and 0 are not cluster 0"

# The guided filter of size 1 leaves the image as it is: the same clusters.
"$cli" run Seg.IntensityClustering "${phantom[@]}" "${clusters[@]}" --set FilterSize=1 --output "$work/filtered" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the filtered run failed"; }
cmp -s "$raw" "$(ls "$work"/filtered/*.raw)" || fail "FilterSize=1 changed the clusters"

# No clusters: status 2, exit code 2 and the error line; a window beyond the image: the same, naming
# FilterSize.
"$cli" run Seg.IntensityClustering "${phantom[@]}" --output "$work/none" >"$work/log" 2>&1
test $? -eq 2 || fail "a run without clusters was not refused"
grep -qx "status 2" "$work/log" || fail "no status 2 without clusters"
grep -q "No clusters have been selected." "$work/log" || fail "no message without clusters"
"$cli" run Seg.IntensityClustering "${phantom[@]}" "${clusters[@]}" --set FilterSize=100 --output "$work/wide" \
    >"$work/log" 2>&1
test $? -eq 2 || fail "FilterSize=100 did not refuse the run"
grep -q "^\[ERROR\].*FilterSize 100 exceeds its bound 65" "$work/log" || fail "no bound for FilterSize"
fi
partsDone
echo "intensity clustering through kalvenor-cli: ${part:-every part} passed"
