// End to end on a lane movie: seeded traffic delivered to a scripted first consumer and to the
// frame buffer with the recorder chained, for the continuous, the pass-triggered and the no-video
// recorder, with and without "record-only-passes". The files must explain every pass: the videos
// hold exactly the frames the rules select (their codes decoded by ffmpeg), the loop and sensor
// logs replay the truth at every recorded frame, and every vehicle log lists each pass once with its
// result, at frame numbers that place its enter and exit in that period's recording.
#include "rerazud-output/test/recording-harness.h"

#include <gtest/gtest.h>

namespace harness_test {
namespace {

class RecordingHarness : public testing::TestWithParam<HarnessCase> {};

TEST_P(RecordingHarness, FilesExplainEveryPass) {
  const HarnessCase& c = GetParam();
  ASSERT_GE(movie().passes().size(), 5u);
  ASSERT_LT(movie().passes().back().exit + kDelay + kBuffer, movie().frames());
  HarnessRun run;
  ASSERT_EQ(run.init(c), 0);
  run.play();
  if (HasFatalFailure()) return;
  expectFilesExplainEveryPass(run, c);
}

INSTANTIATE_TEST_SUITE_P(LaneMovie, RecordingHarness, testing::ValuesIn(kHarnessCases), caseName);
}  // namespace
}  // namespace harness_test
