#!/usr/bin/env bash
# Builds the JSON module's libFuzzer targets with clang-14 (AddressSanitizer and UBSan) and runs
# them on their seed corpora, half the time each: the JSON reader (every node, accessor and
# message, then a write and re-read of what the writer can express) and the model file message
# (the checking parse, every accessor, serialise and parse again).
#   json-utils/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14, libclang-rt-14-dev, libyajl-dev, libprotobuf-dev and
# protobuf-compiler. The model seeds are kept as text and encoded with protoc here. New inputs go
# to scratch corpora under the build directory; crashes are written there too, and the script
# fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
jsonSeconds=$((seconds / 2))
modelSeconds=$((seconds - jsonSeconds))
out="$root/build/json-utils-fuzz"
proto="$root/prj.diz/nyrrectxt/src/recognizer"
mkdir -p "$out/json" "$out/model" "$out/model-seeds" "$out/generated"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I "$root" -I "$out/generated")

clang++-14 "${flags[@]}" "$here/fuzz_json_parse.cpp" "$root"/json-utils/src/*.cpp -lyajl -o "$out/fuzz_json_parse"

protoc --proto_path="$root/prj.diz" --cpp_out="$out/generated" nyrrectxt/src/recognizer/recognizer.proto
clang++-14 "${flags[@]}" "$here/fuzz_recognizer_parse.cpp" "$out/generated/nyrrectxt/src/recognizer/recognizer.pb.cc" \
  -lprotobuf-lite -o "$out/fuzz_recognizer_parse"
for seed in "$here"/corpus-recognizer/*.txt; do
  protoc --proto_path="$proto" --encode=pb.Recognizer recognizer.proto < "$seed" \
    > "$out/model-seeds/$(basename "$seed" .txt).pb"
done

(cd "$out" && ./fuzz_json_parse -max_total_time="$jsonSeconds" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
  -artifact_prefix="$out/fuzz_json_parse-" "$out/json" "$here/corpus-json")
(cd "$out" && ./fuzz_recognizer_parse -max_total_time="$modelSeconds" -rss_limit_mb=2048 -timeout=20 \
  -max_len=65536 -artifact_prefix="$out/fuzz_recognizer_parse-" "$out/model" "$out/model-seeds")
