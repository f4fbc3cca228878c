// End to end on three minutes of lane movie at the camera's size (752x480, 40 fps): the default
// suite's checks over the seeded traffic a lane sees (cars, a truck with a trailer, tailgaters,
// passes across the continuous recording's file changes). The six recordings are made side by
// side from one rendering of each frame, so the run costs one movie, not six.
#include "rerazud-output/test/recording-harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace harness_test {
namespace {

TEST(RecordingHarnessCameraSize, FilesExplainEveryPassOfThreeMinutes) {
  tro_test::RecordingMovie camera(tro_test::recordingTraffic(180, 94, 1), output_director_test::kStartTime);
  ASSERT_EQ(camera.world().scenario().width, 752);
  ASSERT_EQ(camera.world().scenario().height, 480);
  ASSERT_EQ(camera.frames(), 180 * 40);
  ASSERT_GE(camera.passes().size(), 15u);
  const auto& vehicles = camera.world().scenario().vehicles;
  ASSERT_TRUE(std::any_of(vehicles.begin(), vehicles.end(), [](const auto& v) { return v.shape.kind == "truck-trailer"; }));
  // tailgaters share their leader's pass
  ASSERT_GT(vehicles.size(), camera.passes().size());
  ASSERT_LT(camera.passes().back().exit + kDelay + kBuffer, camera.frames());
  std::vector<std::unique_ptr<HarnessRun>> runs;
  std::vector<HarnessRun*> played;
  for (const HarnessCase& c : kHarnessCases) {
    runs.push_back(std::make_unique<HarnessRun>(camera));
    ASSERT_EQ(runs.back()->init(c), 0) << c.name;
    played.push_back(runs.back().get());
  }
  HarnessRun::playTogether(played);
  if (HasFatalFailure()) return;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kHarnessCases[i].name);
    expectFilesExplainEveryPass(*runs[i], kHarnessCases[i]);
  }
}

}  // namespace
}  // namespace harness_test
