#!/usr/bin/env bash
# Builds the class table's libFuzzer target with clang-14 (AddressSanitizer and UBSan) and runs it
# on the tests' tables as seeds.
#   prj.core/classifier/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14, libclang-rt-14-dev and libpugixml-dev. The class table and
# the property tree (its records and text conversions) are compiled here with the fuzzer's
# instrumentation; the logger is linked from the Release build (built here when missing), which
# ASan does not check.
# New inputs go to a scratch corpus under the build directory; crashes are written there too, and
# the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$root/build/classifier-fuzz"
mkdir -p "$out/objects" "$out/corpus"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.core" -I "$root/prj.diz" -I "$root" -I "$root/include")
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 3 --target mxlog >/dev/null

sources=("$root"/prj.core/classifier/src/vehicle-classifier/*.cpp "$root"/property-tree/src/*.cpp)
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 3 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_table.cpp" "$out"/objects/*.o \
  "$release/prj.diz/mxlog/libmxlog.a" -lpugixml -lboost_date_time -lpthread -o "$out/fuzz_table"

(cd "$out" && ./fuzz_table -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=20 \
  -max_len=8192 -dict="$here/xml.dict" -artifact_prefix="$out/fuzz_table-" "$out/corpus" "$root/prj.core/classifier/test/tables")
