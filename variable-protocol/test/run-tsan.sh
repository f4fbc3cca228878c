#!/usr/bin/env bash
# Builds only the variable protocol's tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs them: the listener thread, the program's setting threads and the
# clients share the variable table, the notify address and the session records. The task threads'
# tests run there too: many producers push while the task thread takes.
#   variable-protocol/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/tsan-test" --build variable_protocol_test rerazud_networking_test
# Two CTest runs in one build directory would write the same logs and cost records: the shared
# directory's CTest runs take turns.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" flock "$root/build/tsan.ctest.lock" \
  ctest --test-dir "$root/build/tsan" -R '^(variable_protocol_test|rerazud_networking_test)\.' -j 2 --output-on-failure
