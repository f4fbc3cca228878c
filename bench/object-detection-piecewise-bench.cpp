// Haar piecewise classifiers and the soft cascade over every window of a 752x480 frame:
//   FourWindowPass     the normalized two-rectangle piecewise model, records for each run of four
//                      and the rest of each row as singles (goal: at least 2x the windows per
//                      second of EvaluatePerWindow);
//   RunPass            evaluateFast over every window as a single;
//   ApproximatePass    evaluateFastAndApproximately over the same (goal: no slower than RunPass);
//   EvaluatePerWindow  one evaluate call per window;
//   SoftCascadeRun     evaluateFast of a soft cascade of 20 generated stump stages (window 24x24,
//                      about 70% of the windows going on at each stage) over every window.
// items_per_second counts windows. Each fixture first checks its pass against evaluate on every
// window (the approximate pass against the integer bin rule).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"
#include "object-detection/test/stump-cascade.h"

#include "object-detection-bench.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;

const char* const kPiecewise =
    R"({"type": "haar2PwClassifier", "width": 24, "height": 24, "normalize": true,
        "rect0": {"x": -12, "y": -12, "width": 24, "height": 8}, "rect1": {"x": -6, "y": -3, "width": 12, "height": 7},
        "preproc": "gray", "bins": [-1.5, -1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4]})";

vesko::Classifier* Make(const std::string& json) {
  qx::yajl::Parser parser(json, "");
  return vesko::Classifier::create(parser.GetRoot(), "");
}

// A soft cascade of 20 stumps, one per stage (the first stump of each generated additive stage,
// so that its threshold splits the sample windows), with stage thresholds at the 30% quantile of
// the running sums of the windows still in the cascade: about 70% go on at each stage.
std::string SoftCascadeJson(const od_test::GrayFrame& sample) {
  const od_test::StumpCascadeModel model = od_test::GenerateStumpCascade(11, 20, 3, 20, 24, 24, sample, 0.5);
  const od_test::SumTable table(sample);
  struct Window {
    int x;
    int y;
    float sum;
  };
  std::vector<Window> alive;
  for (int y = 12; y + 12 < sample.height; y += 3) {
    for (int x = 12; x + 12 < sample.width; x += 3) alive.push_back({x, y, 0.0f});
  }
  std::string json = R"({"type": "softCascadeClassifier", "width": 24, "height": 24, "clList": [)";
  std::string thresholds;
  for (size_t s = 0; s < model.stages.size(); ++s) {
    const od_test::StumpModel& stump = model.stages[s].front();
    json += (s ? ", " : "") + stump.Json();
    std::vector<float> sums;
    for (Window& w : alive) {
      int64_t rectSums[3] = {0, 0, 0};
      for (size_t r = 0; r < stump.rects.size(); ++r) rectSums[r] = table.sum(w.x, w.y, stump.rects[r]);
      w.sum = w.sum + od_test::StumpValueFromSums(stump, rectSums);
      sums.push_back(w.sum);
    }
    float threshold = 0.0f;
    if (!sums.empty()) {
      std::nth_element(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(sums.size() * 3 / 10), sums.end());
      threshold = sums[sums.size() * 3 / 10];
    }
    std::vector<Window> next;
    for (const Window& w : alive) {
      if (!(w.sum < threshold)) next.push_back(w);
    }
    alive.swap(next);
    thresholds += (s ? ", " : "") + std::to_string(threshold);
  }
  return json + R"(], "thresholds": [)" + thresholds + "]}";
}

struct Fixture {
  od_test::GrayFrame frame = od_test::WheelScene(kWidth, kHeight, 3, 60, 125);
  vesko::ImagePool* pool = vesko::ImagePool::create();
  vesko::Classifier* classifier = nullptr;
  std::vector<vesko::ObjectCandidate4> records;
  std::vector<vesko::ObjectCandidate> singles;  // the tail of each row, with room behind
  size_t singleCount = 0;
  std::vector<vesko::ObjectCandidate> all;  // every window as a single
  std::vector<vesko::ObjectCandidate> work;

  explicit Fixture(const std::string& json) {
    DizImg header = frame.header();
    if (pool->update(&header) != 0) throw std::runtime_error("pool update failed");
    classifier = Make(json);
    if (classifier == nullptr || !classifier->prepare(pool)) throw std::runtime_error("classifier not prepared");
    od_bench::LayOutWindows(kWidth, kHeight, classifier->width(), classifier->height(), &records, &singles, &all);
    singleCount = singles.size();
    singles.resize(singleCount + 4 * records.size());
    work = all;
  }
  ~Fixture() {
    vesko::Classifier::destroy(classifier);
    vesko::ImagePool::destroy(pool);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  float evaluateAt(int x, int y) const {
    float value = 0.0f;
    classifier->evaluate(&value, x, y);
    return value;
  }

  void checkPiecewise() {
    auto last4 = records.end();
    auto last = singles.begin() + static_cast<std::ptrdiff_t>(singleCount);
    classifier->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore);
    for (const auto& r : records) {
      for (int column = 0; column < 4; ++column) {
        if (evaluateAt(r.x + column, r.y) != r.score[column]) throw std::runtime_error("four-window pass differs");
      }
    }
    for (auto c = singles.begin(); c != last; ++c) {
      if (evaluateAt(c->x, c->y) != c->score) throw std::runtime_error("four-window singles differ");
    }
    std::vector<vesko::ObjectCandidate> exact = all;
    std::vector<vesko::ObjectCandidate> approximate = all;
    classifier->evaluateFast(exact.begin(), exact.end(), vesko::kReplaceScore);
    classifier->evaluateFastAndApproximately(approximate.begin(), approximate.end(), vesko::kReplaceScore);
    size_t offByOne = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (evaluateAt(all[i].x, all[i].y) != exact[i].score) throw std::runtime_error("run pass differs");
      offByOne += approximate[i].score != exact[i].score ? 1 : 0;
    }
    // The integer rule is at most one bin off, and only now and then.
    if (offByOne * 10 > all.size()) throw std::runtime_error("approximate pass far from the exact one");
  }

  void checkSoftCascade() {
    std::vector<vesko::ObjectCandidate> run = all;
    classifier->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore);
    for (const auto& c : run) {
      if (evaluateAt(c.x, c.y) != c.score) throw std::runtime_error("soft cascade run differs from evaluate");
    }
  }
};

Fixture& Piecewise() {
  static Fixture f(kPiecewise);
  static const bool checked = (f.checkPiecewise(), true);
  (void)checked;
  return f;
}

void FourWindowPass(benchmark::State& state) {
  Fixture& f = Piecewise();
  for (auto _ : state) {
    auto last4 = f.records.end();
    auto last = f.singles.begin() + static_cast<std::ptrdiff_t>(f.singleCount);
    f.classifier->evaluateFastVector(f.records.begin(), last4, f.singles.begin(), last, vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.records.data());
    benchmark::DoNotOptimize(f.singles.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.all.size()));
}

void RunPass(benchmark::State& state) {
  Fixture& f = Piecewise();
  for (auto _ : state) {
    f.classifier->evaluateFast(f.work.begin(), f.work.end(), vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.all.size()));
}

void ApproximatePass(benchmark::State& state) {
  Fixture& f = Piecewise();
  for (auto _ : state) {
    f.classifier->evaluateFastAndApproximately(f.work.begin(), f.work.end(), vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.all.size()));
}

void EvaluatePerWindow(benchmark::State& state) {
  Fixture& f = Piecewise();
  for (auto _ : state) {
    for (auto& c : f.work) f.classifier->evaluate(&c.score, c.x, c.y);
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.all.size()));
}

void SoftCascadeRun(benchmark::State& state) {
  static Fixture f(SoftCascadeJson(od_test::WheelScene(kWidth, kHeight, 3, 60, 125)));
  static const bool checked = (f.checkSoftCascade(), true);
  (void)checked;
  for (auto _ : state) {
    state.PauseTiming();
    f.work = f.all;  // the pass reorders its run
    state.ResumeTiming();
    f.classifier->evaluateFast(f.work.begin(), f.work.end(), vesko::kReplaceScore);
    benchmark::DoNotOptimize(f.work.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.all.size()));
}

BENCHMARK(FourWindowPass)->Unit(benchmark::kMillisecond);
BENCHMARK(RunPass)->Unit(benchmark::kMillisecond);
BENCHMARK(ApproximatePass)->Unit(benchmark::kMillisecond);
BENCHMARK(EvaluatePerWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(SoftCascadeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
