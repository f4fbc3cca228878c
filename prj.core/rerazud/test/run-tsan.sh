#!/usr/bin/env bash
# Builds the core services' tests with ThreadSanitizer in a small build directory of their own and
# runs the reports from four threads at once.
#   prj.core/rerazud/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$root/build/rerazud-core-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j 2 --target rerazud_core_services_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$build/prj.core/rerazud/rerazud_core_services_test" --gtest_filter='CoreMonitoringThreads.*' --gtest_brief=1
