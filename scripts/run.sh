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
# file it reads (present or not, each judged before ccache reads it), each
# file: remote storage and the folders on their way are names no other user
# could have written, and none of them is given as a relative name (ccache
# would read it from the build folder); otherwise the program is built
# without it (the compiler runs directly), with a word naming the name.
# Nothing of ccache's is cleared or changed.
set -euo pipefail
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/others.sh
source "$root/scripts/lib/others.sh"
# shellcheck source=scripts/lib/say.sh
source "$root/scripts/lib/say.sh"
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
  elif [[ -n "$in_checkout" && ( "$others_why" == "its ACL gives"* || "$others_why" == "its default ACL"* ) ]]; then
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
# written a name in it, is refused with the command that removes it.
refuse_open_build() {
  if [[ ! -e "$build" ]] || ! others_tree "$build"; then return 0; fi
  # A folder of another user's with names in it is beyond the rider's rm.
  local format="rm -rf -- %s"
  if [[ -n "$others_foreign" ]]; then format+=" (it may need sudo)"; fi
  echo "run: $(said "$others_name") is not yours alone ($(said "$others_why")): what another user put in $(said "$build") would be built into the program you run." >&2
  echo "run: nothing was built. $(said_mend "Remove that folder and run this command again (the build makes it afresh)" "$format" "$build")" >&2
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

# others_in_files FILE...: others_way for each (present or not; an empty
# one is none), 0 at the first that counts, with others_file that file.
others_in_files() {
  for others_file in "$@"; do
    if [[ -n "$others_file" ]] && others_way "$others_file"; then return 0; fi
  done
  others_file=""
  return 1
}
# ccache_setting FILE KEY prints the value a ccache settings file gives
# KEY (the last line that sets it; blanks around key and value left out),
# with "$NAME" and "${NAME}" replaced by that environment variable as
# ccache replaces them; 1 when the file does not set KEY or a variable
# there is not in the environment (ccache would fail on it too).
ccache_setting() {
  local line name value="" found="" expanded="" variable pattern='^([^$]*)[$]([{]([A-Za-z0-9_]+)[}]|([A-Za-z0-9_]+))(.*)$'
  while IFS= read -r line || [[ -n "$line" ]]; do
    line="${line#"${line%%[![:space:]]*}"}"
    if [[ "$line" == "#"* || "$line" != *=* ]]; then continue; fi
    name="${line%%=*}"
    name="${name%"${name##*[![:space:]]}"}"
    if [[ "$name" != "$2" ]]; then continue; fi
    value="${line#*=}"
    value="${value#"${value%%[![:space:]]*}"}"
    value="${value%"${value##*[![:space:]]}"}"
    found=1
  done < "$1"
  if [[ -z "$found" ]]; then return 1; fi
  while [[ "$value" =~ $pattern ]]; do
    name="${BASH_REMATCH[3]:-${BASH_REMATCH[4]}}"
    # What ccache sees: the environment, not this script's own names.
    if ! variable="$(printenv -- "$name")"; then return 1; fi
    expanded+="${BASH_REMATCH[1]}$variable"
    value="${BASH_REMATCH[5]}"
  done
  if [[ "$value" == *'$'* ]]; then return 1; fi
  printf '%s' "$expanded$value"
}
# cache_left_out WHY: cache_word for ccache left out.
cache_left_out() {
  cache_word="run: ccache is not used for this build (the compiler runs directly): $1"
}
# cache_refused: cache_word for the name others_in_files or others_tree
# found (in the cache CACHE, or the remote storage STORE, when given).
cache_refused() {
  local cache="${1:-}" store="${2:-}" sudo_note="" mend
  if [[ -n "$others_foreign" ]]; then sudo_note=" (it may need sudo)"; fi
  # A settings file, that file alone; in the cache, the cache; a remote
  # storage of another user's is left out of the settings.
  if [[ -n "$others_mend" ]]; then
    mend="$others_mend"
  elif [[ -n "$others_file" && "$others_name" == "$others_file" ]]; then
    if [[ -n "$others_foreign" ]]; then
      mend="$(said_mend "remove it" "rm -- %s$sudo_note" "$others_name")"
    else
      mend="$(said_mend "take that write away" "chmod go-w -- %s" "$others_name")"
    fi
  elif [[ -n "$cache" && ( "$others_name" == "$cache" || "$others_name" == "$cache"/* ) ]]; then
    mend="$(said_mend "remove the cache (ccache makes it afresh)" "rm -rf -- %s$sudo_note" "$cache")"
  elif [[ -n "$store" && -n "$others_foreign" && ( "$others_name" == "$store" || "$others_name" == "$store"/* ) ]]; then
    mend="take it out of ccache's remote_storage setting (ccache -k remote_storage shows it)"
  elif [[ -n "$others_foreign" ]]; then
    mend="$(said_mend "have it handed to you" "sudo chown -h -- %s %s" "$rider" "$others_name") (or set CCACHE_DIR to a folder of your own)"
  else
    mend="$(said_mend "take that write away" "chmod go-w -- %s" "$others_name")"
  fi
  cache_left_out "$(said "$others_name") could have been written by another user ($(said "$others_why")), and what is in it would be compiled into the program. After looking at it, $mend"
}
# compiler_cache_usable: 0 when ccache may be used; else 1, with
# cache_word saying which name another user could have written.
compiler_cache_usable() {
  local var value system report line cache="" url path host
  others_file=""
  local -a files=() urls=()
  # ccache reads a relative name from where the compiler runs (the build
  # folder), not from here: such a name is not judged, and ccache is left
  # out. (An empty XDG_ name is a relative one to ccache; an empty CCACHE_
  # one is none.)
  for var in HOME CCACHE_DIR CCACHE_CONFIGPATH CCACHE_CONFIGPATH2 XDG_CONFIG_HOME XDG_CACHE_HOME; do
    if [[ ! -v "$var" && "$var" != HOME ]]; then continue; fi
    value="${!var:-}"
    if [[ "$var" == CCACHE_* && -z "$value" ]]; then continue; fi
    if [[ "$value" != /* ]]; then
      cache_left_out "$var ($(said "$value")) is not a whole path, and ccache would read it from the build folder; give it as a whole path to use ccache."
      return 1
    fi
  done
  # The settings files ccache reads, present or not, each judged before
  # ccache reads it: the one CCACHE_CONFIGPATH names (and then no other);
  # else the system's, then the one in CCACHE_DIR, in the cache_dir the
  # system's names, in ~/.ccache where that older folder exists, or below
  # the settings home.
  if [[ -v CCACHE_CONFIGPATH ]]; then
    files=("$CCACHE_CONFIGPATH")
  else
    system="${CCACHE_CONFIGPATH2:-/etc/ccache.conf}"
    if others_in_files "$system"; then cache_refused; return 1; fi
    cache=""
    if [[ -n "${CCACHE_DIR:-}" ]]; then
      cache="$CCACHE_DIR"
    elif [[ -r "$system" ]] && grep -Eq '^[[:space:]]*cache_dir[[:space:]]*=' -- "$system"; then
      # The system's settings name the cache (read here: ccache is asked
      # nothing before the settings in that cache are judged).
      if ! value="$(ccache_setting "$system" cache_dir)" || [[ "$value" != /* ]]; then
        cache_left_out "the cache_dir that $(said "$system") gives ($(said "$value")) could not be told as a whole path."
        return 1
      fi
      cache="$value"
    elif [[ -d "$HOME/.ccache" ]]; then
      cache="$HOME/.ccache"
    fi
    # The rider's settings file: in the cache named so far, else below the
    # settings home.
    files=("${cache:-${XDG_CONFIG_HOME:-$HOME/.config}/ccache}/ccache.conf")
  fi
  if others_in_files "${files[@]}"; then cache_refused "$cache"; return 1; fi
  # Then ccache is asked what it reads (judged again), where its cache is,
  # and its remote storage.
  if ! report="$(LC_ALL=C ccache -sv 2>/dev/null)" || ! cache="$(ccache -k cache_dir 2>/dev/null)" ||
     [[ -z "$cache" ]] || ! value="$(ccache -k remote_storage 2>/dev/null)"; then
    cache_left_out "it could not say where its cache and settings are."
    return 1
  fi
  files=()
  while IFS= read -r line; do
    case "$line" in
      "Config file:"*|"System config file:"*) line="${line#*:}"; files+=("${line#"${line%%[! ]*}"}") ;;
    esac
  done <<< "$report"
  for path in "$cache" "${files[@]}"; do
    if [[ -n "$path" && "$path" != /* ]]; then
      cache_left_out "it would read $(said "$path"), not a whole path, from the build folder."
      return 1
    fi
  done
  if others_in_files "${files[@]}"; then cache_refused; return 1; fi
  if others_tree "$cache"; then cache_refused "$cache"; return 1; fi
  # A file: remote storage is another cache: judged as the cache is
  # ("file:DIRECTORY" or "file://[localhost]DIRECTORY", then "|" and its
  # attributes; a "*" stands for each shard's name, so the folder it is
  # in is judged). Other kinds are servers, not names here.
  read -ra urls <<< "$value"
  for url in "${urls[@]}"; do
    if [[ "$url" != file:* ]]; then continue; fi
    path="${url#file:}"
    path="${path%%|*}"
    if [[ "$path" == //* ]]; then
      path="${path#//}"
      host="${path%%/*}"
      path="/${path#*/}"
      if [[ "$host" != "" && "$host" != localhost ]]; then path=""; fi
    fi
    if [[ "$path" != /* || "$path" == *%* ]]; then
      cache_left_out "its remote storage $(said "$url") could not be judged (a file: folder is, given as a whole path without % escapes)."
      return 1
    fi
    if [[ "$path" == *'*'* ]]; then path="$(dirname -- "${path%%\**}x")"; fi
    if others_tree "$path"; then cache_refused "" "$path"; return 1; fi
  done
  return 0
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
