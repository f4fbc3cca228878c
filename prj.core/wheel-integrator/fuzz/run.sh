#!/usr/bin/env bash
# Builds the wheel integrator's libFuzzer target with clang-14 (AddressSanitizer and UBSan) and runs
# it: bytes as packs of wheels and a pass interval through pushWheels and getResult.
#   prj.core/wheel-integrator/fuzz/run.sh [seconds]      default 60
# The integrator and its searches are compiled instrumented; the libraries below them (images,
# settings, logging, services) come uninstrumented from the Release build, which is configured and
# built here when missing. Needs the Debian packages clang-14 and libclang-rt-14-dev besides the
# project's own. New inputs go to a scratch corpus under the build directory; crashes are written
# there too, and the script fails when one is found. Inputs that once found a fault stay in
# regressions/ beside this script and run with the seeds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$root/build/wheel-integrator-fuzz"
mkdir -p "$out/objects" "$out/corpus"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.core" -I "$root/include" -I "$root" -I "$root/prj.diz" -I "$root/prj.ruvo"
       -isystem /usr/include/jsoncpp)
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
libs=(subsystem_framework_images subsystem_framework rerazud_core_services monitoring classifier height_meter
      property_tree ruvoimgprc nyrimgprc image_files nyrimgapi mxlog stopwatch)
cmake --build "$release" -j 2 --target "${libs[@]}" >/dev/null
archives=()
for lib in "${libs[@]}"; do archives+=("$(find "$release" -name "lib$lib.a" -print -quit)"); done

sources=("$root"/prj.core/wheel-integrator/src/*/*.cpp
         "$root"/prj.core/qelvpsubsystems/src/wheel-integrator/wheel-integrator.cpp)
rm -f "$out"/objects/*.o
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 2 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_wheel_integrator.cpp" "$out"/objects/*.o \
  -Wl,--start-group "${archives[@]}" -Wl,--end-group \
  -ljsoncpp -lpugixml -lboost_thread -lboost_date_time -lboost_atomic -ljpeg -ltiff -lavformat -lavcodec -lswscale \
  -lavutil -lopencv_imgproc -lopencv_core -lpthread -o "$out/fuzz_wheel_integrator"

(cd "$out" && ./fuzz_wheel_integrator -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1536 \
  -timeout=10 -max_len=16384 -artifact_prefix="$out/fuzz_wheel_integrator-" "$out/corpus" "$here/corpus" \
  "$here/regressions")
