#!/usr/bin/env bash
# Builds the sending services' tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the ones where submitters, the output thread and the monitor meet.
#   prj.core/sendobject/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" sendobject_test prj.core/sendobject/sendobject_test 'SendobjectEventId.*:FileSendingService.*:SendobjectState*'
