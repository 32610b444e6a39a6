#!/usr/bin/env bash
# Skin segmentation through the command-line host on a CT phantom: an ellipsoid body at 40 HU in
# -1000 HU air, with an enclosed air cavity and an airway open to the first slice, both filled. The
# label map keeps the input's grid and pose; with applySubvoxelRefinement the surface points are
# written too, in world coordinates on the ellipsoid's surface. A set threshold overrides the CT
# rule, a padding wider than the image is refused with status 2, and a padding mode the host does not
# have with exit code 2.
#   skin-segmentation-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 40 x 36 x 30 voxels of 0.9 x 0.9 x 1.2 mm, turned by 90 degrees about world z (image x along world
# y), pixel 0 at (5, -3, 12) mm. Ellipsoid centre (19.5, 17.5, 12) voxels, semi-axes 15, 12, 16: it is
# cut by the first slice. Cavity: ball of radius 4 at (22, 17.5, 16); airway: radius 3 around
# (15, 17.5) from slice 0 to slice 10.
cat >"$work/ct.mhd" <<'EOF'
ObjectType = Image
NDims = 3
DimSize = 40 36 30
ElementSpacing = 0.9 0.9 1.2
TransformMatrix = 0 1 0 -1 0 0 0 0 1
Offset = 5 -3 12
Modality = MET_MOD_CT
ElementType = MET_SHORT
ElementDataFile = ct.raw
EOF
perl -e '
    my ($nx, $ny, $nz) = (40, 36, 30);
    my ($body, $n) = (0, 0);
    my @v;
    for my $z (0 .. $nz - 1) { for my $y (0 .. $ny - 1) { for my $x (0 .. $nx - 1) {
        my $e = (($x - 19.5) / 15) ** 2 + (($y - 17.5) / 12) ** 2 + (($z - 12) / 16) ** 2;
        my $cavity = ($x - 22) ** 2 + ($y - 17.5) ** 2 + ($z - 16) ** 2 <= 16;
        my $airway = ($x - 15) ** 2 + ($y - 17.5) ** 2 <= 9 && $z <= 10;
        my $inside = $e <= 1;
        $body++ if $inside;
        push @v, ($inside && !$cavity && !$airway) ? 40 : -1000;
    } } }
    binmode STDOUT; print pack("s<*", @v);
    open(my $count, ">", "'"$work"'/body.txt"); print $count "$body\n";
' >"$work/ct.raw"
body=$(cat "$work/body.txt")

# Padded, so that the closing treats the cut face like the rest of the body.
"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set padding=true --output "$work/out" >"$work/run.txt" 2>&1
grep -qx "status 0" "$work/run.txt"
labels=$(ls "$work/out"/*.mhd)
test "$(ls "$work/out" | grep -c '\.xyz$')" -eq 0
grep -qx "Modality = LABEL" "$labels"
grep -qx "DimSize = 40 36 30" "$labels"
# The input's pose, compared as numbers (an inverted matrix may hold -0).
awk -F' = ' '
    $1 == "TransformMatrix" { n = split($2, m, " "); split("0 1 0 -1 0 0 0 0 1", e, " ")
                              for (i = 1; i <= 9; i++) if (n != 9 || m[i] + 0 != e[i] + 0) bad = 1; seen++ }
    $1 == "Offset" { n = split($2, m, " "); split("5 -3 12", e, " ")
                     for (i = 1; i <= 3; i++) if (n != 3 || (m[i] - e[i]) ^ 2 > 1e-18) bad = 1; seen++ }
    END { if (bad || seen != 2) { print "the label map lost the pose"; exit 1 } }
' "$labels"
# The body with its cavity and airway filled; the closing may add a few surface voxels.
count=$(sed -n 's/^  label 1: \([0-9]*\) voxels$/\1/p' "$work/run.txt")
awk -v c="$count" -v b="$body" 'BEGIN { d = c - b; if (d < 0) d = -d; if (c == "" || d > 0.001 * b) { print "label 1 holds " c " voxels, the body " b; exit 1 } }'

"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set padding=true --set applySubvoxelRefinement=true \
    --output "$work/points" >"$work/points.txt" 2>&1
grep -qx "status 0" "$work/points.txt"
points="$work/points/Subvoxel_Segmentation.xyz"
test -s "$points"
# Back into voxels: v = R^T (p - Offset) / spacing with R's columns (0, 1, 0), (-1, 0, 0), (0, 0, 1).
# Every point lies on the ellipsoid's surface within a voxel, and on average within a tenth of one.
awk '
    {
        x = $2 - (-3); y = -($1 - 5); z = $3 - 12
        vx = x / 0.9; vy = y / 0.9; vz = z / 1.2
        # The frame is padded by replicating its border slices before the edges are sought: the
        # body cut by the first slice continues beyond it there.
        if (vz < 1) next
        r = sqrt(((vx - 19.5) / 15) ^ 2 + ((vy - 17.5) / 12) ^ 2 + ((vz - 12) / 16) ^ 2)
        if (r < 0.9 || r > 1.1) { print "point off the surface: " $0 " (" r ")"; bad = 1 }
        sum += r; n++
    }
    END { if (bad || n < 500 || sum / n < 0.97 || sum / n > 1.03) { print n " points, mean " sum / n; exit 1 } }
' "$points"

# "none" leaves the threshold empty: the CT rule holds, as in the first run.
"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set padding=true --set threshold=none \
    --output "$work/none" >"$work/none.txt" 2>&1
grep -qx "status 0" "$work/none.txt"
grep -qx "  label 1: $count voxels" "$work/none.txt"

# A threshold below the air takes the whole volume.
"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set threshold=-2000 --output "$work/all" \
    >"$work/all.txt" 2>&1
grep -qx "  label 1: 43200 voxels" "$work/all.txt"

code=0
"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set padding=true --set paddingSize=1000 \
    --output "$work/bad" >"$work/bad.txt" 2>&1 || code=$?
if [ "$code" -ne 2 ]; then
    echo "a padding of 1000 voxels ended with exit code $code, not 2" >&2
    exit 1
fi
grep -qx "status 2" "$work/bad.txt"
grep -q "Invalid setting 'paddingSize' 1000 (must be between 0 and 40" "$work/bad.txt"

# The padding mode takes the host's padding modes only, a plain number: another number is refused
# before the run, naming those it takes.
"$cli" help Seg.SkinSegmentation --input "$work/ct.mhd" >"$work/help.txt"
grep -qx "  paddingMode: int, default 2, one of 0, 2" "$work/help.txt"
code=0
"$cli" run Seg.SkinSegmentation --input "$work/ct.mhd" --set padding=true --set paddingMode=9 \
    --output "$work/mode" >"$work/mode.txt" 2>&1 || code=$?
test "$code" -eq 2
grep -qx "kalvenor-cli: the int parameter paddingMode takes one of: 0, 2, not '9'" "$work/mode.txt"
echo "skin segmentation through kalvenor-cli: body filled, surface points on the ellipsoid, bad padding refused"
