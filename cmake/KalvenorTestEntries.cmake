# Writes the CTest entries of one GoogleTest executable, run after each link of it:
#   cmake -DEXECUTABLE=... -DNAME=... -DOUTPUT=... -DRUNNER=... -DTESTS_PER_ENTRY=n
#         [-DDISPLAY_WRAPPER=...] -P KalvenorTestEntries.cmake
# The executable lists its tests; every GoogleTest suite becomes one entry named NAME/Suite, and a
# suite of more than TESTS_PER_ENTRY tests (0: no bound) becomes entries of that many tests at most,
# NAME/Suite.1, NAME/Suite.2, ... in the order the suite lists them. Each entry runs the executable
# through RUNNER with a filter naming its tests, so that CTest shares a program's suites out across
# processors and one slow suite cannot take the time of the others. Every test of the listing lands
# in exactly one entry, and each entry carries the label NAME, so `ctest -L NAME` runs the program.
# With DISPLAY_WRAPPER each entry runs on an X display of its own (scripts/with-display.sh); without,
# on Qt's offscreen platform.
cmake_minimum_required(VERSION 3.25)
foreach(_required EXECUTABLE NAME OUTPUT RUNNER)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "KalvenorTestEntries: ${_required} is not set")
  endif()
endforeach()
if(NOT DEFINED TESTS_PER_ENTRY)
  set(TESTS_PER_ENTRY 0)
endif()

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
set(_command "bash [==[${RUNNER}]==] [==[${EXECUTABLE}]==]")
if(DISPLAY_WRAPPER)
  set(_command "bash [==[${DISPLAY_WRAPPER}]==] ${_command}")
else()
  string(APPEND _properties " ENVIRONMENT QT_QPA_PLATFORM=offscreen")
endif()
set(_text "# Written by KalvenorTestEntries.cmake from the listing of ${EXECUTABLE}.\n")
macro(_kalvenor_entry entry filter)
  string(APPEND _text "add_test([==[${entry}]==] ${_command} [==[--gtest_filter=${filter}]==])\n"
                      "set_tests_properties([==[${entry}]==] PROPERTIES ${_properties})\n")
endmacro()

math(EXPR _last "${_suite_count} - 1")
foreach(_index RANGE ${_last})
  list(GET _suites ${_index} _suite)
  list(LENGTH _tests_${_index} _count)
  if(TESTS_PER_ENTRY LESS_EQUAL 0 OR _count LESS_EQUAL TESTS_PER_ENTRY)
    _kalvenor_entry("${NAME}/${_suite}" "${_suite}.*")
    continue()
  endif()
  # Chunks of TESTS_PER_ENTRY tests, each named by its tests in full.
  set(_part 0)
  set(_filter "")
  set(_in_part 0)
  foreach(_test IN LISTS _tests_${_index})
    if(_filter STREQUAL "")
      set(_filter "${_suite}.${_test}")
    else()
      string(APPEND _filter ":${_suite}.${_test}")
    endif()
    math(EXPR _in_part "${_in_part} + 1")
    if(_in_part EQUAL TESTS_PER_ENTRY)
      math(EXPR _part "${_part} + 1")
      _kalvenor_entry("${NAME}/${_suite}.${_part}" "${_filter}")
      set(_filter "")
      set(_in_part 0)
    endif()
  endforeach()
  if(NOT _filter STREQUAL "")
    math(EXPR _part "${_part} + 1")
    _kalvenor_entry("${NAME}/${_suite}.${_part}" "${_filter}")
  endif()
endforeach()

# Written only when it changes, so that CTest's files keep their times.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${_text}")
