// The wheel module on 752x480 frames, band rows 240 to 480:
// - its own cost per frame: 16 detections and the foreground check, no tracker; the scripted
//   detectors' own time, measured alone in the same run, is subtracted (goal <= 20 us);
// - with the symmetric tracker on 4 wheels at tracker scale 0.5 (goal <= 2 ms a frame);
// - each correlation kind per wheel at its defaults beside cv::matchTemplate(TM_CCOEFF_NORMED) of
//   the same template over the same search view, as a ratio.
// Every frame's answer is checked; a failing call stops the benchmark with an error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "mxlog/mxlog.h"
#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "qelvpsubsystems/wheel-module.h"
#include "wheel-module-test-support.h"

namespace {

using Clock = std::chrono::steady_clock;
using wheel_module_test::Detection;
using wheel_module_test::DetectorScript;
using wheel_module_test::ScriptedWheelDetectors;

constexpr int kWidth = 752, kHeight = 480;
constexpr ruvo::TRect<int> kBand{0, 240, kWidth, 240};

// A blurred noise texture with dark tyres and bright rims at the given centres.
cv::Mat WheelFrame(const std::vector<cv::Point>& centres, int diameter, std::uint64_t seed) {
  cv::Mat frame(kHeight, kWidth, CV_8U);
  cv::RNG rng(seed);
  rng.fill(frame, cv::RNG::UNIFORM, 60, 200);
  cv::GaussianBlur(frame, frame, cv::Size(5, 5), 1.5);
  for (const cv::Point& c : centres) {
    cv::circle(frame, c, diameter / 2, cv::Scalar(25), cv::FILLED);
    cv::circle(frame, c, diameter / 4, cv::Scalar(210), cv::FILLED);
    cv::circle(frame, c, diameter / 10, cv::Scalar(80), cv::FILLED);
  }
  return frame;
}

std::unique_ptr<tro::WheelModule> MakeModule(qelvp_test::ModuleSettings& settings,
                                              const std::shared_ptr<DetectorScript>& script) {
  auto module = std::make_unique<tro::WheelModule>(std::make_unique<ScriptedWheelDetectors>(script));
  if (module->init(settings.services()) != 0) return nullptr;
  module->openPass();
  return module;
}

void Quiet() {
  mxlog::setConsoleLogEnabled(false);
  mxlog::setLogPriority(mxlog::INFO);
}

void BM_WheelModuleOwnCost(benchmark::State& state) {
  Quiet();
  auto script = std::make_shared<DetectorScript>();
  script->roi = kBand;
  std::mt19937 random(89);
  for (int i = 0; i < 16; ++i)
    script->wheels.push_back(Detection(i % 2 == 0 ? 1 : 7, 30 + static_cast<int>(random() % 690),
                                       260 + static_cast<int>(random() % 200), 40 + static_cast<int>(random() % 40)));
  qelvp_test::ModuleSettings settings = wheel_module_test::ModuleSettings();
  const auto module = MakeModule(settings, script);
  if (!module) return state.SkipWithError("init failed");
  cv::Mat frame = WheelFrame({}, 0, 1);
  const DizImg image = tro_bench::Wrap(frame);
  // The background modeler's indicator: half resolution over the whole frame.
  cv::Mat mask(kHeight / 2, kWidth / 2, CV_8U);
  cv::RNG(2).fill(mask, cv::RNG::UNIFORM, 0, 2);
  mask *= 255;
  const DizImg maskImage = tro_bench::Wrap(mask);
  const tbf::PFramePart indicator = tbf::FramePart::createByCopy(&maskImage, 0, ruvo::TRect<int>{0, 0, kWidth, kHeight});

  ScriptedWheelDetectors alone(script);
  double detectorsSeconds = 0, moduleSeconds = 0;
  int frameNo = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int detected = alone.pushFrame(&image, frameNo);
    benchmark::DoNotOptimize(alone.getWheelPack());
    const auto t1 = Clock::now();
    const int status = module->pushFrame(&image, frameNo++, indicator);
    benchmark::DoNotOptimize(module->getWheels());
    const auto t2 = Clock::now();
    if (detected != 0 || status != 0 || module->getWheels()->wheels.size() != 16u)
      return state.SkipWithError("frame failed");
    detectorsSeconds += std::chrono::duration<double>(t1 - t0).count();
    const double step = std::chrono::duration<double>(t2 - t1).count();
    moduleSeconds += step;
    state.SetIterationTime(step);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["module_us"] = moduleSeconds / calls * 1e6;
  state.counters["detectors_us"] = detectorsSeconds / calls * 1e6;
  state.counters["own_us"] = (moduleSeconds - detectorsSeconds) / calls * 1e6;
}
BENCHMARK(BM_WheelModuleOwnCost)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Four wheels tracked at scale 0.5; every frame also brings four detections of each wheel, so the
// hand-over merges them into the tracked wheels as on a lane.
void BM_WheelModuleSymmetricTracker(benchmark::State& state) {
  Quiet();
  auto script = std::make_shared<DetectorScript>();
  script->roi = kBand;
  const std::vector<cv::Point> centres = {{100, 400}, {280, 400}, {460, 400}, {640, 400}};
  for (const cv::Point& c : centres)
    for (int k = 0; k < 4; ++k) script->wheels.push_back(Detection(0, c.x + k % 2 * 2, c.y + k / 2 * 2, 80));
  qelvp_test::ModuleSettings settings = wheel_module_test::ModuleSettings();
  settings.set("wheel-tracker-enabled", "true").set("wheel-tracker-frame-scaler.scale", "0.5");
  const auto module = MakeModule(settings, script);
  if (!module) return state.SkipWithError("init failed");
  cv::Mat frame = WheelFrame(centres, 80, 3);
  const DizImg image = tro_bench::Wrap(frame);
  int frameNo = 0;
  for (int i = 0; i < 3; ++i) module->pushFrame(&image, frameNo++, {});
  if (module->tracker()->getWheels().size() != 4u) return state.SkipWithError("the four wheels are not tracked");
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int status = module->pushFrame(&image, frameNo++, {});
    const auto t1 = Clock::now();
    if (status != 0) return state.SkipWithError("frame failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["tracked"] = static_cast<double>(module->tracker()->getWheels().size());
}
BENCHMARK(BM_WheelModuleSymmetricTracker)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One wheel of 40 px (the tracker's scale-0.5 view of an 80 px wheel) in a band that is exactly its
// search view, so a push costs one wheel's tracking and a view-sized conversion.
template <class Tracker>
void BM_CorrelationKindPerWheel(benchmark::State& state) {
  Quiet();
  constexpr int kSize = 40, kView = kSize * 4;  // the box widened by 1.5 sizes on each side
  cv::Mat view(kView, kView, CV_8U);
  cv::RNG(4).fill(view, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(view, view, cv::Size(5, 5), 1.2);
  cv::circle(view, {kView / 2, kView / 2}, kSize / 2, cv::Scalar(20), cv::FILLED);
  cv::circle(view, {kView / 2, kView / 2}, kSize / 4, cv::Scalar(220), cv::FILLED);
  const DizImg image = tro_bench::Wrap(view);
  qelvp_test::ModuleSettings settings("wheel-tracker", "corr-wheel-tracker");
  Tracker tracker;
  if (tracker.init(settings.services()) != 0) return state.SkipWithError("init failed");
  const tro::Wheel wheel{.type = 0, .id = 0, .x = kView / 2, .y = kView / 2, .size = kSize};
  tracker.pushFrame(&image, 0);
  tracker.addWheel(wheel);
  cv::Mat templ = view(cv::Rect(kView / 2 - kSize / 2, kView / 2 - kSize / 2, kSize, kSize)).clone();
  cv::Mat result;
  bool lost = false;
  tro_bench::RunSideBySide(
      state,
      [&] {
        if (tracker.pushFrame(&image, 1) != 0 || tracker.getWheels().size() != 1u) lost = true;
      },
      [&] { cv::matchTemplate(view, templ, result, cv::TM_CCOEFF_NORMED); });
  if (lost) state.SkipWithError("the wheel was lost");
}
BENCHMARK_TEMPLATE(BM_CorrelationKindPerWheel, tro::FirstFrameCorrWheelTracker)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CorrelationKindPerWheel, tro::PreviousFrameCorrWheelTracker)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

TRO_BENCHMARK_MAIN()
