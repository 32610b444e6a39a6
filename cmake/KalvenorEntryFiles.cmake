# What the scripts that write CTest entries after a build share; included by them.

# kalvenor_parse_counts(<what> <text> <names variable> <prefix>): reads <text>, "Name=n,Name=n" (names
# hold no comma or equals sign, counts are positive), into the list of names and one variable
# <prefix><Name> holding each count, both set in the caller's scope. Fails the script naming
# <what> for an item of another form.
function(kalvenor_parse_counts what text names prefix)
  set(_names "")
  if(NOT text STREQUAL "")
    string(REPLACE "," ";" _items "${text}")
    foreach(_item IN LISTS _items)
      if(NOT _item MATCHES "^([^=]+)=([1-9][0-9]*)$")
        message(FATAL_ERROR "'${_item}' in ${what} is not Name=count")
      endif()
      list(APPEND _names "${CMAKE_MATCH_1}")
      set("${prefix}${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endforeach()
  endif()
  set(${names} "${_names}" PARENT_SCOPE)
endfunction()

# kalvenor_write_if_changed(<file> <text>): writes <text> to <file> only when it differs from what
# the file holds, so that the files CTest reads keep their times and nothing reruns for a listing
# that did not change.
function(kalvenor_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
