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
# entries and the install. What another user could have written
# (scripts/lib/others.sh says which names count) is never built, run or
# repaired: the run command stops before it changes anything, names the
# first such name, and says the command the rider runs after looking at it:
# - the checkout (every name in it: CMake reads every folder's
#   CMakeLists.txt, and these scripts run as the rider, install-deps.sh as
#   root under sudo), before anything runs;
# - the build folder ("build"), with the command that removes it (the next
#   build makes it afresh); under sudo, before it is handed to the rider;
# - what the install step would install into (it is asked first:
#   scripts/install.sh --check).
# ccache is used only when its cache (with everything in it), each settings
# file it reads (present or not) and the folders on their way are names no
# other user could have written; otherwise the program is built without it
# (the compiler runs directly), with a word naming the name. Nothing of
# ccache's is cleared or changed.
set -euo pipefail
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/others.sh
source "$root/scripts/lib/others.sh"
build="$root/build"

# Started as root by sudo: the packages as root, everything else as the
# rider, for whom every name is judged.
sudo_rider=""
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then sudo_rider="$SUDO_USER"; fi
if [[ -n "$sudo_rider" ]]; then
  rider="$sudo_rider"
  others_rider "$(id -u -- "$sudo_rider")"
else
  rider="$(id -un)"
  others_rider "$(id -u)"
fi

# The checkout, all of it but the build folder (judged below, with a
# command of its own).
if others_tree "$root" "$build"; then
  if [[ "$others_name" == "$root" || "$others_name" == "$root"/* ]]; then
    if [[ -n "$others_foreign" ]]; then
      mend="Clone the program afresh into a folder of your own, and remove this checkout: rm -rf -- '$root' (it may need sudo)"
    else
      mend="Once you have looked at what another user may have changed (a fresh clone made under umask 022 is the sure way), take that write away: chmod -R go-w -- '$root'"
    fi
  elif [[ -n "$others_sticky_next" ]]; then
    mend="Clone the program into a folder of your own (in place of $others_sticky_next)"
  elif [[ -n "$others_mend" ]]; then
    mend="${others_mend^}"
  elif [[ -n "$others_foreign" ]]; then
    mend="Clone the program into a folder of your own ($others_name is not yours)"
  else
    mend="Take that write away from the folder: chmod go-w -- '$others_name'"
  fi
  echo "run: $others_name could have been written by another user ($others_why): what is in the checkout $root is built and run as you${sudo_rider:+, and as root under sudo}." >&2
  echo "run: nothing was run. $mend; then run this command again." >&2
  exit 1
fi

# refuse_open_build: the build folder, when another user could have
# written a name in it, is refused with the command that removes it.
refuse_open_build() {
  if [[ ! -e "$build" ]] || ! others_tree "$build"; then return 0; fi
  # A folder of another user's with names in it is beyond the rider's rm.
  local remove="rm -rf '$build'"
  if [[ -n "$others_foreign" ]]; then remove+=" (it may need sudo)"; fi
  echo "run: $others_name is not yours alone ($others_why): what another user put in $build would be built into the program you run." >&2
  echo "run: nothing was built. Remove that folder and run this command again (the build makes it afresh): $remove" >&2
  exit 1
}

if [[ -n "$sudo_rider" ]]; then
  refuse_open_build
  "$root/scripts/install-deps.sh"
  # A build folder an earlier run as root left (root's alone) is handed over.
  if [[ -d "$build" ]]; then chown -R "$sudo_rider": "$build"; fi
  rider_home="$(getent passwd "$sudo_rider" | cut -d: -f6)"
  rider_runtime="/run/user/$(id -u -- "$sudo_rider")"
  exec runuser -u "$sudo_rider" -- env HOME="$rider_home" USER="$sudo_rider" LOGNAME="$sudo_rider" \
    DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    XDG_RUNTIME_DIR="$([[ -d "$rider_runtime" ]] && echo "$rider_runtime")" \
    "$root/scripts/run.sh" "$@"
fi

# Where the program goes, asked first: the install step refuses a HOME it
# cannot install for (a relative one), and a program folder, or the menu
# and icon folders, that another user could have written, before anything
# is built.
program="$("$root/scripts/install.sh" --program-path)"
"$root/scripts/install.sh" --check

"$root/scripts/install-deps.sh"

if [[ -e "$build" && ! -w "$build" ]]; then
  echo "run: $build belongs to another user (an earlier run as root?)." >&2
  echo "run: start this command with sudo once, or remove that folder: sudo rm -rf '$build'" >&2
  exit 1
fi
refuse_open_build

# others_in_files FILE...: others_way for each (present or not; a relative
# one from here), 0 at the first that counts, with others_file that file.
others_in_files() {
  for others_file in "$@"; do
    if [[ -z "$others_file" ]]; then continue; fi
    if [[ "$others_file" != /* ]]; then others_file="$PWD/$others_file"; fi
    if others_way "$others_file"; then return 0; fi
  done
  others_file=""
  return 1
}
# compiler_cache_usable: 0 when ccache may be used; else 1, with
# cache_word saying which name another user could have written.
compiler_cache_usable() {
  local config_home="${XDG_CONFIG_HOME:-}" report line cache mend
  others_file=""
  local -a files=()
  if [[ "$config_home" != /* ]]; then config_home="$HOME/.config"; fi
  # The settings files ccache reads, present or not: the one CCACHE_CONFIGPATH
  # names (and then no other), else the one in CCACHE_DIR, in ~/.ccache
  # where that older folder exists, or below the settings home; and the
  # system's.
  if [[ -n "${CCACHE_CONFIGPATH:-}" ]]; then
    files+=("$CCACHE_CONFIGPATH")
  else
    if [[ -n "${CCACHE_DIR:-}" ]]; then
      files+=("$CCACHE_DIR/ccache.conf")
    elif [[ -d "$HOME/.ccache" ]]; then
      files+=("$HOME/.ccache/ccache.conf")
    else
      files+=("$config_home/ccache/ccache.conf")
    fi
    files+=("${CCACHE_CONFIGPATH2:-/etc/ccache.conf}")
  fi
  # The cache, as far as it is known before ccache is asked.
  cache="${CCACHE_DIR:-}"
  if [[ -z "$cache" && -d "$HOME/.ccache" ]]; then cache="$HOME/.ccache"; fi
  if [[ -n "$cache" && "$cache" != /* ]]; then cache="$PWD/$cache"; fi
  # ccache itself is asked only once the files it reads are judged: what
  # it names too (its settings may name the cache), and the cache.
  if ! others_in_files "${files[@]}"; then
    if ! report="$(LC_ALL=C ccache -sv 2>/dev/null)" || ! cache="$(ccache -k cache_dir 2>/dev/null)" || [[ -z "$cache" ]]; then
      cache_word="run: ccache is not used for this build (the compiler runs directly): it could not say where its cache and settings are."
      return 1
    fi
    files=()
    while IFS= read -r line; do
      case "$line" in
        "Config file:"*|"System config file:"*) line="${line#*:}"; files+=("${line#"${line%%[! ]*}"}") ;;
      esac
    done <<< "$report"
    if [[ "$cache" != /* ]]; then cache="$PWD/$cache"; fi
    if ! others_in_files "${files[@]}" && ! others_tree "$cache"; then return 0; fi
  fi
  local sudo_note=""
  if [[ -n "$others_foreign" ]]; then sudo_note=" (it may need sudo)"; fi
  # A settings file, that file alone; in the cache, the cache.
  if [[ -n "$others_mend" ]]; then
    mend="$others_mend"
  elif [[ -n "$others_file" && "$others_name" == "$others_file" ]]; then
    if [[ -n "$others_foreign" ]]; then
      mend="remove it: rm -- '$others_name'$sudo_note"
    else
      mend="take that write away: chmod go-w -- '$others_name'"
    fi
  elif [[ -n "$cache" && ( "$others_name" == "$cache" || "$others_name" == "$cache"/* ) ]]; then
    mend="remove the cache (ccache makes it afresh): rm -rf -- '$cache'$sudo_note"
  elif [[ -n "$others_foreign" ]]; then
    mend="have it handed to you: sudo chown -- '$rider' '$others_name' (or set CCACHE_DIR to a folder of your own)"
  else
    mend="take that write away: chmod go-w -- '$others_name'"
  fi
  cache_word="run: ccache is not used for this build (the compiler runs directly): $others_name could have been written by another user ($others_why), and what is in it would be compiled into the program. After looking at it, $mend"
  return 1
}
use_ccache=OFF
if command -v ccache >/dev/null; then
  if compiler_cache_usable; then use_ccache=ON; else echo "$cache_word"; fi
fi

# Only what the install step installs: the program and the demo ride maker
# (with the libraries they link), not the tests and benchmarks.
"$root/scripts/build.sh" "$build" --target zelvo --target zelvo_demo -DZELVO_USE_CCACHE="$use_ccache"
"$root/scripts/install.sh" "$build"
exec "$program" "$@"
