#!/usr/bin/env bash
# The convolutional CRF through the command-line host: on the generated sample in both output modes,
# on a small square whose isolated wrong labels it corrects, with advanced settings that pass only
# together with showAdvancedControls=true (and are listed, marked, by help), with more classes than a
# file holds channels, with a hundred thousand iterations, and with a window too large for the kernel
# limit. CTest runs each part on its own (see cli-parts.sh).
#   convolutional-crf-cli.sh BUILD-DIR [PART]
# parts: modes square advanced classes iterations limit
set -uo pipefail
source "$(dirname "$0")/../cli-parts.sh"
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

sample=(--input "$work/sample/sample.mhd" --labels "$work/sample/sample-labels.mhd")
if wants modes || wants advanced || wants limit; then
    "$cli" sample "$work/sample" >/dev/null || fail "no sample"
fi

if wants modes; then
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
raw=$(dataOf "$header")
test "$(stat -c %s "$raw")" -eq $((64 * 64 * 32 * 3 * 4)) || fail "the probabilities have the wrong size"
fi

if wants square; then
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
fi

if wants advanced; then
# Advanced settings are keys only with showAdvancedControls=true.
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set maxNumIter=2 --output "$work/hidden" >"$work/log" 2>&1
test $? -eq 2 || fail "an advanced key without showAdvancedControls was not refused"
grep -q "has no parameter maxNumIter" "$work/log" || fail "no message for the advanced key"
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set maxNumIter=2 --set showAdvancedControls=true \
    --set "labelCompatibilites=0,1,0.5" --output "$work/advanced" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "advanced keys with showAdvancedControls were refused"; }
grep -qx "status 0" "$work/log" || fail "no status 0 with advanced keys"

# The help lists the seven advanced settings, marked as such.
"$cli" help Seg.ConvolutionalCRF >"$work/help" 2>&1 || { cat "$work/help" >&2; fail "no help"; }
test "$(grep -c ', advanced (with showAdvancedControls=true)$' "$work/help")" -eq 7 ||
    { cat "$work/help" >&2; fail "the help does not list the seven advanced settings"; }
grep -q "^  maxNumIter (Max Number of Iterations): int, default 10, from 0 to 100000, advanced" "$work/help" ||
    fail "the help does not describe maxNumIter"
fi

if wants classes; then
# Probabilities of more classes than a MetaImage file holds channels: one file per class, and each
# pixel's probabilities add up to 1. An 8 x 6 image with the labels 0 to 5 (6 classes), and with a
# label 255 (256 classes).
printf 'ObjectType = Image\nNDims = 2\nDimSize = 8 6\nElementType = MET_UCHAR\nElementDataFile = small.raw\n' \
    >"$work/small.mhd"
LC_ALL=C awk 'BEGIN { for (y = 0; y < 6; y++) for (x = 0; x < 8; x++) printf "%c", 20 + 30 * ((3 * x + y) % 7) }' \
    >"$work/small.raw"
for classes in 6 256; do
    printf 'ObjectType = Image\nNDims = 2\nDimSize = 8 6\nElementType = MET_UCHAR\nElementDataFile = labels%s.raw\n' \
        "$classes" >"$work/labels$classes.mhd"
    LC_ALL=C awk -v classes="$classes" 'BEGIN {
        for (y = 0; y < 6; y++) for (x = 0; x < 8; x++) printf "%c", (classes == 6 ? (x + y) % 6 : (x == 3 && y == 3 ? 255 : x % 3))
    }' >"$work/labels$classes.raw"
    "$cli" run Seg.ConvolutionalCRF --input "$work/small.mhd" --labels "$work/labels$classes.mhd" --set outputMode=1 \
        --output "$work/classes$classes" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "$classes classes were not written"; }
    grep -qx "status 0" "$work/log" || fail "no status 0 for $classes classes"
    test "$(ls "$work/classes$classes"/*.mhd | wc -l)" -eq "$classes" || fail "not one file per class of $classes"
    # The headers in class order, each checked and its data file named in one pass (a few processes
    # for all classes: a busy machine starts processes slowly).
    headers=()
    for ((c = 0; c < classes; c++)); do headers+=("$work/classes$classes/output1-channel$c.mhd"); done
    awk -v classes="$classes" '
        FNR == 1 { if (NR > 1) check(); grid = float = channels = 0; data = "" }
        $0 == "DimSize = 8 6 1" { grid = 1 }
        $0 == "ElementType = MET_FLOAT" { float = 1 }
        /^ElementNumberOfChannels/ { channels = 1 }
        /^ElementDataFile = / { data = substr($0, 19) }
        function check() {
            if (!grid || !float || channels || data == "") {
                print "class " (count + 0) " is not a one-channel float image on the grid" > "/dev/stderr"
                bad = 1
                exit 1
            }
            print dir "/" data
            count++
        }
        BEGIN { dir = ARGV[1]; sub(/\/[^\/]*$/, "", dir) }
        END { if (!bad) check() }' "${headers[@]}" >"$work/data$classes" || fail "the files of $classes classes are wrong"
    test "$(wc -l <"$work/data$classes")" -eq "$classes" || fail "not one data file per class of $classes"
    # Every class's 48 probabilities, class after class: each pixel's add up to 1.
    tr '\n' '\0' <"$work/data$classes" | xargs -0 cat | od -An -v -tf4 -w4 |
        awk -v classes="$classes" '{ sum[(NR - 1) % 48] += $1 }
            END { if (NR != 48 * classes) exit 1
                  for (p = 0; p < 48; p++) if (sum[p] < 0.9999 || sum[p] > 1.0001) exit 1 }' ||
        fail "the $classes probabilities of a pixel do not add up to 1"
done
fi

if wants iterations; then
# A hundred thousand iterations without a convergence threshold (both within their ranges) on a
# 16 x 16 x 8 map end at the first iteration that leaves the probabilities unchanged.
LC_ALL=C awk 'BEGIN { for (z = 0; z < 8; z++) for (y = 0; y < 16; y++) for (x = 0; x < 16; x++)
    printf "%c", ((x - 8) ^ 2 + (y - 8) ^ 2 + 4 * (z - 4) ^ 2 < 30 ? 200 : 30) + x }' >"$work/ball.raw"
LC_ALL=C awk 'BEGIN { for (z = 0; z < 8; z++) for (y = 0; y < 16; y++) for (x = 0; x < 16; x++)
    printf "%c", ((x - 8) ^ 2 + (y - 8) ^ 2 + 4 * (z - 4) ^ 2 < 30) != ((x * 7 + y * 3 + z) % 23 == 0) }' \
    >"$work/ball-labels.raw"
for name in ball ball-labels; do
    printf 'ObjectType = Image\nNDims = 3\nDimSize = 16 16 8\nElementType = MET_UCHAR\nElementDataFile = %s.raw\n' \
        "$name" >"$work/$name.mhd"
done
timeout 600 "$cli" run Seg.ConvolutionalCRF --input "$work/ball.mhd" --labels "$work/ball-labels.mhd" \
    --set showAdvancedControls=true --set maxNumIter=100000 --set convergenceThreshold=0 --output "$work/many" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the run of 100000 iterations failed or did not end"; }
grep -qx "status 0" "$work/log" || fail "no status 0 for 100000 iterations"
fi

if wants limit; then
# A window beyond the kernel limit: status 2, exit code 2 (a refused run), nothing written.
"$cli" run Seg.ConvolutionalCRF "${sample[@]}" --set radius=15 --set downsampling=0 --output "$work/limit" \
    >"$work/log" 2>&1
test $? -eq 2 || fail "a kernel beyond the limit did not refuse the run"
grep -qx "status 2" "$work/log" || fail "no status 2 for the kernel limit"
grep -q "Configuration would create a kernel of size greater than 4Gb" "$work/log" || fail "no kernel message"
test -z "$(ls "$work/limit")" || fail "a refused run wrote files"
fi
partsDone
echo "convolutional CRF through kalvenor-cli (${part:-every part}): label map, probabilities, square" \
    "corrected, advanced keys, many classes, many iterations, kernel limit"
