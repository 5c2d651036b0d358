#!/usr/bin/env bash
# Installs what is missing (asking for root only for that, through sudo),
# then, as the rider who called it: builds the program and the demo ride
# maker (not the tests: scripts/test.sh builds everything), installs the
# program into ${XDG_DATA_HOME:-~/.local/share}/zelvo (scripts/install.sh)
# and runs it from there. The rider's data lives in that folder's "data", out of the
# build's reach.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Started as root by sudo: the packages as root, everything else as the
# rider (a build folder an earlier root run left is handed to the rider).
if [[ $(id -u) -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  "$root/scripts/install-deps.sh"
  if [[ -d "$root/build" ]]; then chown -R "$SUDO_USER": "$root/build"; fi
  rider_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
  rider_runtime="/run/user/$(id -u "$SUDO_USER")"
  exec runuser -u "$SUDO_USER" -- env HOME="$rider_home" USER="$SUDO_USER" LOGNAME="$SUDO_USER" \
    DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
    XDG_RUNTIME_DIR="$([[ -d "$rider_runtime" ]] && echo "$rider_runtime")" \
    "$root/scripts/run.sh" "$@"
fi

"$root/scripts/install-deps.sh"
if [[ -e "$root/build" && ! -w "$root/build" ]]; then
  echo "run: $root/build belongs to another user (an earlier run as root?)." >&2
  echo "run: start this command with sudo once, or remove that folder: sudo rm -rf '$root/build'" >&2
  exit 1
fi
# Only what the install step installs: the program and the demo ride maker
# (with the libraries they link), not the tests and benchmarks.
"$root/scripts/build.sh" "$root/build" --target zelvo --target zelvo_demo
"$root/scripts/install.sh" "$root/build"
program="$("$root/scripts/install.sh" --program-path)"
exec "$program" "$@"
