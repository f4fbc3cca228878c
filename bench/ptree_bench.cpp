// Typed access to the property tree the way modules exchange per-frame "data" values: a handle on a
// module's node, get and set of int and double by relative key, in a tree of about 2000 records.
#include <string>

#include <benchmark/benchmark.h>

#include "property-tree/mxprops.h"

namespace {

constexpr int kModules = 40;
constexpr int kValuesPerModule = 25;  // settings and data of every module: 40 * 25 * 2 = 2000 records

struct FilledTree {
  mxprops::PTree tree;
  mxprops::PTree::Ref data = tree.root("").getSubtree("data");

  FilledTree() {
    const mxprops::PTree::Ref config = tree.root("").getSubtree("config");
    for (int m = 0; m < kModules; ++m) {
      const std::string module = "module-" + std::to_string(m);
      for (int v = 0; v < kValuesPerModule; ++v) {
        const std::string key = module + ".value-" + std::to_string(v);
        config.set(key, v * 0.25);
        data.set(key, v);
      }
    }
  }
};

FilledTree& filledTree() {
  static FilledTree filled;
  return filled;
}

// A module in the middle of the key order, as most are.
mxprops::PTree::Ref moduleData() { return filledTree().data.getSubtree("module-20"); }

template <class T>
void BM_PtreeGet(benchmark::State& state, const char* key, T stored) {
  const mxprops::PTree::Ref module = moduleData();
  module.set(key, stored);
  for (auto _ : state) benchmark::DoNotOptimize(module.get<T>(key));
  if (module.get<T>(key) != stored) state.SkipWithError("read back a different value");
}
BENCHMARK_CAPTURE(BM_PtreeGet, int, "value-7", 7);
BENCHMARK_CAPTURE(BM_PtreeGet, double, "value-9", 0.1);

// Every write stores a new value, as a per-frame counter or measurement does.
template <class T>
void BM_PtreeSet(benchmark::State& state, const char* key, T step) {
  const mxprops::PTree::Ref module = moduleData();
  T value{};
  for (auto _ : state) {
    value += step;
    module.set(key, value);
  }
  if (module.get<T>(key) != value) state.SkipWithError("read back a different value");
}
BENCHMARK_CAPTURE(BM_PtreeSet, int, "value-8", 1);
BENCHMARK_CAPTURE(BM_PtreeSet, double, "value-10", 1.0 / 3.0);

// A handle on the value itself, written with setValue and read with the empty path.
void BM_PtreeValueHandleRoundTrip(benchmark::State& state) {
  const mxprops::PTree::Ref value = moduleData().getSubtree("value-11");
  int frame = 0;
  for (auto _ : state) {
    value.setValue(++frame);
    benchmark::DoNotOptimize(value.get<int>(""));
  }
  if (value.get<int>("") != frame) state.SkipWithError("read back a different value");
}
BENCHMARK(BM_PtreeValueHandleRoundTrip);

}  // namespace

BENCHMARK_MAIN();
