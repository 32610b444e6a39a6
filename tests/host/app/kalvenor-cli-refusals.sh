#!/usr/bin/env bash
# Runs that an algorithm refuses end with exit code 2 and the algorithm's status: 2 for a setting
# past the bound the image sets, and for a model whose working grid the memory the process can have
# does not hold (under `ulimit -v`, which a sanitizer build cannot run under: those rows are skipped
# there); 1 where the algorithm keeps it for every run it does not finish, the fluoroscopy mask and
# the skin segmentation. Each refusal names what it refused, and nothing is written. Under a stack
# size limit of 1 GB (`ulimit -s`) every thread a run starts takes that much address space, so that
# under an address-space limit of 1 GB not one thread besides the calling one can start: runs that
# start threads count them before they start them and are refused, whatever the processors and the
# load, rather than failing past their check.
#   kalvenor-cli-refusals.sh BUILD-DIR
set -euo pipefail
source "$(dirname "$0")/../../cli-fixtures.sh"
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sanitized=false
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$1/CMakeCache.txt" 2>/dev/null; then sanitized=true; fi
failures=0
fail() {
    echo "FAIL: $1" >&2
    sed 's/^/    /' "$2" >&2
    failures=$((failures + 1))
}

bodyCt "$work"
# A 64 x 64 fluoroscopy image of a bright disc.
perl -e 'for my $y (0 .. 63) { for my $x (0 .. 63) {
    print chr((($x - 32) ** 2 + ($y - 32) ** 2 <= 400) ? 200 : 0) } }' >"$work/fluoro.raw"
printf 'ObjectType = Image\nNDims = 2\nDimSize = 64 64\nElementType = MET_UCHAR\nElementDataFile = fluoro.raw\n' \
    >"$work/fluoro.mhd"
# A 96 x 96 x 48 float image of 2 mm and a model that works on 0.5 mm: 64 times its voxels, 113 MB
# for the resampled copy alone.
truncate -s $((96 * 96 * 48 * 4)) "$work/coarse.raw"
printf 'ObjectType = Image\nNDims = 3\nDimSize = 96 96 48\nElementSpacing = 2 2 2\nElementType = MET_FLOAT\nElementDataFile = coarse.raw\n' \
    >"$work/coarse.mhd"
printf 'engine: builtin-intensity\nwindow: [0, 1]\nresampleTo: 0.5\n' >"$work/fine.yaml"
# A 40 x 40 x 20 byte image of the same body and seeds of label 1 inside it and 2 outside.
perl -e 'for my $z (0 .. 19) { for my $y (0 .. 39) { for my $x (0 .. 39) {
    print chr(($x > 8 && $x < 31 && $y > 8 && $y < 31) ? 200 : 10) } } }' >"$work/bytes.raw"
perl -e 'for my $z (0 .. 19) { for my $y (0 .. 39) { for my $x (0 .. 39) {
    print chr($x == 20 && $y == 20 ? 1 : ($x == 2 && $y == 2 ? 2 : 0)) } } }' >"$work/seeds.raw"
for name in bytes seeds; do
    printf 'ObjectType = Image\nNDims = 3\nDimSize = 40 40 20\nElementSpacing = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = %s.raw\n' \
        "$name" >"$work/$name.mhd"
done

# ID|INPUT[:LABELS]|SETTINGS (spaces between)|LIMIT IN KB (or -)|STACK LIMIT IN KB (or -)|STATUS|TEXT OF
# THE REFUSAL|TEXT THAT NO LINE MAY HOLD (or nothing)
cases=(
    "Seg.SkinSegmentation|ct|padding=true paddingSize=100000|-|-|2|Invalid setting 'paddingSize' 100000|"
    "Seg.SkinSegmentation|ct|closingKernelSize=100000|-|-|2|Invalid setting 'closingKernelSize' 100000|"
    "Seg.SkinSegmentation|ct|resampleSpacing=2 mattingKernelSize=100000|-|-|2|Invalid setting 'mattingKernelSize' 100000|"
    "Seg.MaskFluoroImage|fluoro|downsampleFactor=2147483647|-|-|1|downsampleFactor 2147483647 exceeds its bound 64|"
    "ML.MachineLearningModel|coarse|configPath=$work/fine.yaml|200000|-|2|The resampling needs|"
    "ML.MachineLearningModel|ct|configPath=$work/fine.yaml|1000000|1048576|2|The resampling needs|"
    "Seg.WatershedSegmentation|bytes:seeds||1000000|1048576|2|The watershed segmentation with its flooding thread needs|"
    "Seg.SkinSegmentation|ct||1000000|1048576|1|Starting the image filters' threads needs|Skin segmentation"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r id input settings limit stack status text after <<<"$row"
    n=$((n + 1))
    if [ "$limit" != - ] && $sanitized; then
        echo "skipped in the sanitizer build: $id $settings under a limit"
        continue
    fi
    arguments=(run "$id" --input "$work/${input%%:*}.mhd" --output "$work/out$n")
    if [[ $input == *:* ]]; then arguments+=(--labels "$work/${input#*:}.mhd"); fi
    for setting in $settings; do arguments+=(--set "$setting"); done
    code=0
    (
        if [ "$stack" != - ]; then ulimit -s "$stack"; fi
        if [ "$limit" != - ]; then ulimit -v "$limit"; fi
        exec "$cli" "${arguments[@]}"
    ) >"$work/log" 2>&1 || code=$?
    what="$id $settings"
    if [ "$limit" != - ]; then what+=" under ulimit -v $limit"; fi
    if [ "$stack" != - ]; then what+=" and ulimit -s $stack"; fi
    [ "$code" -eq 2 ] || fail "$what ended with exit code $code, not 2" "$work/log"
    grep -qx "status $status" "$work/log" || fail "$what: no status $status" "$work/log"
    grep -qF -- "$text" "$work/log" || fail "$what: the refusal does not say '$text'" "$work/log"
    if [ -n "$after" ] && grep -qF -- "$after" "$work/log"; then
        fail "$what: a line says '$after' beside the refusal" "$work/log"
    fi
    grep -q "kalvenor-cli: algorithm $id refused the run" "$work/log" || fail "$what: no refusal line" "$work/log"
    [ -z "$(ls -A "$work/out$n" 2>/dev/null)" ] || fail "$what wrote files" "$work/log"
done
[ "$failures" -eq 0 ] || exit 1
echo "$n refused runs: exit code 2, each with its status and its reason"
