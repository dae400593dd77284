#!/usr/bin/env bash
# Playback benchmark of the preview player: makes a 1080p H.264 + AC-3 5.1 clip and a 720p one
# (20 s each, moving detail and grain like filmed video) with the ffmpeg tool, then plays each at
# normal speed (build/bin/player_bench). The machine is shared: the load average before and after
# is printed with the figures; repeat when it is low.
#   bench/player_bench.sh [BUILD_DIR] [--benchmark_filter=...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
clips=${HALVEX_BENCH_CLIPS:-/tmp/halvex_player_bench}
mkdir -p "$clips"
make_clip() { # make_clip NAME SIZE
  [ -s "$clips/$1" ] && return
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$2:rate=25:duration=20,noise=alls=6:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p \
    -c:a ac3 -b:a 448k -af "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0" -shortest "$clips/tmp_$1"
  mv "$clips/tmp_$1" "$clips/$1"
}
make_clip clip1080_ac3_51.mkv 1920x1080
make_clip clip720_ac3_51.mkv 1280x720
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
HALVEX_BENCH_1080=$clips/clip1080_ac3_51.mkv HALVEX_BENCH_720=$clips/clip720_ac3_51.mkv \
  "$build/bin/player_bench" --benchmark_counters_tabular=true "$@"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
