# shellcheck shell=bash disable=SC2034  # the ccache_ variables are for the scripts that source this
# Sourced by scripts/build.sh and scripts/run.sh (after lib/say.sh): what
# of ccache's own settings the build keeps. The build runs ccache with a
# settings file of its own (cmake/ZelvoCompilerCache.cmake,
# scripts/lib/ccache_launch.sh) that holds the cache folder and the file:
# remote storages the caller's settings give, and nothing else of theirs.
#
#   ccache_plan   asks ccache (with the caller's settings) where its cache
#                 is and what remote storage it has; 0 with
#     ccache_dir       the cache folder (a whole path)
#     ccache_stores    the file: remote storages, as ccache's settings write
#                      them (blank-separated; the scheme as "file:")
#     ccache_folders   for each, the folder that holds what it stores (for
#                      a "*" of shards, the folder the shards are in)
#     ccache_dropped   a word naming the remote storages left out (a
#                      server's: what it holds cannot be judged here), or
#                      empty
#   1 with ccache_why saying why ccache cannot be used.

# ccache_writable NAME: 0 when NAME can stand in ccache's settings file as
# it is (ccache trims blanks around a value and reads it to the line's end).
ccache_writable() {
  [[ "$1" != *$'\n'* && "$1" != *$'\r'* && "$1" != [[:space:]]* && "$1" != *[[:space:]] ]]
}

ccache_plan() {
  local value url rest path host scheme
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
  # Remote storages: "SCHEME:..." split at blanks (the older
  # secondary_storage too); ccache reads the scheme in any case. A file:
  # one is "file:DIRECTORY" or "file://[localhost]DIRECTORY", then "|" and
  # its attributes; a "*" stands for each shard's name.
  read -ra urls <<< "$value"
  for url in "${urls[@]}"; do
    scheme="${url%%:*}"
    if [[ "$url" != *:* || "${scheme,,}" != file ]]; then
      ccache_dropped+="${ccache_dropped:+, }$(said "$scheme"):"
      continue
    fi
    rest="${url#*:}"
    path="${rest%%|*}"
    if [[ "$path" == //* ]]; then
      path="${path#//}"
      host="${path%%/*}"
      path="/${path#*/}"
      if [[ "$host" != "" && "${host,,}" != localhost ]]; then path=""; fi
    fi
    if [[ "$path" != /* || "$path" == *%* ]]; then
      ccache_why="its remote storage $(said "$url") could not be judged (a file: folder is, given as a whole path without % escapes)."
      return 1
    fi
    if [[ "$path" == *'*'* ]]; then path="$(dirname -- "${path%%\**}x")"; fi
    ccache_stores+="${ccache_stores:+ }file:$rest"
    ccache_folders+=("$path")
  done
  if [[ -n "$ccache_dropped" ]]; then
    ccache_dropped="ccache's remote storage on a server ($ccache_dropped) is left out of this build: what another user put there cannot be judged here."
  fi
}
