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

# Best of three runs of one ffmpeg command: "wall cpu" seconds (its -benchmark rtime, utime + stime).
best_times() {
  local best="" line
  for _ in 1 2 3; do
    line=$(ffmpeg -nostdin -hide_banner -benchmark "$@" -f null - 2>&1 |
      sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s rtime=\([0-9.]*\)s.*/\3 \1 \2/p' | tail -1 |
      awk '{printf "%s %.3f", $1, $2 + $3}')
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a<b)}'; then best=$line; fi
  done
  echo "$best"
}

report_ffmpeg() { # label, extra ffmpeg args before -i
  local label=$1; shift
  local none with
  none=$(best_times "$@" -i "$clip")
  with=$(best_times "$@" -i "$clip" -vf "$chain")
  echo "$none $with" | awk -v f=$frames -v l="$label" \
    '{printf "ffmpeg %-22s extra per frame: %.2f ms wall, %.2f ms cpu\n", l, ($3-$1)*1000/f, ($4-$2)*1000/f}'
}
report_ffmpeg "(default threads)"
report_ffmpeg "(-filter_threads 1)" -filter_threads 1

"$bench" --benchmark_filter='BM_PipelineComparedChain$' --benchmark_min_time=1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/{printf "ours   %-22s per frame:       %.2f ms wall, %.2f ms cpu (median of 3, one thread)\n", "(effect pipeline)", $3, $4}'
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
