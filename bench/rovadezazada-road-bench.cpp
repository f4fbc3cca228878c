// Frames per second through the recognition pipeline's pushFrame, on one core, with generated
// 752x480 frames and a pass of 50 frames every 100 frames.
//   BM_RoadOwnCost: every module that can be replaced is a double that does nothing; the
//     normaliser and the camera controller, of fixed types, are the real ones (no distortion, no
//     brightness stretch, camera adjustment off). Goal: 20,000 frames per second.
//   BM_RoadWithBackgroundModeler: the same with the real codebook background modeler (scaled) in
//     the road. Must reach the camera's 40 frames per second; goal 400 (ten times real time).
// Every run checks that the passes went through.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rovadezazada/test/road-rig.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;
constexpr int kBatch = 100;

void runRoad(benchmark::State& state, const std::map<std::string, std::string>& extra) {
  mxlog::setLogPriority(mxlog::ERROR);
  std::map<std::string, std::string> settings = extra;
  settings["raw-frame-width"] = std::to_string(kWidth);
  settings["raw-frame-height"] = std::to_string(kHeight);
  pass_stage_test::Road road(settings);
  road.modules.traceAll(nullptr);
  road.source.trace = nullptr;
  road.modules.classification->nextVehicle.type = 2;
  road.pipeline->streamStarted();

  std::vector<tbf::PFramePart> frames;
  int next = 1;
  std::size_t used = 0;
  int passes = 0;
  for (auto _ : state) {
    if (used == frames.size()) {
      state.PauseTiming();
      frames.clear();
      road.modules.passDetector->script = {{next + 20, 1}, {next + 70, 2}};
      for (int i = 0; i < kBatch; ++i) frames.push_back(pass_stage_test::MakeFrame(next + i, kWidth, kHeight));
      next += kBatch;
      used = 0;
      pass_stage_test::ForgetRecords(road);
      state.ResumeTiming();
    }
    if (road.pipeline->pushFrame(&road.source, frames[used++]) != 0) {
      state.SkipWithError("a frame failed");
      break;
    }
    if (road.modules.passDetector->script.count(frames[used - 1]->getFrameNo()) &&
        road.modules.passDetector->script.at(frames[used - 1]->getFrameNo()) == 2) {
      ++passes;
    }
  }
  const int expectedPasses = static_cast<int>(state.iterations()) / kBatch;
  if (passes < expectedPasses) state.SkipWithError("passes missing");
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RoadOwnCost(benchmark::State& state) { runRoad(state, {}); }
BENCHMARK(BM_RoadOwnCost)->Unit(benchmark::kMicrosecond);

void BM_RoadWithBackgroundModeler(benchmark::State& state) { runRoad(state, {{"background-modeler-enabled", "true"}}); }
BENCHMARK(BM_RoadWithBackgroundModeler)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
