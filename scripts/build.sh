#!/usr/bin/env bash
# Configures and builds into a build folder.
# Usage: scripts/build.sh [build-dir] [--target NAME ...] [extra cmake arguments...]
# Without --target everything is built (the program, every test and
# benchmark); with it only the named targets and what they need.
#
# Every process of the build (CMake's configure with the compilers it
# tries, the build, each compile, whatever wraps the compiler) reads
# ccache's settings from one file of the build's own, zelvo-ccache.conf in
# the build folder, written first (scripts/lib/ccache.sh): the cache, the
# file: remote storages ccache's settings give now, unless the caller
# gives them (scripts/run.sh, which judged them: -DZELVO_CCACHE_DIR= and
# -DZELVO_CCACHE_STORAGE=), and the size limits ccache's settings give (or
# the caller: -DZELVO_CCACHE_MAX_SIZE= and -DZELVO_CCACHE_MAX_FILES=);
# "disable=true" where ccache is left out (-DZELVO_USE_CCACHE=OFF, now or
# at an earlier configure) or missing. ccache's settings files are judged
# and read once, into zelvo-ccache-judged.conf in the build folder, and
# ccache is asked about them there alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/others.sh
source "$root/scripts/lib/others.sh"
# shellcheck source=scripts/lib/say.sh
source "$root/scripts/lib/say.sh"
# shellcheck source=scripts/lib/ccache.sh
source "$root/scripts/lib/ccache.sh"
dir="${1:-$root/build}"
shift || true
if [[ "$dir" != /* ]]; then dir="$PWD/$dir"; fi
targets=()
cmake_args=()
judged=""
ccache_dir="" ccache_stores="" ccache_max_size="" ccache_max_files=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --target)
      if [[ $# -lt 2 ]]; then
        echo "build: --target needs a target name" >&2
        exit 2
      fi
      targets+=(--target "$2")
      shift
      ;;
    -DZELVO_CCACHE_DIR=*) judged=1 ccache_dir="${1#*=}" ;;
    -DZELVO_CCACHE_STORAGE=*) ccache_stores="${1#*=}" ;;
    -DZELVO_CCACHE_MAX_SIZE=*) ccache_max_size="${1#*=}" ;;
    -DZELVO_CCACHE_MAX_FILES=*) ccache_max_files="${1#*=}" ;;
    *) cmake_args+=("$1") ;;
  esac
  shift
done

# given PATTERN: 0 when an argument for CMake matches PATTERN.
given() {
  local arg
  for arg in "${cmake_args[@]}"; do
    # shellcheck disable=SC2053  # PATTERN is one
    if [[ "$arg" == $1 ]]; then return 0; fi
  done
  return 1
}
# setting NAME: what the configure gives the cache variable NAME: the last
# -DNAME= of the arguments, else the build folder's own (none when it is
# configured afresh).
setting() {
  local arg value=""
  if [[ -f "$dir/CMakeCache.txt" ]] && ! given --fresh; then
    value="$(sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt")"
  fi
  for arg in "${cmake_args[@]}"; do
    if [[ "$arg" == "-D$1="* || "$arg" == "-D$1:"*=* ]]; then value="${arg#*=}"; fi
  done
  printf '%s' "$value"
}

# ccache, left out as CMake reads a false value. The limits a caller that
# judged the settings gives are taken only as numbers ccache reads back.
use="$(setting ZELVO_USE_CCACHE)"
mkdir -p -- "$dir"
judged_copy="$dir/zelvo-ccache-judged.conf"
if [[ "${use^^}" =~ ^(OFF|0|NO|FALSE|N|IGNORE|NOTFOUND|.*-NOTFOUND)$ ]] || ! command -v ccache >/dev/null; then
  ccache_dir=""
elif [[ -n "$judged" ]]; then
  if [[ -n "$ccache_dir" ]] &&
     ! [[ "$ccache_max_size" =~ ^[0-9]{1,15}(\.[0-9]{1,6})?[kMGT]i?$ && "$ccache_max_files" =~ ^[0-9]{1,19}$ ]] &&
     { ! ccache_settings_sound "$judged_copy" || ! ccache_limits; }; then
    echo "build: ccache is not used for this build: $ccache_why"
    ccache_dir=""
  fi
elif ccache_plan "$judged_copy"; then
  if [[ -n "$ccache_dropped" ]]; then echo "build: $ccache_dropped"; fi
else
  echo "build: ccache is not used for this build: $ccache_why"
  ccache_dir=""
fi
settings="$dir/zelvo-ccache.conf"
ccache_write_settings "$settings" "$root"
ccache_settings_only "$settings"
cmake_args+=("-DZELVO_CCACHE_SETTINGS=${ccache_dir:+$settings}")

# A folder configured afresh (no cache yet, or --fresh) keeps the generator
# it had, else gets Ninja where it is installed (CMake's own choice would
# be make, beside the files of the generator before).
generator=()
if { [[ ! -f "$dir/CMakeCache.txt" ]] || given --fresh; } && ! given '-G*'; then
  previous=""
  if [[ -f "$dir/CMakeCache.txt" ]]; then previous="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")"; fi
  if [[ -n "$previous" ]]; then
    generator=(-G "$previous")
  elif command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" "${cmake_args[@]}"
else
  cmake -S "$root" -B "$dir" "${generator[@]}" "${cmake_args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
