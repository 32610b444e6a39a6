#!/usr/bin/env bash
# Every numeric setting of every algorithm that `kalvenor-cli list` prints, at its extremes, on a
# 16 x 16 x 8 image and label map. The algorithms and their settings are read from `list` and
# `help ID`, so an algorithm joins the sweep by being listed; an advanced setting runs together with
# the setting that shows it. Each setting runs at its declared minimum and maximum, and where no
# maximum is declared at 2147483647 and -2147483648 (an item of each for lists and vectors); a
# setting with a list of values runs at its first and last entry.
#
# Every run must end within the time limit, without a crash or a sanitizer report, with a result or
# a clear refusal: exit 2 from the command line naming the setting, algorithm status 2 with an error
# line naming it, or another failing status with an error line of the algorithm saying why (an
# iso-value beyond the image's values finds no surface).
#   kalvenor-cli-settings-sweep.sh KALVENOR-CLI [PARALLEL-RUNS] [SECONDS-PER-RUN]
set -euo pipefail
cli="$1"
cores=$(nproc 2>/dev/null || echo 2)
parallel="${2:-$((cores < 3 ? cores : 3))}"
limit="${3:-30}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/jobs" "$work/runs" "$work/out"

# --- The inputs: a bright cone on a ramp, and a label map with the four vertical edges as label 2
# and the cone's core as label 1 in slices 0, 1, 4 and 7 (the outside and inside seeds of the random
# walker; the gaps between them are for the interpolation). Each is read as a volume, as a sequence
# of eight 2D frames (the same file) and as its middle slice.
voxels() {  # voxels image|labels: the raw bytes, x fastest
    awk -v kind="$1" 'BEGIN {
        for (z = 0; z < 8; z++) for (y = 0; y < 16; y++) for (x = 0; x < 16; x++) {
            d = sqrt((x - 7.5) ^ 2 + (y - 7.5) ^ 2) - z / 4
            if (kind == "image") v = d < 4 ? 200 : 30 + 4 * x
            else v = d < 2.5 && (z < 2 || z == 4 || z == 7) ? 1 : ((x < 2 || x > 13) && (y < 2 || y > 13)) ? 2 : 0
            printf "\\0%03o", v
        }
    }'
}
header() {  # header SIZES SPACING MODALITY DATA-FILE [ELEMENT-TYPE]
    printf 'ObjectType = Image\nNDims = %s\nDimSize = %s\nElementSpacing = %s\n' "$(wc -w <<<"$1")" "$1" "$2"
    printf 'ElementType = %s\nModality = %s\nElementDataFile = %s\n' "${5:-MET_UCHAR}" "$3" "$4"
}
for kind in image labels; do
    modality=$([ $kind = labels ] && echo LABEL || echo MET_MOD_CT)
    printf '%b' "$(voxels $kind)" >"$work/in/$kind.raw"
    test "$(wc -c <"$work/in/$kind.raw")" -eq 2048
    head -c 1280 "$work/in/$kind.raw" | tail -c 256 >"$work/in/$kind-slice.raw"
    header "16 16 8" "1 1 2" $modality $kind.raw >"$work/in/$kind-volume.mhd"
    header "16 16 1 8" "1 1 2 1" $modality $kind.raw >"$work/in/$kind-sequence.mhd"
    header "16 16" "1 1" $modality $kind-slice.raw >"$work/in/$kind-slice.mhd"
done

# The image volume in 16 bits as well (little endian), for algorithms that take only unsigned 16-bit
# volumes, and as a DOSE source beside the CT.
printf '%b' "$(od -An -v -tu1 "$work/in/image.raw" |
    awk '{ for (i = 1; i <= NF; i++) printf "\\0%03o\\0000", $i }')" >"$work/in/image16.raw"
test "$(wc -c <"$work/in/image16.raw")" -eq 4096
header "16 16 8" "1 1 2" MET_MOD_CT image16.raw MET_USHORT >"$work/in/image16-volume.mhd"
header "16 16 8" "1 1 2" DOSE image16.raw MET_USHORT >"$work/in/dose16-volume.mhd"

# The inputs tried, the first accepted taken: per reading, image and label map, image, label map;
# then the 16-bit volume alone and the CT with its dose source.
inputCombinations() {
    local reading
    for reading in volume sequence slice; do
        echo "--input $work/in/image-$reading.mhd --labels $work/in/labels-$reading.mhd"
        echo "--input $work/in/image-$reading.mhd"
        echo "--labels $work/in/labels-$reading.mhd"
    done
    echo "--input $work/in/image16-volume.mhd"
    echo "--input $work/in/image-volume.mhd --input $work/in/dose16-volume.mhd"
}

# The questions asked before the runs (lists, settings, keys) are not what is checked: they skip the
# leak check at exit, which costs a sanitizer build a second each.
probe() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$cli" "$@"
}

# --- The runs: one job file per run (algorithm, inputs, setting, value), the defaults first.
count=0
addJob() {  # addJob ID INPUTS KEY VALUE (an empty key runs the defaults)
    count=$((count + 1))
    printf '%s\n%s\n%s\n%s\n' "$1" "$2" "$3" "$4" >"$work/jobs/$count"
}

# The key of a help line's "KEY (label)" part: the whole when the algorithm knows it, otherwise
# without the trailing parenthesised label. The command line refuses an unreadable value of a known
# key and names an unknown key as such, before anything is computed.
keyOf() {  # keyOf ID INPUTS TEXT
    local text="$3"
    case "$text" in *")") ;; *) echo "$text" && return ;; esac
    # shellcheck disable=SC2086
    local answer
    answer=$(probe run "$1" $2 --set "$text=?" --output "$work/out/probe" 2>&1 || true)
    if [[ "$answer" == *"has no parameter"* ]]; then
        local depth=0 i
        for ((i = ${#text} - 1; i >= 0; i--)); do
            case "${text:i:1}" in
                ")") depth=$((depth + 1)) ;;
                "(") depth=$((depth - 1)) && [ "$depth" -eq 0 ] && break ;;
            esac
        done
        echo "${text:0:i-1}"
    else
        echo "$text"
    fi
}

# The values a help line's setting runs at, one per line; nothing for a setting that is no number.
valuesOf() {  # valuesOf TYPE REST-OF-LINE
    local type="$1" rest="$2" items=1 minimum="" maximum=""
    case "$type" in
        int | uchar | ushort | int64 | uint64 | float | double | "int?" | "double?") ;;
        "uchar[]" | "ushort[]" | "int[]" | "double[]") ;;
        vec2i | vec2d) items=2 ;;
        vec3i | vec3d) items=3 ;;
        vec4d) items=4 ;;
        *) return 0 ;;
    esac
    if [[ "$rest" =~ ,\ one\ of\ (.*)\ \(name\ or\ index\) ]]; then
        local entries
        entries=$(awk -F', ' '{ print NF }' <<<"${BASH_REMATCH[1]}")
        printf '0\n%s\n' "$((entries - 1))"
        return 0
    fi
    if [[ "$rest" =~ ,\ from\ ([^,]*)\ to\ ([^,]*) ]]; then
        minimum="${BASH_REMATCH[1]}" maximum="${BASH_REMATCH[2]}"
        [ "$minimum" = "-inf" ] && minimum=""
        [ "$maximum" = "inf" ] && maximum=""
    fi
    local value
    {
        if [ -n "$minimum" ]; then echo "$minimum"; else echo -2147483648; fi
        if [ -n "$maximum" ]; then echo "$maximum"; else printf '2147483647\n-2147483648\n'; fi
    } | awk '!seen[$0]++' | while read -r value; do
        local joined="$value" k
        for ((k = 1; k < items; k++)); do joined="$joined,$value"; done
        echo "$joined"
    done
}

# Settings an algorithm needs before anything computes, given with every run of it (a swept key
# given again afterwards wins): without clusters the Gaussian clustering refuses every run alike.
declare -A presets=(
    [Seg.IntensityClustering]="--set clustersMeans=50,200 --set clustersStd=20,20"
)

algorithms=0
skipped=()
while IFS=$'\t' read -r id _; do
    inputs=""
    while read -r combination; do
        # shellcheck disable=SC2086
        if probe help "$id" $combination >"$work/help.txt" 2>/dev/null; then
            inputs="$combination"
            break
        fi
    done < <(inputCombinations)
    if [ -z "$inputs" ]; then
        skipped+=("$id")
        continue
    fi
    algorithms=$((algorithms + 1))
    inputs="$inputs${presets[$id]:+ ${presets[$id]}}"
    addJob "$id" "$inputs" "" ""
    settings=false
    while IFS= read -r line; do
        if [ "$line" = "Settings (--set KEY=VALUE):" ]; then
            settings=true
            continue
        fi
        $settings || continue
        [[ "$line" =~ ^\ \ (.*):\ ([a-z0-9?]+(\[\])?),\ default\ (.*)$ ]] || continue
        text="${BASH_REMATCH[1]}" type="${BASH_REMATCH[2]}" rest=", default ${BASH_REMATCH[4]}"
        values=$(valuesOf "$type" "$rest")
        [ -n "$values" ] || continue
        # An advanced setting runs with the setting that shows it.
        settingInputs="$inputs"
        if [[ "$rest" =~ ,\ advanced\ \(with\ ([A-Za-z]+=true)\)$ ]]; then
            settingInputs="$inputs --set ${BASH_REMATCH[1]}"
        fi
        key=$(keyOf "$id" "$settingInputs" "$text")
        while read -r value; do addJob "$id" "$settingInputs" "$key" "$value"; done <<<"$values"
    done <"$work/help.txt"
done < <(probe list)
test "$algorithms" -gt 0

runOne() {  # runOne N: runs job N, then writes its exit code and seconds to runs/N.code
    local n="$1" id inputs key value
    { read -r id && read -r inputs && read -r key && read -r value; } <"$work/jobs/$n"
    local settings=()
    [ -n "$key" ] && settings=(--set "$key=$value")
    local attempt code start
    for attempt in 1 2; do
        start=$(date +%s%N)
        code=0
        # shellcheck disable=SC2086
        timeout -k 5 "$limit" "$cli" run "$id" $inputs "${settings[@]}" --output "$work/out/$n" \
            >"$work/runs/$n.out" 2>"$work/runs/$n.err" || code=$?
        rm -rf "$work/out/$n"
        # The leak checker's tracer now and then crashes on its own; such a run is run once more.
        grep -q "^Tracer caught signal" "$work/runs/$n.err" || break
    done
    echo "$code $((($(date +%s%N) - start) / 1000000))" >"$work/runs/$n.code"
}
export -f runOne
export work limit cli
# Nothing on inputs this small needs a gigabyte: in a sanitizer build a larger request is reported
# (and fails the run) instead of failing quietly as "not enough memory".
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=0:max_allocation_size_mb=1024"
seq 1 "$count" | xargs -P "$parallel" -n 1 bash -c 'runOne "$1"' _

# --- The verdicts.
failures=0
fault() {
    failures=$((failures + 1))
    echo "FAIL: $1"
    sed 's/^/    /' "$2" | tail -n 8
}
# Whether a line of FILE starts with PREFIX and holds TEXT, both as they stand. Each check reads its
# file whole: under pipefail, a reader that stops at the first match could end its writer with
# SIGPIPE and fail the pipeline now and then.
linesWith() {  # linesWith PREFIX TEXT FILE
    awk -v prefix="$1" -v text="$2" 'index($0, prefix) == 1 && index($0, text) { found = 1 } END { exit !found }' "$3"
}
declare -A baseline
for ((n = 1; n <= count; n++)); do
    { read -r id && read -r inputs && read -r key && read -r value; } <"$work/jobs/$n"
    read -r code milliseconds <"$work/runs/$n.code"
    echo "$milliseconds ms  $id ${key:+$key=}$value -> exit $code" >>"$work/times.txt"
    what="$id ${key:+--set $key=$value}"
    err="$work/runs/$n.err" out="$work/runs/$n.out"
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        fault "$what did not end within $limit s" "$err"
        continue
    fi
    if grep -qE "Sanitizer|runtime error:" "$err"; then
        fault "$what: sanitizer report" "$err"
        continue
    fi
    if [ "$code" -gt 2 ]; then
        fault "$what ended with exit code $code" "$err"
        continue
    fi
    if [ -z "$key" ]; then
        baseline[$id]=$code
        continue
    fi
    status=$(sed -n 's/^status \([-0-9]*\)$/\1/p' "$out")
    case "$code" in
        0) ;;
        2)  # the command line refused the value: its message names the setting
            grep -qF -- "$key" "$err" || fault "$what: the refusal does not name $key" "$err" ;;
        1)
            # The algorithm refused or failed: a refusal names the setting, a failure says why.
            if [ -z "$status" ]; then
                [ "${baseline[$id]:-1}" -ne 0 ] || fault "$what failed before computing" "$err"
            elif [ "$status" -eq 2 ]; then
                linesWith "[ERROR]" "$key" "$err" ||
                    fault "$what: status 2 without an error line naming $key" "$err"
            elif ! awk '/^\[(ERROR|WARNING)\]/ && !/\[AlgorithmUtils\]/ { found = 1 } END { exit !found }' "$err"; then
                fault "$what: status $status without an error line of the algorithm" "$err"
            fi
            ;;
    esac
done

echo "The slowest runs:"
sort -rn "$work/times.txt" | awk 'NR <= 5 { print "  " $0 }'
for id in "${skipped[@]}"; do echo "not run: $id takes none of the images and label maps"; done
echo "$count runs of $algorithms algorithms, $failures failed"
test "$failures" -eq 0
