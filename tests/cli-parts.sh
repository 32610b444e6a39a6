# Sourced by a command-line test script that CTest runs in parts (one entry per part, so that each
# stays far inside the time limit). The script names its parts on one line of its own, which CMake
# reads as well (kalvenor_add_cli_test):
#   # parts: NAME...
# The script's optional second argument names the part to run; without it every part runs, as a
# developer runs the script by hand.
#   wants NAME   true when the part NAME is to run; fails the script for a NAME not on the line, so
#                that no part can be left out of the entries
#   partsDone    fails the script when the part asked for is not one of its parts
part="${2:-}"
read -r -a declaredParts <<<"$(sed -n 's/^# parts: //p' "$0")"
partFound=false
wants() {
    if [[ " ${declaredParts[*]} " != *" $1 "* ]]; then
        echo "FAIL: the part $1 is not on the script's parts line" >&2
        exit 1
    fi
    if [ -z "$part" ] || [ "$part" = "$1" ]; then
        partFound=true
        return 0
    fi
    return 1
}
partsDone() {
    if [ -n "$part" ] && ! $partFound; then
        echo "FAIL: no part named $part" >&2
        exit 1
    fi
}
