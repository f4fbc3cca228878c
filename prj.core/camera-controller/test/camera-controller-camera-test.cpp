/*
 * Drives the camera controller one frame at a time against a simulated camera and checks what ends
 * up in the camera, the controller and the alert list. Each test builds a rig and pushes a uniform
 * frame; that first push starts the camera and writes the initial parameters, so it has to come
 * before a test changes controller state or reads camera settings. Camera faults are fixed in the
 * configuration before the rig is built. Expected alerts are compared as whole lists, so an
 * additional or reordered message fails a test too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "camera-rig.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::UniformFrame;

// Faults belong to the configuration the rig is built from, so they already act on the very first
// start.
camera_sim::CameraConfig cameraWithFaults(const camera_sim::Faults& faults) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.faults = faults;
  return config;
}

TEST(CameraControllerCamera, StartWritesTheInitialParameters) {
  struct Case {
    const char* binning;
    int mode;
    const char* error;
  };
  // An unknown binning name does not fail the start: it is logged as an error, binning stays 0 and
  // the other parameters are still written.
  const std::vector<Case> cases = {{"H2V2", 3, nullptr}, {"V4", 4, nullptr}, {"", 0, nullptr},
                                   {"2x2", 0, "Unknown binning value: 2x2, ignoring"}};
  for (const Case& c : cases) {
    CameraRig rig({{"binning", c.binning}, {"SUK_INIT_GAIN", "44"}, {"SUK_INIT_EXPOSURE", "2.5"}});
    // Capture begins after the rig is built, so the expected error has to come from the push that
    // starts the camera.
    tro_test::ScopedLogCapture log("CameraController");
    UniformFrame frame(100);
    ASSERT_EQ(rig.push(frame), 0);
    const camera_sim::CameraSettings held = rig.camera->settings();
    EXPECT_EQ(held.binning, c.mode) << c.binning;
    EXPECT_EQ(held.pixelClock, 32);
    EXPECT_DOUBLE_EQ(held.fps, 40.0);
    EXPECT_EQ(held.gamma, 160);
    EXPECT_EQ(held.gain, 44);
    EXPECT_DOUBLE_EQ(held.exposureMs, 2.5);
    EXPECT_TRUE(held.pwmMode);
    // The duty runs opposite to the iris: the initial iris of 0.8 is written as 1 - 0.8 = 0.2.
    EXPECT_NEAR(held.pwmDuty, 0.2, 1e-12);
    EXPECT_EQ(log.messages(mxlog::ERROR), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    EXPECT_TRUE(rig.alerts->texts.empty());
  }
}

TEST(CameraControllerCamera, IrisDutyReadBackTolerance) {
  struct Case {
    double offset;
    const char* alert;
  };
  // These offsets bracket the tolerance: a duty read back 0.0005 off passes silently, while 0.002
  // off (0.2 + 0.002 = 0.202) raises the alert.
  const std::vector<Case> cases = {
      {0.0, nullptr},
      {0.0005, nullptr},
      {0.002, "Iris parameters check is failed [0] (Freq: 500->500, Duty:0.2->0.202) (img-uuid=)"},
  };
  for (const Case& c : cases) {
    camera_sim::Faults faults;
    faults.readBack.duty = c.offset;
    CameraRig rig({}, false, cameraWithFaults(faults));
    rig.controller.enable();
    UniformFrame frame(100);
    ASSERT_EQ(rig.push(frame), 0);  // the start sets the iris to 0.8
    // The fault distorts only the read-back, so the camera itself still holds the duty that was
    // asked for.
    EXPECT_NEAR(rig.camera->settings().pwmDuty, 0.2, 1e-12);
    EXPECT_DOUBLE_EQ(rig.camera->settings().pwmFrequency, 500.0);
    EXPECT_EQ(rig.alerts->texts, c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
  }
}

TEST(CameraControllerCamera, ReadBackAlertsKeepTheAskedValue) {
  struct Case {
    const char* what;
    camera_sim::Faults faults;
    std::vector<std::string> alerts;
  };
  camera_sim::Faults exposureOff;
  exposureOff.readBack.exposureMs = 0.01;
  camera_sim::Faults gainOff;
  gainOff.readBack.gain = 1;
  camera_sim::Faults boostOff;
  boostOff.readBack.boost = 1;
  camera_sim::Faults refused;
  refused.refusals = {{"is_SetHardwareGain", 1, UEYE_ERR_REFUSED, std::nullopt},
                      {"is_Exposure", 1, UEYE_ERR_REFUSED, std::nullopt},
                      {"is_SetGainBoost", 1, UEYE_ERR_REFUSED, std::nullopt},
                      {"is_IO", 1, UEYE_ERR_REFUSED, std::nullopt}};
  // The first refusal of is_IO strikes the output-mode call, whose answer the start does not
  // examine; the second the iris write.
  camera_sim::Faults irisRefused;
  irisRefused.refusals = {{"is_IO", 2, UEYE_ERR_REFUSED, std::nullopt}};
  // Alerts are listed in the order the start raises them: gain, boost, then exposure. The
  // "refusals" case expects no iris alert because its single is_IO refusal is used up by the
  // output-mode call.
  const std::vector<Case> cases = {
      {"exposure offset", exposureOff, {"Exposure value check is failed [0] (1->1.01) (img-uuid=)"}},
      {"gain offset", gainOff, {"Gain value check is failed (50->51) (img-uuid=)"}},
      {"boost offset", boostOff, {"Gain boost mode check is failed (0->1) (img-uuid=)"}},
      {"refusals",
       refused,
       {"Failed to set gain value [-1] (img-uuid=)", "Failed to set gain boost mode [-1] (img-uuid=)",
        "Failed to set exposure value [-1] (img-uuid=)"}},
      {"iris refused", irisRefused, {"Failed to set iris parameters [-1] (img-uuid=)"}},
  };
  for (const Case& c : cases) {
    CameraRig rig({}, true, cameraWithFaults(c.faults));
    UniformFrame frame(100);
    ASSERT_EQ(rig.push(frame), 0);
    EXPECT_EQ(rig.alerts->texts, c.alerts) << c.what;
    // The controller keeps the value it asked for, not the one read back: with the gain offset the
    // camera reports 51 but gain_ stays 50.
    EXPECT_EQ(rig.controller.gain_, 50) << c.what;
    EXPECT_DOUBLE_EQ(rig.controller.exposure_, 1.0) << c.what;
    EXPECT_DOUBLE_EQ(rig.controller.iris_, 0.8) << c.what;
  }
}

TEST(CameraControllerCamera, StopIrisHoldsBackByTheStopJump) {
  struct Case {
    double base;
    int direction;
    double held;
  };
  // The held value is base - direction * 0.05, a small step against the movement: 0.8 - 0.05 =
  // 0.75 when opening, 0.2 + 0.05 = 0.25 when closing. Without a direction the base is kept. The
  // last case would give 0.95 and is cut to the upper limit of 0.8.
  const std::vector<Case> cases = {{0.8, +1, 0.75}, {0.2, -1, 0.25}, {0.5, 0, 0.5}, {0.9, -1, 0.8}};
  for (const Case& c : cases) {
    CameraRig rig(std::vector<std::pair<std::string, std::string>>{{"SUK_IRIS_ENABLED", "1"}});
    UniformFrame frame(100);
    ASSERT_EQ(rig.push(frame), 0);
    // The movement is set by hand once the camera runs, so each case starts from an exact base and
    // direction without going through the adjustment steps.
    rig.controller.irisBase_ = c.base;
    rig.controller.irisDirection_ = c.direction;
    rig.controller.irisMoving_ = true;
    EXPECT_EQ(rig.controller.stopIris(), 0);
    EXPECT_DOUBLE_EQ(rig.controller.iris_, c.held);
    EXPECT_FALSE(rig.controller.irisMoving_);
    EXPECT_NEAR(rig.camera->settings().pwmDuty, 1.0 - c.held, 1e-12);
  }
}

TEST(CameraControllerCamera, DutyKeptWithinZeroToOne) {
  CameraRig rig;
  UniformFrame frame(100);
  ASSERT_EQ(rig.push(frame), 0);
  // Out-of-range iris values are accepted and the resulting duty is clamped: 1 + 0.05 becomes 1.0,
  // and 1 - 1.2 = -0.2 becomes 0.0. The empty alert list shows that the read-back agrees with the
  // clamped duty.
  EXPECT_EQ(rig.controller.setIris(-0.05), 0);
  EXPECT_DOUBLE_EQ(rig.camera->settings().pwmDuty, 1.0);
  EXPECT_EQ(rig.controller.setIris(1.2), 0);
  EXPECT_DOUBLE_EQ(rig.camera->settings().pwmDuty, 0.0);
  EXPECT_TRUE(rig.alerts->texts.empty());
}

TEST(CameraControllerCamera, CalibrationSweepsDownAndBackThenAdjusts) {
  tro_test::TempDir dir;
  // The controller writes iris.log to the working directory, so the test moves into a temporary
  // one. Being declared after the directory, this object is destroyed before it.
  tro_test::ScopedWorkingDirectory cwd(dir.path());
  CameraRig rig({{"SUK_IRIS_CALIBRATE_ATTEMPTS", "1"}, {"SUK_IRIS_CALIBRATE_WAIT", "4"},
                 {"SUK_IRIS_CALIBRATE_STEP", "0.05"}, {"SUK_EVERY_FRAME", "0"}});
  // The level 200 lies inside the calibration setup's window of 190..210 but above the normal
  // window of 120..130, so the sweep needs no prior correction and the later adjustment finds the
  // zone too bright.
  UniformFrame frame(200);
  ASSERT_EQ(rig.push(frame), 0);
  // The attempts count drops to 0 when the sweep is done. The cap of 200 frames keeps a sweep that
  // never ends from hanging the test; the assertion after the loop then reports it.
  for (int i = 0; i < 200 && rig.controller.settings().calibrateAttempts > 0; ++i) ASSERT_EQ(rig.push(frame), 0);
  ASSERT_EQ(rig.controller.settings().calibrateAttempts, 0);
  const std::vector<std::string> lines = tro_test::readLines("iris.log");
  std::vector<double> positions;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    double position = 0.0;
    std::string colon;
    in >> position >> colon;
    EXPECT_EQ(colon, ":") << line;
    std::vector<int> values;
    for (int v = 0; in >> v;) values.push_back(v);
    // Four values per position follow from the wait setting of 4. They stay at 200 throughout
    // because the pushed frame does not react to the iris.
    EXPECT_EQ(values, std::vector<int>(4, 200)) << line;
    positions.push_back(position);
  }
  // 0.8 down to 0.2 and up to 0.75: the sum drifts just past 0.8, which ends the sweep there.
  ASSERT_EQ(positions.size(), 24u);
  EXPECT_EQ(lines.front().substr(0, 11), "0.800000 : ");
  // The way down from 0.8 to 0.2 gives 13 positions and the way up from 0.25 to 0.75 another 11,
  // hence 24. The log has six decimals, so comparisons allow 1e-6.
  EXPECT_NEAR(*std::min_element(positions.begin(), positions.end()), 0.2, 1e-6);
  EXPECT_NEAR(positions.back(), 0.75, 1e-6);
  // Down by the step to min_iris, then up again.
  const auto lowest = std::min_element(positions.begin(), positions.end()) - positions.begin();
  for (long i = 1; i < static_cast<long>(positions.size()); ++i) {
    const double step = positions[i] - positions[i - 1];
    // The step that arrives at the lowest position still belongs to the way down, hence the
    // inclusive comparison.
    if (i <= lowest) {
      EXPECT_LE(step, 1e-9);
    } else {
      EXPECT_NEAR(step, 0.05, 1e-6);
    }
  }
  ASSERT_EQ(rig.push(frame), 0);
  EXPECT_EQ(rig.controller.reason(), "zoneSum > upper_val (-1)");
}

TEST(CameraControllerCamera, ReconnectAndInitRequestStartTheNewHandle) {
  CameraRig rig(std::vector<std::pair<std::string, std::string>>{{"SUK_EVERY_FRAME", "0"}});
  UniformFrame dark(60);
  ASSERT_EQ(rig.push(dark), 0);
  ASSERT_EQ(rig.push(dark), 0);
  // The dark frame has raised the gain from its initial 50 to 54. Without this difference, finding
  // 50 at the end would not prove that the start was repeated.
  ASSERT_EQ(rig.camera->settings().gain, 54);
  ASSERT_EQ(ddDisconnect(&rig.dd), DD_OK);
  ddHandle again = nullptr;
  ASSERT_EQ(ddConnect(&again, DD_UEYE_CAMERA, "0"), DD_OK);
  DDVideoSource reconnected;
  ASSERT_EQ(reconnected.init(again, rig.tree.root()->getForSubId("wheel-camera-dd-2", "wheel-camera-dd"),
                             rig.tree.root()->getMyConfig().getSubtree("wheel-camera-dd")),
            0);
  // Dropping the earlier calls leaves only those of the requested restart, so the first record
  // must be its binning call.
  rig.camera->clearCallLog();
  // The request is made before the push, and the next frame carries out the start on the source
  // passed with it.
  rig.controller.cameraInitRequest();
  ASSERT_EQ(rig.controller.pushFrame(&reconnected, dark.get(), 0), 0);
  const std::vector<camera_sim::CallRecord> calls = rig.camera->callLog();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().call, "is_SetBinning");
  // Every call reaches the open camera (the old handle would answer UEYE_ERR_INVALID_HANDLE); the
  // gain read-back answers the gain itself.
  for (const camera_sim::CallRecord& call : calls) {
    // Searching backwards from position 0 makes this a prefix test on the arguments, which tells
    // the gain read-back from the gain write made through the same function.
    const bool gainReadBack = call.call == "is_SetHardwareGain" && call.arguments.rfind("32768", 0) == 0;
    EXPECT_EQ(call.answer, gainReadBack ? 50 : 0) << call.call << "(" << call.arguments << ")";
  }
  EXPECT_EQ(rig.camera->settings().gain, 50);
  EXPECT_TRUE(rig.alerts->texts.empty());
  ddDisconnect(&again);
}

}  // namespace
