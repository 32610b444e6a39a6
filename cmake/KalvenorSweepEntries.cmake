# Writes one CTest entry per algorithm that the command-line host lists, run after each build:
#   cmake -DCLI=... -DSCRIPT=... -DNAME=... -DOUTPUT=... -DPARALLEL=n [-DSHARES=ID=n,ID=n]
#         [-DSKIP_RETURN_CODE=n] -P KalvenorSweepEntries.cmake
# Each entry NAME/<ID> runs SCRIPT on CLI for that algorithm alone, PARALLEL runs side by side (and
# takes as many processors from CTest), so that an algorithm joins the entries by being listed. An
# algorithm named in SHARES, whose runs take long, is swept as n entries NAME/<ID>.1..n, each with
# its default run and every nth of the others. SCRIPT ending with SKIP_RETURN_CODE (an algorithm it
# cannot give inputs, with the reason) makes CTest report the entry as skipped.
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
include(${CMAKE_CURRENT_LIST_DIR}/KalvenorEntryFiles.cmake)
kalvenor_parse_counts("KalvenorSweepEntries SHARES" "${SHARES}" _shared _shares_)
set(_text "# Written by KalvenorSweepEntries.cmake from the listing of ${CLI}.\n")
set(_skip "")
if(DEFINED SKIP_RETURN_CODE)
  set(_skip " SKIP_RETURN_CODE ${SKIP_RETURN_CODE}")
endif()
macro(_kalvenor_sweep_entry entry argument)
  string(APPEND _text "add_test([==[${NAME}/${entry}]==] bash [==[${SCRIPT}]==] [==[${CLI}]==] [==[${argument}]==] ${PARALLEL})\n"
                      "set_tests_properties([==[${NAME}/${entry}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen "
                      "PROCESSORS ${PARALLEL} LABELS [==[${NAME}]==]${_skip})\n")
endmacro()
set(_count 0)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^([A-Za-z0-9_.]+)\t")
    continue()
  endif()
  set(_id "${CMAKE_MATCH_1}")
  math(EXPR _count "${_count} + 1")
  if(_id IN_LIST _shared)
    foreach(_share RANGE 1 ${_shares_${_id}})
      _kalvenor_sweep_entry("${_id}.${_share}" "${_id}@${_share}/${_shares_${_id}}")
    endforeach()
  else()
    _kalvenor_sweep_entry("${_id}" "${_id}")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "KalvenorSweepEntries: ${CLI} lists no algorithm")
endif()
foreach(_id IN LISTS _shared)
  if(NOT _text MATCHES "\\[==\\[${NAME}/${_id}\\.1\\]==\\]")
    message(FATAL_ERROR "KalvenorSweepEntries: SHARES names ${_id}, which ${CLI} does not list")
  endif()
endforeach()
kalvenor_write_if_changed("${OUTPUT}" "${_text}")
