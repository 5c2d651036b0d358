#!/usr/bin/env bash
# The build's compiler launcher (cmake/ZelvoCompilerCache.cmake): runs
# ccache with the build's own settings file and nothing else of ccache's.
# Every CCACHE_ variable of the environment is cleared, and that file is
# the only one ccache reads (CCACHE_CONFIGPATH; CCACHE_CONFIGPATH2, the
# system's settings, names it too), so no program or folder named in the
# rider's or the system's settings runs or is written.
# Usage: ccache_launch.sh SETTINGS CCACHE COMPILER [ARGUMENTS...]
settings="$1"
ccache="$2"
shift 2
for name in $(compgen -e); do
  if [[ "$name" == CCACHE_* ]]; then unset -v "$name"; fi
done
# The settings file writes a "$" of a path as ${ZELVO_CCACHE_DOLLAR}:
# ccache reads "$NAME" there as a variable, and has no other way to
# write one.
export CCACHE_CONFIGPATH="$settings" CCACHE_CONFIGPATH2="$settings" ZELVO_CCACHE_DOLLAR='$'
exec "$ccache" "$@"
