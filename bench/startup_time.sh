#!/usr/bin/env bash
# Start-up benchmark of the desktop program: time from the process start to its first painted
# window, under a real X server (Xvfb), without the splash (which holds the window back on
# purpose). Runs the program N times (default 7) and prints every time and the median.
#   bench/startup_time.sh [build/bin/Tarnel_Pro] [N]
set -euo pipefail
program=${1:-"$(dirname "$0")/../build/bin/Tarnel_Pro"}
runs=${2:-7}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
times=()
for i in $(seq "$runs"); do
  line=$(XDG_RUNTIME_DIR=$runtime HALVEX_NO_SPLASH=1 HALVEX_STARTUP_TIME=exit \
    "$(dirname "$0")/../tests/ui/xvfb.sh" "$program" -platform xcb 2>&1 | grep -o 'first paint after [0-9]* ms' || true)
  ms=$(echo "$line" | grep -o '[0-9]*' || true)
  [ -n "$ms" ] || { echo "run $i: no first paint reported"; exit 1; }
  times+=("$ms")
  echo "run $i: $ms ms"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "median start to first painted window: $median ms"
