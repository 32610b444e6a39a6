#!/usr/bin/env bash
# Fiducial extraction through the command-line host: an unsigned 16-bit phantom with two markers of
# 6 mm gives their centres and radius 3 in the log; the run writes nothing. A signed volume is not
# accepted (exit code 1), and a diameter of 0 is refused with status 2 (exit code 2).
#   fiducial-extraction-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 48 x 44 x 36 voxels of 0.8 x 0.8 x 1.0 mm, pixel 0 at the world origin; background 100, markers
# 1100, partial volume sampled 3 x 3 x 3 per voxel. Marker centres in voxels: (14.3, 12.6, 15.6) and
# (33.7, 15.2, 24.8), that is (11.44, 10.08, 15.6) and (26.96, 12.16, 24.8) mm.
phantom() {
    local type=$1 name=$2
    printf 'ObjectType = Image\nNDims = 3\nDimSize = 48 44 36\nElementSpacing = 0.8 0.8 1.0\nOffset = 0 0 0\nElementType = %s\nElementDataFile = %s.raw\n' \
        "$type" "$name" >"$work/$name.mhd"
    perl -e '
        my @size = (48, 44, 36); my @s = (0.8, 0.8, 1.0);
        my @markers = ([14.3, 12.6, 15.6], [33.7, 15.2, 24.8]);
        my @v = (100) x ($size[0] * $size[1] * $size[2]);
        for my $m (@markers) {
            # The voxels within 4 mm of the centre along each axis.
            my @lo = map { int($m->[$_] - 4 / $s[$_]) } 0 .. 2;
            my @hi = map { int($m->[$_] + 4 / $s[$_]) + 1 } 0 .. 2;
            for my $z ($lo[2] .. $hi[2]) { for my $y ($lo[1] .. $hi[1]) { for my $x ($lo[0] .. $hi[0]) {
                my $inside = 0;
                for my $c (0 .. 26) {
                    my @d = (($x + ($c % 3 - 1) / 3 - $m->[0]) * $s[0], ($y + (int($c / 3) % 3 - 1) / 3 - $m->[1]) * $s[1],
                             ($z + (int($c / 9) - 1) / 3 - $m->[2]) * $s[2]);
                    $inside++ if $d[0] ** 2 + $d[1] ** 2 + $d[2] ** 2 <= 9;
                }
                $v[($z * $size[1] + $y) * $size[0] + $x] += int(1000 * $inside / 27 + 0.5) if $inside;
            } } }
        }
        binmode STDOUT; print pack("v*", @v);
    ' >"$work/$name.raw"
}
phantom MET_USHORT phantom
phantom MET_SHORT signed

"$cli" run Seg.FiducialExtraction --input "$work/phantom.mhd" --output "$work/out" >"$work/run.txt" 2>&1
grep -qx "status 0" "$work/run.txt"
grep -q "Fiducial extraction took " "$work/run.txt"
test -z "$(ls "$work/out")"

# Every logged marker lies within 0.3 mm of one of the two, with radius 3; both are found.
awk -F'[(), ]+' '
    /Fiducial [0-9]+: centre/ {
        for (i = 1; i <= NF; i++) if ($i == "centre") { x = $(i + 1); y = $(i + 2); z = $(i + 3) }
        r = $NF
        split("11.44 10.08 15.6 26.96 12.16 24.8", m, " ")
        best = 0
        for (k = 0; k < 2; k++) {
            d = sqrt((x - m[3 * k + 1]) ^ 2 + (y - m[3 * k + 2]) ^ 2 + (z - m[3 * k + 3]) ^ 2)
            if (d < 0.3) { found[k] = 1; best = 1 }
        }
        if (!best || r != 3) { print "unexpected fiducial: " $0; bad = 1 }
        n++
    }
    END { if (bad || n < 2 || !found[0] || !found[1]) { print n " fiducials, not both markers"; exit 1 } }
' "$work/run.txt"

code=0
"$cli" run Seg.FiducialExtraction --input "$work/signed.mhd" --output "$work/signed" >"$work/signed.txt" 2>&1 ||
    code=$?
if [ "$code" -ne 1 ]; then
    echo "a signed 16-bit volume ended with exit code $code, not 1" >&2
    exit 1
fi
grep -q "does not accept these inputs" "$work/signed.txt"

code=0
"$cli" run Seg.FiducialExtraction --input "$work/phantom.mhd" --set diameter=0 --output "$work/bad" \
    >"$work/bad.txt" 2>&1 || code=$?
if [ "$code" -ne 2 ]; then
    echo "a diameter of 0 ended with exit code $code, not 2" >&2
    exit 1
fi
grep -qx "status 2" "$work/bad.txt"
grep -q "Invalid setting 'diameter' 0" "$work/bad.txt"
# A mode the algorithm does not know would run nothing: the command line refuses it before the run,
# naming the setting and its two values.
code=0
"$cli" run Seg.FiducialExtraction --input "$work/phantom.mhd" --set mode=7 --output "$work/mode" \
    >"$work/mode.txt" 2>&1 || code=$?
test "$code" -eq 2
grep -q "the int parameter mode takes one of: Mode2D, Mode3D (by name or index), not '7'" "$work/mode.txt"
test ! -e "$work/mode"
echo "fiducial extraction through kalvenor-cli: both markers found with radius 3, bad input refused"
