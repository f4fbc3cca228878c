// The class table as the frame thread and the network thread use it: classify on a 40-row table
// with TRACE off (goal: at most 1 us a call, since it holds the lock that a table replacement
// waits for), and loadFromXmlString of that table's text. Probes walk the whole table: the last
// row matches, or none does. Every answer is checked.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "classifier/vehicle-classifier.h"
#include "mxlog/mxlog.h"

namespace {

// 40 rows of axle and height ranges with signs and marginal ids, ids 1 to 40.
std::string FortyRowTable() {
  std::string text = "<?xml version=\"1.0\"?>\n<classifier>\n";
  char row[512];
  for (int i = 0; i < 40; ++i) {
    std::snprintf(row, sizeof row,
                  "\t<class id=\"%d\" axles-from=\"%d\" axles-to=\"%d\" height-from=\"%.4f\" height-to=\"%.4f\" "
                  "fa-height-to=\"%.4f\" fa-shield-level-sign=\"%d\" over-marginal-id=\"%d\" under-marginal-id=\"%d\" />\n",
                  i + 1, 2 + i / 8, 3 + i / 8, 0.5 * (i % 8), 0.5 * (i % 8) + 0.5, 0.5 * (i % 8) + 0.25, i % 2 ? 1 : -1,
                  i + 2, i);
    text += row;
  }
  return text + "</classifier>\n";
}

struct Table {
  Table() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::INFO);
    if (table.loadFromXmlString(text) != 0) throw std::runtime_error("the table does not load");
  }
  const std::string text = FortyRowTable();
  tro::VehicleClassifier table;
};

void BM_ClassifyFortyRows(benchmark::State& state) {
  const Table t;
  // Row 40 (index 39): axles 6, height [3.5, 4), fa height below 3.75, fa sign +1; and a pass of
  // 9 axles that no row takes.
  struct Probe {
    int axles;
    double height, faHeight;
    int faSign, expected;
  };
  const Probe probes[] = {{6, 3.6, 1.0, 1, 40}, {9, 3.6, 1.0, 1, 41}};
  std::size_t i = 0;
  for (auto _ : state) {
    const Probe& p = probes[i++ & 1];
    int vehicleClass = 0, marginalClass = 0;
    bool faTop = false, top = false;
    t.table.classify(vehicleClass, marginalClass, faTop, top, p.axles, p.height, p.faHeight, p.faSign, 0, 100, 100, 5,
                     500, 0.05);
    if (vehicleClass != p.expected) {
      state.SkipWithError("wrong class");
      break;
    }
    benchmark::DoNotOptimize(marginalClass);
  }
}
BENCHMARK(BM_ClassifyFortyRows);

void BM_LoadFortyRows(benchmark::State& state) {
  Table t;
  for (auto _ : state) {
    if (t.table.loadFromXmlString(t.text) != 0 || t.table.getUnspecifiedClass() != 41) {
      state.SkipWithError("the table does not load");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.text.size()));
}
BENCHMARK(BM_LoadFortyRows);

}  // namespace

BENCHMARK_MAIN();
