#!/usr/bin/env bash
# Under a real X server: the program starts and paints, a second start raises the first and ends
# at once, a start after the first was killed with -9 works. Whole-screen captures go to $2.
set -euo pipefail
program=$1
shots=${2:-.}
mkdir -p "$shots"
export HALVEX_NO_SPLASH=1
exec "$(dirname "$0")/xvfb.sh" bash -c '
  set -euo pipefail
  program=$1; shots=$2
  "$program" -platform xcb & first=$!
  for i in $(seq 150); do sleep 0.1; xwininfo -root -tree 2>/dev/null | grep -q "Rizar Halvex Pro" && break; done
  xwininfo -root -tree | grep -q "Rizar Halvex Pro" || { echo "no window"; kill $first; exit 1; }
  if command -v import >/dev/null; then import -window root "$shots/xvfb-main.png"; fi
  start=$(date +%s%N)
  status=0
  timeout 20 "$program" -platform xcb || status=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "second start ended with $status after $took ms"
  [ "$status" -eq 0 ] || exit 1
  kill -0 $first || { echo "first instance gone"; exit 1; }
  kill -9 $first; wait $first 2>/dev/null || true
  "$program" -platform xcb & again=$!
  for i in $(seq 150); do sleep 0.1; xwininfo -root -tree 2>/dev/null | grep -q "Rizar Halvex Pro" && break; done
  kill -0 $again || { echo "no start after kill -9"; exit 1; }
  kill $again; wait $again 2>/dev/null || true
  echo ok
' bash "$program" "$shots"
