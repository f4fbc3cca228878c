#!/usr/bin/env bash
# Builds the core services' tests with ThreadSanitizer in a small build directory of their own and
# runs the reports from four threads at once.
#   prj.core/rerazud/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" rerazud-core-tsan rerazud_core_services_test prj.core/rerazud/rerazud_core_services_test 'CoreMonitoringThreads.*'
