#!/usr/bin/env bash
# Builds the libFuzzer target of the movie reader and the movie device with clang-14
# (AddressSanitizer and UBSan) and runs it on seeds made here by lane-movie: tiny MPEG-4 movies as an AVI and as a raw stream, and a
# motion-JPEG AVI, each behind the target's selector byte. Inputs that once found a fault go to
# regressions/ beside this script and run with the seeds.
#   prj.core/videosources/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14, libclang-rt-14-dev and FFmpeg's development packages. The
# sources of movie reading and of the device-driver layer are compiled here with the fuzzer's
# instrumentation; FFmpeg, the image libraries, the image file layer, the logger and the camera
# stand-in the camera device calls are linked as
# they are (from the Release build, built here when missing, with lane-movie), which ASan does not
# check inside. New inputs go to a
# scratch corpus under the build directory; crashes are written there too, and the script fails
# when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$root/build/videosources-fuzz"
mkdir -p "$out/objects" "$out/corpus" "$out/seeds"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.diz" -I "$root/prj.ruvo" -I "$root/prj.core" -I "$root" -I "$root/include" $(pkg-config --cflags libavformat libavcodec libswscale libavutil))
release="$root/build/release"
if [ ! -f "$release/build.ninja" ]; then
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$release" -j 3 --target ruvoimgprc nyrimgprc nyrimgapi image_files mxlog stopwatch camera_sim lane-movie >/dev/null
libraries=("$release/camera-sim/libcamera_sim.a" "$release/prj.ruvo/ruvoimgprc/libruvoimgprc.a" "$release/prj.diz/image-files/libimage_files.a" "$release/prj.diz/nyrimgprc/libnyrimgprc.a"
           "$release/prj.diz/nyrimgapi/libnyrimgapi.a" "$release/prj.diz/mxlog/libmxlog.a"
           "$release/stopwatch/libstopwatch.a")

# Movie reading alone of the video sources (the frame road needs the whole settings layer), and
# the device-driver layer with the event its streams wait on.
vs="$root/prj.core/videosources/src"
sources=("$vs/ffmpeg-video-file.cpp" "$vs/video-reader.cpp"
         "$root"/prj.core/dd/src/*.cpp "$root"/prj.core/dd/src/*/*.cpp "$root/prj.core/boost-event/src/event.cpp")
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 3 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_movie.cpp" "$out"/objects/*.o "${libraries[@]}" \
  $(pkg-config --libs libavformat libavcodec libswscale libavutil) -ljsoncpp -ltiff -ljpeg -lboost_thread -lboost_date_time -lpthread \
  -o "$out/fuzz_movie"

# Seeds: 96 x 64, 8 frames, a key frame every 3, with a vehicle crossing; the selector byte first.
printf '{"width": 96, "height": 64, "frames": 8, "scale-px-per-m": 12, "ground-row": 60, "noise": 3,
  "shield": {"x": 4, "y": 4, "rows": 2, "cols": 3, "cell-px": 6},
  "vehicles": [{"kind": "car", "speed-kmh": 90}]}' > "$out/seed.json"
movie="$release/lane-scene/lane-movie"
"$movie" --scenario "$out/seed.json" --gop 3 --mpeg4 "$out/seed.avi" >/dev/null
"$movie" --scenario "$out/seed.json" --gop 3 --mpeg4 "$out/seed.m4v" >/dev/null
"$movie" --scenario "$out/seed.json" --mjpeg "$out/seed-mjpeg.avi" >/dev/null
{ printf '\000'; cat "$out/seed.avi"; } > "$out/seeds/avi"
{ printf '\002'; cat "$out/seed.avi"; } > "$out/seeds/avi-brightness"
{ printf '\001'; cat "$out/seed.m4v"; } > "$out/seeds/m4v"
{ printf '\000'; cat "$out/seed-mjpeg.avi"; } > "$out/seeds/mjpeg-avi"

(cd "$out" && ./fuzz_movie -max_total_time="$seconds" -rss_limit_mb=2560 -malloc_limit_mb=2048 -timeout=20 \
  -max_len=65536 -artifact_prefix="$out/fuzz_movie-" "$out/corpus" "$out/seeds" \
  $([ -d "$here/regressions" ] && echo "$here/regressions"))
