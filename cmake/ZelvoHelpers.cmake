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

# zelvo_sanitizer_defaults(<executable>): the AddressSanitizer build's
# run-time defaults (cmake/sanitizer_defaults.cpp) in an executable of it.
function(zelvo_sanitizer_defaults target)
  if(TARGET zelvo_sanitizer_defaults)
    target_link_libraries(${target} PRIVATE zelvo_sanitizer_defaults)
  endif()
endfunction()

# The tests' own sources. The optimised build compiles them without
# optimisation: they are most of the build's sources (GoogleTest's macros
# are slow to optimise) and the libraries they test keep the build's flags.
# The sanitizer builds keep their own levels for every source.
# Position-independent like the libraries and Qt's targets, so that every
# test shares one precompiled header per group.
set(ZELVO_TEST_COMPILE_OPTIONS -fPIC)
if(NOT ZELVO_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND ZELVO_TEST_COMPILE_OPTIONS -O0)
endif()

# Precompiled headers for the tests: GoogleTest (and Qt Widgets for the Qt
# tests) take seconds to parse in every test source. Two groups, each
# compiled once per build by an anchor object library
# (cmake/precompiled.cpp) and shared by every test of its kind through
# REUSE_FROM. A precompiled header is only used with the flags it was made
# with, so each anchor takes the flags of its kind; -Winvalid-pch warns when
# a target cannot use its group's header. Only where the tests are compiled
# at -O0 (the Release and AddressSanitizer builds): with optimisation GCC 12
# reports false -Warray-bounds warnings inside the standard headers when
# they come from a precompiled header, so the libraries (-O2) and the
# ThreadSanitizer build (-O1) go without. -DZELVO_PCH=OFF builds without them
# (to check that every source includes what it uses).
set(_zelvo_pch_test
  <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono> <cstdint>
  <filesystem> <fstream> <functional> <memory> <mutex> <string> <thread>
  <vector>)
set(_zelvo_pch_qt
  <QWidget> <QApplication> <QLabel> <QToolButton> <QPushButton> <QLineEdit>
  <QVBoxLayout> <QHBoxLayout> <QImage> <QPainter> <QColor> <QScreen>
  <QString> <QTimer> <QPointer>)
set(ZELVO_TEST_PCH OFF)
if(ZELVO_PCH AND ZELVO_BUILD_TESTS AND NOT ZELVO_SANITIZE STREQUAL "thread"
   AND (ZELVO_SANITIZE OR "-O0" IN_LIST ZELVO_TEST_COMPILE_OPTIONS))
  set(ZELVO_TEST_PCH ON)
endif()

# Defines the anchors (from the top CMakeLists.txt, once Qt and GoogleTest
# are known).
function(zelvo_precompiled_anchors)
  if(NOT ZELVO_TEST_PCH)
    return()
  endif()
  set(_source ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  add_library(zelvo_pch_test OBJECT ${_source})
  target_link_libraries(zelvo_pch_test PRIVATE gmock gtest)
  target_precompile_headers(zelvo_pch_test PRIVATE ${_zelvo_pch_test})
  # The Qt group takes Qt Core's definitions only: a test may define more
  # (QT_GUI_LIB, QT_WIDGETS_LIB, ...; the headers do not test them), never
  # fewer, so Qt Gui and Widgets come in by their include folders alone.
  add_library(zelvo_pch_test_qt OBJECT ${_source})
  target_link_libraries(zelvo_pch_test_qt PRIVATE Qt6::Core gmock gtest)
  target_include_directories(zelvo_pch_test_qt SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(zelvo_pch_test_qt PRIVATE ${_zelvo_pch_test} ${_zelvo_pch_qt})
  foreach(_anchor zelvo_pch_test zelvo_pch_test_qt)
    target_compile_options(${_anchor} PRIVATE ${ZELVO_TEST_COMPILE_OPTIONS})
    zelvo_warnings(${_anchor})
    # Built only for the targets that use them.
    set_target_properties(${_anchor} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endforeach()
endfunction()

# zelvo_precompiled(<target> <test|test_qt>): the target's sources start
# with that group's precompiled header.
function(zelvo_precompiled target kind)
  if(ZELVO_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM zelvo_pch_${kind})
  endif()
endfunction()

# zelvo_library(<name> [QT] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included as "<subsystem>/<area>/<file>.h"
# from the project root. QT runs Qt's meta-object compiler on its sources
# (GUI layers only).
function(zelvo_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zelvo_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY ZELVO_LIBRARIES ${name})
  # The ThreadSanitizer build compiles only what its threaded tests link.
  if(ZELVO_SANITIZE STREQUAL "thread")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()

# zelvo_test_support(<name> [QT] SOURCES ... [LIBS ...])
# Helpers that several test programs share (fixtures, ride files, test
# folders): compiled once, like the tests' own sources, into a static
# library that each of those programs links. Built only for the tests that
# link it.
function(zelvo_test_support name)
  if(NOT ZELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE gmock gtest)
  zelvo_warnings(${name})
  target_compile_options(${name} PRIVATE ${ZELVO_TEST_COMPILE_OPTIONS})
  if(ARG_QT)
    zelvo_precompiled(${name} test_qt)
  else()
    zelvo_precompiled(${name} test)
  endif()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
endfunction()

# zelvo_test(<name> [QT] [WINDOW] [SCALED] [SERIAL] SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT <s>])
# A GoogleTest program; every test case becomes one ctest test.
# Label "threaded" marks tests that also run under ThreadSanitizer.
# Qt runs offscreen (QT_QPA_PLATFORM=offscreen) unless WINDOW is given: then
# the test draws in real windows on the X display named by DISPLAY (the Xvfb
# of scripts/xvfb.sh that scripts/test.sh and .ci/run start) and ends through
# ZELVO_NEED (render/testing/test_needs.h) without one: a skip, a failure
# under CI=true.
# QT runs Qt's meta-object compiler on the test's sources. SERIAL runs each
# test case with no other test beside it (real-time checks). SCALED (with
# WINDOW) runs every test case a second time at a device pixel ratio of 2
# (QT_SCALE_FACTOR=2 through the Qt test main's --zelvo-scale-factor=2,
# names prefixed "scale2."): such a test sizes its windows in logical
# pixels so that they fit the 2560x1440 display doubled. TIMEOUT gives each
# test case its own limit in seconds (ctest's --timeout for the others) for
# tests whose quiet-machine time is above a tenth of that default.
function(zelvo_test name)
  if(NOT ZELVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;WINDOW;SCALED;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  # The ThreadSanitizer build runs only the threaded tests: build no others.
  if(ZELVO_SANITIZE STREQUAL "thread" AND NOT "threaded" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT OR ARG_WINDOW)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gmock gtest)
  zelvo_sanitizer_defaults(${name})
  # Qt tests link zelvo_qt_test_main (GoogleTest's main with a QApplication);
  # the others GoogleTest's own main.
  if(NOT "zelvo_qt_test_main" IN_LIST ARG_LIBS)
    target_link_libraries(${name} PRIVATE gtest_main)
  endif()
  zelvo_warnings(${name})
  target_compile_options(${name} PRIVATE ${ZELVO_TEST_COMPILE_OPTIONS})
  if(ARG_QT OR ARG_WINDOW)
    zelvo_precompiled(${name} test_qt)
  else()
    zelvo_precompiled(${name} test)
  endif()
  # gtest_discover_tests splits a list of labels into words: one label only.
  # Tests are listed when ctest runs, not right after linking: running a
  # program just linked races with other jobs of a parallel build (ETXTBSY).
  if("threaded" IN_LIST ARG_LABELS)
    set(_labels threaded)
  else()
    set(_labels unit)
  endif()
  # Window tests share one X display: they run one at a time, so that no
  # other test's window covers the one a screenshot is taken of.
  set(_exclusive "")
  if(ARG_WINDOW)
    set(_platform xcb)
    set(_labels window)
    set(_exclusive RESOURCE_LOCK x_display)
  else()
    set(_platform offscreen)
  endif()
  if(ARG_SERIAL)
    list(APPEND _exclusive RUN_SERIAL TRUE)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND _exclusive TIMEOUT ${ARG_TIMEOUT})
  endif()
  # The discovery and properties every listing of this program's tests
  # shares (PROPERTIES last: it takes the rest).
  set(_discovery
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${_labels}"
               ENVIRONMENT "ZELVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:${_platform}"
               ${_exclusive})
  # The Qt test main shows the stacks of a test that hangs (its watchdog,
  # render/testing/test_watchdog.h) a minute before a test's own TIMEOUT
  # ends it; without one, after its default of 280 s.
  set(_args "")
  if(ARG_TIMEOUT AND "zelvo_qt_test_main" IN_LIST ARG_LIBS)
    math(EXPR _stacks "${ARG_TIMEOUT} - 60")
    set(_args "--zelvo-stacks-after=${_stacks}")
  endif()
  gtest_discover_tests(${name} EXTRA_ARGS ${_args} ${_discovery})
  if(ARG_WINDOW AND ARG_SCALED)
    # The scale factor as an argument that the Qt test main turns into
    # QT_SCALE_FACTOR (the discovered tests' properties take no list, so a
    # second environment entry cannot be given here).
    gtest_discover_tests(${name} TEST_PREFIX "scale2." EXTRA_ARGS "--zelvo-scale-factor=2" ${_args} ${_discovery})
  endif()
endfunction()
