#!/usr/bin/env bash
# The label map's isoline display through the command-line host, on the generated sample. It only
# draws: on the command line it computes nothing (status -1, exit code 0) and logs no error,
# although the command line makes no GL context for it.
#   isolines-cli.sh BUILD-DIR
set -euo pipefail
cli="$1/bin/kalvenor-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" sample "$work/in" >/dev/null
"$cli" run Seg.LabelMapIsolineRenderer --labels "$work/in/sample-labels.mhd" --output "$work/out" \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
grep -qx "status -1" "$work/log" || { cat "$work/log" >&2; exit 1; }
if grep "\[ERROR\]" "$work/log" >&2; then exit 1; fi
echo "the isoline display through kalvenor-cli: status -1, no error logged"
