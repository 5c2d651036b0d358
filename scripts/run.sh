#!/usr/bin/env bash
# Installs what is missing (asking for root only for that, through sudo),
# then, as the rider who called it: builds the program and the demo ride
# maker (not the tests: scripts/test.sh builds everything), installs the
# program into ${XDG_DATA_HOME:-~/.local/share}/zelvo (scripts/install.sh)
# and runs it from there. The rider's data lives in that folder's "data", out of the
# build's reach.
#
# Nothing it makes can be written by group or others, whatever the caller's
# umask: it sets its own (022) first, for the build folder, ccache's
# entries and the install. What an earlier run under an open umask (000)
# left open is not built from, since what another user put there would be
# built into the program it installs and runs:
# - a build folder ("build") that group or others may write into, or that
#   holds a name of another user's, is refused before it is used, with the
#   command that removes it (the next build makes it afresh);
# - ccache's cache in its default place (${XDG_CACHE_HOME:-~/.cache}/ccache,
#   or ~/.ccache where that older one exists; the rider's own): group and other write is taken away from it, its
#   entries and the cache folder above it, and its results are cleared
#   (they are compiled afresh); a name of another user's in it is refused.
#   A cache elsewhere (CCACHE_DIR, cache_dir) or with a umask of its own in
#   ccache's settings may be shared on purpose: it is left as it is, with a
#   word when others may write into it.
set -euo pipefail
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Started as root by sudo: the packages as root, everything else as the
# rider (a build folder an earlier root run left is handed to the rider).
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  "$root/scripts/install-deps.sh"
  if [[ -d "$root/build" ]]; then chown -R "$SUDO_USER": "$root/build"; fi
  rider_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
  rider_runtime="/run/user/$(id -u "$SUDO_USER")"
  exec runuser -u "$SUDO_USER" -- env HOME="$rider_home" USER="$SUDO_USER" LOGNAME="$SUDO_USER" \
    DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    XDG_RUNTIME_DIR="$([[ -d "$rider_runtime" ]] && echo "$rider_runtime")" \
    "$root/scripts/run.sh" "$@"
fi

# Where the program goes, asked first: the install step refuses a HOME it
# cannot install for (a relative one) before anything is built.
program="$("$root/scripts/install.sh" --program-path)"

"$root/scripts/install-deps.sh"

build="$root/build"
if [[ -e "$build" && ! -w "$build" ]]; then
  echo "run: $build belongs to another user (an earlier run as root?)." >&2
  echo "run: start this command with sudo once, or remove that folder: sudo rm -rf '$build'" >&2
  exit 1
fi
# not_yours_alone FOLDER: the first name in FOLDER (FOLDER too) that
# belongs to another user or that group or others may write (links but
# for their owner go by what they point at, which is checked where it is);
# nothing when there is none. One walk of the folder.
not_yours_alone() {
  find -H "$1" \( ! -user "$(id -u)" -o \( ! -type l -perm /022 \) \) -print -quit
}
if [[ -e "$build" ]]; then
  open="$(not_yours_alone "$build")"
  if [[ -n "$open" ]]; then
    owner="$(stat -c %U -- "$open" 2>/dev/null || true)"
    # A folder of another user's with names in it is beyond the rider's rm.
    remove="rm -rf '$build'"
    if [[ "$owner" == "$(id -un)" ]]; then
      why="group or others may write into it; an earlier run under an open umask, such as 000?"
    else
      why="it belongs to ${owner:-another user}; an earlier run as that user?"
      remove+=" (it may need sudo)"
    fi
    echo "run: $open is not yours alone ($why): what another user put in $build would be built into the program you run." >&2
    echo "run: nothing was built. Remove that folder and run this command again (the build makes it afresh): $remove" >&2
    exit 1
  fi
fi

# ccache's cache (see above).
close_compiler_cache() {
  if ! command -v ccache >/dev/null; then return 0; fi
  local cache cache_home foreign
  cache="$(ccache -k cache_dir 2>/dev/null)" || return 0
  if [[ -z "$cache" || ! -d "$cache" ]]; then return 0; fi
  cache_home="${XDG_CACHE_HOME:-}"
  if [[ "$cache_home" != /* ]]; then cache_home="$HOME/.cache"; fi
  # The default place: ccache's older ~/.ccache where that folder exists
  # (ccache keeps using it), else the one below the cache home.
  local default="$cache_home/ccache"
  if [[ "$cache" == "$HOME/.ccache" ]]; then default="$cache"; fi
  if [[ "$cache" != "$default" || -n "$(ccache -k umask 2>/dev/null)" || ! -O "$cache" ]]; then
    if [[ -n "$(find -H "$cache" -maxdepth 0 -perm /022)" ]]; then
      echo "run: ccache's cache $cache may be written by group or others; left as it is (not the default one of yours: it may be shared on purpose)."
    fi
    return 0
  fi
  if [[ "$default" == "$cache_home/ccache" && -n "$(find -H "$cache_home" -maxdepth 0 -perm /022)" && -O "$cache_home" ]]; then
    chmod go-w -- "$cache_home"
    echo "run: $cache_home could be written by group or others; that write is taken away."
  fi
  # A cache that is the rider's alone (each run) takes one walk.
  if [[ -z "$(not_yours_alone "$cache")" ]]; then return 0; fi
  foreign="$(find -H "$cache" ! -user "$(id -u)" -print -quit)"
  if [[ -n "$foreign" ]]; then
    echo "run: $foreign in ccache's cache belongs to another user: what they put there could be compiled into the program." >&2
    echo "run: nothing was built. Remove the cache and run this command again: rm -rf '$cache' (it may need sudo)" >&2
    exit 1
  fi
  find -H "$cache" ! -type l -perm /022 -exec chmod go-w -- {} +
  ccache --clear >/dev/null
  echo "run: ccache's cache $cache could be written by group or others (left so by an earlier run?): that write is taken away, and its results are cleared since another user may have changed them (this build compiles afresh)."
}
close_compiler_cache

# Only what the install step installs: the program and the demo ride maker
# (with the libraries they link), not the tests and benchmarks.
"$root/scripts/build.sh" "$build" --target zelvo --target zelvo_demo
"$root/scripts/install.sh" "$build"
exec "$program" "$@"
