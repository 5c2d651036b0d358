# shellcheck shell=bash disable=SC2034  # the others_ variables are for the scripts that source this
# Sourced by scripts/run.sh and scripts/install.sh: whether another user
# could have written a name, judged as the program judges it
# (support/io/others_write.h). Another user could have written a name when
# it or a folder on its way (every folder up to /; for each link met, the
# link itself, judged by its owner only, and the whole way to where it
# leads, one link at a time as the kernel resolves it, at most 40: more, or
# a loop, counts)
# - belongs to a user other than the rider and root;
# - may be written by others (a sticky folder such as /tmp counts only
#   where the next name on the way is neither the rider's nor root's, or is
#   not made yet, unless the caller makes that name itself so that making it
#   fails when it exists, and asks again after);
# - may be written by its group, and that group holds another user (one who
#   has it as primary group, or is listed in it; a group whose members
#   cannot be told counts as holding one);
# - has an ACL entry (a named user, a named group or the owning group's),
#   as its mask allows, that gives write to another user or to a group that
#   holds one; a folder's default ACL counts the same, with its default
#   mask, for what is made in it (the folder asked about, and the folder
#   where a name not made yet would be made). Without getfacl (the acl
#   package) a name that has an ACL ("+" after the mode in ls -l) counts;
# - cannot be looked at, or (in a tree) cannot be listed.
# A group of the rider's alone (the private group umask 002 is meant for)
# is the rider's; everything a login makes under umask 022 passes. Run by
# root for another rider (sudo), the names are looked at as the rider
# (setpriv), who may see less than root. Nothing here changes anything; no
# name is read line by line (a name may hold a line break).
#
#   others_rider UID               whom the names are judged for
#   others_way PATH [MAKES]        PATH and the folders on its way (as far
#                                  as they exist; links followed); MAKES
#                                  non-empty: the caller makes what is not
#                                  made yet itself, and asks again after
#   others_tree FOLDER [SKIP]      the way to FOLDER and everything in it;
#                                  each link in it judged by the way to
#                                  where it leads and, a folder, by
#                                  everything in that folder, walked as
#                                  the tree is (named by its real path);
#                                  each real folder walked once; a link to
#                                  a folder that holds it or the tree (a
#                                  loop), or a folder more than 40 links
#                                  in, counts (SKIP, a path in it, left
#                                  out and not walked through a link)
# The last two return 0 when they found such a name, and set
#   others_name     the first such name
#   others_why      why it counts ("it belongs to nobody", ...)
#   others_foreign  its owner's name when it belongs to another user, else
#                   empty (the rider's or root's, but open); the owner's
#                   uid in others_foreign_uid
#   others_sticky_next  where a sticky folder counts: the next name on the
#                   way (not the rider's nor root's, or not made yet); else
#                   empty
#   others_mend     where the mend is not what the mode asks for (a sticky
#                   folder, an ACL, a link in a tree): what the rider does,
#                   with the command; else empty
# others_way returning 1 sets others_final to what its one look at the
# name the way ends at (every link followed) saw: "DEVICE INODE TYPE UID
# GID MODE", as find prints them (%D %i %y %U %G %m); empty where that
# name is not made yet.
# One look at each name of a way; one walk (find) of a tree and of each
# folder a link in it leads to, a group looked up once.

others_rider() {
  local line name uid gid
  others_uid="$1"
  others_user="$1"
  others_private_gid=""
  others_as=()
  others_mend=""
  others_sticky_next=""
  declare -gA others_holders=() others_group_names=()
  others_getfacl="$(command -v getfacl || true)"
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
  # Root judging for another rider looks as that rider: what root may see
  # (a home on NFS with root squashed) is not what the rider's programs see.
  if (( EUID == 0 )) && [[ "$1" != 0 ]]; then
    others_as=(setpriv "--reuid=$1" "--regid=${gid:-$1}")
    if [[ "$others_user" != "$1" ]]; then others_as+=(--init-groups); else others_as+=(--clear-groups); fi
    others_as+=(--)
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

# others_group_counts GID WHAT: 0 when group GID holds another user (not the
# rider's private group), with others_why set to "WHAT <group> may write
# it, and that group holds another user (...)".
others_group_counts() {
  if [[ "$1" == "$others_private_gid" ]]; then return 1; fi
  others_holder "$1"
  if [[ -z "$others_held_by" ]]; then return 1; fi
  others_why="$2 ${others_group_names[$1]:-$1} may write it, and that group holds another user ($others_held_by)"
  return 0
}

# others_owner_counts UID: 0 when UID is another user's, with others_foreign
# (others_foreign_uid) and others_why set.
others_owner_counts() {
  others_foreign=""
  if [[ "$1" == "$others_uid" || "$1" == 0 ]]; then return 1; fi
  others_foreign_uid="$1"
  others_foreign="$(getent passwd "$1" | cut -d: -f1)" || true
  if [[ -z "$others_foreign" ]]; then others_foreign="user $1"; fi
  others_why="it belongs to $others_foreign"
  return 0
}

# others_look NAME: 0 when NAME is there, with others_l_uid, _gid, _mode
# (octal), _type (as find's %y), _dev and _ino (its device and inode, in
# decimal) and _acl (1 when it has an ACL); 1 when it is not made yet (or a
# name on its way is no folder); 2 when it cannot be looked at. Whether it
# has an ACL is asked (one more program) only where its group may write
# it: with an ACL the group bits are its mask, so without them no entry of
# it gives write. Its default ACL, which the mode does not show, is
# others_acl_look's.
others_look() {
  local record
  others_l_acl=""
  others_l_acl_asked=""
  record="$(LC_ALL=C "${others_as[@]}" find -P "$1" -maxdepth 0 -printf '%U %G %m %y %D %i\n' 2>&1)"
  if [[ "$record" =~ ^([0-9]+)\ ([0-9]+)\ ([0-7]+)\ ([a-zA-Z])\ ([0-9]+)\ ([0-9]+)$ ]]; then
    others_l_uid="${BASH_REMATCH[1]}"
    others_l_gid="${BASH_REMATCH[2]}"
    others_l_mode="${BASH_REMATCH[3]}"
    others_l_type="${BASH_REMATCH[4]}"
    others_l_dev="${BASH_REMATCH[5]}"
    others_l_ino="${BASH_REMATCH[6]}"
    if [[ "$others_l_type" != l ]] && (( 8#$others_l_mode & 8#020 )); then
      others_acl_look "$1" || return 2
    fi
    return 0
  fi
  if [[ "$record" == *": No such file or directory" || "$record" == *": Not a directory" ]]; then return 1; fi
  return 2
}

# others_acl_look NAME: others_l_acl for NAME, just looked at with
# others_look (no link), whatever its mode; 1 when it cannot be asked.
others_acl_look() {
  local record
  if [[ -n "$others_l_acl_asked" ]]; then return 0; fi
  record="$(LC_ALL=C "${others_as[@]}" ls -ldq -- "$1" 2>/dev/null)" || return 1
  others_l_acl=""
  if [[ "${record:10:1}" == + ]]; then others_l_acl=1; fi
  others_l_acl_asked=1
}

# others_acl_counts NAME GID DEFAULT: 0 when NAME's ACL (and, with DEFAULT
# non-empty, its default ACL, for what is made in it) gives write to
# another user or to a group that holds one, as its mask allows; others_why
# then says which.
others_acl_counts() {
  local name="$1" gid="$2" with_default="$3" text line kind tag id perm
  local quoted
  quoted="$(others_quote "$name")" || quoted=""
  if [[ -z "$others_getfacl" ]]; then
    others_why="it has an ACL, and its entries cannot be read here (getfacl, of the acl package, is missing)"
    others_mend="install the acl package so that its entries are judged: sudo apt-get install acl"
    return 0
  fi
  if ! text="$(LC_ALL=C "${others_as[@]}" "$others_getfacl" -c -n -p -- "$name" 2>/dev/null)"; then
    others_why="its ACL cannot be read"
    return 0
  fi
  local -A mask=([access]=rwx [default]=rwx)
  local -a entries=()
  while IFS= read -r line; do
    kind=access
    if [[ "$line" == default:* ]]; then kind=default; line="${line#default:}"; fi
    IFS=: read -r tag id perm _ <<< "$line"
    if [[ "$tag" == mask ]]; then mask[$kind]="$perm"; fi
    if [[ "$tag" == user || "$tag" == group || "$tag" == other ]]; then entries+=("$kind:$tag:$id:$perm"); fi
  done <<< "$text"
  local entry what
  for entry in "${entries[@]}"; do
    IFS=: read -r kind tag id perm <<< "$entry"
    if [[ "$kind" == default && -z "$with_default" ]]; then continue; fi
    if [[ "${perm:1:1}" != w ]]; then continue; fi
    what="its ACL"
    others_mend="take that ACL away: setfacl -b -- ${quoted:-NAME}"
    if [[ "$kind" == default ]]; then
      what="its default ACL (for what is made in it)"
      others_mend="take that default ACL away: setfacl -k -- ${quoted:-NAME}"
    fi
    if [[ -z "$quoted" ]]; then
      others_printable "$name" || true
      others_mend+=" (NAME: that folder; its name holds $others_unshown_kind)"
    fi
    if [[ "$tag" == other ]]; then
      if [[ "$kind" == default ]]; then
        others_why="$what lets others write"
        return 0
      fi
      continue
    fi
    if [[ "$tag" == user && -z "$id" ]]; then continue; fi
    if [[ "${mask[$kind]:1:1}" != w ]]; then continue; fi
    if [[ "$tag" == user ]]; then
      if [[ "$id" != "$others_uid" && "$id" != 0 ]]; then
        local who
        who="$(getent passwd "$id" | cut -d: -f1)" || true
        others_why="$what gives ${who:-user $id} write"
        return 0
      fi
    elif others_group_counts "${id:-$gid}" "$what gives the group"; then
      return 0
    fi
  done
  others_mend=""
  return 1
}

# others_by_acl: 0 when the name found counts by an ACL (or a default ACL)
# that gives write, as others_why says.
others_by_acl() {
  [[ "$others_why" == "its ACL gives"* || "$others_why" == "its default ACL"* ]]
}

# others_open_counts NAME DEFAULT: 0 when others may write NAME (just
# looked at with others_look, no link), by its mode or its ACL; DEFAULT as
# for others_acl_counts.
others_open_counts() {
  local mode=$((8#$others_l_mode))
  if (( mode & 8#002 )); then
    others_why="others may write it"
    return 0
  fi
  # A folder's default ACL is not in its mode.
  if [[ -n "$2" && "$others_l_type" == d ]] && ! others_acl_look "$1"; then
    others_why="it cannot be looked at"
    return 0
  fi
  if [[ -n "$others_l_acl" ]]; then
    # The group bits of the mode are then the mask: the owning group's
    # entry says what the group may do.
    others_acl_counts "$1" "$others_l_gid" "$2"
    return
  fi
  if (( mode & 8#020 )) && others_group_counts "$others_l_gid" "its group"; then return 0; fi
  return 1
}

# others_split PATH sets others_parts to PATH's names (no empty ones, no
# "."), a line break being part of a name like any other character.
others_split() {
  local rest="$1" part
  others_parts=()
  while [[ -n "$rest" ]]; do
    part="${rest%%/*}"
    if [[ "$part" == "$rest" ]]; then rest=""; else rest="${rest#*/}"; fi
    if [[ -n "$part" && "$part" != . ]]; then others_parts+=("$part"); fi
  done
}

# others_sticky_says FOLDER NEXT MADE: what a sticky folder that counts
# adds to others_why, and the command for it.
others_sticky_says() {
  local quoted
  others_name="$1"
  others_sticky_next="$2"
  if [[ -n "$3" ]]; then
    others_why+=" (sticky, but the next name on the way is not yours)"
    if quoted="$(others_quote "$2")"; then
      others_mend="use a folder of your own in place of $quoted"
    else
      others_printable "$2" || true
      others_mend="use a folder of your own in place of the next name on the way (its name holds $others_unshown_kind)"
    fi
  else
    others_why+=" (sticky, and the next name on the way is not made yet)"
    if quoted="$(others_quote "$2")"; then
      others_mend="make that folder yourself first: mkdir -m 700 -- $quoted"
    else
      others_printable "$2" || true
      others_mend="make a folder of your own there first (the name holds $others_unshown_kind)"
    fi
  fi
}

others_way() {
  local path="$1" makes="${2:-}"
  others_sticky_next=""
  others_foreign=""
  others_mend=""
  others_final=""
  if [[ "$path" != /* ]]; then path="$PWD/$path"; fi
  others_split "$path"
  local -a rest=("${others_parts[@]}")
  local at=/ name part target open_why="" links=0 looked last via_link="" quoted
  # The root folder, and each folder gone back to by "..", is judged again.
  local enter=/
  while :; do
    if [[ -n "$enter" ]]; then
      name="$enter"
      enter=""
      others_look "$name"
      looked=$?
    elif (( ${#rest[@]} == 0 )); then
      # The last look was at the name the way ends at.
      others_final="$others_l_dev $others_l_ino $others_l_type $others_l_uid $others_l_gid $others_l_mode"
      return 1
    else
      part="${rest[0]}"
      rest=("${rest[@]:1}")
      if [[ "$part" == .. ]]; then
        if [[ "$at" != / ]]; then at="${at%/*}"; at="${at:-/}"; fi
        enter="$at"
        continue
      fi
      name="${at%/}/$part"
      others_look "$name"
      looked=$?
      if (( looked == 1 )); then
        # Not made yet: in a sticky folder others may make it first; else
        # what is made here gets the folder's default ACL.
        if [[ -n "$open_why" && -z "$makes" ]]; then
          others_why="$open_why"
          others_sticky_says "$at" "$name" ""
          return 0
        fi
        others_look "$at"
        if others_acl_look "$at" && [[ -n "$others_l_acl" ]] && others_acl_counts "$at" "$others_l_gid" 1; then
          others_name="$at"
          return 0
        fi
        return 1
      fi
      # In a sticky folder others may write, only a name of the rider's or
      # root's stays as it is.
      if (( looked == 0 )) && [[ -n "$open_why" ]] && others_owner_counts "$others_l_uid"; then
        others_why="$open_why"
        others_foreign=""
        others_sticky_says "$at" "$name" 1
        return 0
      fi
    fi
    if (( looked != 0 )); then
      others_name="$name"
      others_why="it cannot be looked at"
      return 0
    fi
    if others_owner_counts "$others_l_uid"; then
      others_name="$name"
      # Reached through a link of the rider's: that link is what the rider
      # can take away.
      if [[ -n "$via_link" ]] && quoted="$(others_quote "$via_link")"; then
        others_mend="remove your link that leads there (what it leads to stays): rm -- $quoted"
      fi
      return 0
    fi
    if [[ "$others_l_type" == l ]]; then
      if [[ -z "$via_link" && "$others_l_uid" == "$others_uid" ]]; then via_link="$name"; fi
      if (( ++links > 40 )); then
        others_name="$name"
        others_why="there are too many links on its way (or a loop)"
        return 0
      fi
      # The target as it is, trailing line breaks included.
      target="$(LC_ALL=C "${others_as[@]}" readlink -- "$name" && printf x)" || {
        others_name="$name"
        others_why="its link cannot be read"
        return 0
      }
      target="${target%$'\n'x}"
      others_split "$target"
      rest=("${others_parts[@]}" "${rest[@]}")
      if [[ "$target" == /* ]]; then enter=/; fi
      continue
    fi
    last=""
    if (( ${#rest[@]} == 0 )); then last=1; fi
    if others_open_counts "$name" "${last:+$([[ "$others_l_type" == d ]] && echo 1)}"; then
      if [[ -z "$last" && "$others_l_type" == d ]] && (( 8#$others_l_mode & 8#1000 )); then
        open_why="$others_why"
        others_mend=""
        at="$name"
        continue
      fi
      others_name="$name"
      return 0
    fi
    open_why=""
    # A name that is no folder ends the way (the rest names nothing).
    if [[ -z "$last" && "$others_l_type" != d ]]; then return 1; fi
    at="$name"
  done
}

# others_find_path PATH: PATH as a pattern of find's -path that matches it
# alone (its *, ?, [ and \ escaped).
others_find_path() {
  local pattern="${1//\\/\\\\}"
  pattern="${pattern//\*/\\*}"
  pattern="${pattern//\?/\\?}"
  pattern="${pattern//\[/\\[}"
  printf '%s' "$pattern"
}

# others_real NAME sets others_real_path to where NAME is, every link on
# its way resolved (as the rider); 1 when that cannot be told.
others_real() {
  local out
  out="$(LC_ALL=C "${others_as[@]}" realpath -e -- "$1" 2>/dev/null && printf x)" || return 1
  others_real_path="${out%$'\n'x}"
}

# others_within NAME FOLDER: 0 when NAME (a real path) is FOLDER (one) or
# lies in it.
others_within() {
  [[ "$1" == "$2" || "$2" == / || "$1" == "$2"/* ]]
}

others_tree() {
  local folder="$1" skip="${2:-}"
  others_sticky_next=""
  # The real folders walked (each once: the tree, what SKIP names, and each
  # folder a link in them leads to), and the tree's own.
  others_walked=()
  others_tree_real=""
  if others_way "$folder"; then return 0; fi
  if [[ ! -d "$folder" ]]; then return 1; fi
  if ! others_real "$folder"; then
    others_name="$folder"
    others_why="where it lies cannot be told"
    others_foreign=""
    return 0
  fi
  others_tree_real="$others_real_path"
  others_walked=("$others_real_path")
  if [[ -n "$skip" ]] && others_real "$skip"; then others_walked+=("$others_real_path"); fi
  others_tree_walk 0 "$folder" "$skip"
}

# others_link_mend LINK: others_mend for a link in a tree that counts.
others_link_mend() {
  local quoted
  if quoted="$(others_quote "$1")"; then
    others_mend="remove that link (what it leads to stays): rm -- $quoted"
  else
    others_printable "$1" || true
    others_mend="remove the link that leads there (its name holds $others_unshown_kind)"
  fi
}

# others_tree_walk LINKS FOLDER [PRUNE...]: others_tree's walk of FOLDER
# (reached through LINKS links), the PRUNE paths in it left out; each link
# in it judged by the way to where it leads and, when that is a folder not
# walked yet, by what is in it (a walk of its own).
others_tree_walk() {
  local links="$1" folder="$2" record uid gid mode type rest name i target here walked quoted
  shift 2
  local -a prune=() records=() names=() marked=() inside=()
  for name in "$@"; do
    if [[ -n "$name" ]]; then prune+=(-path "$(others_find_path "$name")" -prune -o); fi
  done
  local -a group_open=(-perm -020)
  if [[ -n "$others_private_gid" ]]; then group_open+=(! -gid "$others_private_gid"); fi
  # Names of another user's, names open to others or to a group that holds
  # another user, links, and folders the rider cannot list.
  local found=0
  mapfile -d '' -t records < <(
    LC_ALL=C "${others_as[@]}" find -H "$folder" "${prune[@]}" \
      \( \( ! -uid "$others_uid" ! -uid 0 \) -o -type l -o \( -type d \( ! -readable -o ! -executable \) \) \
         -o -perm -002 -o \( "${group_open[@]}" \) \) \
      -printf '%U %G %m %y %p\0' 2>/dev/null && echo 0 || echo 1)
  if [[ "${records[-1]:-1}" != $'0\n' && "${records[-1]:-1}" != 0 ]]; then found=1; fi
  unset 'records[-1]'
  for record in "${records[@]}"; do
    IFS=' ' read -r uid gid mode type rest <<< "${record%%/*}"
    name="/${record#*/}"
    others_mend=""
    if others_owner_counts "$uid"; then
      others_name="$name"
      return 0
    fi
    if [[ "$type" == l ]]; then
      # Judged by the way to where it leads, then, a folder, by what is in
      # it.
      if others_way "$name"; then
        others_link_mend "$name"
        return 0
      fi
      if ! LC_ALL=C "${others_as[@]}" test -d "$name"; then continue; fi
      others_name="$name"
      others_foreign=""
      others_link_mend "$name"
      if ! others_real "$name"; then
        others_why="where it leads cannot be told"
        return 0
      fi
      target="$others_real_path"
      if ! others_real "${name%/*}"; then
        others_why="where it lies cannot be told"
        return 0
      fi
      here="$others_real_path"
      # A folder that holds the link, or the tree: a loop.
      if others_within "$here" "$target" || others_within "$others_tree_real" "$target"; then
        others_why="it leads back to a folder that holds it (a loop)"
        return 0
      fi
      walked=""
      inside=()
      for i in "${others_walked[@]}"; do
        if others_within "$target" "$i"; then walked=1; break; fi
        if others_within "$i" "$target"; then inside+=("$i"); fi
      done
      others_mend=""
      if [[ -n "$walked" ]]; then continue; fi
      if (( links + 1 > 40 )); then
        others_why="there are too many links on the way into it (or a loop)"
        others_link_mend "$name"
        return 0
      fi
      others_walked+=("$target")
      if others_tree_walk $((links + 1)) "$target" "${inside[@]}"; then
        # Another user's name there: the tree's link that leads to it is
        # what the rider takes away.
        if (( links == 0 )) && [[ -n "$others_foreign" && -z "$others_mend" ]] &&
           quoted="$(others_quote "$name")"; then
          others_mend="remove your link that leads there (what it leads to stays): rm -- $quoted"
        fi
        return 0
      fi
      continue
    fi
    if [[ "$type" == d ]] && ! LC_ALL=C "${others_as[@]}" test -r "$name" -a -x "$name"; then
      others_name="$name"
      others_why="you cannot list it, so what is in it cannot be looked at"
      return 0
    fi
    others_l_mode="$mode"
    others_l_gid="$gid"
    others_l_acl=""
    if (( 8#$mode & 8#002 )) || { (( 8#$mode & 8#020 )) && others_group_counts "$gid" "its group"; }; then
      # The group bits may be an ACL's mask: the ACL decides below.
      if (( 8#$mode & 8#002 )); then others_why="others may write it"; others_name="$name"; return 0; fi
      others_look "$name"
      if [[ -z "$others_l_acl" ]]; then
        others_name="$name"
        return 0
      fi
    fi
  done
  others_mend=""
  if (( found )); then
    others_name="$folder"
    others_why="part of it cannot be listed"
    others_foreign=""
    return 0
  fi
  # Names with an ACL ("+" after the mode in ls -l; one line a name, in the
  # order given).
  mapfile -d '' -t names < <(LC_ALL=C "${others_as[@]}" find -H "$folder" "${prune[@]}" ! -type l -print0 2>/dev/null)
  mapfile -t marked < <(printf '%s\0' "${names[@]}" |
    LC_ALL=C "${others_as[@]}" xargs -0 -r ls -ldqU -- 2>/dev/null | awk 'substr($1, 11, 1) == "+" { print NR - 1 }')
  for i in "${marked[@]}"; do
    name="${names[i]}"
    if ! others_look "$name"; then continue; fi
    if others_open_counts "$name" "$([[ "$others_l_type" == d ]] && echo 1)"; then
      others_name="$name"
      others_foreign=""
      return 0
    fi
  done
  return 1
}

# others_advise: where the rule gave no command (others_mend empty) and
# the name it found is a folder of the rider's that the rider cannot list,
# others_mend becomes the command that lets them list it (what is in it is
# then judged at the next run).
others_advise() {
  local quoted
  if [[ -n "$others_mend" || -n "$others_foreign" || "$others_why" != "you cannot list it"* ]]; then return 0; fi
  if ! others_look "$others_name" || [[ "$others_l_uid" != "$others_uid" || "$others_l_type" != d ]]; then return 0; fi
  if quoted="$(others_quote "$others_name")"; then
    others_mend="let yourself list it: chmod u+rx -- $quoted"
  else
    others_printable "$others_name" || true
    others_mend="let yourself list it (chmod u+rx; no command is printed for it: its name holds $others_unshown_kind, shown as ?)"
  fi
}

# others_printable NAME sets others_shown to NAME with each character that
# cannot be shown as it is shown as "?": a control character (below 0x20,
# DEL, and U+0080 to U+009F, such as CSI, an escape to many terminals) one
# "?", each byte that is not part of a UTF-8 character one "?". A stray
# byte 0x80 to 0x9F is a C1 control too, as a terminal that reads bytes as
# Latin-1 takes it (0x9B is CSI there); any other stray byte (a Latin-1
# letter such as 0xE9) is only not UTF-8. It returns 0 when it showed
# none, 1 when NAME holds a control character, 2 when it holds bytes that
# are not UTF-8 and no control character; others_unshown_kind then says
# which ("a control character", "a byte that is not UTF-8") and
# others_unshown the first one of that kind ("a line break", "U+009B, a C1
# control", "the byte 0xE9").
others_printable() {
  local LC_ALL=C rest="$1" found=0 kind what
  local printable=$'^([ -~]|\xc2[\xa0-\xbf]|[\xc3-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf][\x80-\xbf]|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf][\x80-\xbf]|[\xf1-\xf3][\x80-\xbf][\x80-\xbf][\x80-\xbf]|\xf4[\x80-\x8f][\x80-\xbf][\x80-\xbf])+'
  local c1=$'^\xc2[\x80-\x9f]' stray_c1=$'^[\x80-\x9f]' c0=$'^[\x01-\x1f\x7f]'
  local -A named=([9]="a tab" [10]="a line break" [13]="a carriage return" [27]="an escape" [127]="DEL")
  others_shown="" others_unshown="" others_unshown_kind=""
  while [[ -n "$rest" ]]; do
    if [[ "$rest" =~ $printable ]]; then
      others_shown+="${BASH_REMATCH[0]}"
      rest="${rest:${#BASH_REMATCH[0]}}"
      continue
    fi
    others_shown+="?"
    kind=1
    if [[ "$rest" =~ $c1 ]]; then
      printf -v what 'U+%04X, a C1 control' "'${rest:1:1}"
      rest="${rest:1}"
    elif [[ "$rest" =~ $c0 ]]; then
      printf -v what 'U+%04X' "'${rest:0:1}"
      what="${named[$((16#${what#U+}))]:-$what}"
    elif [[ "$rest" =~ $stray_c1 ]]; then
      printf -v what 'the byte 0x%02X, a C1 control where bytes are read as Latin-1' "'${rest:0:1}"
    else
      printf -v what 'the byte 0x%02X' "'${rest:0:1}"
      kind=2
    fi
    rest="${rest:1}"
    # The first control character, else the first byte that is not UTF-8.
    if (( found == 0 || (kind == 1 && found == 2) )); then
      found="$kind"
      others_unshown="$what"
      others_unshown_kind="a control character"
      if (( kind == 2 )); then others_unshown_kind="a byte that is not UTF-8"; fi
    fi
  done
  return "$found"
}

# others_quote NAME prints NAME quoted for any POSIX shell ('...', each '
# written '\''), so that a printed command reads it as one word whatever it
# holds; a name that cannot be shown as it is (others_printable: a line
# break, a tab, an escape, a C1 control, a byte that is not UTF-8, which a
# terminal would not show as the byte it is) is never printed: it returns
# 1 and prints nothing, and the caller names the place in plain words
# instead (others_printable says what the name holds).
others_quote() {
  if ! others_printable "$1"; then return 1; fi
  local LC_ALL=C quote="'\\''"
  printf "'%s'" "${1//\'/$quote}"
}
