// A thousand scripted passes through the pass stage: every pass reaches the listeners as one
// enter, exit and result triple, in order, each with its own uuid.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rovadezazada/test/pass-stage-doubles.h"

namespace {

TEST(ScriptedPassesTest, ThousandPassesThousandTriples) {
  constexpr int kPasses = 1000;
  pass_stage_test::Modules modules;
  // Each pass: enter, two vehicle frames, exit, one frame outside; every third pass is ignored.
  for (int i = 0; i < kPasses; ++i) {
    modules.passDetector->script[5 * i + 1] = 1;
    modules.passDetector->script[5 * i + 4] = 2;
  }
  modules.classification->nextVehicle.type = 2;
  pass_stage_test::PassStageHarness pipeline(modules);
  pipeline.registerFrameBuffer();
  pipeline.registerSender();
  for (int n = 1; n <= 5 * kPasses; ++n) {
    modules.classification->result = (n / 5) % 3 == 2 ? 1 : 0;
    ASSERT_EQ(pipeline.step(n), 0) << n;
  }

  std::vector<std::string> vehicleLines;
  int passEnters = 0;
  int passExits = 0;
  for (const auto& line : pipeline.events.lines) {
    if (line == "enter") {
      ++passEnters;
    } else if (line == "exit") {
      ++passExits;
    } else {
      vehicleLines.push_back(line);
    }
  }
  EXPECT_EQ(passEnters, kPasses);
  EXPECT_EQ(passExits, kPasses);
  ASSERT_EQ(vehicleLines.size(), 3u * kPasses);
  std::set<std::string> uuids;
  for (int i = 0; i < kPasses; ++i) {
    const std::string uuid = vehicleLines[3 * i].substr(std::string("v-enter ").size());
    EXPECT_EQ(vehicleLines[3 * i], "v-enter " + uuid);
    EXPECT_EQ(vehicleLines[3 * i + 1], "v-exit " + uuid);
    EXPECT_EQ(vehicleLines[3 * i + 2], "result 1 " + uuid);
    uuids.insert(uuid);
  }
  EXPECT_EQ(uuids.size(), static_cast<std::size_t>(kPasses));
  EXPECT_EQ(pipeline.vehicleSerialNo, kPasses);
}

}  // namespace
