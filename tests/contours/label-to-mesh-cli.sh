#!/usr/bin/env bash
# Surface meshes through the command-line host, on the generated sample: the seed label map gives
# one binary PLY mesh per label (or per chosen label), the volume one iso-surface; the ball of
# label 1 is a closed surface without handles (faces = 2 x vertices - 4).
#   label-to-mesh-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" sample "$work/in" >/dev/null

# The count of an element in a PLY header ("element vertex N").
count() { grep -a -m1 "^element $2 " "$1" | cut -d' ' -f3; }

"$cli" run Seg.LabelToMesh --labels "$work/in/sample-labels.mhd" --output "$work/all" >"$work/all.txt"
grep -qx "status 0" "$work/all.txt"
for label in 1 2; do
    ply="$work/all/Mesh_$label.ply"
    grep -qx "wrote $ply" "$work/all.txt"
    head -c 3 "$ply" | grep -qx ply
    grep -aqx "format binary_little_endian 1.0" "$ply"
    grep -aqx "property double nx" "$ply"
    test "$(count "$ply" face)" -gt 0
done
vertices=$(count "$work/all/Mesh_1.ply" vertex)
faces=$(count "$work/all/Mesh_1.ply" face)
test "$faces" -eq $((2 * vertices - 4))

"$cli" run Seg.LabelToMesh --labels "$work/in/sample-labels.mhd" --set "Target Labels=2" \
    --output "$work/two" >"$work/two.txt"
grep -qx "status 0" "$work/two.txt"
test "$(ls "$work/two")" = "Mesh_2.ply"
cmp "$work/two/Mesh_2.ply" "$work/all/Mesh_2.ply"

# The volume is not a label map: one iso-surface around the bright blobs.
"$cli" run Seg.LabelToMesh --input "$work/in/sample.mhd" --set "Iso-Value=80" --output "$work/iso" >"$work/iso.txt"
grep -qx "status 0" "$work/iso.txt"
test "$(ls "$work/iso")" = "sample_Mesh.ply"
test "$(count "$work/iso/sample_Mesh.ply" face)" -gt "$faces"

# Label-map settings do not apply to it: the command line refuses them (exit code 2).
code=0
"$cli" run Seg.LabelToMesh --input "$work/in/sample.mhd" --set "Target Labels=1" --output "$work/bad" \
    >"$work/bad.txt" 2>&1 || code=$?
if [ "$code" -ne 2 ]; then
    cat "$work/bad.txt" >&2
    echo "Target Labels for a volume that is not a label map ended with exit code $code, not 2" >&2
    exit 1
fi
echo "label map to mesh through kalvenor-cli: one closed mesh per label, an iso-surface for the volume"
