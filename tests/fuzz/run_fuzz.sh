#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a share of a fixed time
# on a small seed corpus, after replaying the inputs that once crashed it (tests/fuzz/regressions/).
# Exits non-zero when a target crashes, leaks or trips a sanitizer.
#   tests/fuzz/run_fuzz.sh [total seconds, default 90: a third for the option parser, the rest shared
#                           by the format.dat, Se001.ini, update manifest and Uninstall.txt readers]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
total=${1:-90}
targets=(OptionParserFuzz CatalogueFuzz SettingsFuzz ManifestFuzz UninstallListFuzz)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DHALVEX_FUZZ=ON -DHALVEX_BENCH=OFF -DHALVEX_UI=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
fi
cmake --build "$build" --target "${targets[@]}" -j 2

corpus=$build/fuzz-corpus
mkdir -p "$corpus"/{OptionParserFuzz,CatalogueFuzz,SettingsFuzz,ManifestFuzz,UninstallListFuzz}

# Seeds: option and preset texts as the program and its users write them.
i=0
while IFS= read -r line; do
  i=$((i + 1))
  printf '%s' "$line" > "$corpus/OptionParserFuzz/seed_$i"
done < "$root/tests/fuzz/option_seeds.txt"
printf 'vcodec=mpeg4<CRLF>b=1000k<CRLF># comment<CRLF>g=12\nacodec=mp2\r\nfoo\n' > "$corpus/OptionParserFuzz/seed_presets"
# The shipped catalogue (the first profiles keep the inputs short) and settings as the program writes them.
head -c 4000 "$root/data/format.dat" > "$corpus/CatalogueFuzz/seed_format"
printf '[Setup]\r\nOutputDIR=/tmp/out/\r\nSnap=JPEG\r\nBatchCount=2\r\nThreadMode=3\r\nDate=2012-05-01\r\n[ProFiles]\r\nDefault=4\r\nRecent_1=4\r\nRecent_2=-1\r\n[LastClick]\r\nRoot=Lumia\r\nSubitem=2\r\n' \
  > "$corpus/SettingsFuzz/seed_ini"

# Update manifests: a plain offer, a link, folder lines that climb out.
printf '6.2\nNew version\n<download>\nhttp://s/files/Tool.dll\n12345678\\Data\nhttp://s/a\n12345678\n<end>\n' > "$corpus/ManifestFuzz/seed_offer"
printf '6.2\nSee\n<link>http://s/page\n<download>\n' > "$corpus/ManifestFuzz/seed_link"
printf '7\nm\n<download>\nhttp://s/x\n12345678..\\..\\\nhttp://s/..\n12345678C:\\\n<end>\n' > "$corpus/ManifestFuzz/seed_climb"
# Uninstall.txt: the signature line and the three entry forms.
printf 'Halvex Uninstall\r\nC:\\Program Files\\Rizar\\*.dll\r\n<DIR>C:\\Program Files\\Rizar\\Data\r\n<SDIR>C:\\Program Files\\Rizar\r\n' > "$corpus/UninstallListFuzz/seed_list"
printf 'Halvex Uninstall\n' > "$corpus/UninstallListFuzz/seed_empty"

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  case $target in
    OptionParserFuzz) seconds=$((total / 3)); extra=(-dict="$root/tests/fuzz/options.dict" -max_len=512) ;;
    CatalogueFuzz) seconds=$((total / 6)); extra=(-max_len=8192) ;;
    SettingsFuzz) seconds=$((total / 6)); extra=(-max_len=2048) ;;
    *) seconds=$((total / 6)); extra=(-max_len=1024) ;;
  esac
  regressions=$root/tests/fuzz/regressions/$target
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$build/bin/$target" "$regressions"/* >/dev/null 2>&1 ||
      { echo "$target: a kept crash input fails again" >&2; "$build/bin/$target" "$regressions"/*; exit 1; }
  fi
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  "$build/bin/$target" "$corpus/$target" "${extra[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$target-" -print_final_stats=1
done
