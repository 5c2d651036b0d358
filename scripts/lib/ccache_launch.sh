#!/usr/bin/env bash
# The build's compiler launcher (cmake/ZelvoCompilerCache.cmake): runs
# ccache with the build's own settings file and nothing else of ccache's
# (lib/ccache.sh: every CCACHE_ variable of the environment cleared, that
# file the only one ccache reads), so no program or folder named in the
# rider's or the system's settings runs or is written, also where ninja is
# run without scripts/build.sh.
# Usage: ccache_launch.sh SETTINGS CCACHE COMPILER [ARGUMENTS...]
# shellcheck source=scripts/lib/ccache.sh
source "${BASH_SOURCE[0]%/*}/ccache.sh"
settings="$1"
ccache="$2"
shift 2
ccache_settings_only "$settings"
exec "$ccache" "$@"
