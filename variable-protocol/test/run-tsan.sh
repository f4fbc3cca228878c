#!/usr/bin/env bash
# Builds only the variable protocol's tests with ThreadSanitizer in a small build directory of
# their own and runs them: the listener thread, the program's setting threads and the clients
# share the variable table, the notify address and the session records. The task threads' tests
# run there too: many producers push while the task thread takes.
#   variable-protocol/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/variable-protocol-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j 2 --target variable_protocol_test rerazud_networking_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" -R '^(variable_protocol_test|rerazud_networking_test)\.' -j 2 --output-on-failure
