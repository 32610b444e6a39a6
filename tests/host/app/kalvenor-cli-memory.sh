#!/usr/bin/env bash
# The command-line host under a memory limit of 2 GB (`ulimit -v`), reading an input of 2 GB (a
# sparse pixel file, which takes no disk space): memory runs out while the input is read, which
# fails the command with exit code 1 and "Memory allocation failed" instead of aborting the process.
# AddressSanitizer reserves far more address space than the limit allows, so a sanitizer build
# skips the test: it exits with 77, which its CTest entry reports as skipped (SKIP_RETURN_CODE); no
# other way out of the script uses that code.
#   kalvenor-cli-memory.sh KALVENOR-CLI
set -uo pipefail
cli="$1"
if grep -q "^KALVENOR_SANITIZE:BOOL=ON" "$(dirname "$cli")/../CMakeCache.txt" 2>/dev/null; then
    echo "skipped: the sanitizer build cannot run under a memory limit"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'ObjectType = Image\nNDims = 3\nDimSize = 2048 2048 480\nElementType = MET_UCHAR\nElementDataFile = big.raw\n' \
    >"$work/big.mhd"
truncate -s $((2048 * 2048 * 480)) "$work/big.raw" || fail "no sparse file"
(
    ulimit -v 2000000
    exec "$cli" run Seg.HistogramIntensityClustering --input "$work/big.mhd" --output "$work/out"
) >"$work/log" 2>&1
code=$?
test "$code" -eq 1 || { cat "$work/log" >&2; fail "reading beyond the limit ended with $code, not 1"; }
grep -q "kalvenor-cli: Memory allocation failed" "$work/log" || { cat "$work/log" >&2; fail "no message"; }
grep -q "terminate called" "$work/log" && fail "the process was aborted"
echo "kalvenor-cli under a 2 GB limit: an input beyond it fails the command with exit code 1"
