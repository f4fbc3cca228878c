#!/usr/bin/env bash
# Builds the wheel detectors' tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the cascade detector's two sessions: the recording classifier's 1000
# frames and 1000 kit frames against one session, and the bike detector's searches that run them.
#   prj.core/wheel-detectors/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" wheel_detectors_test \
  prj.core/wheel-detectors/wheel_detectors_test \
  'VeskoWheelDetector.SessionsKeepToThemselvesAndOrderByLevel:VeskoWheelDetectorKit.TwoSessionsMatchOneOnKitFrames:DelayedBikeDetector.*'
