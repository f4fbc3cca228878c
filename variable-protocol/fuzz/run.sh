#!/usr/bin/env bash
# Builds the variable protocol's request-handling fuzzer with clang-14 (AddressSanitizer and
# UBSan) and runs it on its seed corpus.
#   variable-protocol/fuzz/run.sh [seconds]      default 25
# Needs the Debian packages clang-14, libclang-rt-14-dev and libpugixml-dev. New inputs go to a
# scratch corpus under the build directory; crashes are written there too, and the script fails
# when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-25}"
out="$root/build/variable-protocol-fuzz"
mkdir -p "$out/corpus"

clang++-14 -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I "$root" \
  "$here/fuzz_request.cpp" "$root"/variable-protocol/src/*.cpp -lpugixml -pthread -o "$out/fuzz_request"
(cd "$out" && ./fuzz_request -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=8192 \
  -artifact_prefix="$out/fuzz_request-" "$out/corpus" "$here/corpus")
