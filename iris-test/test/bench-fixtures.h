// What the iris bench tests share: a flat scene for the camera stand-in and a CameraDude
// connected to the only camera of the rack (its "connecting" line swallowed).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camera-sim/sim-camera.h"
#include "iris-test/camera-dude.h"
#include "iris-test/time-source.h"
#include "test-support/sim-cameras.h"

namespace iris_bench_test {

// Every pixel of one reflectance (grey level / 255).
class FlatScene : public camera_sim::FrameSource {
 public:
  explicit FlatScene(uint8_t reflectance) : reflectance_(reflectance) {}
  void draw(uint64_t, DizImg& out) override {
    for (int y = 0; y < out.height; ++y)
      std::memset(out.data + int64_t{y} * out.stride, reflectance_, static_cast<size_t>(out.width));
  }

 private:
  uint8_t reflectance_;
};

// A lock-step camera without noise or frame numbers showing one flat reflectance.
inline camera_sim::CameraConfig flatCamera(uint8_t reflectance, double light) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1);
  config.indexInRow0 = false;
  config.customSource = std::make_shared<FlatScene>(reflectance);
  config.model.light = light;
  return config;
}

class ConnectedDude {
 public:
  explicit ConnectedDude(const camera_sim::CameraConfig& config) {
    camera = camera_sim::installCameras({config}).front();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dude.connectToCamera(std::to_string(config.id).c_str()), 0);
    testing::internal::GetCapturedStdout();
  }
  std::shared_ptr<camera_sim::SimCamera> camera;
  CameraDude dude;
};

// The menu as the tool prints it, with or without the extended entries, up to its prompt.
inline std::string menuText(bool extended) {
  std::string text =
      "\n---------------------------------------------------------------\n"
      "select one of the following:\n"
      "<1> - configure camera and check iris (simple open/close check)\n"
      "<2> - iris interval full search (in interval 0.00 - 1.00)\n"
      "<3> - iris interval quick search (in interval 0.35 - 0.65)\n"
      "<4> - iris opening value quick search (in interval 0.50 - 0.70)\n"
      "<5> - set new target zone\n";
  if (extended) text += "<6> - set iris value\n<7> - get target zone average\n<8> - save frame to file\n";
  return text +
         "<q> - quit\n"
         "---------------------------------------------------------------\n"
         "enter your selection: ";
}

struct Output {
  std::string out;
  std::string err;
};

// Runs `body` with standard output and error captured.
template <class Body>
Output captureOutput(Body&& body) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  body();
  Output output;
  output.out = testing::internal::GetCapturedStdout();
  output.err = testing::internal::GetCapturedStderr();
  return output;
}

}  // namespace iris_bench_test

namespace iris_bench_test {

// Binds the tool's clock to the stand-in's lock-step time for the scope: a sleep takes the frames
// that come meanwhile (the lens moving as in real time), the clock reads camera time.
class LockStepClock : public TimeSource {
 public:
  LockStepClock(camera_sim::SimCamera& camera, CameraDude& dude) : camera_(camera), dude_(dude) {
    bindTimeSource(this);
  }
  ~LockStepClock() override { bindTimeSource(nullptr); }
  void sleepMs(int ms) override {
    const int64_t end = camera_.nowNs() + int64_t{ms} * 1000000;
    while (camera_.nowNs() < end) dude_.waitForNextFrame();
  }
  int64_t nowNs() override { return camera_.nowNs(); }

 private:
  camera_sim::SimCamera& camera_;
  CameraDude& dude_;
};

}  // namespace iris_bench_test

#include <sstream>

#include "iris-test/menu.h"

namespace iris_bench_test {

// A session of the menu in console mode over `input` on a lock-step camera of `config`; the
// camera is closed at its end.
inline Output consoleSession(const camera_sim::CameraConfig& config, const std::string& input, bool extended) {
  ConnectedDude open(config);
  LockStepClock clock(*open.camera, open.dude);
  ProgramArguments arguments;
  arguments.consoleMode = true;
  arguments.extendedMode = extended;
  std::istringstream in(input);
  Output output = captureOutput([&] { EXPECT_EQ(runSession(open.dude, arguments, in), 0); });
  EXPECT_FALSE(open.camera->isOpen());
  return output;
}

}  // namespace iris_bench_test
