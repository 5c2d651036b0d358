# shellcheck shell=bash disable=SC2034  # the others_ variables are for the scripts that source this
# Sourced by scripts/run.sh and scripts/install.sh: whether another user
# could have written a name. Another user could have written a name when
# it or a folder on its way (every folder up to /) belongs to a user other
# than the rider and root; when others may write it (a sticky folder such
# as /tmp counts only where the next name on the way is not the rider's);
# or when its group may write it and that group holds another user (one
# who has it as primary group, or is listed in it; a group whose members
# cannot be told counts as holding one). A group of the rider's alone (the
# private group umask 002 is meant for) is the rider's; everything a login
# makes under umask 022 passes. Nothing here changes anything.
#
#   others_rider UID               whom the names are judged for
#   others_way PATH                PATH and the folders on its way (as far
#                                  as they exist; links followed, each link
#                                  judged by its owner)
#   others_tree FOLDER [SKIP]      the way to FOLDER and everything in it
#                                  (links not followed; SKIP, a path in it,
#                                  left out)
# The last two return 0 when they found such a name, and set
#   others_name     the first such name
#   others_why      why it counts ("it belongs to nobody", ...)
#   others_foreign  its owner's name when it belongs to another user, else
#                   empty (the rider's or root's, but open)
#   others_sticky_next  where a sticky folder counts: the next name on the
#                   way (not the rider's, or not made yet), with the
#                   command for it in others_mend; else empty
# One stat of the whole way; one walk of a folder (find), a group looked up
# once.

others_rider() {
  local line name uid gid
  others_uid="$1"
  others_user="$1"
  others_private_gid=""
  declare -gA others_holders=() others_group_names=()
  # The user database, read once: who has which primary group.
  others_passwd="$(getent passwd)" || others_passwd=""
  gid=""
  while IFS=: read -r name _ uid line; do
    if [[ "$uid" == "$1" ]]; then
      others_user="$name"
      gid="${line%%:*}"
      break
    fi
  done <<< "$others_passwd"
  # A database that lists no one (or not the rider) is asked for the rider.
  if [[ -z "$gid" ]] && line="$(getent passwd "$1")"; then
    others_user="${line%%:*}"
    IFS=: read -r _ _ _ gid _ <<< "$line"
  fi
  if [[ -n "$gid" ]]; then
    others_holder "$gid"
    if [[ -z "$others_held_by" ]]; then others_private_gid="$gid"; fi
  fi
}

# others_holder GID sets others_held_by to a user other than the rider and
# root in that group (a name, or what says it cannot be told); empty when
# there is none.
others_holder() {
  local gid="$1" line member name uid primary
  local -a members
  if [[ -n "${others_holders[$gid]+set}" ]]; then
    others_held_by="${others_holders[$gid]}"
    return 0
  fi
  others_held_by=""
  if ! line="$(getent group "$gid")" || [[ -z "$others_passwd" ]]; then
    others_held_by="who is in it cannot be told"
  else
    others_group_names[$gid]="${line%%:*}"
    IFS=, read -ra members <<< "${line##*:}"
    for member in "${members[@]}"; do
      if [[ -n "$member" && "$member" != "$others_user" && "$member" != root ]]; then
        others_held_by="$member"
        break
      fi
    done
    if [[ -z "$others_held_by" ]]; then
      while IFS=: read -r name _ uid primary _; do
        if [[ "$primary" == "$gid" && "$uid" != "$others_uid" && "$uid" != 0 ]]; then
          others_held_by="$name"
          break
        fi
      done <<< "$others_passwd"
    fi
  fi
  others_holders[$gid]="$others_held_by"
}

# others_judge UID GID MODE TYPE (MODE in octal, TYPE as find's %y): 0 when
# the name counts, with others_why and others_foreign set; the mode is not
# judged when OPEN_OK is given (a sticky folder whose next name is the
# rider's).
others_judge() {
  local uid="$1" gid="$2" mode=$((8#$3)) type="$4" open_ok="${5:-}"
  others_foreign=""
  if [[ "$uid" != "$others_uid" && "$uid" != 0 ]]; then
    others_foreign="$(getent passwd "$uid" | cut -d: -f1)" || true
    if [[ -z "$others_foreign" ]]; then others_foreign="user $uid"; fi
    others_why="it belongs to $others_foreign"
    return 0
  fi
  # A link's own mode means nothing; a sticky folder is judged by its next name.
  if [[ "$type" == l || -n "$open_ok" ]]; then return 1; fi
  if (( mode & 8#002 )); then
    others_why="others may write it"
    return 0
  fi
  if (( mode & 8#020 )) && [[ "$gid" != "$others_private_gid" ]]; then
    others_holder "$gid"
    if [[ -n "$others_held_by" ]]; then
      others_why="its group ${others_group_names[$gid]:-$gid} may write it, and that group holds another user ($others_held_by)"
      return 0
    fi
  fi
  return 1
}

# The format of the walks' lines: owner, group, mode, type, name.
others_format='%U %G %m %y %p\0'

others_way() {
  local path="$1" real prefix
  others_sticky_next=""
  local -a parts prefixes=() records=()
  IFS=/ read -ra parts <<< "$path"
  prefix=""
  prefixes=(/)
  for part in "${parts[@]}"; do
    if [[ -n "$part" ]]; then
      prefix+="/$part"
      prefixes+=("$prefix")
    fi
  done
  mapfile -d '' -t records < <(find -P "${prefixes[@]}" -maxdepth 0 -printf "$others_format" 2>/dev/null)
  local i uid gid mode type name rest next_uid open_ok linked=""
  for i in "${!records[@]}"; do
    IFS=' ' read -r uid gid mode type rest <<< "${records[i]%%/*}"
    name="/${records[i]#*/}"
    open_ok=""
    if [[ "$type" == d ]] && (( 8#$mode & 8#1000 )) && (( i + 1 < ${#records[@]} )); then
      next_uid="${records[i+1]%% *}"
      if [[ "$next_uid" == "$others_uid" ]]; then open_ok=1; fi
    fi
    if others_judge "$uid" "$gid" "$mode" "$type" "$open_ok"; then
      others_name="$name"
      if [[ "$type" == d ]] && (( 8#$mode & 8#1000 )) && [[ -z "$others_foreign" ]] && (( i + 1 < ${#prefixes[@]} )); then
        others_sticky_next="${prefixes[i+1]}"
        if (( i + 1 < ${#records[@]} )); then
          others_why+=" (sticky, but the next name on the way, $others_sticky_next, is not yours)"
          others_mend="use a folder of your own in place of '$others_sticky_next'"
        else
          others_why+=" (sticky, and the next name on the way, $others_sticky_next, is not made yet)"
          others_mend="make that folder yourself first: mkdir -m 700 -- '$others_sticky_next'"
        fi
      fi
      return 0
    fi
    if [[ "$type" == l ]]; then linked=1; fi
  done
  # Where links lead (and what "." and ".." lead to): the way to the real
  # path.
  if [[ -n "$linked" || "/$path/" == *"/./"* || "/$path/" == *"/../"* ]]; then
    real="$(realpath -m -- "$path")"
    if [[ "$real" != "$path" ]]; then
      others_way "$real"
      return
    fi
  fi
  return 1
}

others_tree() {
  local folder="$1" skip="${2:-}" record uid gid mode type rest
  others_sticky_next=""
  local -a prune=()
  if others_way "$folder"; then return 0; fi
  if [[ ! -d "$folder" ]]; then return 1; fi
  if [[ -n "$skip" ]]; then prune=(-path "$skip" -prune -o); fi
  local -a group_open=(-perm -020)
  if [[ -n "$others_private_gid" ]]; then group_open+=(! -gid "$others_private_gid"); fi
  while IFS= read -r -d '' record; do
    IFS=' ' read -r uid gid mode type rest <<< "${record%%/*}"
    if others_judge "$uid" "$gid" "$mode" "$type"; then
      others_name="/${record#*/}"
      return 0
    fi
  done < <(find -H "$folder" "${prune[@]}" \
             \( \( ! -uid "$others_uid" ! -uid 0 \) -o \( ! -type l \( -perm -002 -o \( "${group_open[@]}" \) \) \) \) \
             -printf "$others_format" 2>/dev/null)
  return 1
}

# others_quote NAME prints NAME quoted for any POSIX shell ('...', each '
# written '\''), so that a printed command reads it as one word whatever it
# holds; a name holding a control character (a line break, a tab, an
# escape) is never printed: it returns 1 and prints nothing, and the caller
# names the place in plain words instead.
others_quote() {
  local LC_ALL=C
  case "$1" in *[$'\001'-$'\037'$'\177']*) return 1 ;; esac
  local quote="'\\''"
  printf "'%s'" "${1//\'/$quote}"
}
