#!/usr/bin/env bash
# Runs whose threads the system would not start end with a refusal (exit code 2, the algorithm's
# status, a line naming the threads) or, with fewer threads, with their result; never with an abort.
#   refused  Under a limit on the user's processes (`ulimit -u 1`) that leaves no thread to start:
#            the image filters' threads (the narrow band, the model's resampling, the skin
#            segmentation, which keeps status 1) and the watershed's flooding thread are refused;
#            work shared among OpenMP threads (the label statistics) runs on the calling thread.
#   stack    Under a stack-size limit beyond the machine's memory and swap (`ulimit -s`), with no
#            limit on the address space: not one thread's stack can be mapped, and the runs that start
#            threads are refused for want of memory, as under `ulimit -v`.
#   sweep-3, sweep-5, sweep-8
#            The runs that start the image filters' threads and the dose computation under
#            `ulimit -u` 3, 5 and 8, where some of their threads start and others not, whatever the
#            processors: each ends with its result or a refusal.
#   started-band, started-model, started-skin, started-watershed
#            A thread start that the system refuses after the check said it would start (another
#            program of the user took the room meanwhile): the K-th thread start of the run fails,
#            for K from 1 up (a library preloaded in front of the system's pthread_create, built
#            with the tests), and each run ends with its result, the same as with every thread
#            started, or a refusal naming the threads; a refused start of the OpenMP runtime ends
#            the process with exit code 1 and the runtime's own line, which the README names.
#   started-dose, started-dose-late, started-contours, started-contours-late, started-check-gl
#            The same for the runs that draw (the dose computation, and the label map to contours
#            with a saved open stroke, which is painted on the GPU) and for `check-gl`: the renderer
#            is given two rendering threads, and starts them (the first two starts), two compute
#            workers and its shader cache's thread as it loads; each of these starts is refused in
#            turn, and the run's own first one after them (a run's first three starts in one part,
#            the others in the late one). A refused rendering thread refuses the OpenGL context
#            before anything is drawn ("Could not start the software renderer's rendering
#            threads"), where the renderer would wait for it for ever: `check-gl` then ends with
#            exit code 1 and the reason, the runs with a refusal. A run that does not end within
#            its time fails.
# The system does not apply the limit on processes to root: run by root, the runs are of a user of
# their part's own (nobody for refused, 65533, 65532 and 65530 for the sweeps), which keeps only root's access to files (the
# build's and the runs' own): the parts that CTest runs side by side do not count each other's
# processes against their limits.
# CTest runs each part on its own (see cli-parts.sh).
#   kalvenor-cli-threads.sh BUILD-DIR [PART]
# parts: refused stack sweep-3 sweep-5 sweep-8 started-band started-model started-skin started-watershed started-dose started-dose-late started-contours started-contours-late started-check-gl
set -uo pipefail
source "$(dirname "$0")/../../cli-parts.sh"
source "$(dirname "$0")/../../cli-fixtures.sh"
source "$(dirname "$0")/../../refuse-thread-start.sh"
build="$1"
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The leak checker of a sanitizer build stops the process's threads at its end with a thread of its
# own, which a limit on processes refuses as well ("LeakSanitizer has encountered a fatal error"):
# runs under such a limit go without it there, the address and undefined-behaviour checks stay.
sanitized=false
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$1/CMakeCache.txt" 2>/dev/null; then sanitized=true; fi
runAs=65534
failures=0
fail() {
    echo "FAIL: $1" >&2
    sed 's/^/    /' "$2" >&2
    failures=$((failures + 1))
}

"$cli" sample "$work/sample" >"$work/log" 2>&1 || { echo "FAIL: no sample" >&2; cat "$work/log" >&2; exit 1; }
bodyCt "$work"
# A 24 x 24 x 12 float image of 2 mm and a model that works on 0.5 mm.
truncate -s $((24 * 24 * 12 * 4)) "$work/coarse.raw"
printf 'ObjectType = Image\nNDims = 3\nDimSize = 24 24 12\nElementSpacing = 2 2 2\nElementType = MET_FLOAT\nElementDataFile = coarse.raw\n' \
    >"$work/coarse.mhd"
printf 'engine: builtin-intensity\nwindow: [0, 1]\nresampleTo: 0.5\n' >"$work/fine.yaml"
# The dose computation's CT of five tissue blocks, its source and five 1 x 1 x 1 kernels.
doseInputs "$work" dosect
# A label map with a saved open stroke, which the label map to contours paints on the GPU.
mkdir "$work/open"
rectangleLabels "$work/open"
openStroke "$work/open"

# The four runs of a thread's kind: ID and arguments, each a line.
band="Seg.LabelsToNarrowBand --labels $work/sample/sample-labels.mhd"
model="ML.MachineLearningModel --input $work/coarse.mhd --set configPath=$work/fine.yaml"
skin="Seg.SkinSegmentation --input $work/ct.mhd --set resampleSpacing=0.5"
dose="Seg.DoseComputation --input $work/dosect.mhd --input $work/source.mhd --set kernelsDirectory=$work/kernels"
watershed="Seg.WatershedSegmentation --input $work/sample/sample.mhd --labels $work/sample/sample-labels.mhd"
contours="Seg.LabelMapToContours --input $work/open/labels.mhd --set labelNames=rectangle"
statistics="Seg.LabelStatistics --input $work/sample/sample.mhd --labels $work/sample/sample-labels.mhd"

# limited PROCESSES STACK OUT RUN...: runs kalvenor-cli with RUN (an ID and its arguments) into OUT
# under `ulimit -u PROCESSES` and `ulimit -s STACK` (KB; - for none); its output in $work/log, its
# exit code in $code.
limited() {
    local processes="$1" stack="$2" out="$3"
    shift 3
    local -a command=("$cli" run "$@" --output "$out")
    if [ "$processes" != - ]; then
        command=(prlimit "--nproc=$processes:$processes" -- "${command[@]}")
        if $sanitized; then command=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0" "${command[@]}"); fi
        if [ "$(id -u)" -eq 0 ]; then
            command=(setpriv "--reuid=$runAs" "--regid=$runAs" --clear-groups --inh-caps=+dac_override,+dac_read_search
                --ambient-caps=+dac_override,+dac_read_search -- "${command[@]}")
        fi
    fi
    code=0
    (
        if [ "$stack" != - ]; then ulimit -s "$stack"; fi
        exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 50 "${command[@]}"
    ) >"$work/log" 2>&1 || code=$?
}

# Each run under its limit ended as it may: never by a signal, an abort or the OpenMP runtime's own
# end ("libgomp: Thread creation failed"); a status line; a refusal (exit code 2) says what it
# refused; any other end is a result (0).
endedCleanly() {
    local what="$1"
    if [ "$code" -eq 124 ]; then
        fail "$what did not end within its time (it waits for ever)" "$work/log"
        return 1
    fi
    if [ "$code" -gt 2 ] || grep -qE "terminate called|Thread creation failed|Aborted" "$work/log"; then
        fail "$what ended with exit code $code" "$work/log"
        return 1
    fi
    grep -q "^status " "$work/log" || fail "$what: no status line" "$work/log"
    if [ "$code" -eq 2 ]; then
        grep -q "refused the run" "$work/log" || fail "$what: exit code 2 without a refusal" "$work/log"
    fi
    [ "$code" -ne 1 ] || fail "$what failed (exit code 1) instead of a refusal" "$work/log"
}

n=0
if wants refused; then
    # RUN|STATUS|THE REFUSAL (nothing: the run gives its result)|TEXT THAT NO LINE MAY HOLD (or nothing)
    cases=(
        "$band|2|Could not start the image filters' threads: Resource temporarily unavailable|"
        "$model|2|Could not start the image filters' threads: Resource temporarily unavailable|"
        "$skin|1|Could not start the image filters' threads: Resource temporarily unavailable|Skin segmentation"
        "$watershed|2|Could not start the watershed's flooding thread: Resource temporarily unavailable|"
        "$statistics|0||"
    )
    for row in "${cases[@]}"; do
        IFS='|' read -r run status text after <<<"$row"
        n=$((n + 1))
        read -r -a arguments <<<"$run"
        limited 1 - "$work/out$n" "${arguments[@]}"
        what="${arguments[0]} under ulimit -u 1"
        endedCleanly "$what" || continue
        grep -qx "status $status" "$work/log" || fail "$what: no status $status" "$work/log"
        if [ -z "$text" ]; then
            [ "$code" -eq 0 ] || fail "$what ended with exit code $code, not 0" "$work/log"
            continue
        fi
        [ "$code" -eq 2 ] || fail "$what ended with exit code $code, not 2" "$work/log"
        grep -qF -- "$text" "$work/log" || fail "$what: the refusal does not say '$text'" "$work/log"
        grep -qF "refused the run: the system would not start the threads it needs" "$work/log" ||
            fail "$what: no refusal line" "$work/log"
        if [ -n "$after" ] && grep -qF -- "$after" "$work/log"; then
            fail "$what: a line says '$after' beside the refusal" "$work/log"
        fi
        [ -z "$(ls -A "$work/out$n" 2>/dev/null)" ] || fail "$what wrote files" "$work/log"
    done
fi

if wants stack; then
    # Twice the machine's memory and swap, in KB: under the system's default accounting of memory no
    # mapping that large is made, whatever the limits of the process.
    beyond=$(awk '/^(MemTotal|SwapTotal):/ { kb += $2 } END { print 2 * kb }' /proc/meminfo)
    heuristic=false
    [ "$(cat /proc/sys/vm/overcommit_memory)" = 0 ] && heuristic=true
    # RUN|STATUS|THE REFUSAL
    cases=(
        "$band|2|The narrow band needs"
        "$model|2|The resampling needs"
        "$skin|1|Starting the image filters' threads needs"
        "$watershed|2|The watershed segmentation with its flooding thread needs"
    )
    for row in "${cases[@]}"; do
        IFS='|' read -r run status text <<<"$row"
        n=$((n + 1))
        read -r -a arguments <<<"$run"
        limited - "$beyond" "$work/out$n" "${arguments[@]}"
        what="${arguments[0]} under ulimit -s $beyond"
        endedCleanly "$what" || continue
        # Another accounting of memory may map the stacks after all: then only the clean end counts.
        $heuristic || continue
        [ "$code" -eq 2 ] || fail "$what ended with exit code $code, not 2" "$work/log"
        grep -qx "status $status" "$work/log" || fail "$what: no status $status" "$work/log"
        grep -qF -- "$text" "$work/log" || fail "$what: the refusal does not say '$text'" "$work/log"
        [ -z "$(ls -A "$work/out$n" 2>/dev/null)" ] || fail "$what wrote files" "$work/log"
    done
fi

# A limit of each sweep and the user its runs are.
for sweep in 3:65533 5:65532 8:65530; do
    processes=${sweep%:*}
    wants "sweep-$processes" || continue
    runAs=${sweep#*:}
    for run in "$band" "$model" "$skin" "$dose"; do
        n=$((n + 1))
        read -r -a arguments <<<"$run"
        limited "$processes" - "$work/out$n" "${arguments[@]}"
        endedCleanly "${arguments[0]} under ulimit -u $processes"
    done
done
# The runs with one thread start refused, for K from 1 to the starts of an unrefused run and one
# more, at most kMostRefused: the starts past the first few differ only in which thread of the same
# kind is refused. In the runs that draw, the software renderer's five starts come first, and the
# run's own after them: there K goes one further, over two parts of a few runs each.
kMostRefused=5
# refusingStart K ARGUMENT...: runs kalvenor-cli with the ARGUMENTs, its K-th thread start refused
# (0: none, and the starts counted into $work/starts); its output in $work/log, its exit code in
# $code (124 when it did not end within its time). The software renderer gets two rendering threads.
refusingStart() {
    local refused="$1"
    shift
    refusalEnvironment "$build" "$refused"
    local -a environment=("${refusal[@]}" LP_NUM_THREADS=2)
    [ "$refused" -ne 0 ] || environment+=("KALVENOR_TEST_THREAD_STARTS=$work/starts")
    code=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${environment[@]}" timeout 50 \
        "$cli" "$@" >"$work/log" 2>&1 || code=$?
}
# sameImages A B: whether the folders A and B hold the same images: each header of A in B, alike but
# for the name of its data file (which a write makes unique), and the data files alike.
sameImages() {
    local header other
    [ "$(ls "$1"/*.mhd 2>/dev/null | wc -l)" -gt 0 ] || return 1
    for header in "$1"/*.mhd; do
        other="$2/$(basename "$header")"
        [ -f "$other" ] || return 1
        cmp -s <(grep -v "^ElementDataFile" "$header") <(grep -v "^ElementDataFile" "$other") || return 1
        cmp -s "$1/$(sed -n 's/^ElementDataFile = //p' "$header")" \
            "$2/$(sed -n 's/^ElementDataFile = //p' "$other")" || return 1
    done
}
# PART:RUN:FIRST:LAST: the part refuses each of the thread starts FIRST to LAST of RUN (a run above).
for refusals in band:band:1:$kMostRefused model:model:1:$kMostRefused skin:skin:1:$kMostRefused \
    watershed:watershed:1:$kMostRefused dose:dose:1:3 dose-late:dose:4:$((kMostRefused + 1)) \
    contours:contours:1:3 contours-late:contours:4:$((kMostRefused + 1)); do
    IFS=: read -r name run first last <<<"$refusals"
    wants "started-$name" || continue
    read -r -a arguments <<<"${!run}"
    rm -f "$work/starts"
    n=$((n + 1))
    refusingStart 0 run "${arguments[@]}" --output "$work/out$n"
    unrefused=$n
    starts=$(cat "$work/starts" 2>/dev/null | wc -l)
    endedCleanly "${arguments[0]}" || continue
    [ "$starts" -gt 0 ] || fail "${arguments[0]} started no thread to refuse" "$work/log"
    for refused in $(seq "$first" $((starts + 1 < last ? starts + 1 : last))); do
        n=$((n + 1))
        refusingStart "$refused" run "${arguments[@]}" --output "$work/out$n"
        what="${arguments[0]} with thread start $refused refused"
        if [ "$code" -eq 1 ] && grep -q "^libgomp: Thread creation failed: Resource temporarily unavailable" "$work/log"; then
            continue
        fi
        if ! endedCleanly "$what"; then
            # One run that waits for ever is enough: the others are not waited out.
            [ "$code" -eq 124 ] && break
            continue
        fi
        if [ "$code" -eq 2 ]; then
            grep -q "Could not start .*: Resource temporarily unavailable" "$work/log" ||
                fail "$what: the refusal names no threads" "$work/log"
        elif ! sameImages "$work/out$unrefused" "$work/out$n"; then
            fail "$what: its result differs from the run with every thread started" "$work/log"
        fi
    done
done

if wants started-check-gl; then
    rm -f "$work/starts"
    refusingStart 0 check-gl
    starts=$(cat "$work/starts" 2>/dev/null | wc -l)
    [ "$code" -eq 0 ] || fail "check-gl ended with exit code $code" "$work/log"
    [ "$starts" -gt 0 ] || fail "check-gl started no thread to refuse" "$work/log"
    for refused in $(seq 1 $((starts + 1))); do
        n=$((n + 1))
        refusingStart "$refused" check-gl
        what="check-gl with thread start $refused refused"
        if [ "$code" -eq 0 ]; then
            grep -q "^OpenGL " "$work/log" || fail "$what: no renderer named" "$work/log"
        elif [ "$code" -eq 1 ]; then
            grep -qF "Could not start the software renderer's rendering threads: Resource temporarily unavailable" \
                "$work/log" && grep -q "^kalvenor-cli: no OpenGL context available: " "$work/log" ||
                fail "$what: exit code 1 without the refused rendering threads named" "$work/log"
        elif [ "$code" -eq 124 ]; then
            fail "$what did not end within its time (it waits for ever)" "$work/log"
            break
        else
            fail "$what ended with exit code $code" "$work/log"
        fi
    done
fi

partsDone
[ "$failures" -eq 0 ] || exit 1
echo "$n runs under limits on their threads: each ended with its result or a refusal"
