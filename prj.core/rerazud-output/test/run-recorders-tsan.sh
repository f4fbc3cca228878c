#!/usr/bin/env bash
# Builds the wheel-camera recorders' tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the pass-triggered recorder with pass events and frames on two
# threads.
#   prj.core/rerazud-output/test/run-recorders-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" rerazud_recorders_test prj.core/rerazud-output/rerazud_recorders_test 'BufferedVideoRecorderThreads.*'
