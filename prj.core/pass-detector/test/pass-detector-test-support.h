// Shared fixtures of the pass-detector tests: a property tree with services, a listener that
// records its calls, and registry fakes of the frame buffer and the output service.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mxlog/mxlog.h"
#include "pass-detector/pass-sensors-trig-listener.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/object.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"
#include "test-support/recording-output.h"

namespace pass_detector_test {

// The tests log on purpose; their records are read through log captures, not from the console.
inline const bool kQuietConsole = (mxlog::setConsoleLogEnabled(false), true);

// Half-open frame ranges in which a signal reports an object.
using FrameSpans = std::vector<std::pair<int, int>>;

inline bool inSpans(const FrameSpans& spans, int f) {
  for (const auto& [from, to] : spans)
    if (f >= from && f < to) return true;
  return false;
}

class Tree : public tro_test::SettingsTree {
 public:
  Tree() : SettingsTree("") {}

  // Services of a module whose settings sit under "core.pass-detector".
  tbf::PSubsystemServices passDetector() const { return services("pass-detector", "pass-detector"); }
};

class RecordingListener : public tro::IPassSensorsTrigListerner {
 public:
  explicit RecordingListener(std::vector<std::string>* calls, std::string name = "")
      : calls_(calls), name_(std::move(name)) {}
  void processShieldStateChanged(bool v) override { add("shield", v); }
  void processCorrStateChanged(bool v) override { add("cor", v); }
  void processLinkStateChanged(bool v) override { add("link", v); }
  void processLoopStateChanged(bool v) override { add("loop", v); }
  void processTrinityPassDetectorStateChanged(bool v) override { add("pass", v); }

 private:
  void add(const char* what, bool v) { calls_->push_back(name_ + what + (v ? "=1" : "=0")); }
  std::vector<std::string>* calls_;
  std::string name_;
};

class FakeFrameBuffer : public tbf::Object, public tro::IFrameBuffer {
 public:
  tbf::PFramePart findFrame(int) const override { return recent; }
  tbf::PFramePart getRecentFrame() const override { return recent; }
  tbf::PFramePart recent;
};

class RecordingOutput : public tro_test::OutputServiceDouble {
 public:
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string& suffix) override {
    saved.push_back(name + "|" + suffix);
    images.push_back(std::move(image));
    return "out.png";
  }
  std::string saveObject(const Json::Value&, const std::string& name, const std::string&) override { return name; }
  std::string takeSettingsSnapshot() override { return ""; }
  std::vector<std::string> saved;
  std::vector<tbf::PImage> images;
};

}  // namespace pass_detector_test
