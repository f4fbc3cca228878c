// The cascade wheel detector and the delayed bike detector on a kit frame, 752x480, its rows
// 0-480 scaled by half (376x240, the input of the measured load), the default nine levels and the
// object-detection benchmark's generated cascade of 20 stump stages:
//   PushFrame/sessions:2  the detector's pushFrame on its two sessions (goal: at most 0.65 of
//                         sessions:1 and at most 5 ms; must: 12.5 ms);
//   PushFrame/sessions:1  the same levels on one session, in the same run;
//   DirectLibraryCalls    the same windows evaluated by direct library calls on levels made once
//                         (goal: sessions:1 at most 15 % over this);
//   BikePushFrame         the bike detector taking a whole kit frame (goal: at most 0.3 ms);
//   BikeDetect            detect_bikes over 20 buffered 376x240 frames (goal: at most 100 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "nyrimgprc/scale.h"
#include "object-detection/image-pool.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/stump-cascade.h"
#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/delayed-bike-detector.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/test/wheel-test-support.h"
#include "wheel-detectors/vesko-wheeldetector.h"

namespace {

constexpr int kWindow = 24;

std::string cascadeJson() {
  return od_test::GenerateStumpCascade(11, 20, 3, 20, kWindow, kWindow, od_test::WheelScene(752, 480, 3, 60, 125), 0.5)
      .Json();
}

// A kit frame with a car in view, and its rows 0-480 scaled by half.
struct KitFrame {
  cv::Mat full;
  cv::Mat half;
  KitFrame() {
    lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(21, 40);
    scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 14}}));
    tro_test::LaneKit kit(scene);
    full = kit.frame(30);
    if (full.empty()) throw std::runtime_error("kit frame not drawn");
    wd_test::Settings settings;
    settings.set("core.wheels-frame-scaler.scale", "0.5");
    FrameScaler scaler;
    const DizImg header = wd_test::headerOf(full);
    if (scaler.init(settings.services("wheels-frame-scaler")) != 0 || scaler.pushFrame(&header) != 0)
      throw std::runtime_error("kit frame not scaled");
    half = wd_test::matOf(scaler.result());
  }
};

const KitFrame& kitFrame() {
  static const KitFrame frame;
  return frame;
}

struct ModelFile {
  tro_test::TempDir dir;
  std::string path = (std::filesystem::path(dir.path()) / "cascade.json").string();
  ModelFile() {
    std::ofstream file(path);
    file << cascadeJson();
    if (!file) throw std::runtime_error("model not written");
  }
};

void PushFrame(benchmark::State& state) {
  ModelFile model;
  wd_test::Settings settings;
  settings.set("core.vesko-wheel-detector.classifiers.wheel.path", model.path);
  tro::VeskoWheelDetector detector;
  detector.setSessionCount(static_cast<int>(state.range(0)));
  if (detector.init(settings.services("vesko-wheel-detector")) != 0) throw std::runtime_error("detector init failed");
  const DizImg header = wd_test::headerOf(kitFrame().half);
  for (auto _ : state) {
    if (detector.pushFrame(&header) != 0) throw std::runtime_error("pushFrame failed");
    benchmark::DoNotOptimize(detector.wheels.data());
  }
  state.counters["wheels"] = static_cast<double>(detector.wheels.size());
}

// The levels the detector makes, made once; each pass is the pool update and the evaluation.
void DirectLibraryCalls(benchmark::State& state) {
  const std::string json = cascadeJson();
  qx::yajl::Parser parser(json, "");
  vesko::ImagePool* pool = vesko::ImagePool::create();
  vesko::Classifier* cascade = vesko::Classifier::create(parser.GetRoot(), "");
  if (cascade == nullptr || !cascade->prepare(pool)) throw std::runtime_error("cascade not prepared");
  const DizImg frame = wd_test::headerOf(kitFrame().half);
  struct Level {
    cv::Mat image;
    od_test::ScanLayout layout;
    od_test::ScanLayout work;
  };
  std::vector<Level> levels;
  for (double s = 1.0; s < 5.0; s *= 1.2) {
    Level level;
    const int ws = static_cast<int>(std::trunc(frame.width / s + 0.5));
    const int hs = static_cast<int>(std::trunc(frame.height / s + 0.5));
    level.image = cv::Mat(hs, ws, CV_8UC1);
    DizImg header = wd_test::headerOf(level.image);
    if (ScaleImage(&header, &frame, QO_PIXEL) < 0) throw std::runtime_error("level not scaled");
    level.layout = od_test::MakeScanLayout(ws, hs, kWindow, kWindow);
    level.work = level.layout;
    levels.push_back(std::move(level));
  }
  for (auto _ : state) {
    std::size_t hits = 0;
    for (Level& level : levels) {
      const DizImg header = wd_test::headerOf(level.image);
      if (pool->update(&header) != 0) throw std::runtime_error("pool update failed");
      std::copy(level.layout.records.begin(), level.layout.records.end(), level.work.records.begin());
      std::copy_n(level.layout.singles.begin(), level.layout.singleCount, level.work.singles.begin());
      auto last4 = level.work.recordsEnd();
      auto last = level.work.singlesEnd();
      if (!cascade->evaluateFastVector(level.work.recordsBegin(), last4, level.work.singlesBegin(), last,
                                       vesko::kReplaceScore))
        throw std::runtime_error("evaluation failed");
      for (auto c = level.work.singles.begin(); c != last; ++c) hits += c->score > 0.0f ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["levels"] = static_cast<double>(levels.size());
  vesko::Classifier::destroy(cascade);
  vesko::ImagePool::destroy(pool);
}

// A bike detector over the generated cascade that never stops its search early, or, as on the
// demo lane's settings, with no cascade configured (its search then finds nothing to scan).
struct BikeFixture {
  ModelFile model;
  wd_test::Settings settings;
  tro::DelayedBikeDetector detector;
  DizImg header = wd_test::headerOf(kitFrame().full);
  explicit BikeFixture(bool cascade = true) {
    settings.set("core.bike-frame-scaler.scale", "0.5").set("core.score-threshold", "1000000");
    if (cascade) settings.set("core.bike-detector.classifiers.bike.path", model.path);
    if (detector.init(settings.services("")) != 0) throw std::runtime_error("bike detector init failed");
  }
  tbf::PFramePart frame(int frameNo) const {
    return tbf::FramePart::createByCopy(&header, frameNo, ruvo::TRect<int>(0, 0, header.width, header.height));
  }
};

void BikePushFrame(benchmark::State& state) {
  BikeFixture f;
  // Frame parts as the pipeline hands them over, made beforehand; a pass starts afresh when the
  // buffer is full, so that every call takes its frame.
  std::vector<tbf::PFramePart> frames;
  for (int n = 0; n < 20; ++n) frames.push_back(f.frame(n));
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == frames.size()) {
      state.PauseTiming();
      f.detector.reset();
      next = 0;
      state.ResumeTiming();
    }
    if (f.detector.push_frame(frames[next++]) != 0) throw std::runtime_error("push_frame failed");
  }
}

void BikeDetect(benchmark::State& state) {
  BikeFixture f(state.range(0) != 0);
  for (int n = 0; n < 20; ++n) {
    if (f.detector.push_frame(f.frame(n)) != 0) throw std::runtime_error("push_frame failed");
  }
  for (auto _ : state) {
    if (f.detector.detect_bikes() < 0) throw std::runtime_error("detect_bikes failed");
  }
  state.counters["frames"] = static_cast<double>(f.detector.getBuffer().size());
}

BENCHMARK(PushFrame)->ArgName("sessions")->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectLibraryCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BikePushFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BikeDetect)->ArgName("cascade")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
