#!/usr/bin/env bash
# Builds the output guards' tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the rate limiter from eight threads at once and the output director's
# periods under load.
#   prj.core/rerazud-output/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" rerazud_output_test prj.core/rerazud-output/rerazud_output_test 'ImageSaveRateLimiterThreads.*:OutputCheckerClocks.*:OutputDirectorThreads.*'
