// irisbench on the main thread: the zone mean of the 300x200 zone beside cv::mean of the same
// zone (goal at most 50 us and at most twice cv::mean), and the live view's drawing and showing
// of one 752x480 frame (goal at most 10 ms). The window needs an X display: without DISPLAY an
// Xvfb of its own is started.
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench-support.h"
#include "camera-sim/sim-camera.h"
#include "iris-test/camera-dude.h"
#include "iris-test/iris-calibrator.h"
#include "iris-test/test/terminal-fixtures.h"
#include "test-support/sim-cameras.h"

namespace {

// A lock-step camera of the moving pattern with noise, connected, one frame in its buffer.
struct ConnectedCamera {
  ConnectedCamera() {
    camera_sim::CameraConfig config = tro_test::lockStepCamera(1);
    config.model.noiseSigma = 1;
    camera = camera_sim::installCameras({config}).front();
    if (dude.connectToCamera("1") != 0 || dude.waitForNextFrame() != 0) std::abort();
  }
  std::shared_ptr<camera_sim::SimCamera> camera;
  CameraDude dude;
};

void BM_IrisZoneAverage(benchmark::State& state) {
  ConnectedCamera open;
  for (auto _ : state) benchmark::DoNotOptimize(open.dude.getTargetZoneAverage());
}
BENCHMARK(BM_IrisZoneAverage)->Unit(benchmark::kMicrosecond);

void BM_IrisZoneAverageOpenCv(benchmark::State& state) {
  ConnectedCamera open;
  const DizImg* frame = open.dude.getFrame();
  const cv::Mat whole(frame->height, frame->width, CV_8UC1, frame->data, static_cast<size_t>(frame->stride));
  const cv::Mat zone = whole(cv::Rect(400, 140, 300, 200));
  for (auto _ : state) benchmark::DoNotOptimize(cv::mean(zone));
}
BENCHMARK(BM_IrisZoneAverageOpenCv)->Unit(benchmark::kMicrosecond);

void BM_IrisShowFrame(benchmark::State& state) {
  std::unique_ptr<iris_bench_test::XvfbServer> server;
  if (std::getenv("DISPLAY") == nullptr) {
    server = std::make_unique<iris_bench_test::XvfbServer>();
    setenv("DISPLAY", server->display().c_str(), 1);
  }
  ConnectedCamera open;
  std::istringstream input;
  IrisCalibrator calibrator(open.dude, false, false, input);
  for (auto _ : state) {
    if (calibrator.showFrame("iris-calibrator") != 0) state.SkipWithError("showFrame failed");
  }
}
// Once: the window system is bound to the thread that first opened a window.
BENCHMARK(BM_IrisShowFrame)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

TRO_BENCHMARK_MAIN();
