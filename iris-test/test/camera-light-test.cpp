// The brightness steps of camera control against the stand-in: the ladder of gain, boost and
// exposure in both directions, and the steering of the zone mean to a target.
#include <gtest/gtest.h>

#include <string>

#include "bench-fixtures.h"

namespace {

using iris_bench_test::flatCamera;
using Connected = iris_bench_test::ConnectedDude;

struct LightStepCase {
  const char* name;
  bool more;
  int gain;
  int boost;
  double exposureMs;
  // True when the step changed a setting, false when the ladder has no step left in that
  // direction; the settings must then stay as they were.
  bool answer;
  int gainAfter;
  int boostAfter;
  double exposureAfter;
};

class CameraLightSteps : public testing::TestWithParam<LightStepCase> {};

TEST_P(CameraLightSteps, OneStepMovesOneControl) {
  const LightStepCase& c = GetParam();
  Connected open(flatCamera(128, 1.0));
  ASSERT_EQ(open.dude.setGain(c.gain), 0);
  ASSERT_EQ(open.dude.setGainBoost(c.boost), 0);
  ASSERT_EQ(open.dude.setExposure(c.exposureMs), 0);
  EXPECT_EQ(c.more ? open.dude.giveMeMoreLight() : open.dude.giveMeLessLight(), c.answer);
  const camera_sim::CameraSettings held = open.camera->settings();
  EXPECT_EQ(held.gain, c.gainAfter);
  EXPECT_EQ(held.gainBoost, c.boostAfter);
  EXPECT_NEAR(held.exposureMs, c.exposureAfter, 1e-9);
}

// Going up, gain rises by 4 to at most 100, then the boost comes on with gain 50, then exposure
// grows by a factor of 1.05 up to 24 ms. Going down, exposure shrinks first, then gain, and last
// the boost goes off with gain 15. Steps are clamped to the limits: 98 + 4 becomes 100, 23.5 x
// 1.05 = 24.675 becomes 24, and 0.104 / 1.05 = 0.099 becomes 0.1.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraLightSteps,
    testing::Values(LightStepCase{"more_gain_98_to_100", true, 98, 0, 10.0, true, 100, 0, 10.0},
                    LightStepCase{"more_gain_50_to_54", true, 50, 0, 10.0, true, 54, 0, 10.0},
                    LightStepCase{"more_boost_on_at_gain_100", true, 100, 0, 10.0, true, 50, 1, 10.0},
                    LightStepCase{"more_exposure_longer", true, 100, 1, 10.0, true, 100, 1, 10.5},
                    LightStepCase{"more_exposure_capped_at_24", true, 100, 1, 23.5, true, 100, 1, 24.0},
                    LightStepCase{"more_none_left", true, 100, 1, 24.0, false, 100, 1, 24.0},
                    LightStepCase{"less_exposure_shorter", false, 50, 0, 10.5, true, 50, 0, 10.0},
                    LightStepCase{"less_exposure_floor_0_1", false, 50, 0, 0.104, true, 50, 0, 0.1},
                    LightStepCase{"less_gain_at_floor_exposure", false, 50, 0, 0.1, true, 46, 0, 0.1},
                    LightStepCase{"less_gain_floor_0", false, 3, 0, 0.1, true, 0, 0, 0.1},
                    LightStepCase{"less_boost_off_gain_15", false, 0, 1, 0.1, true, 15, 0, 0.1},
                    LightStepCase{"less_none_left", false, 0, 0, 0.1, false, 0, 0, 0.1}),
    [](const testing::TestParamInfo<LightStepCase>& param) { return std::string(param.param.name); });

// From gain 98 the ladder goes to 100, then to the boost with gain 50.
TEST(CameraLightLadder, GainThenBoostThenExposure) {
  Connected open(flatCamera(128, 1.0));
  ASSERT_EQ(open.dude.setGain(98), 0);
  ASSERT_TRUE(open.dude.giveMeMoreLight());
  EXPECT_EQ(open.camera->settings().gain, 100);
  ASSERT_TRUE(open.dude.giveMeMoreLight());
  EXPECT_EQ(open.camera->settings().gain, 50);
  EXPECT_EQ(open.camera->settings().gainBoost, 1);
  // From 50 to 100 in steps of 4 is 12.5, so the 13th step is the clamped one. After 17 exposure
  // steps 10 ms has grown to about 22.9, and the 18th would give 24.07 and is capped. The call
  // that returns false is not counted.
  int steps = 0;
  while (open.dude.giveMeMoreLight()) ++steps;
  // 13 gain steps back to 100, then exposure 10 ms x 1.05 until capped at 24 ms (18 steps).
  EXPECT_EQ(steps, 13 + 18);
  EXPECT_EQ(open.camera->settings().exposureMs, 24.0);
}

TEST(CameraLightAdjust, ASceneTooDarkForTheLadderFails) {
  // With so little light even the top of the ladder stays short of 200. The failed adjustment
  // leaves the camera there and does not restore the old settings.
  Connected open(flatCamera(128, 0.001));
  EXPECT_EQ(open.dude.adjustCamera(200), -4);
  const camera_sim::CameraSettings held = open.camera->settings();
  EXPECT_EQ(held.gain, 100);
  EXPECT_EQ(held.gainBoost, 1);
  EXPECT_EQ(held.exposureMs, 24.0);
}

TEST(CameraLightAdjust, TheMeanIsSteeredIntoTheTargetBand) {
  // The targets lie on either side of the 128 given to flatCamera, and each gets a fresh
  // connection so that neither starts from the other's settings.
  for (double target : {200.0, 60.0}) {
    Connected open(flatCamera(128, 1.0));
    ASSERT_EQ(open.dude.setTargetZone({400, 140, 300, 200}), 0);
    EXPECT_EQ(open.dude.adjustCamera(target), 0) << target;
    EXPECT_NEAR(open.dude.getTargetZoneAverage(5), target, 5.0) << target;
  }
}

TEST(CameraLightAdjust, AFailedMeasurementIsAFailureNotABrightness) {
  camera_sim::CameraConfig config = flatCamera(128, 1.0);
  config.faults.unplugs.push_back({camera_sim::Trigger{3, std::nullopt}, std::nullopt});
  Connected open(config);
  testing::internal::CaptureStderr();
  // The -1.0 of a failed measurement must not pass for a very dark zone, which would set the
  // ladder climbing. The single error line shows that adjusting stops at the first failed wait.
  EXPECT_EQ(open.dude.adjustCamera(200), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: waitForNextFrame() failed\n");
}

}  // namespace
