# kalvenor_write_if_changed(<file> <text>): writes <text> to <file> only when it differs from what
# the file holds, so that the files CTest reads keep their times and nothing reruns for a listing
# that did not change. Included by the scripts that write CTest entries after a build.
function(kalvenor_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" _old)
    if(_old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
