// The height meters' per-frame costs on lane-scene frames (752x480, the kit's side view with a
// box body of 2.6 m passing the zone), at their defaults, on one core:
// - the correlation meter's pushFrame on the measured frames of the pass (every window correlated
//   against the background; the previous-frame check where it runs); the goal is at most 30 us per
//   frame, 0.08 % of the 40 ms frame period at 25 frames per second ("of_40ms_%");
// - the old meter's pushFrame on the same frames, normal and experimental mode; the goal is at
//   most 150 us per frame in normal mode, the experimental mode is reported.
// - the new meter's pushFrame (goal at most 400 us per frame, 1 % of the frame period) and the
//   thresholded meter's with five stored strips (goal at most 200 us), on the same frames; beside
//   the new meter's, the same with the settings the generated lane's movie maker writes
//   (lane_scene::laneHeightMeterSettings: that meter, the mean absolute deviation across a zone of
//   16 columns), reported.
// Each benchmark checks that its frames were measured (a point per frame) and reports the minor
// page faults per pushFrame call of the timed loop ("faults_per_call"; the goal is 0 once the first
// frames have set up the meter's images).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "height-meter/corr-height-meter.h"
#include "height-meter/height-meter-thresholded.h"
#include "height-meter/new-height-meter.h"
#include "height-meter/old-height-meter.h"
#include "height-meter/test/hm-test-support.h"
#include "lane-scene/lane-settings.h"
#include "test-support/lane-kit.h"
#include "test-support/page-faults.h"

namespace {

struct KitFrames {
  KitFrames() {
    lane_scene::Scenario scene = tro_test::LaneKit::sideView(77, 60);
    lane_scene::VehicleDescription v = tro_test::LaneKit::vehicle(scene, "van", 20, 25);
    v.shape = lane_scene::vehicleShape("van", 6, 2.6);
    scene.vehicles.push_back(v);
    tro_test::LaneKit kit(scene);
    for (int k = 0; k < scene.frames; ++k) images.push_back(kit.frame(k));
    for (const cv::Mat& m : images)
      headers.push_back(DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 1, TYP_UINT8, 0, m.data, nullptr});
  }
  std::vector<cv::Mat> images;
  std::vector<DizImg> headers;
};

const KitFrames& Frames() {
  static const KitFrames frames;
  return frames;
}

// Background on frames 0-19, enter on 20, then the pass's frames 21-59 in a loop (each lap a new
// pass with its own enter).
template <class Meter>
void RunPass(benchmark::State& state, Meter& meter) {
  const KitFrames& kit = Frames();
  for (int k = 0; k < 20; ++k) meter.pushFrame(&kit.headers[k], k, false, VPC_NONE);
  int frameNo = 20;
  std::int64_t measured = 0;
  if (meter.pushFrame(&kit.headers[20], frameNo++, true, VPC_ENTER) != 0) return state.SkipWithError("enter failed");
  int k = 21;
  double seconds = 0;
  std::int64_t calls = 0;
  const long faultsBefore = tro_test::MinorPageFaults();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = meter.pushFrame(&kit.headers[k], frameNo++, true, VPC_NONE);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) return state.SkipWithError("push failed");
    ++measured;
    ++calls;
    if (++k == static_cast<int>(kit.headers.size())) {
      state.PauseTiming();
      // The old meter measures the enter frame too.
      if (static_cast<int>(meter.getProfile().points.size()) < k - 21)
        return state.SkipWithError("a measured frame stored no point");
      k = 21;
      meter.pushFrame(&kit.headers[20], frameNo++, true, VPC_ENTER);
      ++calls;
      state.ResumeTiming();
    }
  }
  state.counters["of_40ms_%"] = 100.0 * seconds / static_cast<double>(measured) / 0.040;
  state.counters["faults_per_call"] =
      static_cast<double>(tro_test::MinorPageFaults() - faultsBefore) / static_cast<double>(std::max<std::int64_t>(calls, 1));
}

void BM_CorrHeightMeterPushFrame(benchmark::State& state) {
  hm_test::Settings settings;
  tro::heightmeter::CorrHeightMeter meter;
  if (meter.init(settings.services()) != 0) return state.SkipWithError("init failed");
  RunPass(state, meter);
}

void BM_NewHeightMeterPushFrameLaneSettings(benchmark::State& state) {
  hm_test::Settings settings;
  for (const auto& [key, value] : lane_scene::laneHeightMeterSettings()) settings.setCore(key.substr(key.find('.') + 1), value);
  if (settings.config().get<std::string>("core.height-meter.type", "") != "NEW")
    return state.SkipWithError("the lane's settings name another meter");
  tro::heightmeter::NewHeightMeter meter;
  if (meter.init(settings.services()) != 0) return state.SkipWithError("init failed");
  RunPass(state, meter);
}

void BM_OldHeightMeterPushFrame(benchmark::State& state) {
  hm_test::Settings settings;
  if (state.range(0) != 0) settings.set("experimental-mode", "1");
  tro::heightmeter::OldHeightMeter meter;
  if (meter.init(settings.services()) != 0) return state.SkipWithError("init failed");
  RunPass(state, meter);
}

template <class Meter>
void BM_DefaultMeterPushFrame(benchmark::State& state) {
  hm_test::Settings settings;
  Meter meter;
  if (meter.init(settings.services()) != 0) return state.SkipWithError("init failed");
  RunPass(state, meter);
}

BENCHMARK(BM_CorrHeightMeterPushFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OldHeightMeterPushFrame)->ArgName("experimental")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DefaultMeterPushFrame<tro::heightmeter::NewHeightMeter>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewHeightMeterPushFrameLaneSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DefaultMeterPushFrame<tro::heightmeter::ThresholdedHeightMeter>)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
