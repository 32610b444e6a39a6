#!/usr/bin/env bash
# The dose computation through the command-line host: a CT of five tissue blocks (two columns each)
# under a constant source of 100, with 1x1x1 kernels weighing 1 to 5, gives 100 k in block k and is
# written as a DOSE volume; kernels beyond the work bound together are refused with exit code 2; a
# missing kernel fails the run with status 1. The convolutions need the
# GPU: the host runs on its headless platform (Mesa's surfaceless EGL), display or not.
#   dose-cli.sh BUILD-DIR
set -euo pipefail
source "$(dirname "$0")/../cli-fixtures.sh"
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The data file that a written header names (each write gives its pixels a file of their own).
dataOf() { echo "$(dirname "$1")/$(sed -n 's/^ElementDataFile = //p' "$1")"; }

doseInputs "$work" ct

# dose ARGUMENTS...: a dose run on the headless platform.
dose() {
    local code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 50 "$cli" run Seg.DoseComputation "$@" \
        >"$work/dose.out" 2>"$work/dose.err" || code=$?
    cat "$work/dose.out"
    cat "$work/dose.err" >&2
    return "$code"
}
run() {
    dose --input "$work/ct.mhd" --input "$work/source.mhd" "$@"
}
run --set "kernelsDirectory=$work/kernels" --output "$work/out" >"$work/run.txt"
grep -qx "status 0" "$work/run.txt"
written=$(sed -n 's/^wrote //p' "$work/run.txt")
test "$(echo "$written" | wc -l)" -eq 1
grep -qx "Modality = DOSE" "$written"
grep -qx "ElementType = MET_FLOAT" "$written"
grep -qx "DimSize = 10 2 2" "$written"
expected=""
for _ in 1 2 3 4; do expected+="100 100 200 200 300 300 400 400 500 500 "; done
actual=$(od -An -v -tf4 -w4 "$(dataOf "$written")" | awk '{ printf "%d ", $1 }')
test "$actual" = "$expected"

# Kernels whose convolutions of the source would take more than 2^36 multiplications in all refuse
# the run before any work: exit code 2, status 2, a line naming the kernels and the bound, nothing
# written. 64^3 source values and five kernels of 41^3 weights, each a quarter of the bound and 1.3
# times it together (their pixels sparse files). Computed, they would keep the renderer busy for
# minutes: the guard ends such a run.
mkdir -p "$work/large/kernels"
for name in ct source; do
    truncate -s $((64 * 64 * 64 * 2)) "$work/large/$name.raw"
done
header "$work/large/ct.mhd" MET_SHORT "64 64 64" "Modality = MET_MOD_CT
" ct.raw
header "$work/large/source.mhd" MET_USHORT "64 64 64" "Modality = DOSE
" source.raw
for tissue in air lung fat tissue bone; do
    header "$work/large/kernels/$tissue.mhd" MET_FLOAT "41 41 41" "" "$tissue.raw"
    truncate -s $((41 * 41 * 41 * 4)) "$work/large/kernels/$tissue.raw"
done
code=0
dose --input "$work/large/ct.mhd" --input "$work/large/source.mhd" --set "kernelsDirectory=$work/large/kernels" \
    --output "$work/large/out" >"$work/large.txt" 2>"$work/large.err" || code=$?
test "$code" -eq 2
grep -qx "status 2" "$work/large.txt"
grep -qF "The kernels would take $((5 * 41 * 41 * 41 * 64 * 64 * 64)) multiplications in all" "$work/large.err"
grep -qF "$work/large/kernels/air.mhd 41 x 41 x 41, " "$work/large.err"
grep -qF "$work/large/kernels/bone.mhd 41 x 41 x 41 weights); at most 68719476736 are accepted" "$work/large.err"
test -z "$(ls "$work/large/out" 2>/dev/null)"

# Without the bone kernel the run stops with status 1 (exit code 1) and says which class is missing.
rm "$work/kernels/bone.mhd"
code=0
run --set "kernelsDirectory=$work/kernels" --output "$work/failed" >"$work/failed.txt" 2>"$work/failed.err" || code=$?
test "$code" -eq 1
grep -qx "status 1" "$work/failed.txt"
grep -q "Could not find kernel file for bone" "$work/failed.err"
# Kernel file names reach the log escaped: an unreadable kernel in a folder whose name would turn
# the terminal red is named with the escape written out.
red="$work/kernels$(printf '\033')[31m"
cp -r "$work/kernels" "$red"
printf 'not a header\n' >"$red/bone.mhd"
code=0
run --set "kernelsDirectory=$red" --output "$work/red" >"$work/red.txt" 2>"$work/red.err" || code=$?
test "$code" -eq 1
grep -qF 'kernels\x1b[31m/bone.mhd' "$work/red.err"
if grep -q "$(printf '\033')" "$work/red.err"; then
    echo "a raw escape character reached the terminal" >&2
    exit 1
fi
echo "dose through kalvenor-cli: 100 k in block k, written as DOSE; kernels beyond the work bound together refused"
