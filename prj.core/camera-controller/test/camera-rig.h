// A controller bound to a simulated camera through the camera device and the device video source,
// as the pipeline runs it, with recording doubles of the monitoring service and the alert sink;
// frames are uniform grey images the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera-controller-test-support.h"
#include "camera-sim/sim-camera.h"
#include "dd/dd.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/core-monitoring.h"
#include "test-support/sim-cameras.h"
#include "videosources/dd-video-source.h"

namespace camctl_test {

// Every camera-controller field and step the tests reach directly.
class OpenCameraController : public tro::CameraController {
 public:
  using CameraController::adjustCamera;
  using CameraController::adjustTargets;
  using CameraController::getAdjDirection;
  using CameraController::measure;
  using CameraController::blockedByPass_;
  using CameraController::exposure_;
  using CameraController::gain_;
  using CameraController::gainBoost_;
  using CameraController::iris_;
  using CameraController::irisBase_;
  using CameraController::irisDirection_;
  using CameraController::irisMoving_;
  using CameraController::method_;
  using CameraController::shieldBrightFloatingLowerVal_;
  using CameraController::shieldBrightVal_;
  using CameraController::shieldBrightValid_;
  using CameraController::shieldCorrectionMode_;
  using CameraController::shieldDarkVal_;
  using CameraController::shieldDarkValid_;
  using CameraController::wheelMean_;
  using CameraController::zoneSum_;
  // Refers to the controller's own text, which a later frame step can change; copy it to keep the
  // reason of one frame.
  const std::string& reason() const { return adjustmentReason_; }
};

// Keeps three kinds of report in the order they came, so tests can check how often the controller
// reported as well as what. The other notifications are ignored.
class MonitoringRecorder : public tbf::Object, public tro::ICoreMonitoringService {
 public:
  void sendingServiceStateChanged(bool) override {}
  void resetStates() override {}
  void setPassFps(double) override {}
  void setDroppedFrames(int, int, bool, bool) override {}
  void setStorageSpace(StorageSpaceState, int) override {}
  void setAltStorageSpace(StorageSpaceState, int) override {}
  void setShieldOverexposure(bool overexposed) override { shieldOverexposure.push_back(overexposed); }
  void setCameraAdjustmentOverflow(int overflow) override { adjustmentOverflow.push_back(overflow); }
  void setCameraTargetAdjustmentOverflow(int overflow) override { targetOverflow.push_back(overflow); }
  void setLastPassInductionLoop(tro::InductionLoopActivationType) override {}
  void setShieldShift(bool, int, int, int) override {}
  void notifyRecognitionChanged(bool) override {}
  // Answers true whatever was reported, even after an overexposure.
  bool isShieldGood() override { return true; }

  std::vector<bool> shieldOverexposure;
  std::vector<int> adjustmentOverflow;
  std::vector<int> targetOverflow;
};

// Stores the text and drops the alert's name. The hour-long period lets one alert of a kind
// through, so a repeat within a test does not show up in texts.
class AlertRecorder : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string&, const std::string& text) override { texts.push_back(text); }
  double getMinAlertPeriod() const override { return 3600.0; }
  std::vector<std::string> texts;
};

// A uniform frame of one grey level.
class UniformFrame {
 public:
  // Rows lie one after another without padding, which row() relies on. The cast makes the size
  // multiplication run in size_t instead of int.
  UniformFrame(uint8_t level, int width = 200, int height = 160) : pixels_(static_cast<size_t>(width) * height, level) {
    EXPECT_EQ(WrapSolidBufferWithDizImage(&image_, pixels_.data(), width, height, 1, TYP_UINT8), NO_ERRORS);
  }
  // Overwrites the buffer in place, so the image keeps pointing at valid memory. Pixels changed
  // through row() are lost.
  void fill(uint8_t level) { std::fill(pixels_.begin(), pixels_.end(), level); }
  // Writes through this pointer are seen by the next push, since the image shares the buffer. With
  // the default width row(1) starts at byte 200; y is not checked and must be below the height.
  uint8_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * image_.width; }
  const DizImg* get() const { return &image_; }

 private:
  std::vector<uint8_t> pixels_;
  DizImg image_{};
};

// Connects the whole chain from simulated camera to controller in its constructor, so a test can
// push frames right away. Frames are handed to the controller directly, without running the
// source.
class CameraRig {
 public:
  // `settings` are set below the controller's configuration before init; the zone defaults to the
  // whole frame.
  explicit CameraRig(const std::vector<std::pair<std::string, std::string>>& settings = {}, bool enabled = true,
                     camera_sim::CameraConfig config = tro_test::lockStepCamera()) {
    // The simulated camera has to be installed before ddConnect, which opens it as "0".
    camera = camera_sim::installCameras({config}).front();
    EXPECT_EQ(ddConnect(&dd, DD_UEYE_CAMERA, "0"), DD_OK);
    EXPECT_EQ(source.init(dd, tree.root()->getForSubId("wheel-camera-dd", "wheel-camera-dd"),
                          tree.root()->getMyConfig().getSubtree("wheel-camera-dd")),
              0);
    // The defaults come before the caller's settings, so a test can override either of them by
    // key, and all must be in place before init reads them.
    tree.config().set("SUK_ZONE", "-1 -1 -1 -1");
    tree.config().set("SUK_ENABLED", enabled);
    for (const auto& [key, value] : settings) tree.config().set(key, value);
    EXPECT_EQ(controller.init(tree.services()), 0);
    // Registered after init; the controller finds both when it first has something to report.
    EXPECT_TRUE(tree.root()->registerObject("core-monitoring-service", monitoring));
    EXPECT_TRUE(tree.root()->registerObject("encp-adapter", alerts));
  }
  // Runs before the members are destroyed, so the source still exists when the device is
  // disconnected.
  ~CameraRig() { ddDisconnect(&dd); }
  // Two copies would disconnect the same handle twice.
  CameraRig(const CameraRig&) = delete;
  CameraRig& operator=(const CameraRig&) = delete;

  // Every frame goes in with number 0, so tests built on this cannot depend on frame numbers.
  int push(const UniformFrame& frame) { return controller.pushFrame(&source, frame.get(), 0); }
  // The camera's calls since the last clear, as "call(arguments)".
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const camera_sim::CallRecord& r : camera->callLog()) out.push_back(r.call + "(" + r.arguments + ")");
    // Clearing after the copy makes the next call return just what came later; a call whose result
    // is ignored serves as a reset.
    camera->clearCallLog();
    return out;
  }

  // Declared first and so destroyed last, after the source and the controller that were given its
  // services.
  ControllerTree tree;
  std::shared_ptr<camera_sim::SimCamera> camera;
  ddHandle dd = nullptr;
  DDVideoSource source;
  OpenCameraController controller;
  // Shared with the tree, so a test can go on reading the records through this pointer.
  std::shared_ptr<MonitoringRecorder> monitoring = std::make_shared<MonitoringRecorder>();
  std::shared_ptr<AlertRecorder> alerts = std::make_shared<AlertRecorder>();
};

}  // namespace camctl_test
