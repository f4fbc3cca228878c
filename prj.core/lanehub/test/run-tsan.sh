#!/usr/bin/env bash
# Builds the dispatcher's tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs its pass road in this process: the ENCP listener handing events to
# the two axis managers, their sender threads sharing one lane controller client, and the other
# threads' status and capabilities queries beside them, against core-sims and lane controllers
# that answer, refuse, stall or go away.
#   prj.core/lanehub/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
"$root/scripts/tsan-test" --build lanehub_test lanehub_program lc-sim core-sim
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/build/tsan/prj.core/lanehub/lanehub_test" \
  --gtest_filter='AxisManager*:LaneControllerClient*:LaneRoad.*:CoreEventServerTest.*' --gtest_brief=1
