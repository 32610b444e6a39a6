# Compiler warnings and sanitizers shared by every target of the project.
add_library(kalvenor_options INTERFACE)
target_compile_options(kalvenor_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(kalvenor_options INTERFACE ${PROJECT_SOURCE_DIR})

if(KALVENOR_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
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

# kalvenor_add_test_suite(<name> FOLDER <tests folder> LIBS <libs>...): one GoogleTest
# executable per folder of tests; every test case becomes a CTest test.
function(kalvenor_add_test_suite name)
  cmake_parse_arguments(ARG "" "FOLDER" "LIBS" ${ARGN})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.h)
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} KalvenorTestMain GTest::gtest GTest::gmock kalvenor_options)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KALVENOR_LOG_LEVEL=0;KALVENOR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
