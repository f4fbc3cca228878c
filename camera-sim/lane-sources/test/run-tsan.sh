#!/usr/bin/env bash
# Builds the lane sources' tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs those of a camera of real time: the movie decoded ahead on the
# camera's own thread against the captures, a decoder slowed below the camera, and the camera going
# with the thread's slots full or empty.
#   camera-sim/lane-sources/test/run-tsan.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
exec "$root/scripts/tsan-test" camera_sim_lane_sources_test camera-sim/lane-sources/camera_sim_lane_sources_test \
  'LaneSources.InRealTime*:LaneSources.*Decod*'
