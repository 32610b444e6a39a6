#!/usr/bin/env bash
# The command-line host under address-space limits (`ulimit -v`): every run ends with its status or
# with "Memory allocation failed", never with an abort, a signal or a runtime's message alone
# ("libgomp: Thread creation failed", "terminate called ..."). Memory that runs out inside a
# parallel region, a toolkit's thread pool that cannot start its threads and a team of threads that
# the process has no room for all showed there.
#
#   kalvenor-cli-memory-ladder.sh KALVENOR-CLI                 the whole ladder: every run below at
#                                                              every limit from 150 MB to 1 GB, in
#                                                              steps of 10 MB (about 45 minutes)
#   kalvenor-cli-memory-ladder.sh KALVENOR-CLI RUN:KB ...      only the given rungs
#   kalvenor-cli-memory-ladder.sh KALVENOR-CLI --small RUN:KB ...   the given rungs on inputs of
#                                                              an eighth of the size, for CTest
#   kalvenor-cli-memory-ladder.sh KALVENOR-CLI --map NX NY NZ RUN:KB ...   the given rungs with a
#                                                              label map of NX x NY x NZ
#
# A rung RUN:edge runs RUN at the limits where its memory check starts to let it go: from 150 MB up
# in steps of 16 MB while it is refused, then in steps of 2 MB from the last limit it was refused at
# to the first it is not refused at, and at the two limits 2 and 4 MB above that one. What the
# process has left there is about what the run's check asked for, so anything that takes memory
# after the check and that the check did not count fails the run there (a thread started late, too,
# when free processors give the run more than one). The edge moves with the threads the run starts
# before its check, as many as there are free processors; it is found afresh each time.
# RUN is one of mesh (Seg.LabelToMesh), band (Seg.LabelsToNarrowBand), watershed
# (Seg.WatershedSegmentation), statistics (Seg.LabelStatistics), crf (Seg.ConvolutionalCRF),
# walker (Seg.GraphBasedSegmentation) and dose (Seg.DoseComputation); KB the limit in kilobytes.
# The mesh, the narrow band, the watershed and the statistics run on a 512 x 512 x 256 label map of
# one blob (and a byte image of it; 256 x 256 x 128 with --small), the CRF and the random walker on
# a 128 x 128 x 64 float image (64 x 64 x 32), the dose on a 160 x 160 x 100 CT of five tissue bands
# and a source of the same size with kernels of 3 x 3 x 3 weights (80 x 80 x 50). The dose makes the
# OpenGL context, on the headless platform, with the software renderer's rendering threads set to
# four (LP_NUM_THREADS), so that its rungs meet the driver at the same moments on every machine.
# Prints one line per run and the counts per run; exits with 1 when any run ended without a status.
#
# A run passes when it exits with 0 and prints "status 0" (or -1), is refused with exit code 2 and a
# line saying what it needs, or fails with exit code 1 and a message that memory ran out ("Memory
# allocation failed", or a filter's "not enough memory" / "Failed to allocate memory" with the
# algorithm's status line). The narrow band's need counts all that its run takes, the room of the
# toolkit's threads included: once its check has let it run, memory must not run out inside it, so
# for the narrow band only the first of those messages (reading or writing) passes. AddressSanitizer
# reserves far more address space than any limit here allows, so a sanitizer build skips the test:
# it exits with 77, which its CTest entry reports as skipped (SKIP_RETURN_CODE); no other way out of
# the script uses that code.
set -uo pipefail
cli="$1"
shift
large="512 512 256" small="128 128 64" dose="160 160 100"
if [ "${1:-}" = "--small" ]; then
    large="256 256 128" small="64 64 32" dose="80 80 50"
    shift
fi
if [ "${1:-}" = "--map" ]; then
    large="$2 $3 $4"
    shift 4
fi
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$(dirname "$cli")/../CMakeCache.txt" 2>/dev/null; then
    echo "skipped: the sanitizer build cannot run under a memory limit"
    exit 77
fi
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Inputs: a centred ellipsoid (label 1 in the label map, 200 on 10 in the images); seeds of
# label 1 in its middle and label 2 on the first and last slice.
make_input() {  # KIND NX NY NZ NAME ELEMENT-TYPE
    perl -e '
        my ($kind, $nx, $ny, $nz, $out) = @ARGV;
        open(my $f, ">:raw", $out) or die "$out: $!";
        my ($cx, $cy, $cz) = ($nx / 2, $ny / 2, $nz / 2);
        my ($rx, $ry, $rz) = (0.3 * $nx, 0.3 * $ny, 0.3 * $nz);
        for my $z (0 .. $nz - 1) {
            for my $y (0 .. $ny - 1) {
                my $q = 1 - (($y + 0.5 - $cy) / $ry) ** 2 - (($z + 0.5 - $cz) / $rz) ** 2;
                my $w = $q > 0 ? int($rx * sqrt($q)) : 0;
                my ($x0, $x1) = (int($cx - $w), int($cx - $w) + 2 * $w);
                if ($kind eq "labels") {
                    print $f "\0" x $x0, "\1" x ($x1 - $x0), "\0" x ($nx - $x1);
                } elsif ($kind eq "seeds") {
                    my $row = "\0" x $nx;
                    $row = "\2" x $nx if $z == 0 || $z == $nz - 1;
                    substr($row, int($cx) - 2, 4) = "\1" x 4 if abs($z + 0.5 - $cz) < 2 && abs($y + 0.5 - $cy) < 2;
                    print $f $row;
                } elsif ($kind eq "float") {
                    print $f pack("f<*", (10) x $x0, (200) x ($x1 - $x0), (10) x ($nx - $x1));
                } else {
                    print $f "\x0a" x $x0, "\xc8" x ($x1 - $x0), "\x0a" x ($nx - $x1);
                }
            }
        }
        close($f) or die "$out: $!";
    ' "$1" "$2" "$3" "$4" "$work/$5.raw" || exit 1
    printf 'ObjectType = Image\nNDims = 3\nDimSize = %s %s %s\nElementSpacing = 1 1 1\nElementType = %s\nElementDataFile = %s.raw\n' \
        "$2" "$3" "$4" "$6" "$5" >"$work/$5.mhd"
}

# A dose run's inputs: a CT of five bands along x (-900, -500, -100, 50 and 500 HU), a source of 100
# everywhere, and kernels of 3 x 3 x 3 weights of 1/27 for the five tissue classes.
make_dose() {  # NX NY NZ
    perl -e '
        my ($nx, $ny, $nz, $work) = @ARGV;
        my @bands = (-900, -500, -100, 50, 500);
        my $row = join("", map { pack("s<", $bands[int(5 * $_ / $nx)]) } 0 .. $nx - 1);
        open(my $ct, ">:raw", "$work/ct.raw") or die "$work/ct.raw: $!";
        print $ct $row x ($ny * $nz);
        open(my $source, ">:raw", "$work/source.raw") or die "$work/source.raw: $!";
        print $source pack("S<", 100) x ($nx * $ny * $nz);
        for my $tissue (qw(air lung fat tissue bone)) {
            open(my $kernel, ">:raw", "$work/kernels/$tissue.raw") or die "$tissue: $!";
            print $kernel pack("f<", 1 / 27) x 27;
        }
    ' "$1" "$2" "$3" "$work" || exit 1
    for name in ct:MET_SHORT:MET_MOD_CT source:MET_USHORT:DOSE; do
        IFS=: read -r file type modality <<<"$name"
        printf 'ObjectType = Image\nNDims = 3\nDimSize = %s %s %s\nElementSpacing = 1 1 1\nElementType = %s\nModality = %s\nElementDataFile = %s.raw\n' \
            "$1" "$2" "$3" "$type" "$modality" "$file" >"$work/$file.mhd"
    done
    for tissue in air lung fat tissue bone; do
        printf 'ObjectType = Image\nNDims = 3\nDimSize = 3 3 3\nElementSpacing = 1 1 1\nElementType = MET_FLOAT\nElementDataFile = %s.raw\n' \
            "$tissue" >"$work/kernels/$tissue.mhd"
    done
}

declare -A made=()
inputs_of() {  # RUN: makes the run's inputs once, prints its arguments
    case "$1" in
        mesh | band | watershed | statistics)
            if [ -z "${made[large]:-}" ]; then
                make_input labels $large labels MET_UCHAR
                make_input bytes $large image MET_UCHAR
                make_input seeds $large seeds MET_UCHAR
                made[large]=1
            fi
            ;;
        crf | walker)
            if [ -z "${made[small]:-}" ]; then
                make_input float $small floats MET_FLOAT
                make_input seeds $small floatSeeds MET_UCHAR
                made[small]=1
            fi
            ;;
        dose)
            if [ -z "${made[dose]:-}" ]; then
                mkdir -p "$work/kernels"
                make_dose $dose
                made[dose]=1
            fi
            ;;
    esac
    case "$1" in
        mesh) echo "Seg.LabelToMesh --labels $work/labels.mhd" ;;
        band) echo "Seg.LabelsToNarrowBand --labels $work/labels.mhd" ;;
        watershed) echo "Seg.WatershedSegmentation --input $work/image.mhd --labels $work/seeds.mhd" ;;
        statistics) echo "Seg.LabelStatistics --input $work/image.mhd --labels $work/labels.mhd" ;;
        crf) echo "Seg.ConvolutionalCRF --input $work/floats.mhd --labels $work/floatSeeds.mhd" ;;
        walker) echo "Seg.GraphBasedSegmentation --input $work/floats.mhd --labels $work/floatSeeds.mhd" ;;
        dose)
            echo "Seg.DoseComputation --input $work/ct.mhd --input $work/source.mhd --set kernelsDirectory=$work/kernels"
            ;;
        *) echo "unknown run '$1'" >&2; exit 2 ;;
    esac
}

rungs=("$@")
if [ ${#rungs[@]} -eq 0 ]; then
    for run in mesh band watershed statistics crf walker dose; do
        for ((kb = 150000; kb <= 1000000; kb += 10000)); do rungs+=("$run:$kb"); done
    done
fi

declare -A ok=() refused=() memory=() bad=()
failures=0
# Runs RUN under a limit of KB kilobytes, prints the verdict and counts it; leaves it in `verdict`.
rung() {  # RUN KB
    local run="$1" kb="$2" arguments environment code status
    read -r -a arguments <<<"$(inputs_of "$run")"
    # The dose's OpenGL context comes from the headless platform, without a display.
    environment=()
    if [ "$run" = dose ]; then environment=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LP_NUM_THREADS=4); fi
    rm -rf "$work/out"
    # The shell that waits for the run would report its abort on this script's error stream.
    code=$(
        (
            ulimit -v "$kb"
            exec env "${environment[@]}" "$cli" run "${arguments[@]}" --output "$work/out" >"$work/log" 2>&1
        )
        echo $?
    ) 2>/dev/null
    status=$(grep -a -m1 -E "^status -?[0-9]+$" "$work/log" | cut -d' ' -f2)
    verdict=bad
    if grep -a -q -E "terminate called|^libgomp:|Thread creation failed" "$work/log" || [ "$code" -ge 128 ]; then
        verdict=bad
    elif [ "$code" -eq 0 ] && { [ "$status" = 0 ] || [ "$status" = -1 ]; }; then
        verdict=ok
    elif [ "$code" -eq 2 ] && grep -a -q -E "needs [0-9.]+ [kMGT]B of memory but the process can have" "$work/log"; then
        verdict=refused
    elif [ "$code" -eq 1 ] && grep -a -q "kalvenor-cli: Memory allocation failed" "$work/log"; then
        verdict=memory  # memory ran out outside the algorithm's run (reading, writing)
    elif [ "$code" -eq 1 ] && [ -n "$status" ] &&
        grep -a -q -E "Memory allocation failed|not enough memory|Failed to allocate memory" "$work/log"; then
        verdict=memory
        [ "$run" = band ] && verdict=short  # past the narrow band's check: its need fell short
    fi
    case $verdict in
        ok) ok[$run]=$((${ok[$run]:-0} + 1)) ;;
        refused) refused[$run]=$((${refused[$run]:-0} + 1)) ;;
        memory) memory[$run]=$((${memory[$run]:-0} + 1)) ;;
        bad | short)
            bad[$run]=$((${bad[$run]:-0} + 1))
            failures=$((failures + 1))
            ;;
    esac
    echo "$run $kb: $verdict (exit $code${status:+, status $status})"
    if [ $verdict = bad ] || [ $verdict = short ]; then sed 's/^/    /' "$work/log" | tail -n 6; fi
}

# The rungs of RUN:edge (see above).
edge() {  # RUN
    local run="$1" kb low=0 found=0
    for ((kb = 150000; kb <= 1000000; kb += 16000)); do
        rung "$run" "$kb"
        [ "$verdict" = refused ] || break
        low=$kb
    done
    if [ "$verdict" = refused ]; then
        echo "FAIL: $run was refused at every limit up to 1 GB" >&2
        failures=$((failures + 1))
        return
    fi
    if [ "$low" -gt 0 ]; then
        for ((found = low + 2000; found < kb; found += 2000)); do
            rung "$run" "$found"
            [ "$verdict" = refused ] || break
        done
        kb=$found
    fi
    rung "$run" $((kb + 2000))
    rung "$run" $((kb + 4000))
}

for item in "${rungs[@]}"; do
    if [ "${item#*:}" = edge ]; then
        edge "${item%%:*}"
    else
        rung "${item%%:*}" "${item#*:}"
    fi
done

echo "--- per run: passed / refused / memory ran out / ended without a status or short of its need"
for run in mesh band watershed statistics crf walker dose; do
    total=$((${ok[$run]:-0} + ${refused[$run]:-0} + ${memory[$run]:-0} + ${bad[$run]:-0}))
    [ "$total" -gt 0 ] || continue
    echo "$run: ${ok[$run]:-0} / ${refused[$run]:-0} / ${memory[$run]:-0} / ${bad[$run]:-0} of $total"
done
if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures runs ended without a status or ran out of memory past the narrow band's check" >&2
    exit 1
fi
echo "every run under a memory limit ended with a status"
