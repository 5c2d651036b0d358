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
# ccache runs with settings of the build's own, which name only its cache
# and file: remote storages (judged where ccache stores) and keep the
# rider's size limits (scripts/lib/ccache.sh): it is used only when those
# (with everything in them) and the folders on their way are names no
# other user could have written, given as whole paths; otherwise the
# program is built without it, with a word naming the name. Either way the
# compiler the rider named is used with ccache taken out of it, and every
# process of the build reads the build's settings alone ("disable=true"
# where ccache is left out), so a ccache reached another way (a toolchain
# file, a wrapper script) runs as the build's own does, or not at all.
# Nothing of ccache's is cleared or changed: the cache is trimmed only as
# the rider's own limits ask, read once (into the build folder) from
# settings files no other user could have written (else ccache is left
# out, with a word naming the file and a command that leads to a run that
# uses it). A printed rm -rf names only a folder that holds ccache's own
# files alone.
set -euo pipefail
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/others.sh
source "$root/scripts/lib/others.sh"
# shellcheck source=scripts/lib/say.sh
source "$root/scripts/lib/say.sh"
# shellcheck source=scripts/lib/ccache.sh
source "$root/scripts/lib/ccache.sh"
build="$root/build"

# Started as root by sudo: the packages as root, everything else as the
# rider, for whom every name is judged.
sudo_rider=""
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then sudo_rider="$SUDO_USER"; fi
if [[ -n "$sudo_rider" ]]; then
  rider="$sudo_rider"
  if ! rider_uid="$(id -u -- "$sudo_rider" 2>/dev/null)"; then
    echo "run: nothing was run: SUDO_USER, the user sudo was started by, is $(said "$sudo_rider"), who is no user of this system, so start this command with sudo from your own login." >&2
    exit 1
  fi
  others_rider "$rider_uid"
else
  rider="$(id -un)"
  others_rider "$(id -u)"
fi

# The checkout, all of it but the build folder (judged below, with a
# command of its own). Each command removes the reason it names: where
# another user could have written in the checkout, it also removes the
# build folder (what was built from such a checkout may hold what they put
# there, and the next build would use it); the ACLs and the write in the
# checkout are taken away from all of it at once (a default ACL gave every
# name made in it the same). A checkout, or a folder it lies in, of
# another user's is never taken or removed: it is theirs to run.
if others_tree "$root" "$build"; then
  others_advise
  again="; then run this command again"
  in_checkout=""
  if [[ "$others_name" == "$root" || "$others_name" == "$root"/* ]]; then in_checkout=1; fi
  # checkout_mend WHAT FORMAT: the command for the whole checkout (a %s),
  # with the removal of the build folder where there is one.
  checkout_mend() {
    if [[ -e "$build" || -L "$build" ]]; then
      said_mend "$1 and remove what was built from it (the next build makes it afresh)" "$2 && rm -rf -- %s" "$root" "$build"
    else
      said_mend "$1" "$2" "$root"
    fi
  }
  if [[ -n "$others_foreign" && ( "$others_name" == "$root" || "$root" == "$others_name"/* ) ]]; then
    # Another user's checkout (also for root, under another user's sudo
    # or none): theirs to build, as them.
    if [[ "$others_name" == "$root" ]]; then
      mend="This checkout is $(said "$others_foreign")'s"
    else
      mend="This checkout lies in $(said "$others_name"), which is $(said "$others_foreign")'s"
    fi
    if [[ $(id -u) -eq 0 ]]; then
      mend+=": run this command as $(said "$others_foreign"), or with sudo from their login (it builds and installs as them)"
    else
      mend+=": clone the program into a folder of your own, or run this command as $(said "$others_foreign")"
    fi
    again=""
  elif [[ -n "$in_checkout" && -n "$others_foreign" ]]; then
    mend="$(said_mend "Clone the program afresh into a folder of your own, and remove this checkout" "rm -rf -- %s (it may need sudo)" "$root")"
  elif [[ -n "$in_checkout" ]] && others_by_acl; then
    mend="$(checkout_mend "Once you have looked at what another user may have changed (a fresh clone made under umask 022 is the sure way), take the ACLs away from all of it" "setfacl -R -b -- %s")"
  elif [[ -n "$in_checkout" && -n "$others_mend" ]]; then
    # Not a write that was seen (an ACL not read yet, a folder you cannot
    # list, a link): what the rule says; the next run judges again.
    mend="${others_mend^}"
  elif [[ -n "$in_checkout" ]]; then
    mend="$(checkout_mend "Once you have looked at what another user may have changed (a fresh clone made under umask 022 is the sure way), take that write away" "chmod -R go-w -- %s")"
  elif [[ -n "$others_sticky_next" ]]; then
    mend="Clone the program into a folder of your own (in place of $(said "$others_sticky_next"))"
  elif [[ -n "$others_mend" ]]; then
    mend="${others_mend^}"
  elif [[ -n "$others_foreign" ]]; then
    mend="Clone the program into a folder of your own ($(said "$others_name") is not yours)"
  else
    mend="$(said_mend "Take that write away from the folder" "chmod go-w -- %s" "$others_name")"
  fi
  echo "run: $(said "$others_name") could have been written by another user ($(said "$others_why")): what is in the checkout $(said "$root") is built and run as you${sudo_rider:+, and as root under sudo}." >&2
  echo "run: nothing was run. $mend$again." >&2
  exit 1
fi

# refuse_open_build: the build folder, when another user could have
# written a name in it, is refused with the command that removes it; a
# link there (one that leads nowhere yet too: the build would make its
# folder where it leads), by its way and what it leads to, with the
# command that removes the link.
refuse_open_build() {
  if [[ ! -e "$build" && ! -L "$build" ]] || ! others_tree "$build"; then return 0; fi
  # A folder of another user's with names in it is beyond the rider's rm.
  local format="rm -rf -- %s" what="Remove that folder"
  if [[ -L "$build" ]]; then
    format="rm -- %s"
    what="Remove that link (what it leads to stays)"
  elif [[ -n "$others_foreign" ]]; then
    format+=" (it may need sudo)"
  fi
  echo "run: $(said "$others_name") is not yours alone ($(said "$others_why")): what another user put in $(said "$build") would be built into the program you run." >&2
  echo "run: nothing was built. $(said_mend "$what and run this command again (the build makes it afresh)" "$format" "$build")" >&2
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
  echo "run: $(said "$build") belongs to another user (an earlier run as root?)." >&2
  echo "run: $(said_mend "start this command with sudo once, or remove that folder" "sudo rm -rf -- %s" "$build")" >&2
  exit 1
fi
# A checkout the rider cannot write (root's, cloned as root) has no room
# for the rider's build folder.
if [[ ! -e "$build" && ! -L "$build" && ! -w "$root" ]]; then
  echo "run: nothing was built: the checkout $(said "$root") is $(stat -c %U -- "$root")'s and you ($rider) cannot make its build folder, so clone the program into a folder of your own and run scripts/run.sh there." >&2
  exit 1
fi
refuse_open_build

# cache_left_out WHY: cache_word for ccache left out.
cache_left_out() {
  cache_word="run: ccache is not used for this build (the compiler runs directly): $1"
}
# cache_setting: sets setting_from (what ccache_point points elsewhere:
# CCACHE_DIR, XDG_CACHE_HOME, cache_dir, or, for ccache's own folders in
# the home, HOME) and setting_folder (the folder it names) for the cache.
cache_setting() {
  local home="${HOME%/}"
  if [[ -n "${CCACHE_DIR:-}" ]]; then
    setting_from=CCACHE_DIR setting_folder="$ccache_dir"
  elif [[ -n "${XDG_CACHE_HOME:-}" && "$ccache_dir" == "$XDG_CACHE_HOME/ccache" &&
          "$XDG_CACHE_HOME" != "$home/.cache" ]]; then
    setting_from=XDG_CACHE_HOME setting_folder="$XDG_CACHE_HOME"
  elif [[ "$ccache_dir" != "$home/.ccache" && "$ccache_dir" != "$home/.cache/ccache" ]]; then
    setting_from=cache_dir setting_folder="$ccache_dir"
  else
    setting_from=home-cache setting_folder="$home"
  fi
}
# cache_removed FOLDER KIND: sets removed to FOLDER (the cache, or a
# folder a file: remote storage stores in: each shard's is one of its own;
# KIND as for ccache_only) when the name others_tree found lies in it (as
# it is named, or where it really is) and it holds nothing but ccache's
# own files, else to nothing; holds_more to a name of what else it holds
# (a home, a folder of documents: never removed, the setting is pointed
# elsewhere), else to nothing.
cache_removed() {
  local name="$others_name" why="$others_why" foreign="$others_foreign" mend="$others_mend" real=""
  removed="" holds_more=""
  if others_real "$1"; then real="$others_real_path"; fi
  if ! others_within "$others_name" "$1" && { [[ -z "$real" ]] || ! others_within "$others_name" "$real"; }; then return 0; fi
  if ccache_only "$1" "$2"; then
    removed="$1"
  else
    holds_more="$ccache_other"
  fi
  others_name="$name" others_why="$why" others_foreign="$foreign" others_mend="$mend"
}
# cache_refused CACHE STORE URL: cache_word for the name others_tree found
# (in the cache CACHE, or the file: remote storage folder STORE, which
# the storage URL stores in). The command never takes, hands over or
# removes a name of another user's, and changes the mode of a regular
# file or folder of the rider's alone.
cache_refused() {
  local cache="${1:-}" store="${2:-}" url="${3:-}" sudo_note="" mend as="" setting_from="" setting_folder="" removed holds_more what="the cache"
  if [[ -n "$others_foreign" ]]; then sudo_note=" (it may need sudo)"; fi
  if [[ -n "$cache" ]]; then
    cache_setting
    cache_removed "$cache" cache
  else
    setting_folder="$store"
    what="the storage"
    cache_removed "$store" storage
  fi
  # An ACL in it is not taken away name by name: it is removed with it, or
  # the setting pointed elsewhere.
  if [[ -n "$removed$holds_more" ]] && others_by_acl; then others_mend=""; fi
  if [[ -n "$others_foreign" ]] && others_within "$setting_folder" "$others_name"; then
    # Another user's folder that a setting of the rider's names, or lies
    # in, is never taken, handed over or removed: the setting is; run as
    # that user only where the folder the setting names is theirs.
    if others_look "$setting_folder" && [[ "$others_l_uid" == "$others_foreign_uid" ]]; then
      as=", or run this command as $(said "$others_foreign")"
    fi
    cache_elsewhere "$as"
    mend="$ccache_mend"
  elif [[ -n "$others_mend" && "$others_mend" != "use a folder of your own in place of"* &&
          ( "$others_mend" != "take that"*"ACL away"* || "$(ccache_owns "$others_name")" == yes ) ]]; then
    mend="$others_mend"
  elif [[ -n "$removed" ]]; then
    # What another user could have written in it (by its mode, an ACL,
    # a name of theirs) is removed with it, never repaired name by name.
    mend="$(said_mend "remove $what (ccache makes it afresh)" "rm -rf -- %s$sudo_note" "$removed")"
  elif [[ -n "$holds_more" && -n "$cache" ]]; then
    # A folder that holds more than ccache's own files (a home, a folder
    # of documents) is never removed.
    ccache_holds_more "$cache" "$setting_from"
    mend="$ccache_mend"
  elif [[ -n "$holds_more" ]]; then
    ccache_storage_out "$url" ", or point it at a folder of your own"
    mend="$(said "$store") holds more than ccache's own files (such as $(said "$holds_more")), and none of it is removed: $ccache_mend"
  elif [[ -z "$others_foreign" && -z "$others_sticky_next" ]] && ! others_by_acl && [[ "$(ccache_owns "$others_name")" == yes ]]; then
    mend="$(said_mend "take that write away" "chmod go-w -- %s" "$others_name")"
  else
    cache_elsewhere ""
    mend="$ccache_mend"
  fi
  cache_left_out "$(said "$others_name") could have been written by another user ($(said "$others_why")), and what is in it would be compiled into the program. After looking at it, $mend"
}
# cache_elsewhere AS: ccache_mend for pointing the setting that names the
# cache (or the storage) elsewhere, AS the words before its command.
cache_elsewhere() {
  local from="$setting_from"
  if [[ -z "$cache" ]]; then
    ccache_storage_out "$url" "$1"
    return
  fi
  # Below the home, ccache's own folder there.
  if [[ "$from" == home-cache ]] && ! others_within "$setting_folder" "$others_name"; then from=below; fi
  ccache_point "$from" "$1" "$(dirname -- "$others_name")"
}
# compiler_cache_usable: 0 when ccache may be used (ccache_plan's cache and
# file: remote storages, the only names of the settings the build hands
# ccache, judged); else 1, with cache_word saying why. ccache's settings
# are read once, into a file of the build folder's own.
compiler_cache_usable() {
  local i
  mkdir -p -- "$build"
  if ! ccache_plan "$build/zelvo-ccache-judged.conf"; then cache_left_out "$ccache_why"; return 1; fi
  if others_tree "$ccache_dir"; then cache_refused "$ccache_dir"; return 1; fi
  for i in "${!ccache_folders[@]}"; do
    if others_tree "${ccache_folders[i]}"; then cache_refused "" "${ccache_folders[i]}" "${ccache_folder_urls[i]}"; return 1; fi
  done
  return 0
}
ccache_args=(-DZELVO_USE_CCACHE=OFF)
if command -v ccache >/dev/null; then
  if compiler_cache_usable; then
    if [[ -n "$ccache_dropped" ]]; then echo "run: $ccache_dropped"; fi
    ccache_args=(-DZELVO_USE_CCACHE=ON "-DZELVO_CCACHE_DIR=$ccache_dir" "-DZELVO_CCACHE_STORAGE=$ccache_stores"
                 "-DZELVO_CCACHE_MAX_SIZE=$ccache_max_size" "-DZELVO_CCACHE_MAX_FILES=$ccache_max_files")
  else
    echo "$cache_word"
  fi
fi

# is_ccache WORD: 0 when the program WORD names (a path, or a name on
# PATH) is ccache, as a masquerading link such as /usr/lib/ccache/cc is.
is_ccache() {
  local program="$1" real
  if [[ "$program" != */* ]] && ! program="$(type -P -- "$program")"; then return 1; fi
  real="$(readlink -f -- "$program")" || return 1
  [[ "${real##*/}" == ccache || "$real" -ef "$(type -P ccache)" ]]
}
# plain_compiler VAR NAME...: sets compiler to the compiler the rider
# named in VAR (CC or CXX) with ccache taken out (its other words kept),
# else to the first of NAMES found on PATH that is not ccache, as CMake
# looks for it; 1 when there is none.
plain_compiler() {
  local var="$1" name dir
  local -a words=() dirs=()
  shift
  compiler=""
  read -ra words <<< "${!var:-}"
  while [[ ${#words[@]} -gt 0 ]] && is_ccache "${words[0]}"; do
    # A masquerading link (/usr/lib/ccache/gcc) names the compiler.
    if [[ "${words[0]##*/}" != ccache ]]; then set -- "${words[0]##*/}"; fi
    words=("${words[@]:1}")
  done
  if [[ ${#words[@]} -gt 0 && "${words[0]}" != -* ]]; then
    if [[ "${words[0]}" == */* ]]; then compiler="${words[*]}"; return 0; fi
    set -- "${words[0]}"
    words=("${words[@]:1}")
  fi
  IFS=: read -ra dirs <<< "$PATH"
  for name in "$@"; do
    for dir in "${dirs[@]}"; do
      if [[ "$dir" == /* && -f "$dir/$name" && -x "$dir/$name" ]] && ! is_ccache "$dir/$name"; then
        compiler="$dir/$name${words[0]:+ ${words[*]}}"
        return 0
      fi
    done
  done
  return 1
}
# The compilers, ccache taken out of them: ccache runs only as the build's
# launcher, with the build's settings, or not at all. A build folder whose
# compiler differs (one configured through ccache before) is configured
# afresh.
fresh=()
for lang in C:CC:cc:gcc:clang CXX:CXX:c++:g++:clang++; do
  IFS=: read -r cmake_lang var names <<< "$lang"
  # shellcheck disable=SC2086  # the names, one a word
  if ! plain_compiler "$var" ${names//:/ }; then
    echo "run: nothing was built: no $cmake_lang compiler other than ccache was found (${var}: $(said "${!var:-}"); on PATH: ${names//:/, }); install one, or name it in $var." >&2
    exit 1
  fi
  export "$var=$compiler"
  unset "CMAKE_${cmake_lang}_COMPILER_LAUNCHER"
  cached=""
  if [[ -f "$build/CMakeCache.txt" ]]; then
    cached="$(sed -n "s/^CMAKE_${cmake_lang}_COMPILER:[A-Z]*=//p" "$build/CMakeCache.txt")"
  fi
  if [[ -n "$cached" && "$cached" != "${compiler%% *}" ]]; then fresh=(--fresh); fi
done

# Only what the install step installs: the program and the demo ride maker
# (with the libraries they link), not the tests and benchmarks.
"$root/scripts/build.sh" "$build" --target zelvo --target zelvo_demo "${fresh[@]}" "${ccache_args[@]}"
"$root/scripts/install.sh" "$build"
exec "$program" "$@"
