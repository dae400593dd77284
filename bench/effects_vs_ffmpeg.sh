#!/usr/bin/env bash
# Compares the effect pipeline's cost per 1280x720 frame with the ffmpeg tool's comparable filter
# chain on the same kind of clip:
#   ours:   brightness 40, contrast 30, saturation 50, blur 2, sharpen 2, noise 20
#           (effects_bench, BM_PipelineComparedChain: bitmap in, effects, bitmap out)
#   ffmpeg: -vf eq=brightness=0.1:contrast=1.2:saturation=1.3,boxblur=2:1,unsharp,noise=alls=20
#           minus the same decode with no filter, per frame (best of a few runs, wall clock)
# Usage: bench/effects_vs_ffmpeg.sh [BUILD_DIR]   (default build; needs effects_bench built)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench="$build/bin/effects_bench"
[ -x "$bench" ] || { echo "effects_bench not found in $build/bin (build the effects_bench target)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/clip720.mp4"
frames=250
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -frames:v $frames \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$clip"
chain="eq=brightness=0.1:contrast=1.2:saturation=1.3,boxblur=2:1,unsharp,noise=alls=20"

# Best wall time of three runs of one ffmpeg command (its -benchmark rtime), in seconds.
best_rtime() {
  local best="" t
  for _ in 1 2 3; do
    t=$(ffmpeg -nostdin -hide_banner -benchmark "$@" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
  done
  echo "$best"
}

report_ffmpeg() { # label, extra ffmpeg args before -i
  local label=$1; shift
  local none with
  none=$(best_rtime "$@" -i "$clip")
  with=$(best_rtime "$@" -i "$clip" -vf "$chain")
  awk -v n="$none" -v w="$with" -v f=$frames -v l="$label" \
    'BEGIN{printf "ffmpeg %-28s no filter %.3f s, chain %.3f s: extra %.2f ms per frame\n", l, n, w, (w-n)*1000/f}'
}
report_ffmpeg "(default threads)"
report_ffmpeg "(-filter_threads 1)" -filter_threads 1

ours=$("$bench" --benchmark_filter='BM_PipelineComparedChain$' --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null | awk -F, '/_median/{print $3}')
printf "ours   %-28s %.2f ms per frame (median of 3, one thread)\n" "(effect pipeline)" "$ours"
