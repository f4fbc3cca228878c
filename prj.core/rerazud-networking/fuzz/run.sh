#!/usr/bin/env bash
# Builds the pending events' file reader as a libFuzzer target with clang-14 (AddressSanitizer and
# UBSan) and runs it on its seed corpus: bytes as the file a core reads back at start.
#   prj.core/rerazud-networking/fuzz/run.sh [seconds]      default 30
# Needs the Debian packages clang-14 and libclang-rt-14-dev. The logger is linked from the Release
# build (built here when missing), which ASan does not check. New inputs go to a scratch corpus
# under the build directory; crashes are written there too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-30}"
out="$root/build/pending-events-fuzz"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$root/prj.core" -I "$root/prj.diz" -I "$root/include")
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 2 --target mxlog >/dev/null

clang++-14 "${flags[@]}" "$here/fuzz_pending_events.cpp" "$root/prj.core/rerazud-networking/src/pending-events.cpp" \
  "$root/prj.core/utils/src/file-writing.cpp" \
  "$release/prj.diz/mxlog/libmxlog.a" -lpthread -o "$out/fuzz_pending_events"
(cd "$out" && ./fuzz_pending_events -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=4096 \
  -artifact_prefix="$out/fuzz_pending_events-" "$out/corpus" "$here/corpus")
