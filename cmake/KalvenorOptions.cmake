# Compiler warnings and sanitizers shared by every target of the project.
add_library(kalvenor_options INTERFACE)
target_compile_options(kalvenor_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(kalvenor_options INTERFACE ${PROJECT_SOURCE_DIR})

if(KALVENOR_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  # Lightly optimised, as the sanitizers' own guides advise: unoptimised, the numerical code (Eigen's
  # expression templates above all) runs hundreds of times slower than in the optimised build, and
  # the tests of the fitting and detection take minutes for what takes milliseconds there.
  add_compile_options(-O1)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' check sites point at their source locations and type descriptors: millions of
  # relative relocations, which the loader applied entry by entry at every process start (the
  # better part of a test process's start-up). Packed, they are a small bitmap applied at once.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KALVENOR_HAS_PACKED_RELOCS)
  if(KALVENOR_HAS_PACKED_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

# kalvenor_glob_sources(<out-var> <folder>...): the C++ sources below the given folders.
function(kalvenor_glob_sources out)
  set(_files "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND _files ${_found})
  endforeach()
  set(${out} ${_files} PARENT_SCOPE)
endfunction()

# kalvenor_add_test_suite(<name> [NEEDS_DISPLAY] [ONE_ENTRY] [TESTS_PER_ENTRY <n>] [SPLIT <Suite>=<m>...]
# [ALONE <Suite>...] FOLDER <tests folder> [EXCLUDE <subfolder>...] LIBS <libs>...): one GoogleTest
# executable per folder of tests (without the excluded subfolders, which have suites of their own).
# CTest runs it as entries of about <n> tests (cmake/KalvenorTestEntries.cmake lists them after each
# link and after a change to that script): small consecutive suites share an entry, a larger suite is
# split into entries of <n> tests, and a suite of slow tests named in SPLIT into entries of <m> tests,
# so that a program's suites run side by side and each entry stays far inside the time limit; without
# <n>, one entry per suite. A suite named in ALONE is the entry <name>/<Suite> of its own, a name that
# no other suite changes (tests/allowed-skips.txt names such entries). ONE_ENTRY
# keeps a quick program as the single entry <name>. Every entry carries the label <name> (`ctest -L <name>`). Programs that
# need OpenGL or real windows say NEEDS_DISPLAY and run each entry on an Xvfb display of its own; the
# others run on Qt's offscreen platform.
function(kalvenor_add_test_suite name)
  if(NOT KALVENOR_TEST_SKIP_CODE)
    message(FATAL_ERROR "kalvenor_add_test_suite: KALVENOR_TEST_SKIP_CODE is not set")
  endif()
  cmake_parse_arguments(ARG "NEEDS_DISPLAY;ONE_ENTRY" "FOLDER;TESTS_PER_ENTRY" "EXCLUDE;LIBS;SPLIT;ALONE" ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.h)
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(FILTER _tests EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/${_excluded}/")
  endforeach()
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} KalvenorTestMain GTest::gtest GTest::gmock kalvenor_options)
  target_compile_definitions(${name} PRIVATE KALVENOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The wrapper runs an entry once more only when the leak checker itself crashed after every test
  # passed, and ends a run that skipped tests with KALVENOR_TEST_SKIP_CODE, which CTest then reports
  # as skipped (see scripts/run-suite.sh). Each process pays the sanitizers' and Qt's start-up, and
  # programs that need a display get an X server of their own per entry (scripts/with-display.sh),
  # so that windows of programs running side by side never take each other's focus or pointer grab:
  # entries are suites, not single tests.
  set(_command bash ${PROJECT_SOURCE_DIR}/scripts/run-suite.sh)
  set(_wrapper "")
  if(ARG_NEEDS_DISPLAY)
    set(_wrapper ${PROJECT_SOURCE_DIR}/scripts/with-display.sh)
  endif()
  if(ARG_ONE_ENTRY)
    if(_wrapper)
      add_test(NAME ${name} COMMAND bash ${_wrapper} ${_command} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${_command} $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${name} SKIP_RETURN_CODE ${KALVENOR_TEST_SKIP_CODE})
    return()
  endif()
  if(NOT ARG_TESTS_PER_ENTRY)
    set(ARG_TESTS_PER_ENTRY 0)
  endif()
  string(JOIN "," _split ${ARG_SPLIT})
  string(JOIN "," _alone ${ARG_ALONE})
  set(_entries ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake)
  set(_list_entries ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${name}> -DNAME=${name} -DOUTPUT=${_entries}
    -DRUNNER=${PROJECT_SOURCE_DIR}/scripts/run-suite.sh -DDISPLAY_WRAPPER=${_wrapper}
    -DTESTS_PER_ENTRY=${ARG_TESTS_PER_ENTRY} "-DSPLIT=${_split}" "-DALONE=${_alone}" -DSKIP_RETURN_CODE=${KALVENOR_TEST_SKIP_CODE} -P ${PROJECT_SOURCE_DIR}/cmake/KalvenorTestEntries.cmake)
  # The entries are listed, and checked, after each link of the program, whichever target the build
  # asks for, and again in the default build whenever the scripts that list them change: a change to
  # those scripts alone relinks nothing, and without this its check would wait for the next link.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${_list_entries}
    COMMENT "Listing the CTest entries of ${name}"
    VERBATIM)
  set(_listed ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.stamp)
  add_custom_command(OUTPUT ${_listed}
    COMMAND ${_list_entries}
    COMMAND ${CMAKE_COMMAND} -E touch ${_listed}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/KalvenorTestEntries.cmake ${PROJECT_SOURCE_DIR}/cmake/KalvenorEntryFiles.cmake
    COMMENT "Listing the CTest entries of ${name} by the scripts as they are now"
    VERBATIM)
  add_custom_target(${name}_entries ALL DEPENDS ${_listed})
  add_dependencies(${name}_entries ${name})
  # CTest reads the entries when it runs; a program not built yet shows as one failing entry.
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${_include}
    "if(EXISTS [==[${_entries}]==])\n"
    "  include([==[${_entries}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# kalvenor_add_fuzz_target(<name> SOURCES <files>... LIBS <libs>...): a libFuzzer executable. The
# reader under test is listed among its sources, so that it is compiled again with coverage
# instrumentation and libFuzzer sees its branches; the rest comes from the libraries. The inputs in
# the folder regressions/<name> beside the calling CMakeLists.txt (inputs that once stopped the
# target) become the test <name>_regressions, which runs each of them once.
function(kalvenor_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kalvenor_options)
  file(GLOB _inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name}/*)
  if(_inputs)
    add_test(NAME ${name}_regressions COMMAND ${name} ${_inputs})
    set_tests_properties(${name}_regressions PROPERTIES
      ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()
