#!/usr/bin/env bash
# kalvenor-cli without a display: its commands run on the headless platform, `check-gl` gets the GL
# context through Mesa's surfaceless EGL, and without any EGL driver it says clearly that there is
# no context, with exit status 1. Usage: kalvenor-cli-headless-gl.sh path/to/kalvenor-cli
set -uo pipefail
cli=${1:?usage: $0 path/to/kalvenor-cli}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
failed=0

output=$(headless "$cli" check-gl 2>&1)
status=$?
version=$(grep -oE '^OpenGL [0-9]+\.[0-9]+' <<<"$output" | cut -d' ' -f2)
if [ "$status" -ne 0 ] || [ -z "$version" ]; then
    echo "check-gl without a display failed (status $status):"; echo "$output"; failed=1
elif [ "${version%.*}" -lt 3 ] || { [ "${version%.*}" -eq 3 ] && [ "${version#*.}" -lt 3 ]; }; then
    echo "check-gl without a display got OpenGL $version, below 3.3"; failed=1
else
    echo "without a display: $(grep '^OpenGL' <<<"$output")"
fi

# Commands that need no GL work there too.
if ! output=$(headless "$cli" sample "$folder/sample" 2>&1) || [ ! -f "$folder/sample/sample-labels.mhd" ]; then
    echo "sample without a display failed:"; echo "$output"; failed=1
fi

# No EGL driver at all: a clear message and status 1.
output=$(headless __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json "$cli" check-gl 2>&1)
status=$?
if [ "$status" -ne 1 ] || ! grep -q '^kalvenor-cli: no OpenGL context available: ' <<<"$output"; then
    echo "check-gl without any EGL driver gave status $status:"; echo "$output"; failed=1
fi
exit $failed
