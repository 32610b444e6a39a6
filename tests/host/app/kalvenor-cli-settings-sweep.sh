#!/usr/bin/env bash
# Every numeric setting of every algorithm that `kalvenor-cli list` prints, at its extremes, on a
# small image and label map (12 x 12 x 6). The algorithms and their settings are read from `list`
# and `help ID`, so an algorithm joins the sweep by being listed; an advanced setting runs together
# with the setting that shows it. Each setting runs
# at its declared minimum and maximum, and where no maximum is declared at 2147483647 and
# -2147483648 (an item of each for lists and vectors); a setting with a list of values runs at its
# first and last entry, and once at the index after the last, which the command line must refuse.
#
# Every run must end within its time limit, without a crash or a sanitizer report, with a result or
# a clear refusal: exit 2 from the command line or from a run the algorithm refused (status 2, or a
# refusal for memory or work) naming the setting, or another failing status with an error line of
# the algorithm saying why (an iso-value beyond the image's values finds no surface). A declared
# minimum, maximum or list entry is a value the setting takes: the command line must not refuse it
# before the run.
# The time limit counts the processor time a run takes (SECONDS-PER-RUN, 30 by default), not the
# time on the clock: a setting that makes a run work without end is caught whatever else the
# machine does, and a run that only waits for a busy machine is not. A run that takes four times
# its limit on the clock has stopped making progress, and fails too.
# CTest sweeps each algorithm as an entry of its own, an algorithm of many settings in shares
# (ID@K/N: its default run and every Nth of its other runs from the Kth); without an ID (or with
# "all") every listed algorithm is swept. Every listed algorithm must take some of the inputs below:
# one that takes none fails the sweep, but for those of `unreachable` below, which take inputs that
# the command line cannot make; swept alone, such an algorithm is reported as skipped with its
# reason, by exit code 77 (its CTest entry's SKIP_RETURN_CODE; no other way out of the sweep ends
# with that code).
#   kalvenor-cli-settings-sweep.sh KALVENOR-CLI [ID[@K/N]|all] [PARALLEL-RUNS] [SECONDS-PER-RUN]
set -euo pipefail
cli="$1"
only="${2:-all}"
share=1 shares=1
if [[ "$only" =~ ^(.+)@([1-9][0-9]*)/([1-9][0-9]*)$ ]]; then
    only="${BASH_REMATCH[1]}" share="${BASH_REMATCH[2]}" shares="${BASH_REMATCH[3]}"
    [ "$share" -le "$shares" ] || { echo "FAIL: share $share of $shares"; exit 1; }
fi
cores=$(nproc 2>/dev/null || echo 2)
parallel="${3:-$((cores < 3 ? cores : 3))}"
limit="${4:-30}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/found" "$work/jobs" "$work/runs" "$work/out"

# --- The inputs: a bright cone on a ramp, and a label map with the four vertical edges as label 2
# and the cone's core as label 1 in slices 0, 1, 3 and 5 (the outside and inside seeds of the random
# walker; the gaps between them are for the interpolation). Each is read as a volume, as a sequence
# of six 2D frames (the same file) and as its middle slice. Every run starts a process, whose start
# under the sanitizers costs far more than computing on so few voxels; the size only has to leave
# room for every setting's extremes to mean something.
W=12 H=12 D=6
voxels() {  # voxels image|labels: the raw bytes, x fastest
    awk -v kind="$1" -v W=$W -v H=$H -v D=$D 'BEGIN {
        cx = (W - 1) / 2; cy = (H - 1) / 2
        for (z = 0; z < D; z++) for (y = 0; y < H; y++) for (x = 0; x < W; x++) {
            d = sqrt((x - cx) ^ 2 + (y - cy) ^ 2) - z / 3
            if (kind == "image") v = d < 3 ? 200 : 30 + 6 * x
            else v = d < 2 && (z < 2 || z == 3 || z == D - 1) ? 1 : ((x < 2 || x >= W - 2) && (y < 2 || y >= H - 2)) ? 2 : 0
            printf "\\0%03o", v
        }
    }'
}
header() {  # header SIZES SPACING MODALITY DATA-FILE [ELEMENT-TYPE]
    printf 'ObjectType = Image\nNDims = %s\nDimSize = %s\nElementSpacing = %s\n' "$(wc -w <<<"$1")" "$1" "$2"
    printf 'ElementType = %s\nModality = %s\nElementDataFile = %s\n' "${5:-MET_UCHAR}" "$3" "$4"
}
slice=$((W * H))
for kind in image labels; do
    modality=$([ $kind = labels ] && echo LABEL || echo MET_MOD_CT)
    printf '%b' "$(voxels $kind)" >"$work/in/$kind.raw"
    test "$(wc -c <"$work/in/$kind.raw")" -eq $((slice * D))
    head -c $((slice * (D / 2 + 1))) "$work/in/$kind.raw" | tail -c $slice >"$work/in/$kind-slice.raw"
    header "$W $H $D" "1 1 2" $modality $kind.raw >"$work/in/$kind-volume.mhd"
    header "$W $H 1 $D" "1 1 2 1" $modality $kind.raw >"$work/in/$kind-sequence.mhd"
    header "$W $H" "1 1" $modality $kind-slice.raw >"$work/in/$kind-slice.mhd"
done

# The image volume in 16 bits as well (little endian), for algorithms that take only unsigned 16-bit
# volumes, and as a DOSE source beside the CT.
printf '%b' "$(od -An -v -tu1 "$work/in/image.raw" |
    awk '{ for (i = 1; i <= NF; i++) printf "\\0%03o\\0000", $i }')" >"$work/in/image16.raw"
test "$(wc -c <"$work/in/image16.raw")" -eq $((2 * slice * D))
header "$W $H $D" "1 1 2" MET_MOD_CT image16.raw MET_USHORT >"$work/in/image16-volume.mhd"
header "$W $H $D" "1 1 2" DOSE image16.raw MET_USHORT >"$work/in/dose16-volume.mhd"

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

# The key of a help line's "KEY (label)" part: the whole when the algorithm knows it, otherwise
# without the trailing parenthesised label. The command line refuses an unreadable value of a known
# key and names an unknown key as such, before anything is computed.
keyOf() {  # keyOf ID INPUTS TEXT
    local text="$3"
    case "$text" in *")") ;; *) echo "$text" && return ;; esac
    # shellcheck disable=SC2086
    local answer
    answer=$(probe run "$1" $2 --set "$text=?" --output "$work/out/probe-$1" 2>&1 || true)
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

# The values a help line's setting runs at, one per line as "KIND VALUE": KIND "declared" for a
# declared bound or list entry, "outside" for the index after a list's last entry, "any" for the
# extremes of the type; nothing for a setting that is no number.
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
        printf 'declared 0\ndeclared %s\noutside %s\n' "$((entries - 1))" "$entries"
        return 0
    fi
    if [[ "$rest" =~ ,\ from\ ([^,]*)\ to\ ([^,]*) ]]; then
        minimum="${BASH_REMATCH[1]}" maximum="${BASH_REMATCH[2]}"
        [ "$minimum" = "-inf" ] && minimum=""
        [ "$maximum" = "inf" ] && maximum=""
    fi
    local kind value
    {
        if [ -n "$minimum" ]; then echo "declared $minimum"; else echo "any -2147483648"; fi
        if [ -n "$maximum" ]; then echo "declared $maximum"; else printf 'any 2147483647\nany -2147483648\n'; fi
    } | awk '!seen[$2]++' | while read -r kind value; do
        local joined="$value" k
        for ((k = 1; k < items; k++)); do joined="$joined,$value"; done
        echo "$kind $joined"
    done
}

# Algorithms whose inputs the command line cannot make, with the reason: their settings are run at
# their extremes by their own unit tests instead.
declare -A unreachable=(
    [Seg.LabelToFrameBasedPointCloud]="it takes a tracked image set (2D frames each posed by its own matrix), which kalvenor-cli cannot read: a MetaImage file places all its frames by one matrix"
)

# Settings an algorithm needs before anything computes, given with every run of it (a swept key
# given again afterwards wins): without clusters the Gaussian clustering refuses every run alike.
declare -A presets=(
    [Seg.IntensityClustering]="--set clustersMeans=50,200 --set clustersStd=20,20"
)

# The settings lines of a help text as fields SWITCH, TEXT, TYPE and REST, separated by the unit
# separator (a tab would join empty fields): SWITCH is empty for the settings listed at once, and
# the key of the true/false setting that shows an advanced setting ("advanced (with KEY=true)").
settingsOf() {  # settingsOf HELP-FILE
    local line settings=false switch rest
    while IFS= read -r line; do
        if [ "$line" = "Settings (--set KEY=VALUE):" ]; then
            settings=true
            continue
        fi
        $settings || continue
        [[ "$line" =~ ^\ \ (.*):\ ([a-z0-9?]+(\[\])?),\ default\ (.*)$ ]] || continue
        switch="" rest=", default ${BASH_REMATCH[4]}"
        if [[ "$rest" =~ ^(.*),\ advanced\ \(with\ ([A-Za-z]+)=true\)$ ]]; then
            rest="${BASH_REMATCH[1]}" switch="${BASH_REMATCH[2]}"
        fi
        [[ "$line" =~ ^\ \ (.*):\ ([a-z0-9?]+(\[\])?),\ default ]]
        printf '%s\x1f%s\x1f%s\x1f%s\n' "$switch" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "$rest"
    done <"$1"
}

# Finds the inputs an algorithm takes and writes its runs to found/ID: one job per line, fields
# separated by the unit separator (inputs with presets and the revealing switch, key, value, kind),
# the defaults first. An algorithm that takes none of the inputs gets the file found/ID.none instead.
discover() {  # discover ID
    local id="$1" inputs="" combination
    local help="$work/found/$id.help" jobs="$work/found/$id"
    while read -r combination; do
        # shellcheck disable=SC2086
        if probe help "$id" $combination >"$help" 2>/dev/null; then
            inputs="$combination"
            break
        fi
    done < <(inputCombinations)
    if [ -z "$inputs" ]; then
        touch "$jobs.none"
        return 0
    fi
    inputs="$inputs${presets[$id]:+ ${presets[$id]}}"
    local switch text type rest given key values kind value settings=0 i
    # Each key may take a process to find: the settings' keys are found side by side, PARALLEL at a
    # time, each into a file of its own.
    mkdir -p "$jobs.keys"
    while IFS=$'\x1f' read -r switch text type rest; do
        values=$(valuesOf "$type" "$rest")
        [ -n "$values" ] || continue
        settings=$((settings + 1))
        given="$inputs${switch:+ --set $switch=true}"
        printf '%s\n' "$given" >"$jobs.keys/$settings.given"
        printf '%s\n' "$values" >"$jobs.keys/$settings.values"
        while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
        keyOf "$id" "$given" "$text" >"$jobs.keys/$settings.key" &
    done < <(settingsOf "$help")
    wait
    {
        printf '%s\x1f\x1f\x1fdefault\n' "$inputs"
        for ((i = 1; i <= settings; i++)); do
            given=$(cat "$jobs.keys/$i.given")
            key=$(cat "$jobs.keys/$i.key")
            test -n "$key"
            while read -r kind value; do
                printf '%s\x1f%s\x1f%s\x1f%s\n' "$given" "$key" "$value" "$kind"
            done <"$jobs.keys/$i.values"
        done
    } >"$jobs.part"
    mv "$jobs.part" "$jobs"
}
export -f discover inputCombinations probe keyOf valuesOf settingsOf
export work cli parallel
probe list | cut -f1 >"$work/algorithms.txt"
test -s "$work/algorithms.txt"
for id in "${!unreachable[@]}"; do
    grep -qxF -- "$id" "$work/algorithms.txt" || { echo "FAIL: $id, listed as unreachable, is no algorithm"; exit 1; }
done
if [ "$only" != all ]; then
    grep -qxF -- "$only" "$work/algorithms.txt" || { echo "FAIL: $only is not listed"; exit 1; }
    echo "$only" >"$work/algorithms.txt"
fi
# Algorithms are found side by side. Associative arrays do not reach the shells that xargs starts:
# each declares the presets again.
xargs -P "$parallel" -n 1 bash -c "$(declare -p presets); discover \"\$1\"" _ <"$work/algorithms.txt"

# --- The runs: one job file per run (algorithm, inputs, setting, value, kind), the defaults first.
count=0
algorithms=0
notRun=()
while read -r id; do
    if [ -e "$work/found/$id.none" ]; then
        [ -n "${unreachable[$id]:-}" ] || { echo "FAIL: $id takes none of the images and label maps"; exit 1; }
        notRun+=("$id")
        continue
    fi
    [ -z "${unreachable[$id]:-}" ] || { echo "FAIL: $id takes an input, but the sweep lists it as unreachable"; exit 1; }
    test -s "$work/found/$id"
    algorithms=$((algorithms + 1))
    line=0
    while IFS=$'\x1f' read -r inputs key value kind; do
        line=$((line + 1))
        # The default run (the first line) is every share's baseline.
        [ "$line" -eq 1 ] || [ $(((line - 2) % shares)) -eq $((share - 1)) ] || continue
        count=$((count + 1))
        printf '%s\n%s\n%s\n%s\n%s\n' "$id" "$inputs" "$key" "$value" "$kind" >"$work/jobs/$count"
    done <"$work/found/$id"
done <"$work/algorithms.txt"
if [ "$algorithms" -eq 0 ] && [ "$only" != all ]; then
    echo "skipped: $only is not swept: ${unreachable[$only]}"
    exit 77
fi
test "$algorithms" -gt 0

runOne() {  # runOne N: runs job N, then writes its exit code and milliseconds to runs/N.code
    local n="$1" id inputs key value
    { read -r id && read -r inputs && read -r key && read -r value; } <"$work/jobs/$n"
    local settings=()
    [ -n "$key" ] && settings=(--set "$key=$value")
    local code=0 start
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    (
        ulimit -t "$limit"
        exec timeout -k 5 "$((4 * limit))" "$cli" run "$id" $inputs "${settings[@]}" \
            --output "$work/out/$n"
    ) >"$work/runs/$n.out" 2>"$work/runs/$n.err" || code=$?
    rm -rf "$work/out/$n"
    echo "$code $((($(date +%s%N) - start) / 1000000))" >"$work/runs/$n.code"
}
export -f runOne
export limit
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
    { read -r id && read -r inputs && read -r key && read -r value && read -r kind; } <"$work/jobs/$n"
    read -r code milliseconds <"$work/runs/$n.code"
    echo "$milliseconds ms  $id ${key:+$key=}$value -> exit $code" >>"$work/times.txt"
    what="$id ${key:+--set $key=$value}"
    err="$work/runs/$n.err" out="$work/runs/$n.out"
    # 124: the clock's limit; 152 and 137: the processor time's (SIGXCPU, then SIGKILL).
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ] || [ "$code" -eq 152 ]; then
        fault "$what did not end within $limit s of processor time ($milliseconds ms on the clock)" "$err"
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
    if [ "$kind" = default ]; then
        baseline[$id]=$code
        continue
    fi
    status=$(sed -n 's/^status \([-0-9]*\)$/\1/p' "$out")
    # A refusal of the command line comes before the run, without a status line; a run the
    # algorithm refused (exit 2 too) prints its status.
    case "$kind:$code:${status:+run}" in
        declared:2:)
            fault "$what: the command line refuses a value the setting declares" "$err"
            continue
            ;;
        outside:[01]:*)
            fault "$what: the command line takes a value outside the setting's list" "$err"
            continue
            ;;
    esac
    case "$code" in
        0) ;;
        2)
            # Refused: by the command line, whose message names the setting, or by the algorithm,
            # whose error line names it.
            if [ -z "$status" ]; then
                grep -qF -- "$key" "$err" || fault "$what: the refusal does not name $key" "$err"
            else
                linesWith "[ERROR]" "$key" "$err" ||
                    fault "$what: status $status, refused without an error line naming $key" "$err"
            fi
            ;;
        1)
            # The algorithm failed: an error line of it says why.
            if [ -z "$status" ]; then
                [ "${baseline[$id]:-1}" -ne 0 ] || fault "$what failed before computing" "$err"
            elif ! awk '/^\[(ERROR|WARNING)\]/ && !/\[AlgorithmUtils\]/ { found = 1 } END { exit !found }' "$err"; then
                fault "$what: status $status without an error line of the algorithm" "$err"
            fi
            ;;
    esac
done

echo "The slowest runs:"
sort -rn "$work/times.txt" | awk 'NR <= 5 { print "  " $0 }'
for id in "${notRun[@]}"; do echo "not run: $id: ${unreachable[$id]}"; done
echo "$count runs of $algorithms algorithms, $failures failed"
test "$failures" -eq 0
