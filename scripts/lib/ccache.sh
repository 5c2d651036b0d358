# shellcheck shell=bash disable=SC2034  # the ccache_ variables are for the scripts that source this
# Sourced by scripts/build.sh and scripts/run.sh (after lib/say.sh), and by
# scripts/lib/ccache_launch.sh: ccache's settings for a build. Every process
# of a build reads one settings file of the build's own and no other
# (ccache_settings_only): scripts/build.sh writes it before CMake runs a
# compiler (ccache_write_settings), so a ccache reached by any route (the
# build's launcher, a masquerading link a toolchain file names, a wrapper
# script in CC) reads it alone. It holds the cache folder, the file: remote
# storages and the size limits the caller's settings give, and nothing else
# of theirs; where ccache is left out, "disable=true".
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
#   ccache_settings_only FILE
#                 every CCACHE_ variable of the environment cleared, and
#                 ccache pointed at FILE alone, for this process and all it
#                 starts

# ccache_writable NAME: 0 when NAME can stand in ccache's settings file as
# it is (ccache trims blanks around a value and reads it to the line's end).
ccache_writable() {
  [[ "$1" != *$'\n'* && "$1" != *$'\r'* && "$1" != [[:space:]]* && "$1" != *[[:space:]] ]]
}

ccache_plan() {
  local value url scheme
  local -a urls=()
  ccache_dir="" ccache_stores="" ccache_folders=() ccache_dropped="" ccache_why=""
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
