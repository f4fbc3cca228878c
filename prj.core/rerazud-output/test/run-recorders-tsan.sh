#!/usr/bin/env bash
# Builds the wheel-camera recorders' tests with ThreadSanitizer in a small build directory of their
# own and runs the pass-triggered recorder with pass events and frames on two threads.
#   prj.core/rerazud-output/test/run-recorders-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" recorders-tsan rerazud_recorders_test prj.core/rerazud-output/rerazud_recorders_test 'BufferedVideoRecorderThreads.*'
