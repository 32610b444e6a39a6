#!/usr/bin/env bash
# The convolutional CRF under a memory limit of 6 GB (`ulimit -v`), through the command-line host: a
# 256 x 256 x 160 label map holding the value 255 makes 256 classes, whose buffers (about 26 GB)
# cannot fit; the run is refused before they are allocated, with status 2, exit code 2 and a line
# saying what it needs, and writes nothing. The sample with labels 0 to 2 still runs under the
# same limit. AddressSanitizer reserves far more address space than the limit allows, so a
# sanitizer build skips the test: it exits with 77, which its CTest entry reports as skipped
# (SKIP_RETURN_CODE); no other way out of the script uses that code.
#   convolutional-crf-memory-cli.sh BUILD-DIR
set -uo pipefail
cli="$1/bin/kalvenor-cli"
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$1/CMakeCache.txt" 2>/dev/null; then
    echo "skipped: the sanitizer build cannot run under a memory limit"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

voxels=$((256 * 256 * 160))
for name in image labels; do
    printf 'ObjectType = Image\nNDims = 3\nDimSize = 256 256 160\nElementSpacing = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = %s.raw\n' \
        "$name" >"$work/$name.mhd"
done
head -c "$voxels" /dev/urandom >"$work/image.raw"
head -c "$voxels" /dev/zero >"$work/labels.raw"
# One voxel labelled 255 in the middle of the volume, one labelled 1.
printf '\377' | dd of="$work/labels.raw" bs=1 seek=$((voxels / 2)) conv=notrunc status=none
printf '\001' | dd of="$work/labels.raw" bs=1 seek=$((voxels / 3)) conv=notrunc status=none

(
    ulimit -v 6000000
    exec "$cli" run Seg.ConvolutionalCRF --input "$work/image.mhd" --labels "$work/labels.mhd" --output "$work/refused"
) >"$work/log" 2>&1
code=$?
test "$code" -eq 2 || { cat "$work/log" >&2; fail "the run beyond the limit ended with $code, not 2"; }
grep -qx "status 2" "$work/log" || { cat "$work/log" >&2; fail "no status 2 for the refused run"; }
grep -Eq "The convolutional CRF needs [0-9.]+ GB of memory but the process can have [0-9.]+ [GM]B" "$work/log" ||
    { cat "$work/log" >&2; fail "no message saying what the run needs"; }
grep -q "largest value, 255, makes 256 classes" "$work/log" || { cat "$work/log" >&2; fail "the message names no cause"; }
grep -q "Memory allocation failed" "$work/log" && { cat "$work/log" >&2; fail "the run tried to allocate first"; }
test -z "$(ls "$work/refused" 2>/dev/null)" || fail "a refused run wrote files"

# A run that fits goes on under the same limit.
"$cli" sample "$work/sample" >/dev/null || fail "no sample"
(
    ulimit -v 6000000
    exec "$cli" run Seg.ConvolutionalCRF --input "$work/sample/sample.mhd" \
        --labels "$work/sample/sample-labels.mhd" --output "$work/fits"
) >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "a run that fits failed under the limit"; }
grep -qx "status 0" "$work/log" || { cat "$work/log" >&2; fail "no status 0 for the run that fits"; }
echo "convolutional CRF under a 6 GB limit: 256 classes refused with exit code 2, the sample runs"
