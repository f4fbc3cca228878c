#!/usr/bin/env bash
# Builds the sending services' tests with ThreadSanitizer in a small build directory of their own
# and runs the ones where submitters, the output thread and the monitor meet.
#   prj.core/sendobject/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" sendobject-tsan sendobject_test prj.core/sendobject/sendobject_test 'SendobjectEventId.*:FileSendingService.*:SendobjectState*'
