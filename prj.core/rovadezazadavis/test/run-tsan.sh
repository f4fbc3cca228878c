#!/usr/bin/env bash
# Builds the visualizer's tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the threaded ones with the window off: 10,000 frames with masks,
# zones and vehicles from one thread while two others request properties and renders, the recorder
# on.
#   prj.core/rovadezazadavis/test/run-tsan.sh
set -euo pipefail
tsan="$(dirname "$0")/../../../scripts/tsan-test"
TRO_VIS_THREAD_FRAMES=10000 "$tsan" rovadezazada_visualizer_test \
  prj.core/rovadezazadavis/rovadezazada_visualizer_test 'VisualizerThreads.*:VisualizerLoop.DestructionWhilePausedEnds'
