// The controller in a closed loop with the simulated camera in lock-step: a consumer stands in
// for the pipeline, hands every delivered frame to the controller and records the camera state.
#include <gtest/gtest.h>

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
    rig_.camera->releaseFrame(frameNo >= lastFrame_ ? 1 << 24 : 1);
    return frameNo >= lastFrame_ ? -65 : 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}

  std::function<void(int)> beforeFrame;
  std::vector<int> zone;
  std::vector<int> failures;

 private:
  CameraRig& rig_;
  const int lastFrame_;
};

camera_sim::CameraConfig loopCamera() {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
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

}  // namespace
