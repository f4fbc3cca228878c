// Ten seconds of live input at 40 fps from the simulated camera in real time through the camera
// video source, four consumers of which one takes 30 ms a frame (the live-input test's run, whose
// speed figures are read here). Read on an otherwise idle machine:
//   handed        share of the camera's frames the run loop handed to the streams (goal: at least
//                 390 of 400, 0.975)
//   quick_dropped frames the three quick consumers' streams dropped, together (goal: 0)
//   slow_dropped  frames the slow consumer's stream dropped (more than 40: it cannot keep up)
//   step_p50_ms, step_p99_ms
//                 how far the quick consumers' capture-time steps are from the 25 ms frame period
//                 (goal: p99 within 3 ms beyond the host's own wake-up lateness)
//   late_p99_ms, late_worst_ms
//                 how late the system woke a thread of this process ticking at the frame period
//                 beside the run: what a busy host adds to every figure above
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "test-support/wake-lateness.h"
#include "videosources/test/videosources-test-support.h"
#include "videosources/video-source-provider.h"

namespace {

constexpr uint64_t kFrames = 400;  // 10 s at 40 fps

void BM_LiveInputTenSecondsOneSlowConsumer(benchmark::State& state) {
  for (auto _ : state) {
    camera_sim::CameraConfig config = tro_test::lockStepCamera(1, "LIVE-BENCH");
    config.clock.mode = camera_sim::ClockMode::RealTime;
    // After its last frame the camera holds still, so the slow consumer's stream drains before
    // the run is stopped.
    config.faults.stalls.push_back({camera_sim::Trigger{kFrames + 1, std::nullopt}, 400});
    const auto camera = camera_sim::installCameras({config}).front();
    vs_test::CoreTree tree;
    tree.cameraSource("0");
    VideoSourceProvider provider;
    if (provider.init(tree.core()) != 0) return state.SkipWithError("provider init failed");
    IVideoSource* source = provider.getVideoSource();
    std::vector<std::unique_ptr<vs_test::LiveConsumer>> consumers;
    for (int i = 0; i < 4; ++i) {
      consumers.push_back(std::make_unique<vs_test::LiveConsumer>());
      if (source->addConsumer(consumers.back().get()) != 0) return state.SkipWithError("consumer refused");
    }
    consumers.back()->delay = std::chrono::milliseconds(30);
    vs_test::StopAfterFrame stopper(source, consumers, kFrames);
    tro_test::WakeLateness lateness(std::chrono::milliseconds(25));
    const int rc = source->run();
    stopper.join();
    const tro_test::WakeLateness::Figures late = lateness.stop();
    if (rc != 0) return state.SkipWithError("run failed");

    std::vector<double> stepErrorsMs;
    int handed = 0;
    int quickDropped = 0;
    int slowDropped = 0;
    for (size_t i = 0; i < consumers.size(); ++i) {
      const auto seen = consumers[i]->seen();
      if (seen.empty()) return state.SkipWithError("a consumer got nothing");
      handed = std::max(handed, seen.back().frameNo);
      int missed = seen.front().frameNo - 1;
      for (size_t k = 1; k < seen.size(); ++k) {
        missed += seen[k].frameNo - seen[k - 1].frameNo - 1;
        if (i < 3 && seen[k].rowZero <= kFrames)
          stepErrorsMs.push_back(std::fabs(
              static_cast<double>((seen[k].captureTime - seen[k - 1].captureTime).total_microseconds()) / 1000.0 -
              25.0));
      }
      (i < 3 ? quickDropped : slowDropped) += missed;
    }
    for (const auto& consumer : consumers) source->removeConsumer(consumer.get());
    state.counters["handed"] = static_cast<double>(handed) / static_cast<double>(kFrames);
    state.counters["quick_dropped"] = quickDropped;
    state.counters["slow_dropped"] = slowDropped;
    state.counters["step_p50_ms"] = tro_test::quantile(stepErrorsMs, 0.5);
    state.counters["step_p99_ms"] = tro_test::quantile(stepErrorsMs, 0.99);
    state.counters["late_p99_ms"] = late.p99Ms;
    state.counters["late_worst_ms"] = late.worstMs;
  }
}

BENCHMARK(BM_LiveInputTenSecondsOneSlowConsumer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
