// The simple detector on the wheel detector's kind of load: a 752x480 scene, the generated cascade
// of 20 additive stages of 3 to 20 Haar stumps (window 24x24, each stage tuned to pass about 70% of
// the windows reaching it, so that some hundreds of windows are accepted), scales 1 to 5 by 1.2,
// steps of 1/24 of the window (one pixel).
//   Detect          detect on the frame, one worker set;
//   NaiveDetect     the tests' transcription of the scan (one evaluate per window) on the same
//                   frame and model (goal: Detect at least 2x faster);
//   MapAndCluster   the mapping of Detect's accepted windows and their clustering and merging
//                   (goal: at most a fifth of Detect);
//   Cluster100k     clustering and merging of 10^5 detections around 200 objects.
// The fixture, made once, first checks that Detect accepts the windows the naive scan accepts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/clustering.h"
#include "object-detection/detector-scan.h"
#include "object-detection/merge-included.h"
#include "object-detection/test/detector-test-support.h"
#include "object-detection/test/stump-cascade.h"

namespace {

od_test::ScanParams LadderParams(double overlap, bool merge) {
  od_test::ScanParams p;
  p.minScale = 1.0;
  p.maxScale = 5.0;
  p.stpScale = 1.2;
  p.xStep = p.yStep = 1.0 / 24.0;
  p.overlap = overlap;
  p.mergeIncluded = merge;
  return p;
}

struct Fixture {
  od_test::GrayFrame frame = od_test::WheelScene(752, 480, 3, 60, 125);
  od_test::StumpCascadeModel model =
      od_test::GenerateStumpCascade(11, 20, 3, 20, 24, 24, od_test::WheelScene(752, 480, 3, 60, 125), 0.7);
  od_test::DetectorPtr detector = od_test::MakeDetector(LadderParams(0.5, true).Json("simpleDetector", model.Json()));
  // The same scan answering its accepted windows' rectangles unclustered.
  od_test::DetectorPtr raw = od_test::MakeDetector(LadderParams(1.0, false).Json("simpleDetector", model.Json()));
  od_test::ClassifierPtr classifier = od_test::FromJson(model.Json());
  DizImg header = frame.header();

  // The accepted windows of both scans are the same; within a scale the cascade's fast pass
  // reorders them, and the clustering depends on that order, so they are compared as sets.
  Fixture() {
    if (detector == nullptr || raw == nullptr || classifier == nullptr) throw std::runtime_error("model not made");
    vesko::DetectionList fast = raw->detect(&header, false);
    vesko::DetectionList naive = od_test::NaiveDetect(frame, *classifier, LadderParams(1.0, false));
    const auto order = [](const vesko::Cluster<int>& a, const vesko::Cluster<int>& b) {
      return std::tie(a.width, a.y, a.x) < std::tie(b.width, b.y, b.x);
    };
    std::sort(fast.begin(), fast.end(), order);
    std::sort(naive.begin(), naive.end(), order);
    if (fast.empty() || od_test::Text(fast) != od_test::Text(naive)) {
      throw std::runtime_error("detect accepts other windows than the naive scan");
    }
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Detect(benchmark::State& state) {
  Fixture& f = Shared();
  size_t clusters = 0;
  for (auto _ : state) clusters = f.detector->detect(&f.header, false).size();
  state.counters["clusters"] = static_cast<double>(clusters);
}

void NaiveDetect(benchmark::State& state) {
  Fixture& f = Shared();
  const od_test::ScanParams p = LadderParams(0.5, true);
  for (auto _ : state) benchmark::DoNotOptimize(od_test::NaiveDetect(f.frame, *f.classifier, p));
}

void MapAndCluster(benchmark::State& state) {
  Fixture& f = Shared();
  const vesko::DetectionList accepted = f.raw->detect(&f.header, false);
  // The accepted windows as centres at scale 1 and the geometry that maps them back.
  vesko::WindowGeometry g;
  g.w = g.h = 24;
  g.hw = g.hh = 12;
  std::vector<std::pair<int, int>> centres;
  for (const auto& c : accepted) centres.emplace_back(c.x + 12, c.y + 12);
  std::vector<vesko::Rect<int>> rects;
  for (auto _ : state) {
    rects.clear();
    for (const auto& [x, y] : centres) rects.push_back(g.map(x, y, 1.2));
    benchmark::DoNotOptimize(vesko::FinishDetection(rects, 0.5, true));
  }
  state.counters["detections"] = static_cast<double>(accepted.size());
}

void Cluster100k(benchmark::State& state) {
  std::mt19937 random(100000);
  std::vector<vesko::Rect<int>> rects;
  for (int i = 0; i < 100000; ++i) {
    const int object = static_cast<int>(random() % 200);
    const int size = 24 + 6 * (object % 8);
    rects.push_back({(object % 20) * 96 + static_cast<int>(random() % 9), (object / 20) * 108 + static_cast<int>(random() % 9),
                     size + static_cast<int>(random() % 5), size + static_cast<int>(random() % 5)});
  }
  size_t clusters = 0;
  for (auto _ : state) clusters = vesko::FinishDetection(rects, 0.5, true).size();
  state.counters["clusters"] = static_cast<double>(clusters);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}

BENCHMARK(Detect)->Unit(benchmark::kMillisecond);
BENCHMARK(NaiveDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(MapAndCluster)->Unit(benchmark::kMicrosecond);
BENCHMARK(Cluster100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
