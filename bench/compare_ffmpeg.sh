#!/usr/bin/env bash
# Whole-conversion comparison of `halvex ffmpeg` with the ffmpeg command-line tool.
#
#   bench/compare_ffmpeg.sh [HALVEX_BINARY]     (default: build/bin/halvex beside this script's repo)
#
# Environment: PAIRS (paired runs per case, default 5), BENCH_DIR (media and outputs, default
# /tmp/halvex_bench; the source media are made once and kept there), CASES (space-separated subset of
# "h264 mpeg4 mp3 parallel").
#
# Each case runs both programs with the same conversion arguments, alternating which goes first, and
# reports the median wall time, CPU time (user + system, less sensitive to a busy machine) and peak
# resident memory (/usr/bin/time %M) of each and the ratios halvex / ffmpeg (targets: time <= 1.05,
# memory <= 1.2). The parallel case converts four AVI
# files with StartTask(2) against StartTask(1), and compares that with two ffmpeg processes at a time
# against four one after another.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
halvex=${1:-$root/build/bin/halvex}
pairs=${PAIRS:-5}
work=${BENCH_DIR:-/tmp/halvex_bench}
cases=${CASES:-h264 mpeg4 mp3 parallel}
timebin=/usr/bin/time

[ -x "$halvex" ] || { echo "halvex not found at $halvex (build it first)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg tool not found" >&2; exit 2; }
[ -x "$timebin" ] || { echo "$timebin not found (Debian package 'time')" >&2; exit 2; }
mkdir -p "$work/out"

make_media() { # make_media NAME ffmpeg-args...
  local name=$1; shift
  if [ ! -s "$work/$name" ]; then
    echo "making $name ..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$work/tmp_$name"
    mv "$work/tmp_$name" "$work/$name"
  fi
}
make_media src_720p.mp4 -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=20" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 3000k -c:a aac -b:a 128k -ac 2 -shortest
make_media src_480p.avi -f lavfi -i "testsrc2=size=640x480:rate=25:duration=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=20" \
  -c:v mpeg4 -q:v 4 -c:a libmp3lame -b:a 128k -ac 2 -shortest

# run_one TOOL OUTPUT ARGS... : one timed run; appends "seconds kbytes" to $work/<TOOL>.times
run_one() {
  local tool=$1 out=$2; shift 2
  rm -f "$out"
  local stats
  stats=$(mktemp)
  if [ "$tool" = halvex ]; then
    "$timebin" -f "%e %M %U %S" -o "$stats" "$halvex" ffmpeg -loglevel error "$@" "$out" </dev/null >/dev/null 2>&1 ||
      { echo "halvex failed: $*" >&2; cat "$stats" >&2; exit 1; }
  else
    "$timebin" -f "%e %M %U %S" -o "$stats" ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$out" \
      </dev/null >/dev/null 2>&1 || { echo "ffmpeg failed: $*" >&2; exit 1; }
  fi
  tail -n 1 "$stats" | awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' >>"$work/$tool.times"
  rm -f "$stats"
}

median() { # median COLUMN FILE
  sort -g -k"$1","$1" "$2" | awk -v c="$1" '{v[NR]=$c} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'
}

report() { # report CASE-NAME
  local ht hm hc ft fm fc
  ht=$(median 1 "$work/halvex.times"); hm=$(median 2 "$work/halvex.times"); hc=$(median 3 "$work/halvex.times")
  ft=$(median 1 "$work/ffmpeg.times"); fm=$(median 2 "$work/ffmpeg.times"); fc=$(median 3 "$work/ffmpeg.times")
  awk -v n="$1" -v ht="$ht" -v hm="$hm" -v hc="$hc" -v ft="$ft" -v fm="$fm" -v fc="$fc" -v p="$pairs" 'BEGIN {
    tr = ft > 0 ? ht / ft : 0; mr = fm > 0 ? hm / fm : 0; cr = fc > 0 ? hc / fc : 0
    printf "%-8s pairs=%d  time: halvex %.2fs ffmpeg %.2fs ratio %.3f %s   cpu: halvex %.2fs ffmpeg %.2fs ratio %.3f   memory: halvex %d kB ffmpeg %d kB ratio %.3f %s\n",
      n, p, ht, ft, tr, (tr <= 1.05 ? "(ok)" : "(OVER 1.05)"), hc, fc, cr, hm, fm, mr, (mr <= 1.2 ? "(ok)" : "(OVER 1.2)")
  }'
}

compare() { # compare CASE-NAME OUTPUT-EXT ARGS...
  local name=$1 ext=$2; shift 2
  : >"$work/halvex.times"; : >"$work/ffmpeg.times"
  for ((i = 1; i <= pairs; i++)); do
    if ((i % 2)); then
      run_one halvex "$work/out/${name}_halvex.$ext" "$@"
      run_one ffmpeg "$work/out/${name}_ffmpeg.$ext" "$@"
    else
      run_one ffmpeg "$work/out/${name}_ffmpeg.$ext" "$@"
      run_one halvex "$work/out/${name}_halvex.$ext" "$@"
    fi
  done
  report "$name"
}

wall() { # wall COMMAND... : prints "wall-seconds cpu-seconds" of one run (cpu: user + system, children included)
  local stats
  stats=$(mktemp)
  "$timebin" -f "%e %U %S" -o "$stats" "$@" </dev/null >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$stats" >&2; exit 1; }
  tail -n 1 "$stats" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
  rm -f "$stats"
}

avi_args=(-c:v mpeg4 -b:v 1200k -c:a libmp3lame -b:a 128k)

parallel_case() {
  local p1 p2 f1 f2
  local tasks=()
  for k in 1 2 3 4; do
    [ $k -gt 1 ] && tasks+=(--next)
    tasks+=(-i "$work/src_480p.avi" "${avi_args[@]}" "$work/out/par_halvex_$k.avi")
  done
  : >"$work/par.times"
  for ((i = 1; i <= pairs; i++)); do
    rm -f "$work"/out/par_*.avi
    p1=$(wall "$halvex" ffmpeg -loglevel error --parallel 1 "${tasks[@]}")
    rm -f "$work"/out/par_*.avi
    p2=$(wall "$halvex" ffmpeg -loglevel error --parallel 2 "${tasks[@]}")
    rm -f "$work"/out/par_*.avi
    f1=$(wall bash -c 'for k in 1 2 3 4; do ffmpeg -nostdin -hide_banner -loglevel error -y -i "$0/src_480p.avi" $1 "$0/out/par_ffmpeg_$k.avi" || exit 1; done' "$work" "${avi_args[*]}")
    rm -f "$work"/out/par_*.avi
    f2=$(wall bash -c 'for k in 1 3; do
        ffmpeg -nostdin -hide_banner -loglevel error -y -i "$0/src_480p.avi" $1 "$0/out/par_ffmpeg_$k.avi" & a=$!
        ffmpeg -nostdin -hide_banner -loglevel error -y -i "$0/src_480p.avi" $1 "$0/out/par_ffmpeg_$((k+1)).avi" & b=$!
        wait $a && wait $b || exit 1; done' "$work" "${avi_args[*]}")
    echo "$p1 $p2 $f1 $f2" >>"$work/par.times"
  done
  # columns: wall and cpu of halvex 1, halvex 2, ffmpeg serial, ffmpeg 2 at a time
  local m1 m2 n1 n2 c1 c2 d1 d2
  m1=$(median 1 "$work/par.times"); m2=$(median 3 "$work/par.times")
  n1=$(median 5 "$work/par.times"); n2=$(median 7 "$work/par.times")
  c1=$(median 2 "$work/par.times"); c2=$(median 4 "$work/par.times")
  d1=$(median 6 "$work/par.times"); d2=$(median 8 "$work/par.times")
  awk -v m1="$m1" -v m2="$m2" -v n1="$n1" -v n2="$n2" -v c1="$c1" -v c2="$c2" -v d1="$d1" -v d2="$d2" -v p="$pairs" 'BEGIN {
    printf "parallel rounds=%d  4 AVI conversions: halvex StartTask(1) %.2fs StartTask(2) %.2fs speed-up %.2fx   ffmpeg serial %.2fs 2 at a time %.2fs speed-up %.2fx   halvex/ffmpeg at 2: %.3f\n",
      p, m1, m2, (m2 > 0 ? m1 / m2 : 0), n1, n2, (n2 > 0 ? n1 / n2 : 0), (n2 > 0 ? m2 / n2 : 0)
    printf "         cpu: halvex StartTask(1) %.2fs StartTask(2) %.2fs   ffmpeg serial %.2fs 2 at a time %.2fs   halvex/ffmpeg at 2: %.3f\n",
      c1, c2, d1, d2, (d2 > 0 ? c2 / d2 : 0)
  }'
}

echo "halvex: $halvex   ffmpeg: $(command -v ffmpeg)   cores: $(nproc)   load: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in $cases; do
  case $c in
    h264) compare h264 mp4 -i "$work/src_720p.mp4" -vf "scale=800:480" -c:v libx264 -preset veryfast -b:v 1000k \
            -c:a aac -b:a 128k ;;
    mpeg4) compare mpeg4 avi -i "$work/src_480p.avi" "${avi_args[@]}" ;;
    mp3) compare mp3 mp3 -i "$work/src_720p.mp4" -vn -c:a libmp3lame -b:a 192k ;;
    parallel) parallel_case ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
