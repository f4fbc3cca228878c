#!/usr/bin/env bash
# Builds the edge wheel detector's libFuzzer target with clang-14 (AddressSanitizer and UBSan) and
# runs it from an empty corpus: the detector's sources are compiled here with the fuzzer's
# instrumentation; the property tree, the subsystem framework, the image container, the
# stopwatches, the image holder and the logger are linked from the Release build (built here when missing).
#   prj.core/edgewheeldetector/fuzz/run.sh [seconds]      default 30
# Needs the Debian packages clang-14, libclang-rt-14-dev and libeigen3-dev. New inputs go to a
# scratch corpus under the build directory; crashes are written there too, and the script fails
# when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-30}"
out="$root/build/edgewheeldetector-fuzz"
mkdir -p "$out/objects" "$out/corpus"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.core" -I "$root/prj.diz" -I "$root/prj.ruvo" -I "$root" -I "$root/include" -I /usr/include/eigen3)
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 3 --target subsystem_framework property_tree ruvoimgprc nyrimgapi stopwatch mxlog >/dev/null

sources=("$root"/prj.core/edgewheeldetector/src/*.cpp)
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 3 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
libs=()
for lib in subsystem-framework/libsubsystem_framework.a property-tree/libproperty_tree.a prj.ruvo/ruvoimgprc/libruvoimgprc.a \
           prj.diz/nyrimgapi/libnyrimgapi.a stopwatch/libstopwatch.a prj.diz/mxlog/libmxlog.a; do
  libs+=("$release/$lib")
done
clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_edge_wheels.cpp" "$out"/objects/*.o "${libs[@]}" \
  -lboost_thread -lboost_date_time -lpthread -o "$out/fuzz_edge_wheels"

(cd "$out" && ./fuzz_edge_wheels -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=20 \
  -max_len=6200 -artifact_prefix="$out/fuzz_edge_wheels-" "$out/corpus")
