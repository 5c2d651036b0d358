#!/usr/bin/env bash
# Configures and builds into a build folder.
# Usage: scripts/build.sh [build-dir] [--target NAME ...] [extra cmake arguments...]
# Without --target everything is built (the program, every test and
# benchmark); with it only the named targets and what they need.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/say.sh
source "$root/scripts/lib/say.sh"
# shellcheck source=scripts/lib/ccache.sh
source "$root/scripts/lib/ccache.sh"
dir="${1:-$root/build}"
shift || true
targets=()
cmake_args=()
while [[ $# -gt 0 ]]; do
  if [[ "$1" == --target ]]; then
    if [[ $# -lt 2 ]]; then
      echo "build: --target needs a target name" >&2
      exit 2
    fi
    targets+=(--target "$2")
    shift 2
  else
    cmake_args+=("$1")
    shift
  fi
done
# ccache runs with settings of the build's own (cmake/ZelvoCompilerCache.cmake),
# which hold the cache and the file: remote storages ccache's settings name
# now, unless the caller gives them (scripts/run.sh, which judged them) or
# leaves ccache out.
if [[ " ${cmake_args[*]} " != *" -DZELVO_CCACHE_DIR="* && " ${cmake_args[*]} " != *" -DZELVO_USE_CCACHE=OFF "* ]] &&
   command -v ccache >/dev/null; then
  if ccache_plan; then
    if [[ -n "$ccache_dropped" ]]; then echo "build: $ccache_dropped"; fi
    cmake_args+=("-DZELVO_CCACHE_DIR=$ccache_dir" "-DZELVO_CCACHE_STORAGE=$ccache_stores")
  else
    echo "build: ccache is not used for this build: $ccache_why"
    cmake_args+=("-DZELVO_CCACHE_DIR=")
  fi
fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" "${cmake_args[@]}"
else
  cmake -S "$root" -B "$dir" "${cmake_args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
