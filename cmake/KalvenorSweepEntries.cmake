# Writes one CTest entry per algorithm that the command-line host lists, run after each build:
#   cmake -DCLI=... -DSCRIPT=... -DNAME=... -DOUTPUT=... -DPARALLEL=n -P KalvenorSweepEntries.cmake
# Each entry NAME/<ID> runs SCRIPT on CLI for that algorithm alone, PARALLEL runs side by side (and
# takes as many processors from CTest), so that an algorithm joins the entries by being listed.
cmake_minimum_required(VERSION 3.25)
foreach(_required CLI SCRIPT NAME OUTPUT PARALLEL)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "KalvenorSweepEntries: ${_required} is not set")
  endif()
endforeach()
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND "${CLI}" list OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result
  TIMEOUT 120)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${CLI} list failed (${_result}):\n${_errors}")
endif()
# Each line is "ID<tab>Category;Name": the names' semicolons go before the lines become a list.
string(REPLACE ";" "," _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_text "# Written by KalvenorSweepEntries.cmake from the listing of ${CLI}.\n")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([A-Za-z0-9_.]+)\t")
    continue()
  endif()
  set(_id "${CMAKE_MATCH_1}")
  math(EXPR _count "${_count} + 1")
  string(APPEND _text "add_test([==[${NAME}/${_id}]==] bash [==[${SCRIPT}]==] [==[${CLI}]==] [==[${_id}]==] ${PARALLEL})\n"
                      "set_tests_properties([==[${NAME}/${_id}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen "
                      "PROCESSORS ${PARALLEL} LABELS [==[${NAME}]==])\n")
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "KalvenorSweepEntries: ${CLI} lists no algorithm")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/KalvenorWriteIfChanged.cmake)
kalvenor_write_if_changed("${OUTPUT}" "${_text}")
