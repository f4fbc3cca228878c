#!/usr/bin/env bash
# Builds the vehicle record reader's libFuzzer target with clang-14 (AddressSanitizer and UBSan)
# and runs it on its seed corpus: bytes, JSON, a vehicle record, and a record read back from what
# the writer makes of it.
#   prj.core/rovadezazada/fuzz/run.sh [seconds]      default 30
# Needs the Debian packages clang-14, libclang-rt-14-dev, libjsoncpp-dev and libboost-date-time-dev.
# New inputs go to a scratch corpus under the build directory; crashes are written there too, and
# the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-30}"
out="$root/build/rovadezazada-fuzz"
mkdir -p "$out/corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$root/prj.core" -I "$root/include" -I /usr/include/jsoncpp)

clang++-14 "${flags[@]}" "$here/fuzz_vehicle_json.cpp" "$root/prj.core/rovadezazada/src/json-forms.cpp" \
  -ljsoncpp -lboost_date_time -o "$out/fuzz_vehicle_json"
(cd "$out" && ./fuzz_vehicle_json -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
  -artifact_prefix="$out/fuzz_vehicle_json-" "$out/corpus" "$here/corpus")
