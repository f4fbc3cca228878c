// The controller in a closed loop with the simulated camera in lock-step: a consumer stands in for
// the pipeline, hands every delivered frame to the controller, records the controller's state into
// the source (so that a later frame part carries it) and keeps what each frame saw and did.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "camera-rig.h"
#include "subsystem-framework/frame-part.h"
#include "videosources/video-consumer.h"

namespace camctl_test {

// What one delivered frame showed and what the controller did on it.
struct LoopFrame {
  int zone = 0;
  double exposure = 0;
  int gain = 0;
  int boost = 0;
  double iris = 0;
  int irisDirection = 0;
  bool irisMoving = false;
  int method = 0;
  int lowerVal = 0;
  int shieldBright = -1;  // -1: the shield was not measured
  bool calibrating = false;
  std::string reason;
  // The camera writes and read-backs (exposure, gain, boost, iris output) the frame step made.
  std::vector<std::string> cameraCalls;
  // The controller state the source stamped on this frame part (from an earlier frame), if any.
  std::optional<CameraControllerState> stamped;
};

inline bool isCameraParameterCall(const std::string& call) {
  return call == "is_Exposure" || call == "is_SetHardwareGain" || call == "is_SetGainBoost" || call == "is_IO";
}

class LoopConsumer : public VideoConsumer {
 public:
  // The run ends after the frame numbered lastFrame.
  LoopConsumer(CameraRig& rig, int lastFrame) : rig_(rig), lastFrame_(lastFrame) {}
  int pushFrame(IVideoSource* source, const tbf::PFramePart& part) override {
    // Frames that come while the source stops after the last one are no part of the run.
    if (ended_) return -65;
    const int frameNo = part->getFrameNo();
    if (beforeFrame) beforeFrame(frameNo);
    rig_.camera->clearCallLog();
    OpenCameraController& cc = rig_.controller;
    const int answer = cc.pushFrame(source, *part, frameNo);
    if (answer != 0) failures.push_back(answer);
    source->setCameraControllerState(*cc.getState());
    LoopFrame f;
    f.zone = cc.zoneSum_;
    f.exposure = cc.exposure_;
    f.gain = cc.gain_;
    f.boost = cc.gainBoost_;
    f.iris = cc.iris_;
    f.irisDirection = cc.irisDirection_;
    f.irisMoving = cc.irisMoving_;
    f.method = cc.method_;
    f.lowerVal = cc.settings().lowerVal;
    if (cc.shieldBrightValid_) f.shieldBright = cc.shieldBrightVal_;
    f.calibrating = cc.settings().calibrateAttempts > 0;
    f.reason = cc.reason();
    for (const camera_sim::CallRecord& call : rig_.camera->callLog()) {
      if (isCameraParameterCall(call.call)) f.cameraCalls.push_back(call.call + "(" + call.arguments + ")");
    }
    f.stamped = part->getCameraControllerState();
    frames.push_back(std::move(f));
    zone.push_back(frames.back().zone);
    exposure.push_back(frames.back().exposure);
    ended_ = frameNo >= lastFrame_;
    // At the end the camera is let run free, so that it never waits for a release while stopping.
    rig_.camera->releaseFrame(ended_ ? 1 << 24 : 1);
    return ended_ ? -65 : 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}
  int lastFrame() const { return lastFrame_; }

  // Runs before the controller's step, with the frame's number.
  std::function<void(int)> beforeFrame;
  std::vector<LoopFrame> frames;
  std::vector<int> zone;
  std::vector<double> exposure;
  std::vector<int> failures;

 private:
  CameraRig& rig_;
  const int lastFrame_;
  bool ended_ = false;
};

// Runs the rig's source with the consumer attached until the consumer ends it; true when every
// frame step answered 0 and every frame up to the last one arrived.
inline bool runLoop(CameraRig& rig, LoopConsumer& consumer) {
  EXPECT_EQ(rig.source.addConsumer(&consumer), 0);
  EXPECT_EQ(rig.source.run(), -65);
  EXPECT_EQ(consumer.failures, std::vector<int>{});
  EXPECT_GE(consumer.frames.size(), static_cast<size_t>(consumer.lastFrame() - 1));
  return consumer.failures.empty() && consumer.frames.size() >= static_cast<size_t>(consumer.lastFrame() - 1);
}

// A lock-step camera of the given size whose frames wait for the consumer's release.
inline camera_sim::CameraConfig loopCamera(int width = 752, int height = 480) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.width = width;
  config.height = height;
  config.indexInRow0 = false;
  config.clock.releasesPerFrame = 1;
  return config;
}

}  // namespace camctl_test
