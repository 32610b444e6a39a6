# Compiler warnings and sanitizers shared by every target of the project.
add_library(kalvenor_options INTERFACE)
target_compile_options(kalvenor_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(kalvenor_options INTERFACE ${PROJECT_SOURCE_DIR})

if(KALVENOR_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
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

# kalvenor_add_test_suite(<name> [NEEDS_DISPLAY] FOLDER <tests folder> [EXCLUDE <subfolder>...]
# LIBS <libs>...): one GoogleTest executable per folder of tests (without the excluded subfolders,
# which have suites of their own), run by CTest as one test. Suites that need OpenGL or real
# windows say NEEDS_DISPLAY and use the X display (Xvfb in CI); the others run on Qt's offscreen
# platform.
function(kalvenor_add_test_suite name)
  cmake_parse_arguments(ARG "NEEDS_DISPLAY" "FOLDER" "EXCLUDE;LIBS" ${ARGN})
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
  # One process for the whole suite. Each process pays the sanitizers' and Qt's start-up (seconds
  # under AddressSanitizer), and a suite of several hundred tests run one process per test spent
  # most of its time starting; every process that starts on the display also connects to the X
  # server, and a server flooded with short-lived connections refuses some of them.
  # The wrapper runs a suite once more only when the leak checker itself crashed after every test
  # passed (see scripts/run-suite.sh).
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/run-suite.sh $<TARGET_FILE:${name}>)
  if(NOT ARG_NEEDS_DISPLAY)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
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
