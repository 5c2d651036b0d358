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
# read once, only from settings files no other user could have written
# (ccache_settings_sound, judged before ccache is asked anything), into a
# file of the build's own, and ccache is asked about them there alone
# (ccache_ask): it never opens the caller's settings files again.
#
#   ccache_plan COPY
#                 asks ccache (with the caller's settings) whether it is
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
#   ccache_settings_sound COPY
#                 0 when every settings file ccache reads is sound, their
#                 bytes copied into COPY (a file of the build's own, the
#                 caller's alone: mode 0600); 1
#                 with ccache_why naming the one that is not, and the
#                 command
#   ccache_ask ARGUMENTS...
#                 ccache run with the settings ccache_settings_sound copied
#                 in place of the caller's settings files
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

# ccache_make_path FOLDER NAME: sets ccache_path to NAME in FOLDER as
# ccache 4.7 makes the names of its settings files and of ~/.ccache: the
# two joined, then taken apart as text (ccache_normal), so that "..", "."
# and doubled or trailing slashes never reach the file system, and a ".."
# after a link takes away the link's own name. An empty FOLDER is where
# ccache runs.
ccache_make_path() {
  if [[ -z "$1" ]]; then ccache_normal "$2"; else ccache_normal "$1/$2"; fi
}

# ccache_whole NAME: NAME as a whole path, read from where the scripts run
# (as ccache reads a relative name there).
ccache_whole() {
  case "$1" in
    .) printf '%s' "$PWD" ;;
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$PWD/$1" ;;
  esac
}

# ccache_ask ARGUMENTS...: ccache, run with the settings that
# ccache_settings_sound judged and copied (ccache_settings_copy) in place
# of every settings file, so that what it answers comes from the bytes
# judged, never from a file opened again (or from ~/.ccache looked at
# again). The environment's settings stay; CCACHE_DIR set but empty, which
# ccache reads as its own choice of cache, is given by the copy.
ccache_ask() {
  local -a unset=()
  if [[ -v CCACHE_DIR && -z "$CCACHE_DIR" ]]; then unset=(-u CCACHE_DIR); fi
  env "${unset[@]}" CCACHE_CONFIGPATH="$ccache_settings_copy" ZELVO_CCACHE_DOLLAR='$' ccache "$@"
}

# ccache_settings_pin FOLDER: the line of ccache's settings that names
# FOLDER as the cache, where FOLDER can stand in them (ccache reads "$NAME"
# in a value as a variable: each "$" is written ${ZELVO_CCACHE_DOLLAR},
# which ccache_ask sets to "$").
ccache_settings_pin() {
  # shellcheck disable=SC2016  # the variable's name, for ccache
  if ccache_writable "$1"; then printf 'cache_dir = %s\n' "${1//\$/'${ZELVO_CCACHE_DOLLAR}'}"; fi
}

# ccache_settings_sound COPY: 0 when no settings file ccache reads with the
# caller's environment could have been written by another user (the rule
# of lib/others.sh, judged for others_rider's rider: the caller where none
# was given); their bytes, each read from the descriptor judged
# (ccache_settings_read), are then in COPY, which ccache_ask has ccache
# read in their place. Else 1, with ccache_why naming the file, why, and
# the command that mends it. Nothing of such a file is used: it is judged
# before ccache is asked for any setting (a limit, a folder, disable). The
# files are those ccache 4.7 reads, in its order, named as it names them
# (ccache_make_path; a relative name from the folder the scripts run in,
# as ccache reads it there):
# - CCACHE_CONFIGPATH, where it is set, alone (as it is given);
# - else the system's, CCACHE_CONFIGPATH2 where it is set (as it is
#   given), else /etc/ccache.conf; then one of the caller's:
#   $CCACHE_DIR/ccache.conf where CCACHE_DIR is set and not empty; else,
#   where CCACHE_DIR is not set and the system's file gives a cache_dir,
#   ccache.conf in it; else ~/.ccache/ccache.conf where ~/.ccache is a
#   folder; else $XDG_CONFIG_HOME/ccache/ccache.conf where XDG_CONFIG_HOME
#   is set; else ~/.config/ccache/ccache.conf (HOME, else the caller's home
#   in the user database).
# One look at ~/.ccache decides both which file is read and whether it is
# the cache: COPY names the cache ccache would choose after that look,
# unless what the files read (or CCACHE_DIR) name one.
ccache_settings_sound() {
  local status mask
  # The copy is the caller's alone, as their settings files may be (a
  # remote storage's password).
  mask="$(umask)"
  umask 077
  ccache_settings_gather "$1"
  status=$?
  umask "$mask"
  rm -f -- "$1.part" "$1.probe" "$1.new"
  return "$status"
}
ccache_settings_gather() {
  local copy="$1" home old choice primary from named cache="" legacy=""
  if [[ -z "${others_uid:-}" ]]; then others_rider "$(id -u)"; fi
  ccache_settings_judged=()
  ccache_settings_copy="$copy"
  ccache_why=""
  if [[ -v HOME ]]; then home="$HOME"; else home="$(getent passwd "$(id -u)" | cut -d: -f6)"; fi
  ccache_normal "$home"
  ccache_settings_home="$(ccache_whole "$ccache_path")"
  ccache_make_path "$home" .ccache
  old="$ccache_path"
  if LC_ALL=C "${others_as[@]}" test -d "$old"; then legacy=1; fi
  # ccache's own choice of cache after that look.
  if [[ -n "$legacy" ]]; then
    choice="$old"
  elif [[ -v XDG_CACHE_HOME ]]; then
    ccache_make_path "$XDG_CACHE_HOME" ccache
    choice="$ccache_path"
  else
    choice="$home/.cache/ccache"
  fi
  # The caller's own settings file where the system's gives no cache_dir
  # (what a word about the system's file points CCACHE_CONFIGPATH at).
  if [[ -n "${CCACHE_DIR:-}" ]]; then
    ccache_make_path "$CCACHE_DIR" ccache.conf
  elif [[ -n "$legacy" ]]; then
    ccache_make_path "$old" ccache.conf
  elif [[ -v XDG_CONFIG_HOME ]]; then
    ccache_make_path "$XDG_CONFIG_HOME" ccache/ccache.conf
  else
    ccache_make_path "$home/.config/ccache" ccache.conf
  fi
  primary="$ccache_path"
  ccache_settings_own="$(ccache_whole "$primary")"
  if ! { : > "$copy.new"; } 2>/dev/null; then
    ccache_why="its settings could not be copied into $(said "$copy") (a file of this build's own)."
    return 1
  fi
  # The cache_dir the files read give, as ccache reads each.
  ccache_settings_given=""
  if [[ -v CCACHE_CONFIGPATH ]]; then
    ccache_settings_judge "$CCACHE_CONFIGPATH" CCACHE_CONFIGPATH "$CCACHE_CONFIGPATH" || return 1
    ccache_settings_cache_dir || { ccache_settings_unread; return 1; }
  else
    if [[ -v CCACHE_CONFIGPATH2 ]]; then
      ccache_settings_judge "$CCACHE_CONFIGPATH2" CCACHE_CONFIGPATH2 "$CCACHE_CONFIGPATH2" || return 1
    else
      ccache_settings_judge /etc/ccache.conf system /etc/ccache.conf || return 1
    fi
    ccache_settings_cache_dir || { ccache_settings_unread; return 1; }
    if [[ -n "${CCACHE_DIR:-}" ]]; then
      from=CCACHE_DIR named="$CCACHE_DIR" cache="$CCACHE_DIR"
    elif [[ ! -v CCACHE_DIR && -n "$ccache_settings_given" ]]; then
      from=cache_dir named="$ccache_settings_given" cache="$ccache_settings_given"
      ccache_make_path "$named" ccache.conf
      primary="$ccache_path"
    elif [[ -n "$legacy" ]]; then
      from=HOME named="$home" cache="$old"
    elif [[ -v XDG_CONFIG_HOME ]]; then
      from=XDG_CONFIG_HOME named="$XDG_CONFIG_HOME"
    else
      from=HOME named="$home"
    fi
    ccache_normal "$named"
    named="$(ccache_whole "$ccache_path")"
    if [[ -n "$cache" ]]; then
      ccache_normal "$cache"
      cache="$(ccache_whole "$ccache_path")"
    fi
    ccache_settings_judge "$primary" "$from" "$named" "$cache" || return 1
    ccache_settings_cache_dir || { ccache_settings_unread; return 1; }
  fi
  # Where neither CCACHE_DIR nor the files read name the cache, ccache's own
  # choice after the one look (CCACHE_DIR set but empty: whatever the files
  # say).
  if [[ -v CCACHE_DIR && -z "$CCACHE_DIR" ]] || [[ ! -v CCACHE_DIR && -z "$ccache_settings_given" ]]; then
    ccache_settings_pin "$choice" >> "$copy.new"
  fi
  mv -f -- "$copy.new" "$copy"
}

# ccache_settings_cache_dir: where the file just read (its bytes as
# copied, COPY.part) gives a cache_dir, ccache_settings_given set to it
# (its variables expanded by ccache itself; empty for an empty one); else
# unchanged. Read as ccache 4.7 reads a settings file: each line without
# the blanks around it, blank lines and those starting with "#" skipped,
# the key and the value the text before and after the first "=" without
# their blanks, the last cache_dir counting. 1 where ccache cannot expand
# it.
ccache_settings_cache_dir() {
  local line key value="" found=""
  while IFS= read -r line || [[ -n "$line" ]]; do
    line="${line#"${line%%[![:space:]]*}"}"
    line="${line%"${line##*[![:space:]]}"}"
    if [[ -z "$line" || "$line" == '#'* || "$line" != *=* ]]; then continue; fi
    key="${line%%=*}"
    key="${key%"${key##*[![:space:]]}"}"
    if [[ "$key" != cache_dir ]]; then continue; fi
    value="${line#*=}"
    value="${value#"${value%%[![:space:]]*}"}"
    found=1
  done < "$ccache_settings_copy.part"
  if [[ -z "$found" ]]; then return 0; fi
  ccache_settings_given=""
  if [[ -z "$value" ]]; then return 0; fi
  # A setting that ccache expands as it expands cache_dir, and that has no
  # value of its own to stand in for an empty one.
  printf 'log_file = %s\n' "$value" > "$ccache_settings_copy.probe"
  ccache_settings_given="$(env -u CCACHE_LOGFILE CCACHE_CONFIGPATH="$ccache_settings_copy.probe" ccache -k log_file 2>/dev/null)"
}

# ccache_settings_unread: ccache_why for a cache_dir ccache could not read.
ccache_settings_unread() {
  ccache_why="it could not say which settings files it reads (the cache_dir of $(said "${ccache_settings_judged[-1]}") could not be read)."
}

# ccache_settings_judge FILE FROM NAMED [CACHE]: 0 when ccache may read its
# settings from FILE, which the setting FROM gives (CCACHE_CONFIGPATH,
# CCACHE_CONFIGPATH2, system, CCACHE_DIR, cache_dir, XDG_CONFIG_HOME,
# HOME), naming NAMED (that file, or the folder it lies in), CACHE being
# the cache where FILE lies in it; its bytes are then appended to the copy.
# None are for an empty name, which ccache reads nothing from, and for the
# null device (character device 1, 3), however named: it is no settings
# file, and nothing is read from it (that every user may write it is what
# it is for). Else 1 with ccache_why (ccache_settings_refused).
ccache_settings_judge() {
  local file="$1" look
  ccache_settings_from="$2" ccache_settings_named="$3" ccache_settings_cache="${4:-}"
  : > "$ccache_settings_copy.part"
  if [[ -z "$file" ]]; then return 0; fi
  if [[ "$file" != /* ]]; then file="$PWD/$file"; fi
  if [[ "$ccache_settings_named" != /* ]]; then ccache_settings_named="$PWD/$ccache_settings_named"; fi
  ccache_settings_judged+=("$file")
  look="$(LC_ALL=C "${others_as[@]}" stat -L -c '%F %t %T' -- "$file" 2>/dev/null)" || look=""
  if [[ "$look" == "character special file 1 3" ]]; then return 0; fi
  if others_way "$file"; then
    ccache_settings_refused "$file"
    return 1
  fi
  ccache_settings_read "$file"
}

# ccache_settings_read FILE: FILE's bytes appended to the copy, read from
# one descriptor, and only where what that descriptor opened is what the
# way's last look at FILE judged (others_final: its device, inode, owner,
# group and mode, from the descriptor itself): a regular file of at most
# ccache_settings_most bytes. A file not made yet when looked at adds
# nothing (nor is it read after: ccache reads the copy), nor does a folder
# (ccache reads nothing from one), or a file the caller cannot open (nor
# can ccache). 1 with ccache_why for what is no settings file (a FIFO,
# which ccache would wait on, a device, a socket; never opened), one
# larger, and one that changed between the look and the read. The open
# waits at most 10 s.
ccache_settings_most=1000000
ccache_settings_read() {
  local file="$1" record dev ino type uid gid mode what
  if [[ -z "$others_final" ]]; then return 0; fi
  read -r dev ino type uid gid mode <<< "$others_final"
  case "$type" in
    f) ;;
    d) return 0 ;;
    p) what="a FIFO, which ccache would wait on" ;;
    c | b) what="a device" ;;
    s) what="a socket" ;;
    *) what="no regular file" ;;
  esac
  if [[ "$type" != f ]]; then
    ccache_point "$ccache_settings_from" ""
    ccache_why="$(said "$file"), which ccache would read its settings from, is $what, no settings file: nothing is read from it. After looking at it, $ccache_mend"
    return 1
  fi
  # shellcheck disable=SC2016  # the child's own text
  record="$(LC_ALL=C timeout 10 "${others_as[@]}" bash -c '
    exec 2>/dev/null
    if ! exec 3<"$1"; then
      if [[ -e "$1" || -L "$1" ]]; then echo unread; else echo none; fi
      exit 0
    fi
    record="$(stat -c "%d %i %f %u %g %a %s" - <&3)" || exit 1
    printf "%s\n" "$record"
    read -r _ _ kind _ _ _ size <<< "$record"
    if (( (16#$kind & 16#F000) == 16#8000 && size <= $2 )); then head -c "$2" <&3 >&4; fi
  ' _ "$file" "$ccache_settings_most" 4>"$ccache_settings_copy.part")" || record=""
  # Not there any more, or not for the caller: nothing read.
  if [[ "$record" == unread || "$record" == none ]]; then
    : > "$ccache_settings_copy.part"
    return 0
  fi
  read -r -a record <<< "$record"
  if (( ${#record[@]} != 7 )) ||
     [[ "${record[0]} ${record[1]} ${record[3]} ${record[4]} ${record[5]}" != "$dev $ino $uid $gid $mode" ]] ||
     (( (16#${record[2]} & 16#F000) != 16#8000 )); then
    : > "$ccache_settings_copy.part"
    ccache_why="$(said "$file"), which ccache would read its settings from, changed while it was being read (or could not be read within 10 s): nothing in it is used. After looking at it, run this command again."
    return 1
  fi
  if (( record[6] > ccache_settings_most )); then
    : > "$ccache_settings_copy.part"
    ccache_point "$ccache_settings_from" ""
    ccache_why="$(said "$file"), which ccache would read its settings from, holds more than $ccache_settings_most bytes, more than a settings file: nothing in it is used. After looking at it, $ccache_mend"
    return 1
  fi
  { cat -- "$ccache_settings_copy.part"; printf '\n'; } >> "$ccache_settings_copy.new"
}

# ccache_new_folder NAME FOLDER...: prints a name not made yet, NAME (else
# NAME-2 to NAME-9), in the first FOLDER that is a whole path and a folder
# the caller may write (where it really is: no link or ".." in the name), which no other user could have written, nor a
# folder on its way (others_way), and whose name ccache can take as its
# cache and a printed command can hold (no "$", which ccache reads as a
# variable's, nothing its settings cannot hold, nothing that cannot be
# shown). 1 where there is none. Run in a subshell: others_way sets what
# the caller may still need.
ccache_new_folder() {
  local name="$1" folder number candidate
  shift
  for folder in "$@"; do
    if [[ "$folder" != /* || "$folder" == *'$'* ]] || ! ccache_writable "$folder" || ! others_printable "$folder"; then continue; fi
    if ! others_real "$folder"; then continue; fi
    folder="$others_real_path"
    if [[ "$folder" == *'$'* ]] || ! ccache_writable "$folder" || ! others_printable "$folder" ||
       ! LC_ALL=C "${others_as[@]}" test -d "$folder" -a -w "$folder" -a -x "$folder" || others_way "$folder"; then
      continue
    fi
    for number in "" -2 -3 -4 -5 -6 -7 -8 -9; do
      candidate="${folder%/}/$name$number"
      if [[ ! -e "$candidate" && ! -L "$candidate" ]]; then
        printf '%s' "$candidate"
        return 0
      fi
    done
  done
  return 1
}

# ccache_point FROM AS [FOLDER...]: ccache_mend set to the word that points
# the setting FROM elsewhere (CCACHE_CONFIGPATH, CCACHE_CONFIGPATH2,
# system, CCACHE_DIR, cache_dir, XDG_CONFIG_HOME, XDG_CACHE_HOME, HOME,
# home-cache: HOME for the cache, config: the ~/.config below HOME, below:
# ccache's own folder below HOME),
# AS the words that may go before its command (", or run this command as
# ..."), ending in a command that, run as printed in the caller's shell,
# leaves that setting out: unset where the variable may go, else a folder
# of the caller's own made afresh (in the first FOLDER that is sound,
# ccache_new_folder) for CCACHE_DIR; for the system's file, CCACHE_CONFIGPATH
# pointed at the caller's own settings file, which ccache then reads alone.
ccache_point() {
  local from="$1" as="$2" what new
  shift 2
  case "$from" in
    CCACHE_CONFIGPATH | CCACHE_CONFIGPATH2)
      ccache_mend="$(said_mend "point $from at a settings file of your own$as, or unset it" "unset $from")"
      return ;;
    CCACHE_DIR | XDG_CACHE_HOME | XDG_CONFIG_HOME)
      what="$from"
      if [[ "$from" != CCACHE_DIR ]]; then what+=" (or CCACHE_DIR)"; fi
      ccache_mend="$(said_mend "point $what at a folder of your own$as, or unset it" "unset $from")"
      return ;;
    system)
      ccache_mend="$(said_mend "have root look at it (ccache reads it for every user); until then, point CCACHE_CONFIGPATH at your own settings file, which ccache then reads alone" \
                      "export CCACHE_CONFIGPATH=%s" "$ccache_settings_own")"
      return ;;
    HOME) what="point HOME (or XDG_CONFIG_HOME or CCACHE_DIR) at a folder of your own$as" ;;
    home-cache) what="point HOME (or XDG_CACHE_HOME or CCACHE_DIR) at a folder of your own$as" ;;
    config) what="point XDG_CONFIG_HOME (or CCACHE_DIR) at a folder of your own$as" ;;
    below) what="point CCACHE_DIR at a folder of your own$as" ;;
    cache_dir) what="point the cache_dir of ccache's settings (ccache -k cache_dir shows it) at a folder of your own$as" ;;
  esac
  if new="$(ccache_new_folder ccache "${ccache_settings_home:-}" "$@")"; then
    ccache_mend="$(said_mend "$what; a new folder of your own for CCACHE_DIR" "mkdir -m 700 -- %s && export CCACHE_DIR=%s" "$new" "$new")"
  else
    ccache_mend="$what"
  fi
}

# ccache_holds_more CACHE FROM: ccache_mend for a cache that holds more
# than ccache's own files (ccache_other names one), which is never
# removed: a new folder of the caller's own beside it, made and named
# (CCACHE_DIR, which leaves out the cache_dir of the settings too).
ccache_holds_more() {
  local cache="$1" from="$2" what="point CCACHE_DIR at a folder of your own" new
  if [[ "$from" == cache_dir ]]; then
    what="point the cache_dir of ccache's settings (ccache -k cache_dir shows it), or CCACHE_DIR, at a folder of your own"
  fi
  what="$(said "$cache") holds more than ccache's own files (such as $(said "$ccache_other")), and none of it is removed: $what"
  if new="$(ccache_new_folder ccache "$(dirname -- "$cache")" "${ccache_settings_home:-}")"; then
    ccache_mend="$(said_mend "$what, such as a new one" "mkdir -m 700 -- %s && export CCACHE_DIR=%s" "$new" "$new")"
  else
    ccache_mend="$what"
  fi
}

# ccache_settings_refused FILE: ccache_why for FILE, whose way others_way
# found another user could have written (others_name), judged for the
# setting ccache_settings_judge was given. The command never takes or hands
# over another user's name, nor removes one of the caller's, nor changes the
# mode of anything but a regular file or folder of the caller's (or the
# system's settings file, by root): a file or folder of another user's that
# a setting names (or lies in), or on the way to FILE, is left where it is
# and the setting pointed elsewhere (a folder not made yet in a sticky
# folder is made first by the caller); the cache that FILE lies in is
# removed where it holds nothing but ccache's own files, else pointed
# elsewhere; another user's file in the caller's settings folder is
# removed (and the folder closed where others may write it); a write the
# caller's own name gives is taken away, and the system file's by root.
ccache_settings_refused() {
  local file="$1" from="$ccache_settings_from" named="$ccache_settings_named" cache="$ccache_settings_cache"
  local name="$others_name" why="$others_why" foreign="$others_foreign" folder mend as="" root="" point="$ccache_settings_from"
  folder="${file%/*}"
  folder="${folder:-/}"
  # What a word that points the setting elsewhere names: below HOME, the
  # folder ccache chose there.
  if [[ "$from" == HOME ]] && ! others_within "$named" "$name"; then
    point=config
    if [[ -n "$cache" ]]; then point=below; fi
  fi
  if { [[ -n "$foreign" ]] || [[ -n "$others_sticky_next" ]]; } && others_within "$named" "$name"; then
    # Another user's file or folder that a setting names, or lies in (or
    # a sticky folder's next name that is not the caller's).
    if [[ -n "$others_sticky_next" && "$others_mend" == "make that folder yourself first"* ]]; then
      mend="$others_mend"
    else
      if [[ "$from" != system && "$from" != CCACHE_CONFIGPATH* && -n "$foreign" ]] &&
         others_look "$named" && [[ "$others_l_uid" == "$others_foreign_uid" ]]; then
        as=", or run this command as $(said "$foreign")"
      fi
      ccache_point "$point" "$as" "$(dirname -- "$name")"
      mend="$ccache_mend"
    fi
  elif [[ -n "$cache" ]] && others_within "$name" "$cache"; then
    # The settings file in the cache (CCACHE_DIR, cache_dir, ~/.ccache):
    # what another user could have written in the cache is removed with
    # it, never repaired name by name, where the folder holds nothing but
    # ccache's own files; else the setting is pointed elsewhere.
    if ccache_only "$cache" cache; then
      mend="$(said_mend "remove the cache (ccache makes it afresh)" "rm -rf -- %s${foreign:+ (it may need sudo)}" "$cache")"
    else
      ccache_holds_more "$cache" "$from"
      mend="$ccache_mend"
    fi
  elif [[ -z "$foreign" && "$name" == "$folder" && "$file" != "$named" ]] && ! others_by_acl &&
       others_look "$folder" && [[ "$others_l_uid" == "$others_uid" ]]; then
    # The caller's settings folder, which others may write: another user's
    # file in it is removed, and the folder closed.
    if others_look "$file" && others_owner_counts "$others_l_uid"; then
      mend="$(said_mend "remove that file, which is $(said "$others_foreign")'s, and take the write away from the folder" \
                "rm -- %s && chmod go-w -- %s" "$file" "$folder")"
    else
      mend="$(said_mend "take that write away" "chmod go-w -- %s" "$folder")"
    fi
  elif [[ -n "$others_mend" && ( "$others_mend" == "install the acl package"* ||
          ( "$others_mend" == "take that"*"ACL away"* && "$(ccache_owns "$name")" == yes ) ) ]]; then
    mend="$others_mend"
  elif [[ -n "$foreign" && "$name" == "$file" ]] && others_look "$folder" && [[ "$others_l_uid" == "$others_uid" ]]; then
    # Another user's settings file in the caller's settings folder.
    mend="$(said_mend "remove that file, which is $(said "$foreign")'s" "rm -- %s" "$file")"
  elif [[ -z "$foreign" && -z "$others_sticky_next" && -z "$others_mend" ]] && ! others_by_acl &&
       [[ -n "$(ccache_owns "$name")" ]]; then
    # A write the caller's own name gives (a group's, others'), or the
    # system's file's, by root.
    if [[ "$(ccache_owns "$name")" == root ]]; then root="sudo "; fi
    mend="$(said_mend "take that write away${root:+ (as root)}" "${root}chmod go-w -- %s" "$name")"
  else
    ccache_point "$point" "" "$(dirname -- "$name")"
    mend="$ccache_mend"
  fi
  ccache_why="$(said "$name") could have been written by another user ($(said "$why")), and ccache reads its settings from $(said "$file")"
  if [[ "$name" != "$file" ]]; then ccache_why+=" there"; fi
  ccache_why+=": nothing in them is used (their size limits, folders and commands would reach this build and your cache). After looking at it, $mend"
}

# ccache_owns NAME: prints "yes" where NAME is a regular file or a folder
# of the caller's (others_uid), "root" where it is the system's settings
# file, root's, and the caller is another user; else nothing: what a word
# may change the mode of.
ccache_owns() {
  if ! others_look "$1" || [[ "$others_l_type" != [fd] ]]; then return 0; fi
  if [[ "$others_l_uid" == "$others_uid" ]]; then
    printf yes
  elif [[ "$others_l_uid" == 0 && "$1" == "$ccache_settings_named" &&
          ( "$ccache_settings_from" == system || "$ccache_settings_from" == CCACHE_CONFIGPATH2 ) ]]; then
    printf root
  fi
}

# ccache_only FOLDER KIND: 0 when FOLDER holds nothing but what ccache 4.7
# makes there, each name as it names it (seen on real caches and storages,
# and in what ccache 4.7.5 makes and removes), so that removing it removes
# nothing else: KIND "cache", a cache (ccache.conf; tmp with .cleaned, the
# inode cache and the temporary files of a compile's preprocessed output,
# standard output and standard error; the folders 0 to f, with stats and
# CACHEDIR.TAG, and below them up to three more levels of 0 to f, with
# stats in the first and the result (R), manifest (M) and raw (NW) files
# named by their key; each file's temporary NAME.tmp.XXXXXX.tmp, and an
# entry's NAME.ccache.tmp.unlink); KIND "storage", a file: remote storage
# (CACHEDIR.TAG; the entries named by their key, flat or in folders of the
# key's first two characters, with their temporary files). A name that
# merely holds ".tmp." or ends in ".lock" is none of these. A link counts
# for nothing (ccache's locks are links): removing the folder removes the
# link, never what it leads to. A folder not made yet holds nothing. 1
# where it holds anything else (ccache_other names the first such name),
# or more than ccache_only_most names, or cannot be walked; at most five
# levels are looked at (anything deeper lies in a folder the layout has
# not).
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
            -o \( -type f -regex "\./(ccache\.conf($temp)?|tmp/(\.cleaned|inode-cache-(32|64)\.v1($temp)?|(stdout|stderr)$temp))" \)
            -o \( -type f -regex '\./tmp/cpp_stdout\.tmp\.[A-Za-z0-9]{6}\.[A-Za-z0-9_+-]{1,16}' \)
            -o \( -type f -regex "\./[0-9a-f](/[0-9a-f])?/(stats|stats$temp|stats\.alive)" \)
            -o \( -type f -regex '\./[0-9a-f]/CACHEDIR\.TAG' \)
            -o \( -type f -regex "\./[0-9a-f](/[0-9a-f]){1,3}/$key([RM]|[0-9]+W)($temp|\.ccache\.tmp\.unlink)?" \))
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
  ccache_dir="" ccache_stores="" ccache_folders=() ccache_folder_urls=() ccache_urls=() ccache_dropped="" ccache_why=""
  if ! ccache_settings_sound "$1"; then return 1; fi
  if ! ccache_dir="$(ccache_ask -k cache_dir 2>/dev/null)" || [[ -z "$ccache_dir" ]] ||
     ! value="$(ccache_ask -k remote_storage 2>/dev/null)"; then
    ccache_why="it could not say where its cache is."
    return 1
  fi
  # ccache reads a relative name from where the compiler runs (the build
  # folder).
  if [[ "$ccache_dir" != /* ]]; then
    ccache_why="its cache ($(said "$ccache_dir")) is not a whole path, and ccache would read it from the build folder: give it as a whole path (CCACHE_DIR, XDG_CACHE_HOME or cache_dir) to use ccache"
    if [[ -n "${CCACHE_DIR:-}" ]]; then
      ccache_why+=", or unset CCACHE_DIR: unset CCACHE_DIR"
    elif [[ -v XDG_CACHE_HOME && ! -v CCACHE_DIR && "$ccache_dir" == "$(ccache_make_path "$XDG_CACHE_HOME" ccache; printf '%s' "$ccache_path")" ]]; then
      ccache_why+=", or unset XDG_CACHE_HOME: unset XDG_CACHE_HOME"
    else
      ccache_why+="."
    fi
    return 1
  fi
  if ! ccache_writable "$ccache_dir"; then
    ccache_why="its cache $(said "$ccache_dir") cannot be written into ccache's settings (a line break, or blanks at an end)."
    return 1
  fi
  # The cache as ccache reaches it: doubled and trailing slashes and "."
  # mean nothing there (a ".." is read where it is, after any link).
  ccache_tidy "$ccache_dir"
  ccache_dir="$ccache_path"
  # The caller's own choice to leave ccache out (disable, CCACHE_DISABLE)
  # holds for the build, which reads no other setting of theirs.
  if [[ "$(ccache_ask -k disable 2>/dev/null)" != false ]]; then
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
  IFS=' ' read -ra ccache_urls <<< "$value"
  for url in "${ccache_urls[@]}"; do
    scheme="${url%%:*}"
    if [[ "$url" != *:* || "${scheme,,}" != file ]]; then
      ccache_dropped+="${ccache_dropped:+, }$(said "$scheme"):"
      continue
    fi
    if ! ccache_file_storage "$url"; then
      ccache_storage_out "$url" ", or write it so"
      ccache_why="its remote storage $(said "$url") could not be judged (a file: storage is, where its folder is a whole path on this machine without \"%\", \"?\" or \"#\", in characters ccache takes in a path, and its shard names hold no \"/\" or \"..\"); to use ccache, $ccache_mend"
      return 1
    fi
    ccache_stores+="${ccache_stores:+ }$ccache_store"
  done
  if [[ -n "$ccache_dropped" ]]; then
    ccache_dropped="ccache's remote storage on a server ($ccache_dropped) is left out of this build: what another user put there cannot be judged here."
  fi
}

# ccache_tidy PATH: sets ccache_path to PATH without doubled or trailing
# slashes and "." names, its ".." names kept (the file system reads them
# after the links before them).
ccache_tidy() {
  local start=""
  if [[ "$1" == /* ]]; then start=/; fi
  others_split "$1"
  local IFS=/
  ccache_path="$start${others_parts[*]}"
  ccache_path="${ccache_path:-${start:-.}}"
}

# ccache_storage_out URL AS: ccache_mend set to the word that takes the
# remote storage URL out of ccache's remote_storage setting, AS the words
# that may go before its command, which sets that setting to the other
# storages for the caller's shell (CCACHE_REMOTE_STORAGE, which the older
# CCACHE_SECONDARY_STORAGE would stand beside). No command where a "$" in
# them would be read as a variable's.
ccache_storage_out() {
  local url="$1" what="take it out of ccache's remote_storage setting (ccache -k remote_storage shows it)$2" other rest=""
  for other in "${ccache_urls[@]}"; do
    if [[ "$other" != "$url" ]]; then rest+="${rest:+ }$other"; fi
  done
  if [[ "$rest" == *'$'* ]]; then
    ccache_mend="$what"
  elif [[ -v CCACHE_SECONDARY_STORAGE ]]; then
    ccache_mend="$(said_mend "$what" "unset CCACHE_SECONDARY_STORAGE && export CCACHE_REMOTE_STORAGE=%s" "$rest")"
  else
    ccache_mend="$(said_mend "$what" "export CCACHE_REMOTE_STORAGE=%s" "$rest")"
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
  if ! size="$(ccache_ask -k max_size 2>/dev/null)" || ! files="$(ccache_ask -k max_files 2>/dev/null)"; then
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
    if [[ " ${ccache_folders[*]} " != *" $folder "* ]]; then
      ccache_folders+=("$folder")
      ccache_folder_urls+=("$1")
    fi
  done
  ccache_store="file:$path$kept"
}

# ccache_normal PATH: sets ccache_path to PATH taken apart as text, as
# ccache 4.7 reads a URL's path and makes the names of its settings files
# (std::filesystem's lexically_normal), without looking at the file system:
# empty and "." names dropped, a ".." taking away the name before it (none
# above /; kept at the start of a relative path); "." for nothing left of a
# relative one. A name may hold any character, a line break too.
ccache_normal() {
  local name start=""
  local -a kept=()
  if [[ "$1" == /* ]]; then start=/; fi
  others_split "$1"
  for name in "${others_parts[@]}"; do
    if [[ "$name" != .. ]]; then
      kept+=("$name")
    elif [[ ${#kept[@]} -gt 0 && "${kept[-1]}" != .. ]]; then
      unset 'kept[-1]'
    elif [[ -z "$start" ]]; then
      kept+=(..)
    fi
  done
  local IFS=/
  ccache_path="$start${kept[*]}"
  ccache_path="${ccache_path:-.}"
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
