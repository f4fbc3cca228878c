#!/usr/bin/env bash
# Builds the core's tests with ThreadSanitizer in the shared ThreadSanitizer build (scripts/tsan-
# test) and runs the threaded ones: the core services' reports from four threads at once, and the
# core turned on and off over the simulated camera, every consumer on its own stream thread.
#   prj.core/rerazud/test/run-tsan.sh
set -euo pipefail
tsan="$(dirname "$0")/../../../scripts/tsan-test"
"$tsan" rerazud_core_services_test prj.core/rerazud/rerazud_core_services_test 'CoreMonitoringThreads.*'
"$tsan" rerazud_core_test prj.core/rerazud/rerazud_core_test 'CoreThreads.*'
