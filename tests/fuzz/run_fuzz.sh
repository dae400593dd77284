#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a fixed time on a small
# seed corpus. Exits non-zero when a target crashes, leaks or trips a sanitizer.
#   tests/fuzz/run_fuzz.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DHALVEX_FUZZ=ON -DHALVEX_BENCH=OFF -DHALVEX_UI=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" --target OptionParserFuzz -j 2

# Seeds: option and preset texts as the program and its users write them.
corpus=$build/fuzz-corpus/OptionParserFuzz
mkdir -p "$corpus"
i=0
while IFS= read -r line; do
  i=$((i + 1))
  printf '%s' "$line" > "$corpus/seed_$i"
done < "$root/tests/fuzz/option_seeds.txt"
printf 'vcodec=mpeg4<CRLF>b=1000k<CRLF># comment<CRLF>g=12\nacodec=mp2\r\nfoo\n' > "$corpus/seed_presets"

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
"$build/bin/OptionParserFuzz" "$corpus" -dict="$root/tests/fuzz/options.dict" \
  -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1

# Update manifests: a plain offer, a link, folder lines that climb out.
cmake --build "$build" --target ManifestFuzz -j 2
corpus=$build/fuzz-corpus/ManifestFuzz
mkdir -p "$corpus"
printf '6.2\nNew version\n<download>\nhttp://s/files/Tool.dll\n12345678\\Data\nhttp://s/a\n12345678\n<end>\n' > "$corpus/seed_offer"
printf '6.2\nSee\n<link>http://s/page\n<download>\n' > "$corpus/seed_link"
printf '7\nm\n<download>\nhttp://s/x\n12345678..\\..\\\nhttp://s/..\n12345678C:\\\n<end>\n' > "$corpus/seed_climb"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
"$build/bin/ManifestFuzz" "$corpus" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1

# Uninstall.txt: the signature line and the three entry forms.
cmake --build "$build" --target UninstallListFuzz -j 2
corpus=$build/fuzz-corpus/UninstallListFuzz
mkdir -p "$corpus"
printf 'Halvex Uninstall\r\nC:\\Program Files\\Rizar\\*.dll\r\n<DIR>C:\\Program Files\\Rizar\\Data\r\n<SDIR>C:\\Program Files\\Rizar\r\n' > "$corpus/seed_list"
printf 'Halvex Uninstall\n' > "$corpus/seed_empty"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
"$build/bin/UninstallListFuzz" "$corpus" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" -print_final_stats=1
