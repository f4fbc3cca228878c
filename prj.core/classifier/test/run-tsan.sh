#!/usr/bin/env bash
# Builds the class table's tests with ThreadSanitizer in a small build directory of their own and
# runs the thread test: one thread classifies while another replaces the table and reads it back
# and a third draws samples.
#   prj.core/classifier/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build/classifier-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j 2 --target classifier_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/prj.core/classifier/classifier_test" --gtest_filter='ClassifierConcurrency.*'
