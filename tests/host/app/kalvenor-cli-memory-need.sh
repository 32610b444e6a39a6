#!/usr/bin/env bash
# The memory a run states it needs against what the run takes, through the command-line host, for the
# algorithms whose large buffers come from the C allocator (the linear algebra's, the flooding's) and
# so are measured as the system sees the process: its peak resident memory. On two volume sizes:
#   - the stated need is read from the refusal line of a run under a `ulimit -v` it cannot fit into
#     (the limit is raised in steps until the run gets as far as its check);
#   - the run's peak is the peak resident memory of a run without a limit less that of the same run
#     on an 8 x 8 x 8 volume (the program, its libraries and threads) and less the inputs it reads;
#     what the run copies before its check (the random walker's crop of the image and the seeds) is
#     held when the need is stated and does not count against it.
# The peak must stay within the need (up to 2 MB: the need is printed to the megabyte), and the need
# must not be more than half as much again as the peak: a need counts what content the image's size
# allows (multigrid levels, the flooding's queue, which depend on the values), a test volume takes
# less, but a need beyond that counts buffers that are not held together and refuses runs that fit.
# One OpenMP team size (4) for both runs: per-thread buffers count in the need.
# AddressSanitizer's shadow memory and quarantine change the peak by amounts that have nothing to do
# with the algorithm, and it cannot run under a memory limit: a sanitizer build skips the test. It
# exits with 77, which its CTest entries report as skipped (SKIP_RETURN_CODE); no other way out of
# the script uses that code.
#   kalvenor-cli-memory-need.sh KALVENOR-CLI random-walker|watershed
set -uo pipefail
cli="$1"
case="$2"
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$(dirname "$cli")/../CMakeCache.txt" 2>/dev/null; then
    echo "skipped: the sanitizer build changes the peak and cannot run under a memory limit"
    exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x /usr/bin/time ] || fail "GNU time (/usr/bin/time, Debian package time) measures the peak"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OMP_NUM_THREADS=4

# volume DIR W H D: an unsigned 8-bit volume of noise of amplitude $noise with a brighter ball
# ("image") and seeds ("seeds"): label 1 in a cube of 4 voxels around the centre, label 2 at the
# eight corners, so that the random walker's crop is the whole volume; with $lattice also every third
# voxel along the diagonals (label 1 in the left half, 2 in the right), whose neighbours, two thirds
# of the volume, are all queued at once by the flooding: about as much as a flooding queue holds.
volume() {
    local dir=$1 w=$2 h=$3 d=$4 name
    mkdir -p "$dir"
    LC_ALL=C awk -v W="$w" -v H="$h" -v D="$d" -v N="$noise" 'BEGIN {
        srand(7); r = (W < H ? W : H); r = (r < D ? r : D) * 0.3
        for (z = 0; z < D; z++) for (y = 0; y < H; y++) for (x = 0; x < W; x++) {
            dx = x - W / 2; dy = y - H / 2; dz = z - D / 2
            printf "%c", int((dx * dx + dy * dy + dz * dz < r * r ? 255 - N : 0) + rand() * N)
        } }' >"$dir/image.raw"
    LC_ALL=C awk -v W="$w" -v H="$h" -v D="$d" -v L="$lattice" 'BEGIN {
        for (z = 0; z < D; z++) for (y = 0; y < H; y++) for (x = 0; x < W; x++) {
            corner = (x == 0 || x == W - 1) && (y == 0 || y == H - 1) && (z == 0 || z == D - 1)
            centre = (x - W / 2) ^ 2 < 4 && (y - H / 2) ^ 2 < 4 && (z - D / 2) ^ 2 < 4
            if (L && (x + y + z) % 3 == 0) printf "%c", x < W / 2 ? 1 : 2
            else printf "%c", corner ? 2 : (centre ? 1 : 0)
        } }' >"$dir/seeds.raw"
    for name in image seeds; do
        printf 'ObjectType = Image\nNDims = 3\nDimSize = %s %s %s\nElementSpacing = 1 1 1\nElementType = MET_UCHAR\nElementDataFile = %s.raw\n' \
            "$w" "$h" "$d" "$name" >"$dir/$name.mhd"
    done
}

case "$case" in
    random-walker)
        algorithm=Seg.GraphBasedSegmentation
        what="The random walker"
        sizes=("64 64 48" "96 96 64")
        noise=60
        lattice=0
        copies=1 ;;
    watershed)
        algorithm=Seg.WatershedSegmentation
        what="The watershed segmentation"
        sizes=("128 128 96" "192 192 128")
        noise=60
        lattice=1
        copies=0 ;;
    *) fail "unknown case $case" ;;
esac

run() { "$cli" run "$algorithm" --input "$1/image.mhd" --labels "$1/seeds.mhd" --output "$1/out"; }

# peakKiB DIR: the peak resident memory of a run without a limit, in KiB.
peakKiB() {
    /usr/bin/time -f '%M' -o "$work/rss" bash -c "$(declare -f run); cli='$cli' algorithm='$algorithm' run '$1'" \
        >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the run on $1 failed"; }
    grep -qx "status 0" "$work/log" || { cat "$work/log" >&2; fail "no status 0 on $1"; }
    tail -1 "$work/rss"
}

# needBytes DIR: the need that the refusal line states, in bytes.
needBytes() {
    local limit line
    for limit in $(seq 50000 10000 3000000); do
        (ulimit -v "$limit" && run "$1") >"$work/log" 2>&1
        line=$(grep -m1 "$what needs" "$work/log")
        if [ -n "$line" ]; then
            echo "$line" | sed -E 's/.* needs ([0-9.]+) (kB|MB|GB) of memory.*/\1 \2/' |
                awk '{ f = $2 == "kB" ? 1e3 : $2 == "MB" ? 1e6 : 1e9; printf "%.0f\n", $1 * f }'
            return
        fi
        grep -qx "status 0" "$work/log" && fail "$1 ran under $limit KiB without stating a need"
    done
    cat "$work/log" >&2
    fail "no run on $1 was refused"
}

volume "$work/tiny" 8 8 8
tiny=$(peakKiB "$work/tiny") || exit 1
for size in "${sizes[@]}"; do
    read -r w h d <<<"$size"
    dir="$work/v$w"
    volume "$dir" "$w" "$h" "$d"
    inputs=$((2 * (w * h * d - 512)))  # image and seeds, less the tiny run's
    held=$((copies * 2 * w * h * d))
    need=$(needBytes "$dir") || exit 1
    rss=$(peakKiB "$dir") || exit 1
    peak=$(((rss - tiny) * 1024 - inputs - held))
    echo "$what on $w x $h x $d: needs $need bytes, takes $peak at its peak"
    [ "$peak" -le $((need + 2000000)) ] || fail "$w x $h x $d: the peak $peak is above the stated need $need"
    [ $((2 * need)) -le $((3 * peak)) ] || fail "$w x $h x $d: the stated need $need is more than 1.5 times the peak $peak"
done
echo "$what states a need that covers its peak, on two sizes"
