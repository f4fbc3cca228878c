// What the wheel module tests share: scripted wheel detectors (the module owns them, the test keeps
// their script), a tracker that leaves every wheel where it was and records what it is handed, a
// module that builds that tracker, and the module's settings under "core".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qelvp-test-support.h"
#include "qelvpsubsystems/wheel-module.h"
#include "qelvpsubsystems/wheel-tracker.h"
#include "wheel-detectors/iwheel-detectors.h"

namespace wheel_module_test {

// What the scripted detectors answer and what they saw.
struct DetectorScript {
  int initStatus = 0;
  int frameStatus = 0;
  ruvo::TRect<int> roi{0, 100, 200, 80};
  int minWheelBottomY = 150;
  tro::WheelVector wheels;  // the detections of every successful frame
  // Seen:
  int initCalls = 0;
  int frameCalls = 0;
  std::vector<int> preparedWidths;  // the widths of the frames prepare was given
  int prepareStatus = 0;
  int cascadeResets = 0;
  std::string initId;
  std::string probe;  // the key "probe" of the subtree the detectors were given
};

class ScriptedWheelDetectors : public tro::IWheelDetectors {
 public:
  explicit ScriptedWheelDetectors(std::shared_ptr<DetectorScript> script) : script_(std::move(script)) {}
  int init(const tbf::PSubsystemServices& services) override {
    ++script_->initCalls;
    script_->initId = services->getMyId();
    script_->probe = services->getMyConfig().get("probe", std::string());
    return script_->initStatus;
  }
  int pushFrame(const DizImg* frame, int /*frameNo*/) override {
    ++script_->frameCalls;
    if (frame == nullptr) return -1;
    if (script_->frameStatus < 0) return script_->frameStatus;
    pack_ = std::make_shared<const tro::WheelPack>(
        tro::WheelPack{tro::WheelDetectionInfo{script_->roi, script_->minWheelBottomY}, script_->wheels});
    return 0;
  }
  int prepare(const DizImg* frame) override {
    script_->preparedWidths.push_back(frame != nullptr ? frame->width : -1);
    return script_->prepareStatus;
  }
  tro::PWheelPack getWheelPack() const override { return pack_; }
  ruvo::TRect<int> getWheelRoi() const override { return script_->roi; }
  int getMinWheelBottomY() const override { return script_->minWheelBottomY; }
  void resetCascadeDetector() override { ++script_->cascadeResets; }

 private:
  std::shared_ptr<DetectorScript> script_;
  tro::PWheelPack pack_;
};

// Keeps every wheel in place; loses the ids in `lose`; fails tracking with `trackStatus`.
class StillTracker : public tro::WheelTracker {
 public:
  int addWheel(const tro::Wheel& wheel) override {
    added.push_back(wheel);
    return WheelTracker::addWheel(wheel);
  }
  void reset() override {
    ++resets;
    WheelTracker::reset();
  }
  // Whether its frame images exist.
  bool imagesMade() const { return framesInitialised(); }
  std::vector<tro::Wheel> added;
  int resets = 0;
  std::set<int> lose;
  int trackStatus = 0;

 protected:
  int trackWheel(tro::Wheel& wheel, const ruvo::TRect<int>& /*searchRect*/) override {
    if (lose.count(wheel.id) != 0) wheel.size = 0;
    return trackStatus;
  }
};

class StillTrackerModule : public tro::WheelModule {
 public:
  using WheelModule::WheelModule;
  std::shared_ptr<StillTracker> still;
  TrackerKind kindAsked = TrackerKind::Symmetric;

 protected:
  std::shared_ptr<tro::WheelTracker> createTracker(TrackerKind kind) override {
    kindAsked = kind;
    still = std::make_shared<StillTracker>();
    return still;
  }
};

// The module's keys sit in the pipeline's "core" subtree.
inline qelvp_test::ModuleSettings ModuleSettings() { return qelvp_test::ModuleSettings("wheelmodule", ""); }

inline tro::Wheel Detection(int type, int x, int y, int size) {
  return tro::Wheel{.type = type, .x = x, .y = y, .size = size};
}

}  // namespace wheel_module_test
