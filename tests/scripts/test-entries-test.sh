#!/usr/bin/env bash
# cmake/KalvenorTestEntries.cmake on the listings of a stand-in program: a suite named in ALONE is the
# one entry NAME/Suite of its own, whichever suites the program lists beside it and however many tests
# it holds, while the suites beside it share entries as before; ALONE naming a suite the program does
# not list, or one that SPLIT names too, fails.
#   test-entries-test.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The stand-in answers --gtest_list_tests with the listing of the case in hand.
printf '#!/usr/bin/env bash\ncat "%s/listing"\n' "$work" >"$work/program"
chmod +x "$work/program"

# listing SUITE:COUNT...: a GoogleTest listing of those suites, each with COUNT tests.
listing() {
    local item suite count i
    for item in "$@"; do
        suite=${item%%:*}
        count=${item##*:}
        echo "$suite."
        for ((i = 1; i <= count; ++i)); do echo "  Test$i"; done
    done
}

# entries ALONE SPLIT: the entries written for the listing in hand, "NAME FILTER" one a line; the
# script's messages in $work/err.
entries() {
    rm -f "$work/entries.cmake"
    cmake -DEXECUTABLE="$work/program" -DNAME=demo -DOUTPUT="$work/entries.cmake" -DRUNNER=run.sh \
        -DTESTS_PER_ENTRY=10 "-DSPLIT=$2" "-DALONE=$1" -P "$root/cmake/KalvenorTestEntries.cmake" \
        >/dev/null 2>"$work/err" || return 1
    sed -n 's/^add_test(\[==\[\([^]]*\)\]==\].*--gtest_filter=\([^]]*\)\]==\])$/\1 \2/p' "$work/entries.cmake"
}

failures=0
# check WHAT ALONE SPLIT EXPECTED SUITES...: the entries of those suites, as `entries` prints them.
check() {
    local what="$1" alone="$2" split="$3" expected="$4"
    shift 4
    listing "$@" >"$work/listing"
    local written
    written=$(entries "$alone" "$split")
    if [ "$written" != "$expected" ]; then
        echo "FAIL: $what: the entries are" >&2
        sed 's/^/    /' <<<"$written" >&2
        echo "  expected" >&2
        sed 's/^/    /' <<<"$expected" >&2
        sed 's/^/    /' "$work/err" >&2
        failures=$((failures + 1))
    fi
}

check "three small suites share an entry" "" "" \
    "demo/First..Last First.*:Kernel.*:Last.*" First:2 Kernel:2 Last:1
check "the suite alone between two others" Kernel "" \
    "demo/First First.*
demo/Kernel Kernel.*
demo/Last Last.*" First:2 Kernel:2 Last:1
check "suites added before and after it" Kernel "" \
    "demo/Added..First Added.*:First.*
demo/Kernel Kernel.*
demo/Last..More Last.*:More.*" Added:3 First:2 Kernel:2 Last:1 More:4
check "more tests than an entry takes" Kernel "" \
    "demo/First First.*
demo/Kernel Kernel.*" First:2 Kernel:14
check "two suites alone, side by side" Kernel,Other "" \
    "demo/Kernel Kernel.*
demo/Other Other.*
demo/Last Last.*" Kernel:2 Other:3 Last:1
check "beside a split suite" Kernel Slow=2 \
    "demo/Slow.1 Slow.Test1:Slow.Test2
demo/Slow.2 Slow.Test3
demo/Kernel Kernel.*" Slow:3 Kernel:2

# refused WHAT ALONE SPLIT MESSAGE SUITES...: the script fails, saying MESSAGE (CMake breaks longer
# messages into lines), and writes no entries.
refused() {
    local what="$1" alone="$2" split="$3" message="$4"
    shift 4
    listing "$@" >"$work/listing"
    if entries "$alone" "$split" >/dev/null || [ -e "$work/entries.cmake" ] ||
        ! grep -qF -- "$message" "$work/err"; then
        echo "FAIL: $what: the script did not fail saying '$message'" >&2
        sed 's/^/    /' "$work/err" >&2
        failures=$((failures + 1))
    fi
}

refused "a suite the program does not list" Gone "" "ALONE names 'Gone'" First:2 Kernel:2
refused "a suite both split and alone" Kernel Kernel=1 "'Kernel' is named in both SPLIT and ALONE" \
    First:2 Kernel:2

if [ "$failures" -gt 0 ]; then
    echo "FAIL: $failures cases" >&2
    exit 1
fi
echo "test-entries: all cases ended as expected"
