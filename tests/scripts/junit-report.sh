# Hand-made JUnit reports, as `ctest --output-junit` writes them, for the tests of the scripts that
# read them. Sourced.

# entry NAME STATUS OUTPUT: one entry of a report (status run, fail, notrun or disabled), written as
# CTest writes it: its output escaped between <system-out> and </system-out>.
entry() {
    local output
    output=$(sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$3")
    printf '\t<testcase name="%s" classname="%s" time="0.5" status="%s">\n' "$1" "$1" "$2"
    case "$2" in
        fail) printf '\t\t<failure message=""/>\n' ;;
        notrun) printf '\t\t<skipped message="SKIP_RETURN_CODE=77"/>\n' ;;
    esac
    if [ "$2" = disabled ]; then
        printf '\t\t<system-out>Disabled</system-out>\n'
    else
        printf '\t\t<system-out>%s\n</system-out>\n' "$output"
    fi
    printf '\t</testcase>\n'
}

# report FILE ENTRY...: a report of the entries (each an `entry` output) in FILE.
report() {
    local file="$1"
    shift
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)"\n\ttests="%s"\n\t>\n' "$#"
        for written in "$@"; do printf '%s\n' "$written"; done
        printf '</testsuite>\n'
    } >"$file"
}
