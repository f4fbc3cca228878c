// The wheel detector's load on a generated cascade of 20 additive stages of 3 to 20 Haar stumps
// (window 24x24, each stage tuned to pass about half of the windows reaching it):
//   FullFramePass  one 752x480 frame: pool update, records for each run of four and the rest of
//                  each row as singles, the four-window pass (goal: at most 25 ms);
//   WheelLoad      a 376x240 frame over nine levels, each 1.15 times smaller, the same steps per
//                  level (goal: at most 5 ms);
//   PerWindow      the 752x480 frame with one evaluate call per window (goal: FullFramePass at
//                  least 3x faster);
//   PixelReference the test's reference deciding every window from pixels, for scale.
// items_per_second counts windows. Each fixture first checks that the pass agrees with evaluate
// on every window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/stump-cascade.h"

namespace {

constexpr int kWindow = 24;

struct Level {
  od_test::GrayFrame frame;
  od_test::ScanLayout layout;  // as filled before a pass
  od_test::ScanLayout work;    // the pass's copy
  vesko::Candidate4Iterator last4;  // the ends the last pass left
  vesko::CandidateIterator last;
};

struct Fixture {
  od_test::StumpCascadeModel model;
  vesko::ImagePool* pool = vesko::ImagePool::create();
  vesko::Classifier* cascade = nullptr;
  std::vector<Level> levels;
  size_t windows = 0;

  Fixture(int width, int height, int levelCount) {
    const od_test::GrayFrame base = od_test::WheelScene(width, height, 3, height / 8, width / 6);
    model = od_test::GenerateStumpCascade(11, 20, 3, 20, kWindow, kWindow, od_test::WheelScene(752, 480, 3, 60, 125), 0.5);
    qx::yajl::Parser parser(model.Json(), "");
    cascade = vesko::Classifier::create(parser.GetRoot(), "");
    if (cascade == nullptr || !cascade->prepare(pool)) throw std::runtime_error("cascade not prepared");
    double factor = 1.0;
    for (int i = 0; i < levelCount; ++i, factor *= 1.15) {
      Level level;
      level.frame = od_test::ShrinkNearest(base, factor);
      level.layout = od_test::MakeScanLayout(level.frame.width, level.frame.height, kWindow, kWindow);
      level.work = level.layout;
      windows += level.layout.windows;
      levels.push_back(std::move(level));
    }
    check();
  }
  ~Fixture() {
    vesko::Classifier::destroy(cascade);
    vesko::ImagePool::destroy(pool);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // One pass over a level; the hits (scores above 0).
  size_t pass(Level& level) {
    const DizImg header = level.frame.header();
    if (pool->update(&header) != 0) throw std::runtime_error("pool update failed");
    // The records and the tail singles, as the scan writes them for every frame; what the room
    // behind the singles holds is never read.
    std::copy(level.layout.records.begin(), level.layout.records.end(), level.work.records.begin());
    std::copy_n(level.layout.singles.begin(), level.layout.singleCount, level.work.singles.begin());
    level.last4 = level.work.recordsEnd();
    level.last = level.work.singlesEnd();
    if (!cascade->evaluateFastVector(level.work.recordsBegin(), level.last4, level.work.singlesBegin(), level.last,
                                     vesko::kReplaceScore)) {
      throw std::runtime_error("four-window pass failed");
    }
    size_t hits = 0;
    for (auto r = level.work.records.begin(); r != level.last4; ++r) {
      for (int column = 0; column < 4; ++column) hits += (r->active[column] != 0 && r->score[column] > 0.0f) ? 1 : 0;
    }
    for (auto c = level.work.singles.begin(); c != level.last; ++c) hits += c->score > 0.0f ? 1 : 0;
    return hits;
  }

  void check() {
    for (Level& level : levels) {
      pass(level);
      const auto found = od_test::FoundWindows(level.work, level.last4, level.last);
      size_t compared = 0;
      for (const auto& [position, window] : found) {
        float score = 0.0f;
        cascade->evaluate(&score, position.first, position.second);
        if (window.times == 1 && od_test::SameScore(score, window.score)) ++compared;
      }
      if (compared < level.layout.windows) throw std::runtime_error("four-window pass differs from evaluate");
    }
  }
};

void FullFramePass(benchmark::State& state) {
  Fixture f(752, 480, 1);
  size_t hits = 0;
  for (auto _ : state) hits = f.pass(f.levels[0]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
  state.counters["hits"] = static_cast<double>(hits);
}

void WheelLoad(benchmark::State& state) {
  Fixture f(376, 240, 9);
  for (auto _ : state) {
    size_t hits = 0;
    for (Level& level : f.levels) hits += f.pass(level);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
}

void PerWindow(benchmark::State& state) {
  Fixture f(752, 480, 1);
  const std::vector<vesko::ObjectCandidate> all = od_test::AllWindowsOf(f.levels[0].layout);
  const DizImg header = f.levels[0].frame.header();
  for (auto _ : state) {
    if (f.pool->update(&header) != 0) throw std::runtime_error("pool update failed");
    size_t hits = 0;
    for (const vesko::ObjectCandidate& w : all) {
      float score = 0.0f;
      f.cascade->evaluate(&score, w.x, w.y);
      hits += score > 0.0f ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
}

void PixelReference(benchmark::State& state) {
  Fixture f(752, 480, 1);
  const std::vector<vesko::ObjectCandidate> all = od_test::AllWindowsOf(f.levels[0].layout);
  for (auto _ : state) {
    size_t hits = 0;
    for (const vesko::ObjectCandidate& w : all) {
      hits += od_test::ReferenceCascadeScore(f.levels[0].frame, f.model, w.x, w.y) > 0.0f ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
}

BENCHMARK(FullFramePass)->Unit(benchmark::kMillisecond);
BENCHMARK(WheelLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(PerWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(PixelReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
