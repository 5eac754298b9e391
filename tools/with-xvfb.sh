#!/bin/sh
# Runs a command with an X display: the caller's when DISPLAY is set, else a private Xvfb on a
# display number it picks itself, stopped by its PID when the command ends.
set -u
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
fifo=$(mktemp -u /tmp/xvfb-fd.XXXXXX); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT INT TERM
read -r n <"$fifo"; rm -f "$fifo"
[ -n "$n" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$n"
"$@"
