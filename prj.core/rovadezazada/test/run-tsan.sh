#!/usr/bin/env bash
# Builds the recognition pipeline's tests with ThreadSanitizer in small build directories of their
# own and runs the threaded ones: the auxiliary-control overrides set on one thread while another
# takes them as pass exits do (100,000 rounds), and the pipeline's recognizer operations called
# while a source delivers frames on its own thread.
#   prj.core/rovadezazada/test/run-tsan.sh
set -euo pipefail
tsan="$(dirname "$0")/../../../scripts/tsan-test"
"$tsan" rovadezazada_parts_test prj.core/rovadezazada/rovadezazada_parts_test 'AuxControlOverrides.*'
"$tsan" rovadezazada_test prj.core/rovadezazada/rovadezazada_test 'PipelineThreads.*:ExitBesideFrames.*'
