#!/usr/bin/env bash
# The watershed segmentation through the command-line host, on the generated sample: run in place
# (the label map is written back) and into a new label map; both give the same labels, every voxel
# labelled 1 or 2, and the printed counts match the voxels written.
#   watershed-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }

"$cli" sample "$work/in" >/dev/null
run() {
    "$cli" run Seg.WatershedSegmentation --input "$work/in/sample.mhd" --labels "$work/in/sample-labels.mhd" "$@"
}
run --output "$work/in-place" >"$work/in-place.txt"
run --set "Create New Labels=true" --output "$work/new" >"$work/new.txt"

for mode in in-place new; do
    grep -qx "status 0" "$work/$mode.txt"
    grep -qx "wrote $work/$mode/sample-labels.mhd" "$work/$mode.txt"
done
labels=$(dataOf "$work/new/sample-labels.mhd")
cmp "$(dataOf "$work/in-place/sample-labels.mhd")" "$labels"
diff <(grep '^  label' "$work/in-place.txt") <(grep '^  label' "$work/new.txt")

# Two labels covering all 64 x 64 x 32 voxels, with the counts of the file's bytes.
grep '^  label' "$work/new.txt" | cut -d' ' -f4 | paste -sd' ' | grep -qx "1: 2:"
total=$(grep '^  label' "$work/new.txt" | awk '{ sum += $3 } END { print sum }')
test "$total" -eq $((64 * 64 * 32))
for label in 1 2; do
    counted=$(grep "^  label $label:" "$work/new.txt" | awk '{ print $3 }')
    inFile=$(od -An -v -tu1 -w1 "$labels" | awk -v l="$label" '$1 == l { n++ } END { print n + 0 }')
    test "$counted" -eq "$inFile"
done

# The seeds were flooded: the first blob's centre is label 1, a far corner label 2.
value() { od -An -tu1 -j "$1" -N1 "$labels" | tr -d ' '; }
test "$(value $(((16 * 64 + 22) * 64 + 20)))" -eq 1
test "$(value 0)" -eq 2
echo "watershed through kalvenor-cli: in place and new label map agree"
