// The brightness model through the SDK calls: each factor raises the frame's level, saturation,
// the exposure held within the frame period, the settings' latency, and the lens iris's opening
// above, closing below and holding between its thresholds; and the noiseless frame's look-up
// against the per-pixel arithmetic of the noisy one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>

#include "camera-sim/sim-camera.h"
#include "camera-sim/src/brightness.h"
#include "test-support/sim-cameras.h"

namespace {

using camera_sim::CameraConfig;

// A frame source of one reflectance level everywhere.
class FlatSource : public camera_sim::FrameSource {
 public:
  explicit FlatSource(uint8_t level) : level_(level) {}
  void draw(uint64_t, DizImg& out) override {
    for (int y = 0; y < out.height; ++y) std::memset(out.data + static_cast<ptrdiff_t>(y) * out.stride, level_, static_cast<size_t>(out.width));
  }

 private:
  uint8_t level_;
};

// An open, capturing lock-step camera of a flat scene; frame() waits for the next frame and
// answers its mean level.
class ModelCamera : public tro_test::OpenSimCamera {
 public:
  explicit ModelCamera(CameraConfig config = Flat(128)) : OpenSimCamera(config) { capture(); }

  static CameraConfig Flat(uint8_t level) {
    CameraConfig config = tro_test::lockStepCamera();
    config.width = 64;
    config.height = 32;
    config.indexInRow0 = false;
    config.model.latencyFrames = 0;
    config.customSource = std::make_shared<FlatSource>(level);
    return config;
  }

  double frame() {
    EXPECT_EQ(is_WaitEvent(handle, UEYE_EVENT_FRAME, 1000), UEYE_OK);
    const auto& c = camera->config();
    double sum = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) sum += static_cast<uint8_t>(memory[y * pitch + x]);
    return sum / (c.width * c.height);
  }
  void exposure(double ms) { EXPECT_EQ(is_Exposure(handle, UEYE_EXPOSURE_SET, &ms, sizeof ms), UEYE_OK); }
  void gain(int g) { EXPECT_EQ(is_SetHardwareGain(handle, g, -1, -1, -1), UEYE_OK); }
  void boost(int b) { EXPECT_EQ(is_SetGainBoost(handle, b), UEYE_OK); }
  void gamma(int g) { EXPECT_EQ(is_Gamma(handle, UEYE_GAMMA_SET, &g, sizeof g), UEYE_OK); }
  void pwm() {
    uint32_t mode = UEYE_IO_OUTPUT_MODE_PWM;
    EXPECT_EQ(is_IO(handle, UEYE_IO_SET_OUTPUT_MODE, &mode, sizeof mode), UEYE_OK);
  }
  void duty(double d) {
    UeyePwmParams params{500.0, d};
    EXPECT_EQ(is_IO(handle, UEYE_IO_SET_PWM_PARAMS, &params, sizeof params), UEYE_OK);
  }

};

struct FactorCase {
  const char* name;
  // Applied before the first frame; `high` picks the larger value of the factor.
  std::function<void(CameraConfig&, bool high)> configure;
  std::function<void(ModelCamera&, bool high)> set;
};

double LevelWith(const FactorCase& factor, bool high) {
  CameraConfig config = ModelCamera::Flat(60);
  config.model.sensitivity = 0.03;  // dark enough that no value saturates
  if (factor.configure) factor.configure(config, high);
  ModelCamera camera(config);
  camera.exposure(5);
  camera.gain(10);
  if (factor.set) factor.set(camera, high);
  return camera.frame();
}

class BrightnessFactor : public testing::TestWithParam<FactorCase> {};

TEST_P(BrightnessFactor, TheLargerValueGivesTheBrighterFrame) {
  const double low = LevelWith(GetParam(), false);
  const double high = LevelWith(GetParam(), true);
  EXPECT_GT(high, low + 2);
  EXPECT_LT(high, 250);
  EXPECT_GT(low, 2);
}

const FactorCase kFactorCases[] = {
    {"Reflectance", [](CameraConfig& c, bool high) { c.customSource = std::make_shared<FlatSource>(high ? 120 : 60); }, {}},
    {"Light", {}, [](ModelCamera& c, bool high) { c.camera->setLight(high ? 2.0 : 1.0); }},
    {"Exposure", {}, [](ModelCamera& c, bool high) { c.exposure(high ? 12 : 5); }},
    {"Gain", {}, [](ModelCamera& c, bool high) { c.gain(high ? 80 : 10); }},
    {"Boost", {}, [](ModelCamera& c, bool high) { c.boost(high ? 1 : 0); }},
    {"Gamma", {}, [](ModelCamera& c, bool high) { c.gamma(high ? 180 : 100); }},
    {"Aperture", [](CameraConfig& c, bool high) { c.iris.aperture = high ? 1.0 : 0.5; }, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, BrightnessFactor, testing::ValuesIn(kFactorCases),
                         [](const testing::TestParamInfo<FactorCase>& param) { return param.param.name; });

TEST(Brightness, EveryGainStepKeepsOrRaisesTheLevel) {
  ModelCamera camera;
  camera.exposure(3);
  double previous = -1;
  for (int gain = 0; gain <= 100; gain += 5) {
    camera.gain(gain);
    const double level = camera.frame();
    EXPECT_GE(level, previous) << gain;
    previous = level;
  }
}

TEST(Brightness, ASaturatedSensorReads255WhateverTheNoise) {
  CameraConfig config = ModelCamera::Flat(200);
  config.model.noiseSigma = 8;
  ModelCamera camera(config);
  camera.exposure(24);
  camera.gain(100);
  camera.boost(1);
  EXPECT_EQ(camera.frame(), 255.0);
  camera.exposure(0.5);
  camera.gain(0);
  camera.boost(0);
  EXPECT_LT(camera.frame(), 200.0);
}

TEST(Brightness, ExposureIsHeldWithinTheFramePeriod) {
  ModelCamera camera;
  double ms = 40.0;
  ASSERT_EQ(is_Exposure(camera.handle, UEYE_EXPOSURE_SET, &ms, sizeof ms), UEYE_OK);
  double read = -1;
  ASSERT_EQ(is_Exposure(camera.handle, UEYE_EXPOSURE_GET, &read, sizeof read), UEYE_OK);
  EXPECT_DOUBLE_EQ(read, 25.0);  // 40 fps
  double fps = 0;
  ASSERT_EQ(is_SetFrameRate(camera.handle, 50.0, &fps), UEYE_OK);
  EXPECT_EQ(fps, 50.0);
  ASSERT_EQ(is_Exposure(camera.handle, UEYE_EXPOSURE_GET, &read, sizeof read), UEYE_OK);
  EXPECT_DOUBLE_EQ(read, 20.0);
  ms = 0.0001;
  ASSERT_EQ(is_Exposure(camera.handle, UEYE_EXPOSURE_SET, &ms, sizeof ms), UEYE_OK);
  ASSERT_EQ(is_Exposure(camera.handle, UEYE_EXPOSURE_GET, &read, sizeof read), UEYE_OK);
  EXPECT_DOUBLE_EQ(read, camera.camera->config().model.minExposureMs);
}

TEST(Brightness, SettingsReachTheFramesAfterTheLatency) {
  CameraConfig config = ModelCamera::Flat(100);
  config.model.latencyFrames = 2;
  ModelCamera camera(config);
  camera.exposure(2);
  const double before = camera.frame();
  const double settled = camera.frame();
  const double third = camera.frame();
  EXPECT_EQ(before, settled);  // frames 1 and 2 were taken before the setting reached the frames
  camera.exposure(8);
  EXPECT_EQ(camera.frame(), third);
  EXPECT_EQ(camera.frame(), third);
  EXPECT_GT(camera.frame(), third + 10);
}

TEST(Brightness, TheIrisOpensAboveClosesBelowAndHoldsBetweenItsThresholds) {
  CameraConfig config = ModelCamera::Flat(100);
  config.iris.aperture = 0.5;
  ModelCamera camera(config);
  // Outside pulse-width mode the output does not move the lens.
  camera.duty(0.0);
  for (int i = 0; i < 20; ++i) camera.frame();
  EXPECT_DOUBLE_EQ(camera.camera->aperture(), 0.5);
  camera.pwm();
  struct Step {
    double control;
    int sign;
  };
  for (const Step step : {Step{0.50, 0}, Step{0.46, 0}, Step{0.54, 0}, Step{0.70, 1}, Step{0.30, -1}}) {
    SCOPED_TRACE(step.control);
    camera.duty(1.0 - step.control);
    const double start = camera.camera->aperture();
    for (int i = 0; i < 4; ++i) camera.frame();  // 100 ms
    const double moved = camera.camera->aperture() - start;
    // 2 per second per unit beyond the threshold: 0.15 x 2 x 0.1 s = 0.03.
    EXPECT_NEAR(moved, step.sign * 0.03, 1e-9);
  }
  // Further from the threshold, faster.
  camera.duty(0.0);
  double start = camera.camera->aperture();
  camera.frame();
  const double fast = camera.camera->aperture() - start;
  EXPECT_NEAR(fast, 2 * 0.45 * 0.025, 1e-9);
  // The aperture stops at fully open.
  for (int i = 0; i < 200; ++i) camera.frame();
  EXPECT_DOUBLE_EQ(camera.camera->aperture(), 1.0);
}

struct LookUpCase {
  const char* name;
  camera_sim::FrameExposure exposure;
};

class NoiselessLookUp : public testing::TestWithParam<LookUpCase> {};

// A noise table of samples far below a float's step at any level leaves the per-pixel sum and
// its rounding as they are without noise, so both roads must give the same bytes for every level.
TEST_P(NoiselessLookUp, GivesWhatThePerPixelArithmeticGives) {
  camera_sim::BrightnessModel model;
  model.sensitivity = 0.1;
  const std::array<float, 256> table = camera_sim::levelTable(model, GetParam().exposure);
  DizImg levels{};
  ASSERT_EQ(NewDizImagePrototype(&levels, 256, 3, 1, TYP_UINT8), NO_ERRORS);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) levels.data[y * levels.stride + x] = static_cast<uint8_t>((x + 7 * y) % 256);
  const int pitch = 320;  // wider than the frame: the rows' ends stay untouched
  std::vector<uint8_t> lookedUp(3 * pitch, 0xAB), computed(3 * pitch, 0xAB);
  camera_sim::applyModel(table, {}, 1, 5, levels, lookedUp.data(), pitch);
  camera_sim::applyModel(table, camera_sim::noiseTable(1e-30, 1), 1, 5, levels, computed.data(), pitch);
  FreeDizImage(&levels);
  EXPECT_TRUE(lookedUp == computed);
  EXPECT_EQ(lookedUp[256], 0xAB);
}

INSTANTIATE_TEST_SUITE_P(Exposures, NoiselessLookUp,
                         testing::Values(LookUpCase{"Identity", {1.0, 10.0, 0, 0, 100, 1.0}},
                                         LookUpCase{"Saturating", {1.0, 25.0, 80, 1, 100, 1.0}},
                                         LookUpCase{"Gamma", {0.7, 6.0, 30, 0, 160, 0.6}},
                                         LookUpCase{"Dark", {0.2, 0.5, 0, 0, 60, 0.1}}),
                         [](const testing::TestParamInfo<LookUpCase>& p) { return std::string(p.param.name); });

}  // namespace
