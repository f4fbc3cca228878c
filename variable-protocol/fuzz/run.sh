#!/usr/bin/env bash
# Builds the variable protocol's fuzzers with clang-14 (AddressSanitizer and UBSan) and runs each
# on its seed corpus: request handling (bytes in, response out) and the vehicle reader. The time
# is shared between them, about half each.
#   variable-protocol/fuzz/run.sh [seconds]      default 25
# Needs the Debian packages clang-14, libclang-rt-14-dev, libpugixml-dev and libboost-dev. New
# inputs go to scratch corpora under the build directory; crashes are written there too, and the
# script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-25}"
vehicleSeconds=$((seconds / 2))
requestSeconds=$((seconds - vehicleSeconds))
out="$root/build/variable-protocol-fuzz"
mkdir -p "$out/corpus" "$out/vehicle-corpus"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I "$root" -I "$root/include")

# The kept client session logs through the program's logger, which is not built here; request
# handling does not use it.
sources=()
for source in "$root"/variable-protocol/src/*.cpp; do
  [[ "$(basename "$source")" == kept-session.cpp ]] || sources+=("$source")
done
clang++-14 "${flags[@]}" "$here/fuzz_request.cpp" "${sources[@]}" -lpugixml -pthread \
  -o "$out/fuzz_request"
clang++-14 "${flags[@]}" "$here/fuzz_vehicle.cpp" "$root/variable-protocol/src/vehicle-text.cpp" -lpugixml \
  -o "$out/fuzz_vehicle"
(cd "$out" && ./fuzz_request -max_total_time="$requestSeconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
  -artifact_prefix="$out/fuzz_request-" "$out/corpus" "$here/corpus")
(cd "$out" && ./fuzz_vehicle -max_total_time="$vehicleSeconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
  -artifact_prefix="$out/fuzz_vehicle-" "$out/vehicle-corpus" "$here/vehicle-corpus")
