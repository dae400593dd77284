#!/usr/bin/env bash
# Do the picture effects of parallel conversions run in parallel?
#
#   bench/parallel_effects.sh [HALVEX_BINARY]     (default: build/bin/halvex beside this script's repo)
#
# Environment: ROUNDS (default 3), BENCH_DIR (media and outputs, default /tmp/halvex_bench_effects).
#
# halvex convert: two 640x480 items with blur 2, sharpen 2 and noise 20, one after another (--batch 1)
# against both at once (--batch 2). ffmpeg: the same two conversions with a comparable filter chain
# (boxblur, unsharp, noise), two processes one after another against two processes at once. Reports
# the median wall times and each side's gain (serial time / parallel time); the effects no longer
# serialise the tasks when halvex's gain comes close to ffmpeg's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
halvex=${1:-$root/build/bin/halvex}
rounds=${ROUNDS:-3}
work=${BENCH_DIR:-/tmp/halvex_bench_effects}
timebin=/usr/bin/time

[ -x "$halvex" ] || { echo "halvex not found at $halvex (build it first)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg tool not found" >&2; exit 2; }
[ -x "$timebin" ] || { echo "$timebin not found (Debian package 'time')" >&2; exit 2; }
mkdir -p "$work/out"

for k in 1 2; do
  if [ ! -s "$work/src$k.avi" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=640x480:rate=25:duration=12" \
      -f lavfi -i "sine=frequency=$((330 * k)):sample_rate=44100:duration=12" \
      -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 128k -ac 2 -shortest "$work/tmp.avi"
    mv "$work/tmp.avi" "$work/src$k.avi"
  fi
done

effects=blur=2,sharpen=2,noise=20
chain="boxblur=2:1,unsharp,noise=alls=20"
# A profile whose device shows 640x480 (a smaller one would scale the pictures down before the
# effects), with the MPEG-4 encoder: the effects work on the source's 640x480 pictures, and the
# ffmpeg side writes the same (MPEG-4 1200 kbit/s, AAC 128 kbit/s stereo in MP4).
profile=(--profile "E6" --video-encoder mpeg4 --video-bitrate 1200)
ffmpeg_args=(-vf "$chain" -c:v mpeg4 -b:v 1200k -c:a aac -ar 44100 -ac 2 -b:a 128k)

wall() { # wall COMMAND... : prints "wall-seconds cpu-seconds" of one run (cpu: user + system, children included)
  local stats
  stats=$(mktemp)
  "$timebin" -f "%e %U %S" -o "$stats" "$@" </dev/null >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$stats" >&2; exit 1; }
  tail -n 1 "$stats" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
  rm -f "$stats"
}

halvex_run() { # halvex_run BATCH
  rm -rf "$work/out"/*
  wall "$halvex" convert --json --batch "$1" --out "$work/out" "${profile[@]}" \
    "$work/src1.avi" --effects "$effects" "$work/src2.avi" --effects "$effects"
  local size
  size=$(ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x "$work/out"/src1_*)
  [ "$size" = 640x480 ] || { echo "halvex wrote $size pictures, not 640x480: the comparison would be unfair" >&2; exit 1; }
}

ffmpeg_one() { # ffmpeg_one K
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/src$1.avi" "${ffmpeg_args[@]}" "$work/out/ff$1.mp4"
}
export -f ffmpeg_one
export work
ffmpeg_serial() { rm -rf "$work/out"/*; wall bash -c "$(declare -p ffmpeg_args); ffmpeg_one 1 && ffmpeg_one 2"; }
ffmpeg_parallel() {
  rm -rf "$work/out"/*
  wall bash -c "$(declare -p ffmpeg_args); ffmpeg_one 1 & a=\$!; ffmpeg_one 2 & b=\$!; wait \$a && wait \$b"
}

# One line per round: wall and cpu of halvex batch 1, batch 2, ffmpeg serial, ffmpeg parallel. Every
# other round runs the four in the opposite order, so that a load that drifts favours no one.
: >"$work/times"
for ((i = 1; i <= rounds; i++)); do
  if ((i % 2)); then
    h1=$(halvex_run 1); h2=$(halvex_run 2); f1=$(ffmpeg_serial); f2=$(ffmpeg_parallel)
  else
    f2=$(ffmpeg_parallel); f1=$(ffmpeg_serial); h2=$(halvex_run 2); h1=$(halvex_run 1)
  fi
  echo "$h1 $h2 $f1 $f2" >>"$work/times"
  echo "round $i: $h1 $h2 $f1 $f2 (load $(cut -d' ' -f1 /proc/loadavg))" >&2
done

median() { # median COLUMN
  sort -g -k"$1","$1" "$work/times" | awk -v c="$1" '{v[NR]=$c} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}
awk -v h1="$(median 1)" -v h2="$(median 3)" -v f1="$(median 5)" -v f2="$(median 7)" \
  -v hc1="$(median 2)" -v hc2="$(median 4)" -v fc1="$(median 6)" -v fc2="$(median 8)" -v r="$rounds" \
  -v cores="$(nproc)" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "parallel effects, rounds=%d, cores=%d, load at the end %s\n", r, cores, load
  printf "  halvex convert, 2 items with blur+sharpen+noise: batch 1 %.2fs  batch 2 %.2fs  gain %.2fx   cpu %.2fs / %.2fs\n", h1, h2, (h2 > 0 ? h1 / h2 : 0), hc1, hc2
  printf "  ffmpeg, 2 processes with boxblur+unsharp+noise:   serial %.2fs  parallel %.2fs  gain %.2fx   cpu %.2fs / %.2fs\n", f1, f2, (f2 > 0 ? f1 / f2 : 0), fc1, fc2
}'
