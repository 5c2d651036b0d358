#!/usr/bin/env bash
# Installs the built program for the rider who runs this, into the per-user
# program folder ${XDG_DATA_HOME:-~/.local/share}/zelvo; the rider's data
# lives in its "data" folder (the data folder is "data" beside the program).
# Usage: scripts/install.sh [build-dir]
#        scripts/install.sh --program-path   (prints the installed program's
#        path, the one scripts/run.sh starts; installs nothing)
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
# - A desktop entry (and icon) lets the desktop's menu start the program.
# - Every file it writes is made afresh: its bytes go into a new file, made
#   with its mode in a folder of this run's own (mktemp -d), which is then
#   renamed over the name; a link found at a name is replaced, never written
#   through.
# - Nothing it makes (folder or file) can be written by group or others,
#   whatever the caller's umask: it sets its own (022) before it makes
#   anything; the data folder stays the rider's alone (0700). Folders it
#   owns or installs into that an earlier install left open (and the
#   folders on their way from the data home, and the configuration files
#   it keeps) lose group and other write; one of another user's that
#   others may write is refused.
# - HOME (when XDG_DATA_HOME is not a whole path) must be a whole path;
#   a relative one is refused.
# - Run by root, it installs only into folders no other user can change:
#   another user's home (a HOME or XDG_DATA_HOME of theirs) and a way
#   through a folder others may write into (/tmp, sticky or not) are
#   refused, with how to install for that user instead (as them, or
#   scripts/run.sh with sudo).
set -euo pipefail
# Folders made 0755 and files (unless given their mode) 0644, also by
# zelvo_demo, whatever umask the caller has (000 would let any local user
# replace the program).
umask 022
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

data_home="${XDG_DATA_HOME:-}"
# Only an absolute XDG_DATA_HOME counts; else HOME, which must be a whole
# path (a relative one would install below wherever this is run from, and
# the checks below judge whole paths).
if [[ "$data_home" != /* ]]; then
  if [[ "${HOME:-}" != /* ]]; then
    echo "install: HOME (${HOME:-empty}) is not a whole path; nothing was installed. Run it with HOME set to your home folder's whole path, such as $(getent passwd "$(id -u)" | cut -d: -f6)." >&2
    exit 1
  fi
  data_home="$HOME/.local/share"
fi
target="$data_home/zelvo"
if [[ "${1:-}" == --program-path ]]; then
  printf '%s\n' "$target/zelvo"
  exit 0
fi

build="$(cd "${1:-$root/build}" && pwd)"

for file in zelvo zelvo_demo keys.ini service.ini zelvo.svg; do
  if [[ ! -f "$build/program/$file" ]]; then
    echo "install: $build/program/$file is missing; build first (scripts/build.sh)" >&2
    exit 1
  fi
done
if [[ "$target" == *$'\n'* ]]; then
  echo "install: the folder name $target holds a line break" >&2
  exit 1
fi

icons="$data_home/icons/hicolor/scalable/apps"
applications="$data_home/applications"

# foreign_folder PATH sets foreign to the first folder on the way to PATH
# that someone other than root may change (one root does not own, or one
# that its group or others may write into, sticky or not: in a sticky
# folder such as /tmp another user still makes and renames names of their
# own, and the writes after the check go by name), following links as the
# system does; empty when there is none. What does not exist yet, root
# makes (mkdir -p).
foreign_folder() {
  local path="$1" hops=0 i owner raw mode link
  local -a parts comps prefixes lines
  foreign=""
  while :; do
    IFS=/ read -ra parts <<< "$path"
    comps=()
    prefixes=()
    link=""
    for i in "${parts[@]}"; do
      if [[ -n "$i" ]]; then
        link+="/$i"
        comps+=("$i")
        prefixes+=("$link")
      fi
    done
    # One stat for the whole way; it prints the names that exist, in order.
    mapfile -t lines < <(stat -c '%u %f' -- "${prefixes[@]}" 2>/dev/null || true)
    for i in "${!lines[@]}"; do
      read -r owner raw <<< "${lines[i]}"
      mode=$((16#$raw))
      if [[ "$owner" != 0 ]]; then foreign="${prefixes[i]}"; return 0; fi
      if (( (mode & 8#170000) == 8#120000 )); then
        # A link of root's: the rest of the way goes on from where it leads.
        if (( ++hops > 40 )); then foreign="${prefixes[i]}"; return 0; fi
        link="$(readlink -- "${prefixes[i]}")"
        if [[ "$link" != /* ]]; then link="${prefixes[i]%/*}/$link"; fi
        path="$link$(printf '/%s' "${comps[@]:i+1}")"
        continue 2
      fi
      if (( (mode & 8#022) != 0 )); then
        foreign="${prefixes[i]}"
        return 0
      fi
    done
    # From the first name that does not exist on, mkdir -p makes folders,
    # so a ".." there leads back to the folder before it: the walk goes on
    # from where that leads.
    local k=${#lines[@]} tail=()
    if (( k == ${#comps[@]} )); then return 0; fi
    for i in "${comps[@]:k}"; do
      if [[ "$i" == . ]]; then
        continue
      elif [[ "$i" == .. && ${#tail[@]} -gt 0 && "${tail[-1]}" != .. ]]; then
        unset 'tail[-1]'
      else
        tail+=("$i")
      fi
    done
    if [[ "${tail[*]}" == "${comps[*]:k}" ]]; then return 0; fi
    path=""
    if (( k > 0 )); then path="${prefixes[k-1]}"; fi
    for i in "${tail[@]}"; do path+="/$i"; done
  done
}
# Run by root, for the folders it writes into; asked again once they exist.
refuse_foreign_folders() {
  if (( EUID != 0 )); then return 0; fi
  local place owner why
  for place in "$target" "$icons" "$applications"; do
    foreign_folder "$place"
    if [[ -n "$foreign" ]]; then
      owner="$(stat -c %U -- "$foreign" 2>/dev/null || true)"
      if [[ "$owner" == root ]]; then why="others may write into it"; else why="it belongs to ${owner:-another user}"; fi
      echo "install: run as root, this would install into $place, but another user may change $foreign ($why)." >&2
      echo "install: nothing was installed. To install for that user, run scripts/install.sh as that user, or start scripts/run.sh with sudo from their login: it builds and installs as them." >&2
      exit 1
    fi
  done
}
refuse_foreign_folders

# The folders it owns or installs into, and those on their way from the
# data home (what mkdir -p makes for a new home), and the configuration
# files it keeps: an earlier install under an open umask (000) left them
# writable by others, and mkdir -p keeps a folder's mode. Group and other
# write is taken away from those of the user who runs this; one of another
# user's that others may write is refused. (Run by root, the walk above has
# already refused every open folder on the way.)
close_open_names() {
  local name mode
  local -a names=("$data_home" "$data_home/icons" "$data_home/icons/hicolor" "$data_home/icons/hicolor/scalable"
                  "$icons" "$applications" "$target" "$target/videos")
  if [[ "$data_home" == "${HOME:-}/.local/share" ]]; then names=("$HOME/.local" "${names[@]}"); fi
  for name in "${names[@]}" "$target"/{keys.ini,service.ini}{,.new}; do
    if [[ ! -d "$name" && ! ( -f "$name" && ! -L "$name" ) ]]; then continue; fi
    mode="$(stat -L -c %a -- "$name")"
    if (( (8#$mode & 8#022) == 0 )); then continue; fi
    if [[ ! -O "$name" ]]; then
      echo "install: $name belongs to another user and others may write into it; nothing was installed. Its owner can take that write away (chmod go-w), or set XDG_DATA_HOME to a folder of your own." >&2
      exit 1
    fi
    chmod go-w -- "$name"
    echo "install: $name could be written by group or others (left so by an earlier install?); that write is taken away."
  done
}
close_open_names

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
      echo "install: kept your changed $installed; the new shipped one is $installed.new"
    fi
  fi
  new_manifest+="$(printf '%s  %s' "$new_sum" "$name")"$'\n'
done
put_file <(printf '%s' "$new_manifest") "$manifest" 0644

# The demo ride, with the video this build made before when there is one.
demo="$(readlink -f "$build/program/zelvo_demo")"
"$demo" --cache "$(dirname "$demo")/demo-cache" "$target"

# The desktop entry and its icon.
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

echo "Installed: $target/zelvo"
echo "Your data: $target/data, your videos: $target/videos (back up both: README, \"Your data\")"
