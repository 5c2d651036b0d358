# Helpers shared by every subsystem's CMakeLists.txt.

# Warnings for the project's own code (never for third-party code).
function(zelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Adds every sub-folder of the calling folder that has a CMakeLists.txt: one
# folder per area, joining the build once it exists. Targets may name each
# other whatever the order.
function(zelvo_add_areas)
  file(GLOB _areas RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _areas)
  foreach(_file ${_areas})
    get_filename_component(_dir ${_file} DIRECTORY)
    add_subdirectory(${_dir})
  endforeach()
endfunction()

# zelvo_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included as "<subsystem>/<area>/<file>.h"
# from the project root.
function(zelvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zelvo_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ZELVO_LIBRARIES ${name})
  # The ThreadSanitizer build compiles only what its threaded tests link.
  if(ZELVO_SANITIZE STREQUAL "thread")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# zelvo_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest program; every test case becomes one ctest test.
# Label "threaded" marks tests that also run under ThreadSanitizer.
function(zelvo_test name)
  if(NOT ZELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # The ThreadSanitizer build runs only the threaded tests: build no others.
  if(ZELVO_SANITIZE STREQUAL "thread" AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest gtest_main)
  zelvo_warnings(${name})
  # gtest_discover_tests splits a list of labels into words: one label only.
  # Tests are listed when ctest runs, not right after linking: running a
  # program just linked races with other jobs of a parallel build (ETXTBSY).
  if("threaded" IN_LIST ARG_LABELS)
    set(_labels threaded)
  else()
    set(_labels unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${_labels}" ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
