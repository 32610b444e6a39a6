# Writes the CTest entries of one GoogleTest executable, run after each link of it and after each
# change to this script or the one it includes:
#   cmake -DEXECUTABLE=... -DNAME=... -DOUTPUT=... -DRUNNER=... -DTESTS_PER_ENTRY=n
#         [-DSPLIT=Suite=m,Suite=m...] [-DALONE=Suite,Suite...] [-DDISPLAY_WRAPPER=...]
#         [-DSKIP_RETURN_CODE=n]
#         -P KalvenorTestEntries.cmake
# The executable lists its tests, and its GoogleTest suites become entries of about TESTS_PER_ENTRY
# tests each (0: one entry per suite): consecutive small suites share an entry, named
# NAME/FirstSuite..LastSuite (NAME/Suite when alone), and a suite of more tests becomes entries of
# that many tests at most, NAME/Suite.1, NAME/Suite.2, ... in the order the suite lists them. A
# suite named in SPLIT, whose tests are slow, is never shared and becomes entries of m tests. A
# suite named in ALONE is one entry of its own, NAME/Suite, whatever its size: its name follows
# neither the suites listed beside it nor its own count of tests, so that other files (the allowed
# skips of tests/allowed-skips.txt) can name it. Each process pays the sanitizers' and Qt's
# start-up (seconds in the sanitizer build), so quick suites share one; each entry runs the
# executable through RUNNER with a filter naming its suites or tests, so that CTest shares a program
# out across processors and one slow suite cannot take the time of the others. Every test of the listing lands in exactly one entry (checked against the
# listing before the entries are written: a lost or doubled test fails the build), and each entry
# carries the label NAME, so `ctest -L NAME` runs the program.
# With DISPLAY_WRAPPER each entry runs on an X display of its own (scripts/with-display.sh); without,
# on Qt's offscreen platform. SKIP_RETURN_CODE is the code with which RUNNER ends a run that skipped
# tests; CTest then reports the entry as skipped.
cmake_minimum_required(VERSION 3.25)
foreach(_required EXECUTABLE NAME OUTPUT RUNNER)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "KalvenorTestEntries: ${_required} is not set")
  endif()
endforeach()
if(NOT DEFINED TESTS_PER_ENTRY)
  set(TESTS_PER_ENTRY 0)
endif()
# SPLIT: "Suite=m,Suite=m"; the suites' names hold no comma or equals sign.
include(${CMAKE_CURRENT_LIST_DIR}/KalvenorEntryFiles.cmake)
kalvenor_parse_counts("KalvenorTestEntries SPLIT" "${SPLIT}" _split_suites _split_size_)
# ALONE: "Suite,Suite".
set(_alone_suites "")
if(DEFINED ALONE AND NOT ALONE STREQUAL "")
  string(REPLACE "," ";" _alone_suites "${ALONE}")
endif()
foreach(_suite IN LISTS _alone_suites)
  if(_suite IN_LIST _split_suites)
    message(FATAL_ERROR "KalvenorTestEntries: '${_suite}' is named in both SPLIT and ALONE")
  endif()
endforeach()

# Listing runs no test: no display is needed, and the leak checker has nothing to say.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE _listing
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _result
  TIMEOUT 120)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${_result}):\n${_errors}")
endif()

# The listing: a suite's line ("Suite." or "Prefix/Suite/0.", perhaps followed by "  # TypeParam =
# ..."), then its tests indented by two spaces (perhaps followed by "  # GetParam() = ...").
# Semicolons cannot occur in either, so the lines can go through a CMake list.
string(REPLACE "\n" ";" _lines "${_listing}")
set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "[ ]+#.*$" "" _line "${_line}")
  if(_line MATCHES "^  ([^ ]+)$")
    if(_suite STREQUAL "")
      message(FATAL_ERROR "KalvenorTestEntries: test '${CMAKE_MATCH_1}' of ${EXECUTABLE} outside a suite")
    endif()
    list(APPEND _tests_${_suite_index} "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^([^ ]+)\\.$")
    set(_suite "${CMAKE_MATCH_1}")
    list(LENGTH _suites _suite_index)
    list(APPEND _suites "${_suite}")
    set(_tests_${_suite_index} "")
  elseif(NOT _line STREQUAL "")
    message(FATAL_ERROR "KalvenorTestEntries: unexpected line '${_line}' in the listing of ${EXECUTABLE}")
  endif()
endforeach()
list(LENGTH _suites _suite_count)
if(_suite_count EQUAL 0)
  message(FATAL_ERROR "KalvenorTestEntries: ${EXECUTABLE} lists no tests")
endif()

set(_properties "LABELS [==[${NAME}]==]")
if(DEFINED SKIP_RETURN_CODE AND NOT SKIP_RETURN_CODE STREQUAL "")
  string(APPEND _properties " SKIP_RETURN_CODE ${SKIP_RETURN_CODE}")
endif()
set(_command "bash [==[${RUNNER}]==] [==[${EXECUTABLE}]==]")
if(DISPLAY_WRAPPER)
  set(_command "bash [==[${DISPLAY_WRAPPER}]==] ${_command}")
else()
  string(APPEND _properties " ENVIRONMENT QT_QPA_PLATFORM=offscreen")
endif()
set(_text "# Written by KalvenorTestEntries.cmake from the listing of ${EXECUTABLE}.\n")
# The entries written, and each one's filter (_filter_of_<entry's position>), for the check below.
set(_entries "")
macro(_kalvenor_entry entry filter)
  string(APPEND _text "add_test([==[${entry}]==] ${_command} [==[--gtest_filter=${filter}]==])\n"
                      "set_tests_properties([==[${entry}]==] PROPERTIES ${_properties})\n")
  list(LENGTH _entries _entry_index)
  list(APPEND _entries "${entry}")
  set(_filter_of_${_entry_index} "${filter}")
endmacro()

# A suite of more tests than fit one entry: entries of `size` tests, each named by its tests in full.
macro(_kalvenor_chunks suite index size)
  set(_part 0)
  set(_filter "")
  set(_in_part 0)
  foreach(_test IN LISTS _tests_${index})
    if(_filter STREQUAL "")
      set(_filter "${suite}.${_test}")
    else()
      string(APPEND _filter ":${suite}.${_test}")
    endif()
    math(EXPR _in_part "${_in_part} + 1")
    if(_in_part EQUAL ${size})
      math(EXPR _part "${_part} + 1")
      _kalvenor_entry("${NAME}/${suite}.${_part}" "${_filter}")
      set(_filter "")
      set(_in_part 0)
    endif()
  endforeach()
  if(NOT _filter STREQUAL "")
    math(EXPR _part "${_part} + 1")
    _kalvenor_entry("${NAME}/${suite}.${_part}" "${_filter}")
  endif()
endmacro()

# The suites gathered for the next shared entry, in listing order.
set(_pack "")
set(_pack_tests 0)
macro(_kalvenor_flush_pack)
  list(LENGTH _pack _pack_length)
  if(_pack_length GREATER 0)
    list(GET _pack 0 _first)
    list(GET _pack -1 _final)
    set(_name "${NAME}/${_first}")
    if(_pack_length GREATER 1)
      string(APPEND _name "..${_final}")
    endif()
    list(TRANSFORM _pack APPEND ".*" OUTPUT_VARIABLE _patterns)
    string(JOIN ":" _filter ${_patterns})
    _kalvenor_entry("${_name}" "${_filter}")
  endif()
  set(_pack "")
  set(_pack_tests 0)
endmacro()

math(EXPR _last "${_suite_count} - 1")
foreach(_index RANGE ${_last})
  list(GET _suites ${_index} _suite)
  list(LENGTH _tests_${_index} _count)
  if(_suite IN_LIST _split_suites)
    _kalvenor_flush_pack()
    _kalvenor_chunks("${_suite}" ${_index} ${_split_size_${_suite}})
  elseif(_suite IN_LIST _alone_suites)
    _kalvenor_flush_pack()
    _kalvenor_entry("${NAME}/${_suite}" "${_suite}.*")
  elseif(TESTS_PER_ENTRY LESS_EQUAL 0)
    _kalvenor_entry("${NAME}/${_suite}" "${_suite}.*")
  elseif(_count GREATER TESTS_PER_ENTRY)
    _kalvenor_flush_pack()
    _kalvenor_chunks("${_suite}" ${_index} ${TESTS_PER_ENTRY})
  else()
    math(EXPR _together "${_pack_tests} + ${_count}")
    if(_together GREATER TESTS_PER_ENTRY)
      _kalvenor_flush_pack()
    endif()
    list(APPEND _pack "${_suite}")
    math(EXPR _pack_tests "${_pack_tests} + ${_count}")
  endif()
endforeach()
_kalvenor_flush_pack()
foreach(_kind SPLIT ALONE)
  string(TOLOWER "${_kind}" _kind_lower)
  foreach(_suite IN LISTS _${_kind_lower}_suites)
    if(NOT _suite IN_LIST _suites)
      message(FATAL_ERROR "KalvenorTestEntries: ${_kind} names '${_suite}', which ${EXECUTABLE} does not list")
    endif()
  endforeach()
endforeach()

# Every test of the listing runs in exactly one entry: each entry's filter is matched against the
# listing as GoogleTest matches it (patterns joined by ':', '*' any text, '?' one character), and a
# test that no entry runs, or that two run, fails the build naming it, as does a pattern that
# matches no test. The entries file is removed first, so that CTest cannot run an earlier one that
# passes; the program then shows as one failing entry, NAME_NOT_BUILT.
set(_all_tests "")
foreach(_index RANGE ${_last})
  list(GET _suites ${_index} _suite)
  foreach(_test IN LISTS _tests_${_index})
    list(APPEND _all_tests "${_suite}.${_test}")
    set("_runs_in_${_suite}.${_test}" "")
  endforeach()
endforeach()
set(_problems "")
list(LENGTH _entries _entry_count)
math(EXPR _last_entry "${_entry_count} - 1")
foreach(_entry_index RANGE ${_last_entry})
  list(GET _entries ${_entry_index} _entry)
  string(REPLACE ":" ";" _patterns "${_filter_of_${_entry_index}}")
  set(_matched "")
  foreach(_pattern IN LISTS _patterns)
    if(_pattern MATCHES "[*?]")
      string(REGEX REPLACE "([][.+^$(){}|\\])" "\\\\\\1" _regex "${_pattern}")
      string(REPLACE "*" ".*" _regex "${_regex}")
      string(REPLACE "?" "." _regex "${_regex}")
      set(_hits "${_all_tests}")
      list(FILTER _hits INCLUDE REGEX "^${_regex}$")
    elseif(DEFINED "_runs_in_${_pattern}")
      set(_hits "${_pattern}")
    else()
      set(_hits "")
    endif()
    if(NOT _hits)
      string(APPEND _problems "\n  the filter of ${_entry} names '${_pattern}', which matches no test")
    endif()
    list(APPEND _matched ${_hits})
  endforeach()
  list(REMOVE_DUPLICATES _matched)
  foreach(_test IN LISTS _matched)
    list(APPEND "_runs_in_${_test}" "${_entry}")
  endforeach()
endforeach()
foreach(_test IN LISTS _all_tests)
  list(LENGTH "_runs_in_${_test}" _times)
  if(_times EQUAL 0)
    string(APPEND _problems "\n  ${_test} runs in no entry")
  elseif(_times GREATER 1)
    string(JOIN ", " _where ${_runs_in_${_test}})
    string(APPEND _problems "\n  ${_test} runs in more than one entry: ${_where}")
  endif()
endforeach()
if(NOT _problems STREQUAL "")
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "KalvenorTestEntries: the entries of ${EXECUTABLE} do not run each listed test "
                      "exactly once:${_problems}")
endif()

kalvenor_write_if_changed("${OUTPUT}" "${_text}")
