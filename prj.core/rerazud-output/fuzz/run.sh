#!/usr/bin/env bash
# Builds the vehicle log file's libFuzzer target with clang-14 (AddressSanitizer and UBSan) and
# runs it on its seed corpus: bytes as a vehicle log file, loaded, checked, saved and loaded again.
#   prj.core/rerazud-output/fuzz/run.sh [seconds]      default 30
# Needs the Debian packages clang-14, libclang-rt-14-dev, libxml2-dev and libboost-date-time-dev.
# The logger is linked from the Release build (built here when missing), which ASan does not
# check. New inputs go to a scratch corpus under the build directory; crashes are written there
# too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-30}"
out="$root/build/vehicle-log-fuzz"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$root/prj.core" -I "$root/prj.diz" -I "$root/include" -I "$root"
       -I /usr/include/libxml2)
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 3 --target mxlog >/dev/null

clang++-14 "${flags[@]}" "$here/fuzz_vehicle_log.cpp" "$root/prj.core/rerazud-output/src/vehicle-log.cpp" \
  "$root/prj.core/utils/src/file-writing.cpp" "$release/prj.diz/mxlog/libmxlog.a" -lxml2 -lboost_date_time -lpthread \
  -o "$out/fuzz_vehicle_log"
(cd "$out" && ./fuzz_vehicle_log -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=10 \
  -max_len=16384 -dict="$root/prj.core/classifier/fuzz/xml.dict" -artifact_prefix="$out/fuzz_vehicle_log-" \
  "$out/corpus" "$here/corpus")
