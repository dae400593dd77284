#!/usr/bin/env bash
# Makes the old film clip "oldfilm.dat": four seconds of light, grainy film at 320x240 with dust
# (dark blobs) and fine dark specks that change every frame. Light where the picture is to stay
# unchanged, dark where dust and grain are to show. Made from FFmpeg's lavfi sources with the
# ffmpeg tool; MPEG-4 in AVI, which the media library reads by content whatever the name.
set -euo pipefail
out=${1:?usage: make_oldfilm.sh OUTPUT_FILE}
mkdir -p "$(dirname "$out")"
size=320x240
rate=25
seconds=4
# A hash of the pixel position and the frame number in 0..1: the same everywhere filters run in
# slices, and different in every frame.
hash="st(0,sin(X*12.9898+Y*78.233+N*37.719)*43758.5453);ld(0)-floor(ld(0))"
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0xF0F0F0:s=$size:r=$rate:d=$seconds,format=gray,noise=alls=10:allf=t" \
  -f lavfi -i "color=c=white:s=80x60:r=$rate:d=$seconds,format=gray,geq=lum='st(1,$hash);if(lt(ld(1),0.003),60+ld(1)*20000,255)',scale=$size:flags=neighbor" \
  -f lavfi -i "color=c=white:s=$size:r=$rate:d=$seconds,format=gray,geq=lum='if(lt($hash,0.0015),30,255)'" \
  -filter_complex "[0][1]blend=all_mode=multiply[dusty];[dusty][2]blend=all_mode=multiply,format=gray,format=yuv420p" \
  -c:v mpeg4 -q:v 7 -f avi "$tmp"
mv "$tmp" "$out"
trap - EXIT
