// irisbench's live view thread on a real-time camera at 40 fps: the frames shown a second while
// the menu is idle (goal at least 38), and menu entry 7 (the mean of 10 frames) while the view
// runs (goal at most 0.5 s). One live view for the whole run: the window system is bound to the
// thread that first opened a window. Without DISPLAY an Xvfb of its own is started.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "camera-sim/sim-camera.h"
#include "iris-test/camera-dude.h"
#include "iris-test/iris-calibrator.h"
#include "iris-test/test/terminal-fixtures.h"

namespace {

struct LiveView {
  LiveView() {
    if (std::getenv("DISPLAY") == nullptr) {
      server = std::make_unique<iris_bench_test::XvfbServer>();
      setenv("DISPLAY", server->display().c_str(), 1);
    }
    camera_sim::CameraConfig config;
    config.model.noiseSigma = 1;
    camera = camera_sim::installCameras({config}).front();
    if (dude.connectToCamera("1") != 0) std::abort();
    calibrator = std::make_unique<IrisCalibrator>(dude, true, true, input);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the window is up
  }
  std::unique_ptr<iris_bench_test::XvfbServer> server;
  std::shared_ptr<camera_sim::SimCamera> camera;
  CameraDude dude;
  std::istringstream input;
  std::unique_ptr<IrisCalibrator> calibrator;
};

LiveView& liveView() {
  static LiveView view;
  return view;
}

// Each iteration is one second of the idle menu; the counter is the frames the view took in it.
void BM_IrisLiveViewFramesPerSecond(benchmark::State& state) {
  LiveView& view = liveView();
  uint64_t frames = 0;
  for (auto _ : state) {
    const uint64_t first = view.camera->framesTaken();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A consumer slower than the camera skips frame numbers: the frames shown are the frames
    // taken (each by the view's wait) in the second, not the span of their numbers.
    for (const auto& record : view.camera->frameRecords())
      if (record.frameNo > first) ++frames;
  }
  state.counters["shown_per_second"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
  if (!liveView().calibrator->liveViewRunning()) state.SkipWithError("the live view stopped");
}
BENCHMARK(BM_IrisLiveViewFramesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_IrisEntrySevenWithLiveView(benchmark::State& state) {
  LiveView& view = liveView();
  for (auto _ : state) {
    if (view.dude.getTargetZoneAverage(10) < 0) state.SkipWithError("a frame wait failed");
  }
}
BENCHMARK(BM_IrisEntrySevenWithLiveView)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
