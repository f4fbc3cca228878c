#!/usr/bin/env bash
# Builds the loaders' libFuzzer target with clang-14 (AddressSanitizer and UBSan) and runs it on
# the seed corpus.
#   prj.diz/image-files/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14 and libclang-rt-14-dev (besides the project's own
# libjpeg62-turbo-dev and libtiff-dev). New inputs go to a scratch corpus under the build
# directory; crashes are written there too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$root/build/image-files-fuzz"
mkdir -p "$out/corpus"

clang++-14 -std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/prj.diz" -I "$root" \
  "$here/fuzz_load.cpp" "$root"/prj.diz/image-files/src/*.cpp \
  "$root"/prj.diz/nyrimgapi/src/*.cpp "$root"/prj.diz/nyrimgapi/src/transpose/*.cpp \
  "$root"/stopwatch/src/*.cpp \
  -ljpeg -ltiff -o "$out/fuzz_load"

cd "$out"
./fuzz_load -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=20 \
  -artifact_prefix="$out/" corpus "$here/corpus"
