#!/usr/bin/env bash
# Builds the frame road's thread tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs them: the device streams' callback threads against the capture thread
# and the client (held, throwing and stuck callbacks, the stress of four streams), the event they
# wait on, the video source's store of last states under setters and getters on eight threads, the
# offline replay stopped from another thread, the simulated camera's waits, gates and call log, the
# camera device and the device video source with their stream threads, the frame buffer under
# look-ups, and ten seconds of real-time input.
#   prj.core/dd/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
"$root/scripts/tsan-test" --build dd_test boost_event_test videosources_test camera_sim_test qelvpsubsystems_test \
  videosources_realtime_test
# Movie reading, the offline replay, the directory and movie devices and the synthetic source run
# on one thread: their tests stay out of this run, all but the offline replay's stop from another
# thread (OfflineThreads).
GTEST_FILTER='-*Movie*:*OfflineReplay*:*OfflineInit*:OfflineRun.*:OfflineTiming.*:Bogus*:Dir*:*DirPattern*' TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  flock "$root/build/tsan.ctest.lock" ctest --test-dir "$root/build/tsan" -j 2 --output-on-failure \
  -R '^(dd_test|boost_event_test|videosources_test|camera_sim_test|qelvpsubsystems_test)\.|^videosources_realtime_test$'
