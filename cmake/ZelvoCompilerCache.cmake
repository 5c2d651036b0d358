# ccache, with settings of the build's own. scripts/build.sh writes them
# into the build folder before CMake runs (scripts/lib/ccache.sh: the
# cache, its temporary folder in it, the file: remote storages and the size
# limits the caller's ccache settings name, the base folder (the checkout:
# results shared between checkouts in different folders), and the
# sloppiness that lets ccache cache the sources that use a precompiled
# header, and the header itself (macro definitions and __TIME__ left out of
# the check: it hashes the precompiled header's bytes instead); or
# "disable=true" where ccache is left out). It has every process of the
# build read that file alone, and gives its path here
# (ZELVO_CCACHE_SETTINGS) where ccache is used. Every compile then runs
# through scripts/lib/ccache_launch.sh, which points ccache at that file
# alone again, also where ninja runs without scripts/build.sh. No program
# or folder named by the rider's or the system's settings is reached.
#
# Without ccache the launchers are empty, also in a build folder
# configured with one before, and from CMAKE_<LANG>_COMPILER_LAUNCHER in
# the environment.
option(ZELVO_USE_CCACHE "Compile through ccache when it is installed" ON)
set(ZELVO_CCACHE_SETTINGS "" CACHE FILEPATH "ccache's settings for this build (scripts/build.sh writes them)")
if(ZELVO_USE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
endif()
set(_zelvo_launcher "")
if(ZELVO_USE_CCACHE AND CCACHE_PROGRAM AND ZELVO_CCACHE_SETTINGS)
  get_filename_component(_zelvo_launch "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/ccache_launch.sh" ABSOLUTE)
  set(_zelvo_launcher "${_zelvo_launch}" "${ZELVO_CCACHE_SETTINGS}" "${CCACHE_PROGRAM}")
elseif(ZELVO_USE_CCACHE AND CCACHE_PROGRAM)
  message(STATUS "ccache is not used: this build has no ccache settings of its own (scripts/build.sh writes them)")
endif()
foreach(_lang C CXX)
  set(CMAKE_${_lang}_COMPILER_LAUNCHER "${_zelvo_launcher}" CACHE STRING "The compiler's launcher (ccache's)" FORCE)
  set(CMAKE_${_lang}_COMPILER_LAUNCHER "${_zelvo_launcher}")
endforeach()
