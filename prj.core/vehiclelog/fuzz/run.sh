#!/usr/bin/env bash
# Builds the recorded-log readers' libFuzzer target with clang-14 (AddressSanitizer and UBSan) and
# runs it on its seed corpus: bytes as an induction-loop log and as a pass-sensor log.
#   prj.core/vehiclelog/fuzz/run.sh [seconds]      default 30
# Needs the Debian packages clang-14, libclang-rt-14-dev and libjsoncpp-dev. The logger is linked
# from the Release build (built here when missing), which ASan does not check. New inputs go to a
# scratch corpus under the build directory; crashes are written there too, and the script fails
# when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-30}"
out="$root/build/vehiclelog-fuzz"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$root/prj.core" -I "$root/prj.diz" -I "$root/include" -I /usr/include/jsoncpp)
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 3 --target mxlog >/dev/null

clang++-14 "${flags[@]}" "$here/fuzz_recorded_logs.cpp" "$root"/prj.core/vehiclelog/src/*.cpp \
  "$release/prj.diz/mxlog/libmxlog.a" -ljsoncpp -lpthread -o "$out/fuzz_recorded_logs"
(cd "$out" && ./fuzz_recorded_logs -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
  -artifact_prefix="$out/fuzz_recorded_logs-" "$out/corpus" "$here/corpus")
