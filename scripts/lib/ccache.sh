# shellcheck shell=bash disable=SC2034,SC2154  # the ccache_ variables are for the scripts that source this, the others_ ones are lib/others.sh's
# Sourced by scripts/build.sh and scripts/run.sh (after lib/say.sh), and by
# scripts/lib/ccache_launch.sh: ccache's settings for a build. Every process
# of a build reads one settings file of the build's own and no other
# (ccache_settings_only): scripts/build.sh writes it before CMake runs a
# compiler (ccache_write_settings), so a ccache reached by any route (the
# build's launcher, a masquerading link a toolchain file names, a wrapper
# script in CC) reads it alone. It holds the cache folder, the file: remote
# storages and the size limits the caller's settings give, and nothing else
# of theirs; where ccache is left out, "disable=true". Those settings are
# read only from settings files no other user could have written
# (ccache_settings_sound, judged before ccache is asked anything).
#
#   ccache_plan   asks ccache (with the caller's settings) whether it is
#                 used, where its cache is, what remote storage it has and
#                 how large the cache may grow; 0 with
#     ccache_dir       the cache folder (a whole path)
#     ccache_stores    the file: remote storages, blank-separated, each as
#                      the build's settings write it: "file:" and the
#                      folder as ccache reads it (ccache_file_storage),
#                      then the attributes kept
#     ccache_folders   the folders they store in (for shards, each shard's)
#     ccache_max_size, ccache_max_files
#                      the limits, written so that ccache reads them back
#                      as the caller's settings give them
#     ccache_dropped   a word naming the remote storages left out (a
#                      server's: what it holds cannot be judged here), or
#                      empty
#   1 with ccache_why saying why ccache cannot be used.
#   ccache_write_settings FILE BASE
#                 writes the build's settings into FILE: with ccache_dir
#                 set, the cache and what ccache_plan gives, the base
#                 folder BASE (the checkout) and what the build needs;
#                 with ccache_dir empty, "disable=true"
#   ccache_settings_sound
#                 0 when every settings file ccache reads is sound; 1 with
#                 ccache_why naming the one that is not, and the command
#   ccache_only FOLDER KIND
#                 0 when FOLDER holds nothing but ccache's own files (the
#                 only folder an rm -rf is printed for)
#   ccache_settings_only FILE
#                 every CCACHE_ variable of the environment cleared, and
#                 ccache pointed at FILE alone, for this process and all it
#                 starts

# ccache_writable NAME: 0 when NAME can stand in ccache's settings file as
# it is (ccache trims blanks around a value and reads it to the line's end).
ccache_writable() {
  [[ "$1" != *$'\n'* && "$1" != *$'\r'* && "$1" != [[:space:]]* && "$1" != *[[:space:]] ]]
}

# ccache_settings_sound: 0 when no settings file ccache reads with the
# caller's environment could have been written by another user (the rule of
# lib/others.sh, judged for others_rider's rider: the caller where none was
# given); else 1, with ccache_why naming the file, why, and the command
# that mends it. Nothing of such a file is used: it is judged before
# ccache is asked for any setting (a limit, a folder, disable). The files
# are those ccache 4.7 reads, in its order (a relative name from the
# folder the scripts run in, as ccache reads it there):
# - CCACHE_CONFIGPATH, where it is set, alone;
# - else the system's, CCACHE_CONFIGPATH2 where it is set (else
#   /etc/ccache.conf), then one of the caller's: $CCACHE_DIR/ccache.conf
#   where CCACHE_DIR is set and not empty; else, where CCACHE_DIR is not
#   set and the system's file gives a cache_dir, ccache.conf in it (both
#   that one and the next are judged where that cache_dir is ccache's own
#   choice, which cannot be told from none); else ~/.ccache/ccache.conf
#   where ~/.ccache is a folder; else $XDG_CONFIG_HOME/ccache/ccache.conf
#   where XDG_CONFIG_HOME is set; else ~/.config/ccache/ccache.conf (HOME,
#   else the caller's home in the user database).
ccache_settings_sound() {
  local system home given mine line set=""
  if [[ -z "${others_uid:-}" ]]; then others_rider "$(id -u)"; fi
  ccache_settings_judged=()
  if [[ -v CCACHE_CONFIGPATH ]]; then
    ccache_settings_judge "$CCACHE_CONFIGPATH" CCACHE_CONFIGPATH "$CCACHE_CONFIGPATH"
    return
  fi
  if [[ -v CCACHE_CONFIGPATH2 ]]; then
    system="$CCACHE_CONFIGPATH2"
    ccache_settings_judge "$system" CCACHE_CONFIGPATH2 "$system" || return 1
  else
    system=/etc/ccache.conf
    ccache_settings_judge "$system" system "$system" || return 1
  fi
  if [[ -v HOME ]]; then home="$HOME"; else home="$(getent passwd "$(id -u)" | cut -d: -f6)"; fi
  if [[ -n "${CCACHE_DIR:-}" ]]; then
    ccache_settings_judge "$CCACHE_DIR/ccache.conf" CCACHE_DIR "$CCACHE_DIR"
    return
  fi
  if [[ ! -v CCACHE_DIR && -n "$system" ]]; then
    # The system's file alone (judged above) says whether it gives a
    # cache_dir (ccache -p names where each setting comes from).
    if [[ "$system" == *[[:cntrl:]]* ]] ||
       ! given="$(CCACHE_CONFIGPATH="$system" ccache -k cache_dir 2>/dev/null)" ||
       ! mine="$(CCACHE_CONFIGPATH=/dev/null ccache -k cache_dir 2>/dev/null)"; then
      ccache_why="it could not say which settings files it reads (the system's is $(said "$system"))."
      return 1
    fi
    while IFS= read -r line; do
      if [[ "$line" == "($system) cache_dir = "* ]]; then set=1; fi
    done < <(CCACHE_CONFIGPATH="$system" ccache -p 2>/dev/null)
    if [[ -n "$set" && -n "$given" ]]; then
      ccache_settings_judge "$given/ccache.conf" cache_dir "$given" || return 1
      if [[ "$given" != "$mine" ]]; then return 0; fi
    fi
  fi
  if LC_ALL=C "${others_as[@]}" test -d "$home/.ccache"; then
    ccache_settings_judge "$home/.ccache/ccache.conf" HOME "$home"
  elif [[ -v XDG_CONFIG_HOME ]]; then
    # An empty one is no folder: ccache reads ccache/ccache.conf where it
    # runs.
    ccache_settings_judge "${XDG_CONFIG_HOME:+$XDG_CONFIG_HOME/}ccache/ccache.conf" XDG_CONFIG_HOME "${XDG_CONFIG_HOME:-$PWD}"
  else
    ccache_settings_judge "$home/.config/ccache/ccache.conf" HOME "$home"
  fi
}

# ccache_settings_judge FILE FROM NAMED: 0 when ccache may read its
# settings from FILE (none for an empty name, which ccache reads nothing
# from), which the setting FROM gives (CCACHE_CONFIGPATH, CCACHE_CONFIGPATH2,
# system, CCACHE_DIR, cache_dir, XDG_CONFIG_HOME, HOME), naming NAMED (that
# file, or the folder it lies in); else 1 with ccache_why. The command
# never takes or hands over another user's name, nor removes one of the
# caller's: a file or folder of another user's that a setting names (or
# lies in) is left where it is and the setting pointed elsewhere; another
# user's file in a folder of the caller's that others may write is removed
# and the folder closed; a write the caller's own (or root's) name gives
# is taken away, by root where the name is root's.
ccache_settings_judge() {
  local file="$1" from="$2" named="$3" name mend folder setting why run_as="" root="" cache=""
  if [[ -z "$file" ]]; then return 0; fi
  if [[ "$file" != /* ]]; then file="$PWD/$file"; fi
  if [[ "$named" != /* ]]; then named="$PWD/$named"; fi
  ccache_settings_judged+=("$file")
  if ! others_way "$file"; then return 0; fi
  name="$others_name"
  folder="${file%/*}"
  folder="${folder:-/}"
  if others_look "$name" && [[ "$others_l_uid" == 0 && "$others_uid" != 0 ]]; then root="sudo "; fi
  # The folder the file lies in is the cache where ccache reads it there.
  case "$from" in
    CCACHE_DIR | cache_dir) cache="$named" ;;
    HOME) if [[ "$file" == "$named/.ccache/ccache.conf" ]]; then cache="$named/.ccache"; fi ;;
  esac
  if { [[ -n "$others_foreign" ]] || [[ -n "$others_sticky_next" ]]; } && others_within "$named" "$name"; then
    # Another user's file or folder that a setting names, or lies in.
    case "$from" in
      CCACHE_CONFIGPATH | CCACHE_CONFIGPATH2) setting="point $from at a settings file of your own (or unset it)" ;;
      CCACHE_DIR) setting="point CCACHE_DIR at a folder of your own (or unset it)" ;;
      XDG_CONFIG_HOME) setting="point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own (or unset it)" ;;
      cache_dir) setting="point the cache_dir of ccache's settings (ccache -k cache_dir shows it) at a folder of your own" ;;
      HOME) setting="point HOME (or XDG_CONFIG_HOME or CCACHE_DIR) at a folder of your own" ;;
      system)
        setting="$(said_mend "have root remove the system's settings file, which is not root's" "sudo rm -- %s" "$file")"
        ;;
    esac
    if [[ "$from" != system && "$from" != CCACHE_CONFIGPATH* && -n "$others_foreign" ]] &&
       others_look "$named" && [[ "$others_l_uid" == "$others_foreign_uid" ]]; then
      run_as=", or run this command as $(said "$others_foreign")"
    fi
    mend="$setting$run_as"
  elif [[ -n "$cache" ]] && others_within "$name" "$cache"; then
    # The settings file in the cache (CCACHE_DIR, cache_dir, ~/.ccache):
    # what another user could have written in the cache is removed with
    # it, never repaired name by name, where the folder holds nothing but
    # ccache's own files; else the setting is pointed elsewhere.
    if ccache_only "$cache" cache; then
      local sudo_note=""
      if [[ -n "$others_foreign" ]]; then sudo_note=" (it may need sudo)"; fi
      mend="$(said_mend "remove the cache (ccache makes it afresh)" "rm -rf -- %s$sudo_note" "$cache")"
    else
      case "$from" in
        cache_dir) setting="point the cache_dir of ccache's settings (ccache -k cache_dir shows it) at a folder of your own" ;;
        *) setting="point CCACHE_DIR at a folder of your own" ;;
      esac
      mend="$setting: $(said "$cache") holds more than ccache's own files (such as $(said "$ccache_other")), and none of it is removed"
    fi
  elif [[ -z "$others_foreign" && "$name" == "$folder" && "$file" != "$named" ]] && ! others_by_acl; then
    # The settings folder of the caller's (or root's), which others may
    # write: another user's file in it is removed, and the folder closed.
    why="$others_why"
    if others_look "$file" && others_owner_counts "$others_l_uid"; then
      mend="$(said_mend "remove that file, which is $(said "$others_foreign")'s, and take the write away from the folder" \
                "${root}rm -- %s && ${root}chmod go-w -- %s" "$file" "$folder")"
    else
      mend="$(said_mend "take that write away${root:+ (as root)}" "${root}chmod go-w -- %s" "$folder")"
    fi
    others_why="$why"
  elif [[ -n "$others_mend" ]]; then
    mend="$others_mend"
  elif [[ -n "$others_foreign" && "$name" == "$file" ]]; then
    mend="$(said_mend "remove that file, which is $(said "$others_foreign")'s" "${root}rm -- %s" "$file")"
  elif [[ -n "$others_foreign" ]]; then
    mend="$(said_mend "remove that folder, which is $(said "$others_foreign")'s" "rm -rf -- %s (it may need sudo)" "$name")"
  else
    mend="$(said_mend "take that write away${root:+ (as root)}" "${root}chmod go-w -- %s" "$name")"
  fi
  ccache_why="$(said "$name") could have been written by another user ($(said "$others_why")), and ccache reads its settings from $(said "$file")"
  if [[ "$name" != "$file" ]]; then ccache_why+=" there"; fi
  ccache_why+=": nothing in them is used (their size limits, folders and commands would reach this build and your cache). After looking at it, $mend"
  return 1
}

# ccache_only FOLDER KIND: 0 when FOLDER holds nothing but what ccache 4.7
# makes there, judged name by name by its layout, so that removing it
# removes nothing else: KIND "cache", a cache (ccache.conf; tmp with its
# temporary files; the folders 0 to f, with stats, CACHEDIR.TAG, lock and
# temporary files, and below them up to three more levels of 0 to f, with
# result (R), manifest (M) and raw (NW) files named by their key); KIND
# "storage", a file: remote storage (CACHEDIR.TAG; the entries named by
# their key, flat or in folders of the key's first two characters, with
# their temporary files). A link counts for nothing: removing the folder
# removes the link, never what it leads to. A folder not made yet holds
# nothing. 1 where it
# holds anything else (ccache_other names the first such name), or more
# than ccache_only_most names, or cannot be walked; at most five levels
# are looked at (anything deeper lies in a folder the layout has not).
ccache_only_most=2000000
ccache_only() {
  local folder="$1" kind="$2" count status
  local key='[0-9a-v]{20,}' temp='\.tmp\.[A-Za-z0-9]{6}\.tmp'
  local -a layout
  ccache_other=""
  if [[ ! -e "$folder" && ! -L "$folder" ]]; then return 0; fi
  # A link is removed, never what it leads to (find does not follow it).
  if [[ "$kind" == cache ]]; then
    layout=(-type l -o \( -type d -regex '\./(tmp|[0-9a-f](/[0-9a-f]){0,3})' \)
            -o \( -type f -regex '\./(ccache\.conf|CACHEDIR\.TAG|tmp/([^/]*\.tmp\.[^/]*|\.cleaned))' \)
            -o \( -type f -regex "\./[0-9a-f](/[0-9a-f])?/(stats|CACHEDIR\.TAG|stats$temp)" \)
            -o \( -type f -regex "\./[0-9a-f](/[0-9a-f]){1,3}/$key([RM]|[0-9]+W)($temp)?" \)
            -o \( -type f -regex '\./[0-9a-f](/[0-9a-f]){0,3}/[a-z_]+\.(lock|alive)' \))
  else
    layout=(-type l -o \( -type d -regex '\./[0-9a-v][0-9a-v]' \)
            -o \( -type f -regex '\./CACHEDIR\.TAG' \)
            -o \( -type f -regex "\./([0-9a-v][0-9a-v]/)?${key}[RM]?($temp)?" \))
  fi
  # One mark for each name of the layout, the first other name after an
  # "x"; at most ccache_only_most marks are read.
  count="$(cd -- "$folder" 2>/dev/null &&
    LC_ALL=C "${others_as[@]}" find . -mindepth 1 -maxdepth 5 -regextype posix-extended \
      \( "${layout[@]}" \) -printf o -o -printf 'x%p\n' -quit 2>/dev/null | head -c "$ccache_only_most"
    printf '/%s' "${PIPESTATUS[0]}")" || true
  status="${count##*/}"
  count="${count%/*}"
  if [[ "$count" == *x* ]]; then
    count="${count#*x./}"
    ccache_other="$folder/${count%%$'\n'*}"
    return 1
  fi
  if [[ "$status" != 0 ]] || (( ${#count} >= ccache_only_most )); then
    ccache_other="$folder"
    return 1
  fi
  return 0
}

ccache_plan() {
  local value url scheme
  local -a urls=()
  ccache_dir="" ccache_stores="" ccache_folders=() ccache_dropped="" ccache_why=""
  if ! ccache_settings_sound; then return 1; fi
  if ! ccache_dir="$(ccache -k cache_dir 2>/dev/null)" || [[ -z "$ccache_dir" ]] ||
     ! value="$(ccache -k remote_storage 2>/dev/null)"; then
    ccache_why="it could not say where its cache is."
    return 1
  fi
  # ccache reads a relative name from where the compiler runs (the build
  # folder).
  if [[ "$ccache_dir" != /* ]]; then
    ccache_why="its cache ($(said "$ccache_dir")) is not a whole path, and ccache would read it from the build folder; give it as a whole path (CCACHE_DIR, XDG_CACHE_HOME or cache_dir) to use ccache."
    return 1
  fi
  if ! ccache_writable "$ccache_dir"; then
    ccache_why="its cache $(said "$ccache_dir") cannot be written into ccache's settings (a line break, or blanks at an end)."
    return 1
  fi
  # The caller's own choice to leave ccache out (disable, CCACHE_DISABLE)
  # holds for the build, which reads no other setting of theirs.
  if [[ "$(ccache -k disable 2>/dev/null)" != false ]]; then
    ccache_why="ccache's settings leave it out (disable, or CCACHE_DISABLE)."
    return 1
  fi
  if ! ccache_limits; then return 1; fi
  # Remote storages: "SCHEME:..." split at spaces (the older
  # secondary_storage too); ccache reads the scheme in any case.
  if [[ "$value" == *[[:cntrl:]]* ]]; then
    ccache_why="its remote storage $(said "$value") holds a control character."
    return 1
  fi
  IFS=' ' read -ra urls <<< "$value"
  for url in "${urls[@]}"; do
    scheme="${url%%:*}"
    if [[ "$url" != *:* || "${scheme,,}" != file ]]; then
      ccache_dropped+="${ccache_dropped:+, }$(said "$scheme"):"
      continue
    fi
    if ! ccache_file_storage "$url"; then
      ccache_why="its remote storage $(said "$url") could not be judged (a file: storage is, where its folder is a whole path on this machine without \"%\", \"?\" or \"#\", in characters ccache takes in a path, and its shard names hold no \"/\" or \"..\"); take it out of ccache's remote_storage setting (ccache -k remote_storage shows it), or write it so, to use ccache."
      return 1
    fi
    ccache_stores+="${ccache_stores:+ }$ccache_store"
  done
  if [[ -n "$ccache_dropped" ]]; then
    ccache_dropped="ccache's remote storage on a server ($ccache_dropped) is left out of this build: what another user put there cannot be judged here."
  fi
}

# ccache_limits: ccache_max_size and ccache_max_files as ccache -k gives
# them, written so that ccache reads them back the same: it prints a size
# below 1 MB as a number of bytes, which its settings would read as
# gigabytes, so that one is written in kilobytes; above, it prints tenths
# of a megabyte or gigabyte, which are kept as printed. 1 with ccache_why
# where one is not such a number.
ccache_limits() {
  local size files
  if ! size="$(ccache -k max_size 2>/dev/null)" || ! files="$(ccache -k max_files 2>/dev/null)"; then
    ccache_why="it could not say how large its cache may grow."
    return 1
  fi
  if [[ "$size" =~ ^[0-9]{1,15}$ ]]; then
    ccache_max_size="$((10#$size / 1000)).$(printf '%03d' $((10#$size % 1000)))k"
  elif [[ "$size" =~ ^[0-9]{1,15}(\.[0-9]{1,6})?[kMGT]i?$ ]]; then
    ccache_max_size="$size"
  else
    ccache_why="its max_size ($(said "$size")) is not a size."
    return 1
  fi
  if [[ ! "$files" =~ ^[0-9]{1,19}$ ]]; then
    ccache_why="its max_files ($(said "$files")) is not a number."
    return 1
  fi
  ccache_max_files="$files"
}

# What ccache 4.7 takes in a URL's path (its URL parser's table): letters,
# digits, "-._~!$&'()*+,;=:@" and "/" ("%" starts an escape). A shard name
# takes the same but "/", "(" and ")", and may end in a "(WEIGHT)".
ccache_path_chars="^[-A-Za-z0-9._~!\$&'()*+,;=:@/]*\$"
ccache_shard_chars="^[-A-Za-z0-9._~!\$&'*+;=:@]*(\([0-9]+(\.[0-9]+)?\))?\$"

# ccache_file_storage URL: a file: remote storage as ccache 4.7 reads it.
# The text before the first "|" is "file:PATH" or "file://HOST/PATH" (HOST
# empty or localhost, in any case); ccache takes PATH up to a "?" (a
# query) or "#" (a fragment), decodes "%" escapes and then reads it
# without looking at the file system: empty and "." names dropped, ".."
# taking away the name before it. Then the attributes, "|KEY=VALUE": with
# shards, the first "*" of that path is replaced by a shard's name (before
# its "(WEIGHT)") and the path is read again. Sets ccache_store (the
# storage as the build's settings write it: that path, and the attributes
# read-only, layout, update-mtime and shards; not umask, nor what ccache
# does not know) and adds each folder it stores in to ccache_folders. 1
# where that cannot be told here: a "%", "?" or "#", a character ccache
# does not take in a path, another host, a shard name holding "/" or "..",
# or what ccache would refuse to read.
ccache_file_storage() {
  local url="${1%%|*}" attributes="" path host attribute value shard name folder kept="" sharded=""
  local -a parts=() names=() folders=()
  if [[ "$1" == *"|"* ]]; then attributes="${1#*|}"; fi
  if [[ "$1" == *[%?#]* ]]; then return 1; fi
  path="${url#*:}"
  if [[ "$path" == //* ]]; then
    path="${path#//}"
    host="${path%%/*}"
    if [[ "$path" != */* || ( -n "$host" && "${host,,}" != localhost ) ]]; then return 1; fi
    path="/${path#*/}"
  fi
  if [[ "$path" != /* || ! "$path" =~ $ccache_path_chars ]]; then return 1; fi
  ccache_normal "$path"
  path="$ccache_path"
  IFS='|' read -ra parts <<< "$attributes"
  for attribute in "${parts[@]}"; do
    # A KEY alone stands for KEY=true.
    value=true
    if [[ "$attribute" == *=* ]]; then value="${attribute#*=}"; fi
    case "${attribute%%=*}" in
      shards)
        sharded=1
        # A "*" the path lost ("*/..") is not replaced: no shards then.
        if [[ "$path" != *'*'* ]]; then continue; fi
        IFS=, read -ra names <<< "$value"
        for shard in "${names[@]}"; do
          if [[ -z "$shard" ]]; then continue; fi
          if [[ "$shard" == *..* || ! "$shard" =~ $ccache_shard_chars ]]; then return 1; fi
          name="${shard%%(*}"
          ccache_normal "${path/\*/"$name"}"
          folders+=("$ccache_path")
        done
        kept+="|$attribute"
        ;;
      read-only | layout | update-mtime) kept+="|$attribute" ;;
    esac
  done
  # ccache refuses shards without a "*" in the URL.
  if [[ -n "$sharded" && "$url" != *'*'* ]]; then return 1; fi
  if [[ ${#folders[@]} -eq 0 ]]; then folders=("$path"); fi
  for folder in "${folders[@]}"; do
    if [[ " ${ccache_folders[*]} " != *" $folder "* ]]; then ccache_folders+=("$folder"); fi
  done
  ccache_store="file:$path$kept"
}

# ccache_normal PATH: sets ccache_path to PATH (a whole path) as ccache
# reads a URL's path: empty and "." names dropped, a ".." taking away the
# name before it (none above /), without looking at the file system.
ccache_normal() {
  local name
  local -a names=() kept=()
  IFS=/ read -ra names <<< "$1"
  for name in "${names[@]}"; do
    case "$name" in
      "" | .) ;;
      ..) if [[ ${#kept[@]} -gt 0 ]]; then unset 'kept[-1]'; fi ;;
      *) kept+=("$name") ;;
    esac
  done
  local IFS=/
  ccache_path="/${kept[*]}"
}

ccache_write_settings() {
  # shellcheck disable=SC2016  # the variable's name, for ccache
  local file="$1" base="$2" line text="" dollar='${ZELVO_CCACHE_DOLLAR}'
  local -a lines=("disable=true")
  if [[ -n "$ccache_dir" ]]; then
    lines=("cache_dir=$ccache_dir" "temporary_dir=$ccache_dir/tmp" "remote_storage=$ccache_stores"
           "max_size=$ccache_max_size" "max_files=$ccache_max_files" "hash_dir=false"
           "sloppiness=pch_defines,time_macros")
    # The checkout is the base folder (results shared between checkouts in
    # different folders), unless it cannot stand in the file (then its
    # results are its own).
    if ccache_writable "$base"; then lines+=("base_dir=$base"); fi
  fi
  # ccache reads "$NAME" in a value as a variable, and has no other way to
  # write a "$": each is written ${ZELVO_CCACHE_DOLLAR}, which
  # ccache_settings_only sets to "$".
  for line in "${lines[@]}"; do text+="${line//\$/"$dollar"}"$'\n'; done
  # A new file put in place at once: a compile never reads half of it.
  printf '%s' "$text" > "$file.new"
  mv -f -- "$file.new" "$file"
}

ccache_settings_only() {
  local name
  for name in $(compgen -e); do
    if [[ "$name" == CCACHE_* ]]; then unset -v "$name"; fi
  done
  # CCACHE_CONFIGPATH is the only settings file ccache reads but the
  # system's, which CCACHE_CONFIGPATH2 names: both name FILE.
  export CCACHE_CONFIGPATH="$1" CCACHE_CONFIGPATH2="$1" ZELVO_CCACHE_DOLLAR='$'
}
