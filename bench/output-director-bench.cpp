// The output director's costs on the threads that call it: saveImage of a 752x480 frame part
// while the save thread writes JPEGs (goal p99 at most 50 us, 0.2 % of a 25 ms frame; a frame
// comes every 4 ms here so that the writer keeps up as it does at the camera's rate);
// isVideoRecordingEnabled and translateFrameNo, asked at every frame (goal at most 0.5 us each);
// newFile on local disk, which runs on the pipeline's thread at a pass enter with
// "record-only-passes" (reported with its p99; goal at most 2 ms).
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "subsystem-framework/frame-part.h"

namespace {

using Clock = std::chrono::steady_clock;

// A director started in a scratch tree; the console stays quiet, the period log is written.
struct BenchDirector {
  output_director_test::DirectorRun run;
  BenchDirector() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::INFO);
    if (run.init() != 0) throw std::runtime_error("output director init failed");
  }
  ~BenchDirector() { mxlog::setConsoleLogEnabled(true); }
};

tbf::PImage framePart752x480() {
  DizImg image{};
  NewDizImagePrototype(&image, 752, 480, 1, TYP_UINT8);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.data[y * image.stride + x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
  tbf::PImage part = tbf::FramePart::createByOwning(image, 1234, {0, 0, 752, 480});
  if (!part) FreeDizImage(&image);
  return part;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_SaveImageWhileTheSaveThreadWrites(benchmark::State& state) {
  BenchDirector bench;
  const tbf::PImage part = framePart752x480();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  int refused = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string path = bench.run.director().saveImage(part, "frame", "");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (path.empty()) ++refused;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    state.ResumeTiming();
  }
  reportPercentiles(state, us);
  state.counters["refused"] = refused;
}
BENCHMARK(BM_SaveImageWhileTheSaveThreadWrites)->Iterations(800)->Unit(benchmark::kMicrosecond);

void BM_IsVideoRecordingEnabled(benchmark::State& state) {
  BenchDirector bench;
  tro::OutputDirector& d = bench.run.director();
  for (auto _ : state) benchmark::DoNotOptimize(d.isVideoRecordingEnabled());
}
BENCHMARK(BM_IsVideoRecordingEnabled);

void BM_TranslateFrameNo(benchmark::State& state) {
  BenchDirector bench;
  tro::OutputDirector& d = bench.run.director();
  int frame = 0;
  for (auto _ : state) {
    d.setRelFrameNo(frame, frame % 1500);
    benchmark::DoNotOptimize(d.translateFrameNo(++frame));
  }
}
BENCHMARK(BM_TranslateFrameNo);

// Every period a new dated directory, as at every pass enter with "record-only-passes".
void BM_NewFileOnLocalDisk(benchmark::State& state) {
  BenchDirector bench;
  tro::OutputDirector& d = bench.run.director();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    bench.run.clock().advanceSeconds(1);
    const auto start = Clock::now();
    d.newFile();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  reportPercentiles(state, us);
}
BENCHMARK(BM_NewFileOnLocalDisk)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
