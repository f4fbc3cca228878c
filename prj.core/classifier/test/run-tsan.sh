#!/usr/bin/env bash
# Builds the class table's tests with ThreadSanitizer in the shared ThreadSanitizer build
# (scripts/tsan-test) and runs the thread test: one thread classifies while another replaces the
# table and reads it back and a third draws samples.
#   prj.core/classifier/test/run-tsan.sh
set -euo pipefail
exec "$(dirname "$0")/../../../scripts/tsan-test" classifier_test prj.core/classifier/classifier_test 'ClassifierConcurrency.*'
