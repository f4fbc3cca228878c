// Haar stumps over every window of a 752x480 frame: the four-window pass (records for each run
// of four, the rest of each row as singles), the run pass over all windows as singles, and one
// evaluate call per window, for the three forms (two and three rectangles with and without
// normalize). items_per_second counts windows, so the ratio of the four-window pass to evaluate
// is read directly (goal: at least 2x). Each benchmark first checks that the passes agree with
// evaluate on every window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"

#include "object-detection-bench.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;

// The stump models: window 24x24, rectangles of a wheel-sized feature.
const char* const kModels[] = {
    R"({"type": "haar1StumpClassifier", "width": 24, "height": 24, "rect": {"x": -8, "y": -6, "width": 16, "height": 12},
        "threshold": 90, "preproc": "gray", "values": [1.0, -1.0]})",
    R"({"type": "haar2StumpClassifier", "width": 24, "height": 24, "normalize": false,
        "rect0": {"x": -12, "y": -12, "width": 24, "height": 8}, "rect1": {"x": -6, "y": -3, "width": 12, "height": 7},
        "threshold": 120, "preproc": "gray", "values": [0.5, -0.5]})",
    R"({"type": "haar2StumpClassifier", "width": 24, "height": 24, "normalize": true,
        "rect0": {"x": -12, "y": -12, "width": 24, "height": 8}, "rect1": {"x": -6, "y": -3, "width": 12, "height": 7},
        "threshold": 120, "preproc": "gray", "values": [0.5, -0.5]})",
    R"({"type": "haar3StumpClassifier", "width": 24, "height": 24, "normalize": false,
        "rect0": {"x": -12, "y": -4, "width": 8, "height": 9}, "rect1": {"x": -4, "y": -4, "width": 8, "height": 9},
        "rect2": {"x": 4, "y": -4, "width": 8, "height": 9}, "threshold": 128, "preproc": "gray", "values": [1.0, 0.0]})",
};
const char* const kNames[] = {"haar1", "haar2", "haar2_normalized", "haar3"};

struct Fixture {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight);
  vesko::ImagePool* pool = vesko::ImagePool::create();
  vesko::Classifier* classifier = nullptr;
  std::vector<vesko::ObjectCandidate4> records;
  std::vector<vesko::ObjectCandidate> singles;  // the tail of each row
  std::vector<vesko::ObjectCandidate> all;      // every window as a single
  size_t windows = 0;

  explicit Fixture(int model) {
    std::mt19937 random(7);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int dx = x % 120 - 60;
        const int dy = y - 300;
        pixels[size_t{kWidth} * y + x] =
            static_cast<uint8_t>(dx * dx + dy * dy < 900 ? 20 + random() % 16 : 100 + random() % 120);
      }
    }
    DizImg frame{kWidth, kHeight, kWidth, 1, TYP_UINT8, 0, pixels.data(), nullptr};
    if (pool->update(&frame) != 0) throw std::runtime_error("pool update failed");
    qx::yajl::Parser parser(kModels[model], "");
    classifier = vesko::Classifier::create(parser.GetRoot(), "");
    if (classifier == nullptr || !classifier->prepare(pool)) throw std::runtime_error("stump not prepared");
    od_bench::LayOutWindows(kWidth, kHeight, classifier->width(), classifier->height(), &records, &singles, &all);
    windows = all.size();
    check();
  }
  ~Fixture() {
    vesko::Classifier::destroy(classifier);
    vesko::ImagePool::destroy(pool);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  void check() {
    auto last4 = records.end();
    auto last = singles.end();
    classifier->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore);
    classifier->evaluateFast(all.begin(), all.end(), vesko::kReplaceScore);
    float value = 0.0f;
    for (const auto& r : records) {
      for (int column = 0; column < 4; ++column) {
        classifier->evaluate(&value, r.x + column, r.y);
        if (value != r.score[column]) throw std::runtime_error("four-window pass differs from evaluate");
      }
    }
    for (const auto& c : all) {
      classifier->evaluate(&value, c.x, c.y);
      if (value != c.score) throw std::runtime_error("run pass differs from evaluate");
    }
  }
};

void FourWindowPass(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto last4 = f.records.end();
    auto last = f.singles.end();
    f.classifier->evaluateFastVector(f.records.begin(), last4, f.singles.begin(), last, vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.records.data());
    benchmark::DoNotOptimize(f.singles.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
  state.SetLabel(kNames[state.range(0)]);
}

void RunPass(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.classifier->evaluateFast(f.all.begin(), f.all.end(), vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.all.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
  state.SetLabel(kNames[state.range(0)]);
}

void EvaluatePerWindow(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (auto& c : f.all) f.classifier->evaluate(&c.score, c.x, c.y);
    benchmark::DoNotOptimize(f.all.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.windows));
  state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(FourWindowPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(RunPass)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(EvaluatePerWindow)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
