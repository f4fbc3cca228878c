#!/usr/bin/env bash
# Builds the image file layer's libFuzzer targets with clang-14 (AddressSanitizer and UBSan) and
# runs them on their seed corpora, splitting the time: half for the loaders (fuzz_load, inputs as
# memory blocks), a quarter for TIFF page replacement and appending (fuzz_replace, inputs as
# files; it shares the loaders' seeds) and a quarter for image list files (fuzz_list).
#   prj.diz/image-files/fuzz/run.sh [seconds]      default 60
# Needs the Debian packages clang-14 and libclang-rt-14-dev (besides the project's own
# libjpeg62-turbo-dev and libtiff-dev). New inputs go to scratch corpora under the build
# directory; crashes are written there too, and the script fails when one is found.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
seconds="${1:-60}"
out="$root/build/image-files-fuzz"
mkdir -p "$out/objects" "$out/load" "$out/replace" "$out/list"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -mavx2 -mfma -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I "$root/prj.diz" -I "$root")
# The library is compiled once and linked into every target.
sources=("$root"/prj.diz/image-files/src/*.cpp "$root"/prj.diz/nyrimgapi/src/*.cpp
         "$root"/prj.diz/nyrimgapi/src/transpose/*.cpp "$root"/stopwatch/src/*.cpp)
rm -f "$out"/objects/*.o
# The compiler cache (when installed) makes a second run cheap.
launcher=$(command -v ccache || command -v env)
printf '"%s"\n' "${flags[@]}" > "$out/flags.rsp"
for i in "${!sources[@]}"; do printf '%s\0%s\0' "${sources[$i]}" "$out/objects/$i.o"; done |
  xargs -0 -n 2 -P 4 sh -c 'exec "$0" clang++-14 @"$1" -c "$2" -o "$3"' "$launcher" "$out/flags.rsp"
for target in fuzz_load fuzz_replace fuzz_list; do
  clang++-14 "${flags[@]}" -fsanitize=fuzzer "$here/$target.cpp" "$out"/objects/*.o -ljpeg -ltiff -o "$out/$target"
done

run() {
  local target="$1" time="$2"
  shift 2
  (cd "$out" && "./$target" -max_total_time="$time" -rss_limit_mb=2048 -malloc_limit_mb=1536 -timeout=20 \
    -artifact_prefix="$out/$target-" "$@")
}
quarter=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
run fuzz_load $(( seconds - 2 * quarter )) "$out/load" "$here/corpus"
run fuzz_replace "$quarter" "$out/replace" "$here/corpus"
run fuzz_list "$quarter" "$out/list" "$here/corpus-list"
