#!/usr/bin/env bash
# Configures and builds into a build folder.
# Usage: scripts/build.sh [build-dir] [--target NAME ...] [extra cmake arguments...]
# Without --target everything is built (the program, every test and
# benchmark); with it only the named targets and what they need.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Let ccache share results between checkouts in different folders. ccache
# (4.7) reads a "$" in CCACHE_BASEDIR as the start of an environment
# variable's name, and has no way to write a "$" itself: a checkout whose
# path holds one is left without it (its results are then its own).
if [[ -z "${CCACHE_BASEDIR:-}" && "$root" != *'$'* ]]; then export CCACHE_BASEDIR="$root"; fi
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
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
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [[ ! -f "$dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" "${cmake_args[@]}"
else
  cmake -S "$root" -B "$dir" "${cmake_args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
