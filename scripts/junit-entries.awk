# Reads the JUnit report of a CTest run (`ctest --output-junit`) entry by entry, for the scripts that
# judge a run; the program given beside this file defines `entry(name, status, count)`, which is
# called once each entry has been read: its name, its status ("run", "fail", "notrun" or
# "disabled") and its output, in lines[1] to lines[count], as the entry printed it. The report
# writes each entry's opening tag on one line and its output between <system-out> and
# </system-out>, escaped.

function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
    gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
    return s
}

/<testcase / {
    name = $0
    sub(/.*<testcase name="/, "", name)
    sub(/".*/, "", name)
    name = unescape(name)
    status = ""
    if (match($0, /status="[a-z]+"/)) status = substr($0, RSTART + 8, RLENGTH - 9)
    inEntry = 1
    output = 0
    count = 0
}

inEntry && /<system-out>/ {
    output = 1
    sub(/.*<system-out>/, "")
}

inEntry && output {
    line = $0
    closing = sub(/<\/system-out>.*/, "", line)
    if (closing) output = 0
    # The closing tag on a line of its own ends the output; it adds no line.
    if (!closing || line != "") lines[++count] = unescape(line)
}

/<\/testcase>/ {
    if (inEntry) entry(name, status, count)
    inEntry = 0
}
