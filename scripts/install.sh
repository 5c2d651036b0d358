#!/usr/bin/env bash
# Installs the built program for the rider who runs this, into the per-user
# program folder ${XDG_DATA_HOME:-~/.local/share}/zelvo; the rider's data
# lives in its "data" folder (the data folder is "data" beside the program).
# Usage: scripts/install.sh [build-dir]
#        scripts/install.sh --program-path   (prints the installed program's
#        path, the one scripts/run.sh starts; installs nothing)
#        scripts/install.sh --check          (refuses as an install would,
#        installs nothing; scripts/run.sh asks it before it builds)
#
# - The program file is replaced; a program that runs keeps its old file.
# - keys.ini and service.ini are handled as Debian handles configuration
#   files: a file the rider has not changed is replaced by the new shipped
#   one; a changed one is kept and the new shipped one goes beside it as
#   "<name>.new" (said on the output). What was shipped last is remembered
#   in ".shipped-config".
# - "data" is never touched, except that the demo ride's route goes into
#   data/videodef when it holds no route at all; the demo video goes into
#   "videos" unless it is there (zelvo_demo; a video this build made before
#   is reused from the build folder).
# - A desktop entry (and icon) lets the desktop's menu start the program
#   (none where the program folder's name is not UTF-8: an entry is UTF-8
#   text and cannot name it). A folder name holding a control character
#   is refused.
# - Every file it writes is made afresh: its bytes go into a new file, made
#   with its mode in a folder of this run's own (mktemp -d), which is then
#   renamed over the name; a link found at a name is replaced, never written
#   through.
# - Nothing it makes (folder or file) can be written by group or others,
#   whatever the caller's umask: it sets its own (022) before it makes
#   anything; the data folder stays the rider's alone (0700).
# - What another user could have written (scripts/lib/others.sh says which
#   names count) is never kept nor repaired: when anything in the program
#   folder (with "data" and "videos"), the icon and menu folders it writes
#   into, or a folder on their way is such a name, it refuses before it
#   writes anything, names the first, and says the command the rider runs
#   after looking at it (on that name alone inside "data", "videos" and the
#   folders other programs share). A folder of another user's that
#   XDG_DATA_HOME (or, without it, HOME) is or lies in is never handed
#   over: it says to set that to a folder of the rider's own, or to
#   install as that user.
# - HOME (when XDG_DATA_HOME is not a whole path) must be a whole path;
#   a relative one is refused.
# - Run by root, it installs only into folders no other user could have
#   written: another user's home (a HOME or XDG_DATA_HOME of theirs), or a
#   way through a folder others may write into (/tmp, to a name not made
#   yet), is refused with how to install for that user instead (as them,
#   or scripts/run.sh with sudo).
set -euo pipefail
# Folders made 0755 and files (unless given their mode) 0644, also by
# zelvo_demo, whatever umask the caller has (000 would let any local user
# replace the program).
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib/others.sh
source "$root/scripts/lib/others.sh"
# shellcheck source=scripts/lib/say.sh
source "$root/scripts/lib/say.sh"

data_home="${XDG_DATA_HOME:-}"
# Only an absolute XDG_DATA_HOME counts; else HOME, which must be a whole
# path (a relative one would install below wherever this is run from, and
# the checks below judge whole paths).
if [[ "$data_home" != /* ]]; then
  if [[ "${HOME:-}" != /* ]]; then
    echo "install: HOME ($(said "${HOME:-empty}")) is not a whole path; nothing was installed. Run it with HOME set to your home folder's whole path, such as $(getent passwd "$(id -u)" | cut -d: -f6)." >&2
    exit 1
  fi
  data_home="$HOME/.local/share"
fi
target="$data_home/zelvo"
if [[ "${1:-}" == --program-path ]]; then
  printf '%s\n' "$target/zelvo"
  exit 0
fi

check_only=""
if [[ "${1:-}" == --check ]]; then check_only=1; fi

if [[ -z "$check_only" ]]; then
  build="$(cd "${1:-$root/build}" && pwd)"
  for file in zelvo zelvo_demo keys.ini service.ini zelvo.svg; do
    if [[ ! -f "$build/program/$file" ]]; then
      echo "install: $(said "$build/program/$file") is missing; build first (scripts/build.sh)" >&2
      exit 1
    fi
  done
fi
# A folder name holding a control character is refused (no menu entry can
# name it, and a terminal would act on it); one that is not UTF-8 but holds
# none (a Latin-1 name) is used, shown with "?" where it is printed.
named=0
others_printable "$target" || named=$?
unshown="$others_unshown" unshown_kind="$others_unshown_kind"
if (( named == 1 )); then
  echo "install: the folder name $(said "$target") holds a control character ($unshown, shown as ?); nothing was installed." >&2
  exit 1
fi

icons="$data_home/icons/hicolor/scalable/apps"
applications="$data_home/applications"

others_rider "$(id -u)"

# Run by root, for the folders it writes into and the folders on their way
# (links followed): one of another user's (another user's home) is refused
# with how to install for that user instead. Asked again once they exist.
refuse_foreign_folders() {
  if (( EUID != 0 )); then return 0; fi
  local place
  for place in "$target" "$icons" "$applications"; do
    # One of root's own that others may write is said below, with the
    # command that takes that write away.
    if others_way "$place" && [[ -n "$others_foreign" ]]; then
      echo "install: run as root, this would install into $(said "$place"), but another user may change $(said "$others_name") ($(said "$others_why"))." >&2
      echo "install: nothing was installed. To install for that user, run scripts/install.sh as that user, or start scripts/run.sh with sudo from their login: it builds and installs as them." >&2
      exit 1
    fi
  done
}
refuse_foreign_folders

# acls_mend prints the command that takes the ACLs away from every name
# below the data home that the install writes into (the program folder,
# the icon and menu folders), and from the one there that holds
# others_name.
acls_mend() {
  local top rest format="setfacl -R -b --"
  local -a tops=()
  local -A listed=()
  rest="${others_name#"$data_home"/}"
  for top in "$target" "$data_home/icons" "$applications" "$data_home/${rest%%/*}"; do
    if [[ ( -e "$top" || -L "$top" ) && -z "${listed[$top]:-}" ]]; then
      listed[$top]=1
      tops+=("$top")
      format+=" %s"
    fi
  done
  said_mend "take the ACLs away from all of what the install writes into (a default ACL gives every name made in its folder the same)" "$format" "${tops[@]}"
}

# What another user could have written, in the folders it installs into
# (everything in them: another user's Qt plugin folder in the program
# folder would be loaded by the program, their service.ini kept as the
# rider's) and on their way: refused before anything is written.
refuse_open_names() {
  local place mend pointed="$data_home" pointed_by=XDG_DATA_HOME pointed_mend="Set XDG_DATA_HOME to a folder of your own"
  if [[ "${XDG_DATA_HOME:-}" != /* ]]; then
    pointed="$HOME"
    pointed_by=HOME
    pointed_mend="Set HOME to your own home folder"
  fi
  for place in "$target" "$icons" "$applications"; do
    if ! others_tree "$place"; then continue; fi
    # Inside the data, the videos and the folders other programs share,
    # the command acts on that name alone; a folder of another user's on
    # the way, or one that holds what the rider keeps, is handed back, not
    # removed. An ACL below the data home (a default ACL there gives every
    # name made below it the same) is taken away from all it writes into
    # at once.
    others_advise
    if [[ "$others_name" == "$data_home"/* ]] && others_by_acl; then
      mend="$(acls_mend)"
    elif [[ -n "$others_mend" ]]; then
      mend="$others_mend"
    elif [[ -n "$others_foreign" && ( "$others_name" == "$pointed" || "$pointed" == "$others_name"/* ) ]]; then
      # The folder the rider's setting names, or one it lies in, is
      # another user's: never taken, only not used.
      echo "install: $(said "$others_name") could have been written by another user ($(said "$others_why")): $pointed_by ($(said "$pointed")) leads into it." >&2
      echo "install: nothing was installed. $pointed_mend, or install as $(said "$others_foreign")." >&2
      exit 1
    elif [[ -z "$others_foreign" ]]; then
      mend="$(said_mend "take that write away" "chmod go-w -- %s" "$others_name")"
    elif [[ "$others_name" == "$target"/* && "$others_name" != "$target/data" && "$others_name" != "$target/videos" ]] ||
         [[ "$others_name" == "$icons"/* || "$others_name" == "$applications"/* ]]; then
      if [[ -d "$others_name" && ! -L "$others_name" ]]; then
        mend="$(said_mend "remove it" "rm -r -- %s (it may need sudo)" "$others_name")"
      else
        mend="$(said_mend "remove it" "rm -- %s (it may need sudo)" "$others_name")"
      fi
    else
      mend="$(said_mend "have it handed to you" "sudo chown -h -- %s %s" "$(id -un)" "$others_name")"
    fi
    echo "install: $(said "$others_name") could have been written by another user ($(said "$others_why")): what is in $(said "$place") is loaded, run or kept as yours." >&2
    echo "install: nothing was installed. After looking at it, $mend; then install again." >&2
    exit 1
  done
}
refuse_open_names
if [[ -n "$check_only" ]]; then exit 0; fi

mkdir -p "$target" "$icons" "$applications"
refuse_foreign_folders

# put_file SOURCE DEST MODE: DEST made afresh with SOURCE's bytes (see above).
# The new file is made in a folder of this run's own (mktemp -d: made afresh,
# 0700, so no one else can put or swap a name in it), with MODE from the
# moment it exists (opened with O_CREAT|O_EXCL|O_NOFOLLOW and that mode; perl
# is part of every Debian system), then renamed over DEST.
pending=""
trap 'if [[ -n "$pending" ]]; then rm -rf -- "$pending"; fi' EXIT
put_file() {
  pending="$(mktemp -d "$(dirname -- "$2")/.zelvo-install.XXXXXX")"
  perl -MFcntl -e '
    umask 0;
    sysopen(my $out, $ARGV[1], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, oct $ARGV[0])
      or die "install: cannot make $ARGV[1]: $!\n";
    binmode STDIN; binmode $out;
    while (1) {
      my $got = sysread STDIN, my $bytes, 65536;
      defined $got or die "install: cannot read $ARGV[2]: $!\n";
      last if $got == 0;
      print $out $bytes or die "install: cannot write $ARGV[1]: $!\n";
    }
    close $out or die "install: cannot write $ARGV[1]: $!\n";' "$3" "$pending/new" "$1" < "$1"
  mv -f -T -- "$pending/new" "$2"
  rmdir -- "$pending"
  pending=""
}

# The program: a new file renamed over the old one.
put_file "$build/program/zelvo" "$target/zelvo" 0755

# The configuration files.
manifest="$target/.shipped-config"
new_manifest=""
sum() { sha256sum < "$1" | cut -d' ' -f1; }
for name in keys.ini service.ini; do
  shipped="$build/program/$name"
  installed="$target/$name"
  new_sum="$(sum "$shipped")"
  old_sum=""
  if [[ -f "$manifest" ]]; then old_sum="$(awk -v n="$name" '$2 == n { print $1 }' "$manifest")"; fi
  if [[ ! -e "$installed" ]]; then
    put_file "$shipped" "$installed" 0644
  else
    current_sum="$(sum "$installed")"
    if [[ "$current_sum" == "$new_sum" ]]; then
      rm -f "$installed.new"
    elif [[ -n "$old_sum" && "$current_sum" == "$old_sum" ]]; then
      # Not changed by the rider: the new shipped one replaces it.
      put_file "$shipped" "$installed" 0644
      rm -f "$installed.new"
    elif [[ -n "$old_sum" && "$new_sum" == "$old_sum" ]]; then
      : # changed by the rider, and nothing new shipped: kept as it is
    else
      put_file "$shipped" "$installed.new" 0644
      echo "install: kept your changed $(said "$installed"); the new shipped one is $(said "$installed").new"
    fi
  fi
  new_manifest+="$(printf '%s  %s' "$new_sum" "$name")"$'\n'
done
put_file <(printf '%s' "$new_manifest") "$manifest" 0644

# The demo ride, with the video this build made before when there is one.
# What it prints names the program folder: each line shown as said shows a
# name (its output and its errors each where they go).
said_lines() {
  local line
  while IFS= read -r line || [[ -n "$line" ]]; do printf '%s\n' "$(said "$line")"; done
}
demo="$(readlink -f "$build/program/zelvo_demo")"
{ "$demo" --cache "$(dirname "$demo")/demo-cache" "$target" 2>&1 1>&3 3>&- | said_lines >&2; } 3>&1 | said_lines

# The desktop entry and its icon: a desktop entry is UTF-8 text, so a
# program folder whose name is not UTF-8 gets none (said so).
put_desktop_entry() {
  put_file "$build/program/zelvo.svg" "$icons/zelvo.svg" 0644
  # The Exec key quotes the program's path (", `, $ and \ escaped), doubles
  # %; every value then escapes its backslashes.
  exec_quoted="${target}/zelvo"
  exec_quoted="${exec_quoted//\\/\\\\}"
  exec_quoted="${exec_quoted//\"/\\\"}"
  exec_quoted="${exec_quoted//\`/\\\`}"
  exec_quoted="${exec_quoted//\$/\\\$}"
  exec_quoted="\"${exec_quoted//%/%%}\""
  staging="$(mktemp -d "$applications/.zelvo-XXXXXX")"
  entry="$staging/zelvo.desktop"
  # Made 0644 from the start (the staging folder is ours alone).
  (umask 022; cat > "$entry") <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Zelvo
GenericName=Indoor cycle training
Comment=Ride real route videos on an indoor trainer
TryExec=${target//\\/\\\\}/zelvo
Exec=${exec_quoted//\\/\\\\}
Icon=zelvo
Terminal=false
Categories=Game;Sports;
Keywords=cycling;trainer;ride;ANT+;
StartupNotify=true
EOF
  if command -v desktop-file-validate >/dev/null; then
    if ! desktop-file-validate --no-hints "$entry"; then
      rm -rf "$staging"
      echo "install: the desktop entry does not validate" >&2
      exit 1
    fi
  fi
  mv -f -T "$entry" "$applications/zelvo.desktop"
  rmdir "$staging"
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$applications" || true; fi
}
if (( named == 0 )); then
  put_desktop_entry
else
  echo "install: the desktop's menu gets no entry: an entry is UTF-8 text, and the folder name $(said "$target") holds $unshown_kind ($unshown, shown as ?); start the program with scripts/run.sh."
fi

echo "Installed: $(said "$target/zelvo")"
echo "Your data: $(said "$target/data"), your videos: $(said "$target/videos") (back up both: README, \"Your data\")"
