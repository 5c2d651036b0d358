# ccache, with settings of the build's own. scripts/build.sh gives the cache
# folder and the file: remote storages the caller's ccache settings name
# (scripts/lib/ccache.sh; scripts/run.sh judges them first, and gives
# ZELVO_USE_CCACHE=OFF where another user could have written them). Every
# compile then runs through scripts/lib/ccache_launch.sh, which clears the
# environment's CCACHE_ variables and has ccache read the settings file
# written here alone: the cache, its temporary folder in it, the remote
# storages, the base folder (the checkout: results shared between
# checkouts in different folders), and the sloppiness that lets ccache
# cache the sources that use a precompiled header, and the header itself
# (macro definitions and __TIME__ left out of the check: it hashes the
# precompiled header's bytes instead). No program or folder named by the
# rider's or the system's settings is reached.
#
# Without ccache the launchers are empty, also in a build folder
# configured with one before, and from CMAKE_<LANG>_COMPILER_LAUNCHER in
# the environment.
option(ZELVO_USE_CCACHE "Compile through ccache when it is installed" ON)
set(ZELVO_CCACHE_DIR "" CACHE PATH "ccache's cache folder (scripts/build.sh gives it)")
set(ZELVO_CCACHE_STORAGE "" CACHE STRING "ccache's file: remote storages (scripts/build.sh gives them)")
if(ZELVO_USE_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
endif()
set(_zelvo_launcher "")
if(ZELVO_USE_CCACHE AND CCACHE_PROGRAM AND ZELVO_CCACHE_DIR)
  # ccache reads "$NAME" in a value as a variable: a "$" is written as
  # ${ZELVO_CCACHE_DOLLAR}, which the launcher sets to "$".
  set(_zelvo_ccache_settings "")
  foreach(_item
      "cache_dir=${ZELVO_CCACHE_DIR}"
      "temporary_dir=${ZELVO_CCACHE_DIR}/tmp"
      "remote_storage=${ZELVO_CCACHE_STORAGE}"
      "base_dir=${PROJECT_SOURCE_DIR}")
    string(REPLACE "$" "\${ZELVO_CCACHE_DOLLAR}" _item "${_item}")
    # A checkout whose path holds a line break is left without a base
    # folder (its results are then its own).
    if(NOT _item MATCHES "[\r\n]")
      string(APPEND _zelvo_ccache_settings "${_item}\n")
    endif()
  endforeach()
  string(APPEND _zelvo_ccache_settings "hash_dir=false\nsloppiness=pch_defines,time_macros\n")
  set(_zelvo_ccache_conf "${CMAKE_BINARY_DIR}/zelvo-ccache.conf")
  file(WRITE "${_zelvo_ccache_conf}" "${_zelvo_ccache_settings}")
  get_filename_component(_zelvo_launch "${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/ccache_launch.sh" ABSOLUTE)
  set(_zelvo_launcher "${_zelvo_launch}" "${_zelvo_ccache_conf}" "${CCACHE_PROGRAM}")
elseif(ZELVO_USE_CCACHE AND CCACHE_PROGRAM)
  message(STATUS "ccache is not used: ZELVO_CCACHE_DIR is not given (scripts/build.sh gives it)")
endif()
foreach(_lang C CXX)
  set(CMAKE_${_lang}_COMPILER_LAUNCHER "${_zelvo_launcher}" CACHE STRING "The compiler's launcher (ccache's)" FORCE)
  set(CMAKE_${_lang}_COMPILER_LAUNCHER "${_zelvo_launcher}")
endforeach()
