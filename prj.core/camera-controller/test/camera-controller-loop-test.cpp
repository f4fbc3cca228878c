// The controller in a closed loop with the simulated camera in lock-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "loop-harness.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::LoopConsumer;
using camctl_test::loopCamera;

TEST(CameraControllerLoop, FourfoldLightStepBackInsideTheWindow) {
  // Settles first at light 1, then the light quadruples at frame 1201.
  constexpr int kStepFrame = 1201;
  constexpr int kLastFrame = kStepFrame + 6 * 40;
  CameraRig rig({{"SUK_INIT_EXPOSURE", "8"}, {"image_x_margin", "10"}, {"image_y_margin", "10"}}, true,
                loopCamera(188, 120));
  LoopConsumer consumer(rig, kLastFrame);
  consumer.beforeFrame = [&](int frameNo) {
    if (frameNo == kStepFrame) rig.camera->setLight(4.0);
  };
  ASSERT_TRUE(camctl_test::runLoop(rig, consumer));
  const int settled = consumer.zone[kStepFrame - 3];
  EXPECT_GE(settled, 120);
  EXPECT_LE(settled, 130);
  // Adjustment frames after the step, one in six: back inside within 35, at most one overshoot.
  int adjustments = 0;
  int backAt = -1;
  int overshoots = 0;
  for (size_t i = kStepFrame; i < consumer.zone.size(); i += 6) {
    const int z = consumer.zone[i];
    if (backAt < 0 && z >= 120 && z <= 130) backAt = adjustments;
    if (backAt >= 0 && z < 120) ++overshoots;
    ++adjustments;
  }
  RecordProperty("adjustments_until_back", backAt);
  RecordProperty("settled_zone", settled);
  RecordProperty("zone_after_step", consumer.zone[kStepFrame + 1]);
  EXPECT_GE(backAt, 0);
  EXPECT_LE(backAt, 35);
  EXPECT_LE(overshoots, 1);
}

TEST(CameraControllerLoop, DuskRampThenCannotGoHigherThenDawn) {
  // 40 frames a second: settle for 30 s, dusk to 1/1000 over 5 minutes, night for 30 s, dawn over
  // 5 minutes, then 60 s of day.
  constexpr int kSettle = 1200;
  constexpr int kRamp = 12000;
  constexpr int kNight = 1200;
  constexpr int kDay = 2400;
  constexpr int kLastFrame = kSettle + kRamp + kNight + kRamp + kDay;
  CameraRig rig({{"SUK_INIT_EXPOSURE", "8"}, {"image_x_margin", "10"}, {"image_y_margin", "10"}}, true,
                loopCamera(188, 120));
  LoopConsumer consumer(rig, kLastFrame);
  consumer.beforeFrame = [&](int frameNo) {
    const int dusk = frameNo - kSettle;
    const int dawn = frameNo - (kSettle + kRamp + kNight);
    double light = 1.0;
    if (dusk > 0 && dusk <= kRamp) light = std::pow(1000.0, -static_cast<double>(dusk) / kRamp);
    if (dusk > kRamp) light = 0.001;
    if (dawn > 0) light = std::pow(1000.0, std::min(dawn, kRamp) / static_cast<double>(kRamp) - 1.0);
    rig.camera->setLight(light);
  };
  ASSERT_TRUE(camctl_test::runLoop(rig, consumer));
  // While exposure still has room the zone stays within the window +-10.
  int outside = 0;
  int roomFrames = 0;
  for (int i = kSettle; i < kSettle + kRamp; ++i) {
    if (consumer.exposure[i] >= 24.0) break;
    ++roomFrames;
    if (consumer.zone[i] < 110 || consumer.zone[i] > 140) ++outside;
  }
  RecordProperty("dusk_frames_with_room", roomFrames);
  EXPECT_GT(roomFrames, 1000);
  EXPECT_EQ(outside, 0);
  // The ladder ran out: one alert within the period, overflow -1 reported.
  const std::vector<std::string>& alerts = rig.alerts->texts;
  EXPECT_EQ(std::count(alerts.begin(), alerts.end(), "Image too dark, CameraController can't go higher (img-uuid=)"), 1);
  const std::vector<int>& overflow = rig.monitoring->adjustmentOverflow;
  EXPECT_NE(std::find(overflow.begin(), overflow.end(), -1), overflow.end());
  // Back inside the window in the day.
  for (int i = kLastFrame - kDay / 2; i < kLastFrame - 1; ++i) {
    ASSERT_GE(consumer.zone[i], 110) << i;
    ASSERT_LE(consumer.zone[i], 140) << i;
  }
  EXPECT_EQ(overflow.back(), 0);
}

}  // namespace
