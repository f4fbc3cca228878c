#!/usr/bin/env bash
# Builds the recognition pipeline parts' tests with ThreadSanitizer in a small build directory of
# their own and runs the test of the auxiliary-control overrides: set on one thread while another
# takes them as pass exits do, 100,000 rounds.
#   prj.core/rovadezazada/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build/rovadezazada-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j 2 --target rovadezazada_parts_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/prj.core/rovadezazada/rovadezazada_parts_test" --gtest_filter='AuxControlOverrides.*' --gtest_brief=1
