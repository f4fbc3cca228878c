// A lane movie's truth written as recorded logs: the readers answer the truth's loop and sensors
// at every frame, for traffic in both directions and with the recorder's numbering shifted.
#include "test-support/truth-logs.h"

#include <string>

#include <gtest/gtest.h>

#include "lane-scene/scenario.h"
#include "test-support/temp-dir.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {

lane_scene::Scenario truthTraffic(lane_scene::Direction direction, std::uint64_t seed) {
  lane_scene::Scenario s;
  s.frames = 400;
  lane_scene::TrafficSpec traffic;
  traffic.count = 5;
  traffic.seed = seed;
  traffic.direction = direction;
  traffic.minSpeedKmh = 20;
  lane_scene::addTraffic(s, traffic);
  return s;
}

TEST(TruthLogs, ReadersAnswerTheTruthAtEveryFrame) {
  for (const auto& [direction, seed, first] : {std::tuple{lane_scene::Direction::Forward, 3u, 0},
                                               std::tuple{lane_scene::Direction::Backward, 8u, 1000}}) {
    tro_test::TempDir dir;
    const lane_scene::LaneWorld world(truthTraffic(direction, seed));
    const auto states = tro_test::writeTruthLogs(world, dir.file("movie"), first);
    ASSERT_EQ(states.size(), 400u);
    tro::InductionLoopReader loop;
    ASSERT_EQ(loop.load(dir.file("movie_induction.log")), 0);
    tro::PassSensorsReader sensors;
    ASSERT_EQ(sensors.load(dir.file("movie_sensors.ldj")), 0);
    int loopChanges = 0;
    for (size_t k = 0; k < states.size(); ++k) {
      EXPECT_EQ(loop.getInductionLoopValue(states[k].frame), states[k].loop) << states[k].frame;
      EXPECT_EQ(sensors.get_both_sensors(states[k].frame), states[k].sensors) << states[k].frame;
      loopChanges += k > 0 && states[k].loop != states[k - 1].loop;
    }
    // The traffic does pass the loop: the replay carries real changes, not one constant state.
    EXPECT_GE(loopChanges, 2);
  }
}

}  // namespace
