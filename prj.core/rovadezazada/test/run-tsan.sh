#!/usr/bin/env bash
# Builds the recognition pipeline parts' tests with ThreadSanitizer in a small build directory of
# their own and runs the test of the auxiliary-control overrides: set on one thread while another
# takes them as pass exits do, 100,000 rounds.
#   prj.core/rovadezazada/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" rovadezazada-tsan rovadezazada_parts_test prj.core/rovadezazada/rovadezazada_parts_test 'AuxControlOverrides.*'
