#!/usr/bin/env bash
# Builds the network's libFuzzer targets with clang-14 (AddressSanitizer and UBSan) and runs them,
# half the time each: model files as raw bytes (the checking parse, Configure, runs of a ramp;
# fuzz_network_parse) and models chosen through the test model builder (fuzz_network_build).
# Then the recogniser's targets for their own times: model files as raw bytes handed to
# DizCharRecogCreateFromProtobuf, every flat call of a recognition on the engines that are built
# (fuzz_recognizer_create); two- and three-layer models whose later layers are configured for
# other shapes than the ones that reach them, run through the flat calls (fuzz_recognizer_shapes).
#   prj.diz/nyrrectxt/fuzz/run.sh [seconds [recogniser seconds [shapes seconds]]]
# defaults 60, 30 and 60. The recogniser's targets fail an input that takes more than 10 s (a
# model must not be able to hold a binding or a run that long; the limits of the feature engines
# keep every input within a fraction of that).
# Needs the Debian packages clang-14, libclang-rt-14-dev, libprotobuf-dev, protobuf-compiler and
# libeigen3-dev. The seed corpora are generated here by make_seeds from the model builder, and
# the inputs of faults found before (regressions/) run with them. New inputs go to scratch corpora
# under the build directory; crashes are written there too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
recognizerSeconds="${2:-30}"
shapesSeconds="${3:-60}"
parseSeconds=$((seconds / 2))
buildSeconds=$((seconds - parseSeconds))
out="$root/build/nyrrectxt-fuzz"
mkdir -p "$out/objects" "$out/generated" "$out/parse" "$out/build" "$out/recognizer" "$out/shapes" "$out/seeds-parse" \
  "$out/seeds-build" "$out/seeds-recognizer"

protoc --proto_path="$root/prj.diz" --cpp_out="$out/generated" nyrrectxt/src/recognizer/recognizer.proto
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.diz" -I "$root" -I "$root/include" -I "$out/generated" -I "$root/prj.diz/nyrrectxt/test"
       -isystem /usr/include/eigen3)
# The network's sources (with the schema, the model builder and the JSON reader) are compiled
# here with the fuzzer's instrumentation; the image libraries beneath the layers are linked from
# the Release build (built here when missing), which ASan does not check.
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 4 --target nyrimgprc nyrimgapi stopwatch >/dev/null
images=("$release/prj.diz/nyrimgprc/libnyrimgprc.a" "$release/prj.diz/nyrimgapi/libnyrimgapi.a"
        "$release/stopwatch/libstopwatch.a")
sources=("$root"/prj.diz/nyrrectxt/src/*.cpp "$out/generated/nyrrectxt/src/recognizer/recognizer.pb.cc"
         "$root"/prj.diz/nyrrectxt/test/model_builder.cpp "$root"/json-utils/src/*.cpp)
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 4 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
for target in fuzz_network_parse fuzz_network_build fuzz_recognizer_create fuzz_recognizer_shapes; do
  clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/$target.cpp" "$out"/objects/*.o "${images[@]}" -lprotobuf-lite -lyajl \
    -lpthread -o "$out/$target"
done
clang++-14 "${flags[@]}" -fsanitize=fuzzer-no-link "$here/make_seeds.cpp" "$out"/objects/*.o "${images[@]}" \
  -lprotobuf-lite -lyajl -lpthread -o "$out/make_seeds"
"$out/make_seeds" "$out/seeds-parse" "$out/seeds-build" "$out/seeds-recognizer"

run() {
  local target="$1" time="$2" timeout="$3"
  shift 3
  (cd "$out" && "./$target" -max_total_time="$time" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout="$timeout" \
    -artifact_prefix="$out/$target-" "$@")
}
run fuzz_network_parse "$parseSeconds" 20 -max_len=65536 "$out/parse" "$out/seeds-parse"
run fuzz_network_build "$buildSeconds" 20 -max_len=4096 "$out/build" "$out/seeds-build" "$here/regressions/build"
run fuzz_recognizer_create "$recognizerSeconds" 10 -max_len=65536 "$out/recognizer" "$out/seeds-recognizer" \
  "$here/regressions/recognizer"
run fuzz_recognizer_shapes "$shapesSeconds" 10 -max_len=4096 "$out/shapes"
