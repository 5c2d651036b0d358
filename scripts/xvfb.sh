#!/usr/bin/env bash
# Runs a command on an X display of its own: starts Xvfb (Mesa's GLX) on a
# display number that no other X server holds, points DISPLAY at it, runs
# the command and stops the display when the command ends, however it ends.
# The status is the command's; 1, with Xvfb's log, when the display did not
# start (the command is not run then).
#
# Usage: scripts/xvfb.sh command [arguments...]
#
# The display has one screen of 2560x1440x24, the size the window tests
# expect; ZELVO_XVFB_SCREENS (WxHxD, or several separated by spaces for
# screens :N.0, :N.1, ...) replaces it.
#
# The command also gets a D-Bus session bus of its own (dbus-run-session),
# as a desktop session has one. Without it, every Qt program on the display
# would fork to autolaunch a bus for its accessibility bridge; a child forked
# from a program with threads may hang before it can exec (seen under
# AddressSanitizer), and the program with it, waiting for the child's answer.
set -euo pipefail

if (($# == 0)); then
  echo "usage: scripts/xvfb.sh command [arguments...]" >&2
  exit 2
fi

read -r -a screens <<<"${ZELVO_XVFB_SCREENS:-2560x1440x24}"
screen_args=()
for i in "${!screens[@]}"; do screen_args+=(-screen "$i" "${screens[$i]}"); done

work="$(mktemp -d "${TMPDIR:-/tmp}/zelvo-xvfb.XXXXXX")"
xvfb_pid=""
stop() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks the first free display number itself and writes it to fd 3
# once it accepts clients (-displayfd): two runs started at once never race
# for the same number.
Xvfb -displayfd 3 "${screen_args[@]}" -nolisten tcp +extension GLX 3>"$work/display" >"$work/log" 2>&1 &
xvfb_pid=$!

# Up to 60 s: a few tenths of a second on a quiet machine.
number=""
for _ in $(seq 1 600); do
  if [[ -s "$work/display" ]] && number="$(head -n 1 "$work/display")" && [[ "$number" =~ ^[0-9]+$ ]]; then break; fi
  number=""
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z "$number" ]] || ! DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
  echo "scripts/xvfb.sh: Xvfb did not start${number:+ on :$number}; its log:" >&2
  cat "$work/log" >&2 || true
  exit 1
fi

export DISPLAY=":$number"
echo "scripts/xvfb.sh: X display $DISPLAY (screens: ${screens[*]})" >&2
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
