#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
# The window tests draw on the X display that DISPLAY names; where none is
# set, the tests run on an Xvfb display of their own (scripts/xvfb.sh),
# stopped when they end. Either way they have a D-Bus session bus: their
# own when DBUS_SESSION_BUS_ADDRESS names none (see scripts/xvfb.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
start=$SECONDS
"$root/scripts/build.sh" "$dir" "$@"
echo "test: built in $((SECONDS - start)) s"
wrapper=()
if [[ -z "${DISPLAY:-}" ]]; then
  wrapper=("$root/scripts/xvfb.sh")
elif [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  wrapper=(dbus-run-session --)
fi
"${wrapper[@]}" ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
