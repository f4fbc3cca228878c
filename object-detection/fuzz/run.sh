#!/usr/bin/env bash
# Builds the classifier and detector models' libFuzzer target with clang-14 (AddressSanitizer and
# UBSan) and runs it on its seed corpus (stump, composite and detector models made by the test
# builders).
#   object-detection/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14, libclang-rt-14-dev, libyajl-dev and libdivide-dev. The
# object-detection and JSON sources are compiled here with the fuzzer's instrumentation; the image
# libraries beneath the pool are linked from the Release build (built here when missing), which
# ASan does not check. New inputs go to a scratch corpus under the build directory; crashes are
# written there too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
out="$root/build/object-detection-fuzz"
mkdir -p "$out/objects" "$out/corpus"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.diz" -I "$root" -I "$root/include")
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 4 --target nyrimgprc nyrimgapi stopwatch >/dev/null
images=("$release/prj.diz/nyrimgprc/libnyrimgprc.a" "$release/prj.diz/nyrimgapi/libnyrimgapi.a"
        "$release/stopwatch/libstopwatch.a")

# The instrumented sources are compiled once, four at a time, and linked into the target.
sources=("$root"/object-detection/src/*.cpp "$root"/json-utils/src/*.cpp)
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 4 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_classifier.cpp" "$out"/objects/*.o "${images[@]}" -lyajl \
  -lpthread -o "$out/fuzz_classifier"

(cd "$out" && ./fuzz_classifier -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=20 \
  -max_len=8192 -artifact_prefix="$out/fuzz_classifier-" "$out/corpus" "$here/corpus")
