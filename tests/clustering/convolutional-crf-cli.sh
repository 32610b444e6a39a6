#!/usr/bin/env bash
# The convolutional CRF through the command-line host: on the generated sample in both output modes,
# on a small square whose isolated wrong labels it corrects, with advanced settings that pass only
# together with showAdvancedControls=true, and with a window too large for the kernel limit.
#   convolutional-crf-cli.sh BUILD-DIR
set -uo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cli" sample "$work/sample" >/dev/null || fail "no sample"
sample=(--input "$work/sample/sample.mhd" --labels "$work/sample/sample-labels.mhd")

# Label map (the default): unsigned 8-bit, modality LABEL, on the sample's grid.
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --output "$work/labels" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the label-map run failed"; }
grep -qx "status 0" "$work/log" || fail "no status 0 for the label map"
header=$(ls "$work"/labels/*.mhd) || fail "no label map written"
grep -qx "ElementType = MET_UCHAR" "$header" || fail "the label map is not unsigned 8-bit"
grep -qx "Modality = LABEL" "$header" || fail "the label map has no modality LABEL"
grep -qx "DimSize = 64 64 32" "$header" || fail "the label map is not on the sample's grid"

# Probabilities: one float channel per class (labels 0, 1 and 2 of the sample).
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set outputMode=1 --output "$work/probabilities" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "the probability run failed"; }
grep -qx "status 0" "$work/log" || fail "no status 0 for the probabilities"
header=$(ls "$work"/probabilities/*.mhd) || fail "no probabilities written"
grep -qx "ElementType = MET_FLOAT" "$header" || fail "the probabilities are not float"
grep -qx "ElementNumberOfChannels = 3" "$header" || fail "not one channel per class"
raw="${header%.mhd}.raw"
test "$(stat -c %s "$raw")" -eq $((64 * 64 * 32 * 3 * 4)) || fail "the probabilities have the wrong size"

# A 48 x 48 image with a bright square (columns and rows 12 to 35) and its label map, with label 1
# missing at (24, 24) and present at (3, 4). The result labels the square but for its four corner
# pixels, which the coarse grid rounds off: 24 * 24 - 4 = 572 pixels.
square() { # value inside, value outside, value at (24, 24), value at (3, 4)
    for y in $(seq 0 47); do
        for x in $(seq 0 47); do
            if [ "$x" -eq 24 ] && [ "$y" -eq 24 ]; then printf "$3"
            elif [ "$x" -eq 3 ] && [ "$y" -eq 4 ]; then printf "$4"
            elif [ "$x" -ge 12 ] && [ "$x" -le 35 ] && [ "$y" -ge 12 ] && [ "$y" -le 35 ]; then printf "$1"
            else printf "$2"; fi
        done
    done
}
for name in image labels; do
    printf 'ObjectType = Image\nNDims = 2\nDimSize = 48 48\nElementSpacing = 0.5 0.5\nElementType = MET_UCHAR\nElementDataFile = %s.raw\n' \
        "$name" >"$work/$name.mhd"
done
square '\144' '\024' '\144' '\024' >"$work/image.raw"
square '\001' '\000' '\000' '\001' >"$work/labels.raw"
"$cli" run Seg.ConvolutionalCRF --input "$work/image.mhd" --labels "$work/labels.mhd" --output "$work/square" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the square run failed"; }
grep -qx "  label 1: 572 voxels" "$work/log" || { cat "$work/log" >&2; fail "the square is not labelled"; }

# Advanced settings are keys only with showAdvancedControls=true.
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set maxNumIter=2 --output "$work/hidden" >"$work/log" 2>&1
test $? -eq 2 || fail "an advanced key without showAdvancedControls was not refused"
grep -q "has no parameter maxNumIter" "$work/log" || fail "no message for the advanced key"
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set maxNumIter=2 --set showAdvancedControls=true \
    --set "labelCompatibilites=0,1,0.5" --output "$work/advanced" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "advanced keys with showAdvancedControls were refused"; }
grep -qx "status 0" "$work/log" || fail "no status 0 with advanced keys"

# A window beyond the kernel limit: status 2, exit code 1, nothing written.
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set radius=15 --set downsampling=0 --output "$work/limit" \
    >"$work/log" 2>&1
test $? -eq 1 || fail "a kernel beyond the limit did not fail the run"
grep -qx "status 2" "$work/log" || fail "no status 2 for the kernel limit"
grep -q "Configuration would create a kernel of size greater than 4Gb" "$work/log" || fail "no kernel message"
test -z "$(ls "$work/limit")" || fail "a refused run wrote files"
echo "convolutional CRF through kalvenor-cli: label map, probabilities, square corrected, advanced keys, kernel limit"
