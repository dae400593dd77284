#!/usr/bin/env bash
# Runs a command under its own Xvfb server and passes on the command's exit status.
#   tests/ui/xvfb.sh COMMAND [ARGS...]
# The server picks a free display by itself (-displayfd), so runs started together, a server
# left behind by a killed run or a stale lock file in /tmp cannot make two runs meet on one
# display. A server that does not take connections in time is replaced, up to three times.
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

work=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT
unset XAUTHORITY WAYLAND_DISPLAY

for attempt in 1 2 3; do
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/server.log" &
  server=$!
  # The server writes its display number once it listens; a busy machine may take a while.
  for _ in $(seq 300); do
    [ -s "$work/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  number=$(tr -dc 0-9 <"$work/display")
  if [ -n "$number" ]; then
    export DISPLAY=":$number"
    for _ in $(seq 100); do
      xdpyinfo >/dev/null 2>&1 && break 2
      sleep 0.1
    done
  fi
  echo "xvfb.sh: X server attempt $attempt did not come up:" >&2
  cat "$work/server.log" >&2
  stop_server
done
[ -n "$server" ] || { echo "xvfb.sh: no X server" >&2; exit 1; }

"$@"
status=$?
exit $status
