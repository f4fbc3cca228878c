// The controller in a closed loop with the simulated camera in lock-step: a consumer stands in
// for the pipeline, hands every delivered frame to the controller and records the camera state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "camera-rig.h"
#include "subsystem-framework/frame-part.h"
#include "videosources/video-consumer.h"

namespace {

using camctl_test::CameraRig;

class LoopConsumer : public VideoConsumer {
 public:
  LoopConsumer(CameraRig& rig, int lastFrame) : rig_(rig), lastFrame_(lastFrame) {}
  int pushFrame(IVideoSource* source, const tbf::PFramePart& part) override {
    const int frameNo = part->getFrameNo();
    if (beforeFrame) beforeFrame(frameNo);
    const int answer = rig_.controller.pushFrame(source, *part, frameNo);
    if (answer != 0) failures.push_back(answer);
    zone.push_back(rig_.controller.zoneSum_);
    exposure.push_back(rig_.controller.exposure_);
    rig_.camera->releaseFrame(frameNo >= lastFrame_ ? 1 << 24 : 1);
    return frameNo >= lastFrame_ ? -65 : 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}

  std::function<void(int)> beforeFrame;
  std::vector<int> zone;
  std::vector<double> exposure;
  std::vector<int> failures;

 private:
  CameraRig& rig_;
  const int lastFrame_;
};

camera_sim::CameraConfig loopCamera(int width = 752, int height = 480) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.width = width;
  config.height = height;
  config.indexInRow0 = false;
  config.clock.releasesPerFrame = 1;
  return config;
}

TEST(CameraControllerLoop, FourfoldLightStepBackInsideTheWindow) {
  // Settles first at light 1, then the light quadruples at frame 1201.
  constexpr int kStepFrame = 1201;
  constexpr int kLastFrame = kStepFrame + 6 * 40;
  CameraRig rig({{"SUK_INIT_EXPOSURE", "8"}}, true, loopCamera());
  LoopConsumer consumer(rig, kLastFrame);
  consumer.beforeFrame = [&](int frameNo) {
    if (frameNo == kStepFrame) rig.camera->setLight(4.0);
  };
  ASSERT_EQ(rig.source.addConsumer(&consumer), 0);
  EXPECT_EQ(rig.source.run(), -65);
  EXPECT_TRUE(consumer.failures.empty());
  ASSERT_GE(consumer.zone.size(), static_cast<size_t>(kLastFrame - 1));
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
  ASSERT_EQ(rig.source.addConsumer(&consumer), 0);
  EXPECT_EQ(rig.source.run(), -65);
  EXPECT_TRUE(consumer.failures.empty());
  ASSERT_GE(consumer.zone.size(), static_cast<size_t>(kLastFrame - 1));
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
