#!/usr/bin/env bash
# Fluoroscopy field-of-view masking through the command-line host: a bright disc of radius 30 gets
# the mask of its circle less the margin of 3 pixels, written beside the results as the input's
# "-mask" image.
#   mask-fluoro-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }

# A 96 x 96 unsigned 8-bit image: 200 inside the circle of radius 30 about (48, 48), 0 outside.
LC_ALL=C awk 'BEGIN { for (y = 0; y < 96; y++) for (x = 0; x < 96; x++)
    printf "%c", ((x - 48) ^ 2 + (y - 48) ^ 2 <= 900) ? 200 : 0 }' >"$work/fluoro.raw"
test "$(stat -c %s "$work/fluoro.raw")" -eq $((96 * 96))
printf 'ObjectType = Image\nNDims = 2\nDimSize = 96 96\nElementType = MET_UCHAR\nElementDataFile = fluoro.raw\n' \
    >"$work/fluoro.mhd"

"$cli" run Seg.MaskFluoroImage --input "$work/fluoro.mhd" --set radiusRange=20,40 --output "$work/out" \
    >"$work/run.txt"
grep -qx "status 0" "$work/run.txt"
grep -qx "wrote $work/out/fluoro-mask.mhd" "$work/run.txt"
mask=$(dataOf "$work/out/fluoro-mask.mhd")
# The disc of radius 27 holds about pi 27^2 = 2290 pixels; its centre is the circle's.
inside=$(od -An -v -tu1 -w1 "$mask" | awk '$1 == 1 { n++ } END { print n + 0 }')
test "$inside" -gt 2100 && test "$inside" -lt 2500
centre=$(od -An -v -tu1 -w1 -j $((48 * 96 + 48)) -N1 "$mask" | tr -d ' ')
corner=$(od -An -v -tu1 -w1 -N1 "$mask" | tr -d ' ')
test "$centre" -eq 1 && test "$corner" -eq 0

# The factor's range starts at 0, which searches at full size as 1 (the default) does: the same mask.
"$cli" run Seg.MaskFluoroImage --input "$work/fluoro.mhd" --set radiusRange=20,40 --set downsampleFactor=0 \
    --output "$work/zero" >"$work/zero.txt"
grep -qx "status 0" "$work/zero.txt"
cmp -s "$mask" "$(dataOf "$work/zero/fluoro-mask.mhd")"

# Help shows the radius range that a run on this image uses (a third to a half of its side, plus
# 10), and that range is taken as shown.
"$cli" help Seg.MaskFluoroImage --input "$work/fluoro.mhd" >"$work/help.txt"
grep -qx "  radiusRange: vec2i, default 32,58" "$work/help.txt"
"$cli" run Seg.MaskFluoroImage --input "$work/fluoro.mhd" --set radiusRange=32,58 --output "$work/shown" \
    >"$work/shown.txt"
grep -qx "status 0" "$work/shown.txt"
echo "fluoroscopy mask through kalvenor-cli: $inside pixels inside"
