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
# - Every file it writes is made afresh: its bytes go into a new file of a
#   name nobody had (mktemp creates it exclusively), which is then renamed
#   over the name; a link found at a name is replaced, never written through.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

data_home="${XDG_DATA_HOME:-}"
# Only an absolute XDG_DATA_HOME counts.
if [[ "$data_home" != /* ]]; then data_home="$HOME/.local/share"; fi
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

mkdir -p "$target"

# put_file SOURCE DEST MODE: DEST made afresh with SOURCE's bytes (see above).
pending=""
trap 'if [[ -n "$pending" ]]; then rm -f -- "$pending"; fi' EXIT
put_file() {
  pending="$(mktemp "$(dirname -- "$2")/.zelvo-install.XXXXXX")"
  cat -- "$1" > "$pending"
  chmod "$3" "$pending"
  mv -f -T -- "$pending" "$2"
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
icons="$data_home/icons/hicolor/scalable/apps"
applications="$data_home/applications"
mkdir -p "$icons" "$applications"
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
cat > "$entry" <<EOF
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
chmod 0644 "$entry"
mv -f -T "$entry" "$applications/zelvo.desktop"
rmdir "$staging"
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$applications" || true; fi

echo "Installed: $target/zelvo"
echo "Your data: $target/data, your videos: $target/videos (back up both: README, \"Your data\")"
