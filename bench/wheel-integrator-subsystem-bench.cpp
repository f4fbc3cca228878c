// The wheel integrator subsystem as the pipeline calls it, default settings (method auto):
// pushWheels with a pack of 16 wheels (goal: at most 2 us); getResult of a five-axle pass of about
// 300 frames with its candidates, misses, duplicates and false ones (Hough path; goal: at most
// 15 ms, and at most 1.5 times the Hough search's own max_wheels + 2 FHT2 calls on an image of the
// same size, timed in the same run as "vs_opencv"); getResult of a slow five-axle pass of about
// 3000 frames (connected components and correlation; goal: at most 150 ms), also as frames of
// delay at 40 frames/s; and the resident memory before and after 10,000 integrations of a car pass
// (goal: flat).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/fht.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator-rig.h"

namespace {

using wi_bench::IntegratorRig;

tro_test::WheelPass FiveAxlePass(double speedKmh) {
  tro_test::WheelPassSpec spec;
  spec.kind = "truck-trailer";
  spec.speedKmh = speedKmh;
  spec.type = 7;
  spec.missRate = 0.1;
  spec.duplicateRate = 1.0;
  spec.staticSpotRate = 1.0;
  spec.randomFalseRate = 1.0;
  spec.bodyFalseRate = 1.0;
  spec.seed = 86;
  return tro_test::makeWheelPass(spec);
}

double Candidates(const tro_test::WheelPass& pass) {
  double n = 0;
  for (const auto& frame : pass.frames) n += static_cast<double>(frame.pack.wheels.size());
  return n;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_PushWheels(benchmark::State& state) {
  mxlog::setConsoleLogEnabled(false);
  IntegratorRig rig;
  auto pack = std::make_shared<tro::WheelPack>();
  pack->detectionInfo = tro::WheelDetectionInfo{{0, 300, 752, 200}, 420};
  for (int i = 0; i < 16; ++i) {
    tro::Wheel wheel;
    wheel.type = 7;
    wheel.x = 40 * i;
    wheel.y = 400;
    wheel.size = 60;
    wheel.score = 1.0;
    pack->wheels.push_back(wheel);
  }
  int frame = 0;
  for (auto _ : state) {
    // A lane resets at every pass; a pass of 4096 frames keeps the buffer far below its bound.
    if ((++frame & 4095) == 0) rig.integrator().reset();
    benchmark::DoNotOptimize(rig.integrator().pushWheels(pack, frame));
  }
}

void BM_GetResultHough(benchmark::State& state) {
  cv::setNumThreads(1);
  mxlog::setConsoleLogEnabled(false);
  const tro_test::WheelPass pass = FiveAxlePass(12.5);
  IntegratorRig rig;
  rig.load(pass);
  tro::wi::WheelIntegratorResult result = rig.result();
  if (result.wheelCount != 5 || result.logicBranch != tro::wi::WI_BRANCH_FHT)
    return state.SkipWithError("the five-axle pass is not counted as five axles by the Hough search");
  const DizImg* xt = rig.integrator().getXTImage();
  cv::Mat image;
  cv::Mat(xt->height, xt->width, CV_32F, xt->data, static_cast<std::size_t>(xt->stride)).copyTo(image);
  DizImg imageImg = tro_bench::Wrap(image);
  cv::Mat hough(image.cols, image.rows, CV_32F);
  DizImg houghImg = tro_bench::Wrap(hough);
  const int transforms = rig.integrator().settings().general.max_wheels + 2;
  const auto run_ours = [&] { benchmark::DoNotOptimize(rig.result().wheelCount); };
  const auto run_theirs = [&] {
    for (int k = 0; k < transforms; ++k) benchmark::DoNotOptimize(FHT2(&houghImg, &imageImg, COOP_ADD, false, k % 2 == 0));
  };
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.counters["frames"] = pass.frameOut - pass.frameIn + 1;
  state.counters["candidates"] = Candidates(pass);
}

void BM_GetResultSlow(benchmark::State& state) {
  mxlog::setConsoleLogEnabled(false);
  const tro_test::WheelPass pass = FiveAxlePass(1.25);
  IntegratorRig rig;
  rig.load(pass);
  const tro::wi::WheelIntegratorResult first = rig.result();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(rig.result().wheelCount);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["frames"] = pass.frameOut - pass.frameIn + 1;
  state.counters["candidates"] = Candidates(pass);
  state.counters["count"] = first.wheelCount;
  state.counters["branch"] = first.logicBranch;
  state.counters["delay_frames_at_40fps"] = 40.0 * seconds / static_cast<double>(state.iterations());
}

void BM_ResidentMemory(benchmark::State& state) {
  mxlog::setConsoleLogEnabled(false);
  tro_test::WheelPassSpec spec;
  spec.type = 7;
  spec.speedKmh = 30.0;
  spec.randomFalseRate = 1.0;
  const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  IntegratorRig rig;
  rig.load(pass);
  for (int i = 0; i < 100; ++i) rig.result();  // the scratch memory and the allocator settle first
  const long before = ResidentKb();
  for (auto _ : state) benchmark::DoNotOptimize(rig.result().wheelCount);
  state.counters["resident_kb_before"] = static_cast<double>(before);
  state.counters["resident_kb_growth"] = static_cast<double>(ResidentKb() - before);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("WheelIntegrator/pushWheels/16", BM_PushWheels);
  benchmark::RegisterBenchmark("WheelIntegrator/getResult/five_axles_300_frames", BM_GetResultHough)->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("WheelIntegrator/getResult/five_axles_3000_frames", BM_GetResultSlow)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("WheelIntegrator/getResult/memory_10000", BM_ResidentMemory)->Iterations(10000)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
