#!/usr/bin/env bash
# Builds the iris bench's tests and irisbench with ThreadSanitizer in the shared ThreadSanitizer
# build (scripts/tsan-test) and runs the program's live view beside the menu's measurements under
# Xvfb.
#   iris-test/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../scripts/tsan-test" iris_test_test iris-test/iris_test_test 'IrisThreads.*'
