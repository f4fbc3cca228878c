/*
 * Checks how the selector chooses which candidates go to the network when there are more than the
 * budget allows. Each test builds settings and candidates, calls init once with the budget and
 * then select_indexes, which fills an int32 image and a size; only the first size entries are
 * meaningful. The random and histogram methods are also compared line by line with Python scripts,
 * whose request text is built while the selector runs. Where Python is missing these comparisons
 * are skipped, but the checks made before them have already run.
 */
#include "wheel-detectors/nn-wheel-indexes-selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/log-capture.h"
#include "test-support/python-oracle.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

// Candidates beyond the last column are counted in column 751.
constexpr int kWidth = 752;
constexpr int kBottom = 480;

void selectorSettings(wd_test::Settings& s, const std::string& method) {
  s.set("core.corrected-frame-width", std::to_string(kWidth))
      .set("core.wheel-roi-y-top", "300")
      .set("core.wheel-roi-y-bottom", std::to_string(kBottom));
  // Left out, the key is undefined and the selector falls back to its default, the histogram
  // method.
  if (!method.empty()) s.set("core.sel.method", method);
}

// Only the positions differ; one size serves all the wheels, as these tests choose by place and
// order.
tro::WheelVector at(const std::vector<std::pair<int, int>>& points) {
  tro::WheelVector out;
  for (const auto& [x, y] : points) {
    tro::Wheel w;
    w.x = x;
    w.y = y;
    w.size = 40;
    out.push_back(w);
  }
  return out;
}

// A grid of twelve columns, 60 apart, with rows 90 apart: index 13 stands at 90, 130. Up to 60
// wheels stay inside 752 x 480, each on a pixel of its own.
tro::WheelVector spread(int m) {
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < m; ++i) points.emplace_back(30 + 60 * (i % 12), 40 + 90 * (i / 12));
  return at(points);
}

// Reads the first row only; n must not exceed the width of the image.
std::vector<int> firstOf(const DizImg* image, int n) {
  const auto* row = reinterpret_cast<const std::int32_t*>(image->data);
  return std::vector<int>(row, row + n);
}

struct SelectorCase {
  const char* name;
  const char* method;
  int budget;
  tro::WheelVector candidates;
  std::vector<int> expected;  // the first `budget` (or all) indexes
};

// The expected result when the budget reaches the count: every candidate, in its own order,
// whatever the method.
std::vector<int> upTo(int m) {
  std::vector<int> out(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) out[static_cast<size_t>(i)] = i;
  return out;
}

TEST(WheelIndexesSelector, EdgeCases) {
  // Uniform takes i x 10 / 4 rounded down: 0, 2.5, 5 and 7.5 give 0, 2, 5, 7. In the row with
  // three together, candidates 1, 2 and 4 share a pixel and so have the highest count; they come
  // out in index order. When all five tie, the budget of 2 goes to the lowest indexes.
  const std::vector<SelectorCase> cases = {
      {"uniform 10 of 4", "uniform", 4, spread(10), {0, 2, 5, 7}},
      {"uniform budget above count", "uniform", 12, spread(10), upTo(10)},
      {"random budget equal count", "random", 7, spread(7), upTo(7)},
      {"histogram budget above count", "histogram", 9, spread(6), upTo(6)},
      {"first_indexes", "first_indexes", 3, spread(10), {0, 1, 2}},
      {"uniform budget 0", "uniform", 0, spread(10), {}},
      {"histogram budget 0", "histogram", 0, spread(10), {}},
      {"random budget 0", "random", 0, spread(10), {}},
      {"histogram three together", "histogram", 3,
       at({{400, 200}, {100, 50}, {100, 50}, {700, 400}, {100, 50}}), {1, 2, 4}},
      {"histogram all at one pixel", "histogram", 2, at({{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}}), {0, 1}},
  };
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    wd_test::Settings settings;
    selectorSettings(settings, c.method);
    tro::WheelIndexesSelector selector(7);
    ASSERT_EQ(selector.init(settings.services("sel"), c.budget), 0);
    Scoped_DizImg indexes;
    // Starts at -1 so that the cases with budget 0 prove the call has written the size.
    int size = -1;
    ASSERT_EQ(selector.select_indexes(indexes, size, c.candidates), 0);
    EXPECT_EQ(size, static_cast<int>(c.expected.size()));
    EXPECT_EQ(firstOf(indexes.get(), size), c.expected);
    // The image has room for every candidate, not just for the chosen ones, even when the budget
    // is 0.
    EXPECT_GE(indexes.get()->width, static_cast<int>(c.candidates.size()));
    if (std::string(c.method) == "histogram" && std::string(c.name) == "histogram all at one pixel") {
      // The top bin is m itself and the histogram has room for it.
      const auto* bins = reinterpret_cast<const std::int32_t*>(selector.getHistogram()->data);
      // Bins run from 0 to the number of candidates, so five need six. All five see the value 5,
      // so bin 5 holds 5.
      EXPECT_EQ(selector.getHistogram()->width, 6);
      EXPECT_EQ(bins[5], 5);
    }
  }
}

TEST(WheelIndexesSelector, InitRefusals) {
  {
    wd_test::Settings settings;
    selectorSettings(settings, "best");
    tro::WheelIndexesSelector selector(1);
    EXPECT_EQ(selector.init(settings.services("sel"), 4), -4);
  }
  // Leaves out one of the three geometry keys at a time; each is required by itself.
  for (const char* key : {"core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom"}) {
    SCOPED_TRACE(key);
    wd_test::Settings s;
    for (const char* other : {"core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom"})
      if (std::string(other) != key) s.set(other, "400");
    tro::WheelIndexesSelector selector(1);
    // A missing key is reported by an exception from the settings, not by a return code as with an
    // unknown method.
    try {
      selector.init(s.services("sel"), 4);
      ADD_FAILURE() << "no error";
    } catch (const mxprops::PropsError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("Undefined property: ")), std::string::npos);
    }
  }
  {
    wd_test::Settings settings;
    selectorSettings(settings, "");
    tro::WheelIndexesSelector selector(1);
    tro_test::ScopedLogCapture log("NNWheelIndexesSelector");
    // A negative budget is no error: it becomes 0 with a warning.
    ASSERT_EQ(selector.init(settings.services("sel"), -3), 0);
    EXPECT_EQ(selector.getMethod(), tro::WheelIndexesSelector::HISTOGRAM);
    EXPECT_EQ(selector.getMaxNnEvalsPerFrame(), 0);
    EXPECT_TRUE(log.contains(mxlog::WARNING, "max-nn-evals-per-frame"));
    EXPECT_TRUE(log.contains(mxlog::DEBUG, "method: histogram"));
    EXPECT_EQ(selector.init(settings.services("sel"), 4), -4);
  }
}

// The index image grows to the largest count and never shrinks; candidates anywhere are counted.
TEST(WheelIndexesSelector, GrowsAndClamps) {
  wd_test::Settings settings;
    selectorSettings(settings, "histogram");
  tro::WheelIndexesSelector selector(3);
  // The budget stays 2 throughout, so the growth below follows the number of candidates alone.
  ASSERT_EQ(selector.init(settings.services("sel"), 2), 0);
  Scoped_DizImg indexes;
  int size = 0;
  ASSERT_EQ(selector.select_indexes(indexes, size, spread(5)), 0);
  EXPECT_EQ(indexes.get()->width, 5);
  ASSERT_EQ(selector.select_indexes(indexes, size, spread(30)), 0);
  EXPECT_EQ(indexes.get()->width, 30);
  EXPECT_EQ(selector.getHistogram()->width, 31);
  // After shrinking to 3 candidates the image still has 30 entries, so a caller must go by size
  // and not by width.
  ASSERT_EQ(selector.select_indexes(indexes, size, spread(3)), 0);
  EXPECT_EQ(indexes.get()->width, 30);
  EXPECT_EQ(selector.getHistogram()->width, 31);
  // Far outside on every side: counted at the nearest pixel, the two at the corner chosen.
  ASSERT_EQ(selector.select_indexes(indexes, size, at({{-5000, 100}, {9999, -9999}, {751, 0}, {300, 100000}})), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(firstOf(indexes.get(), 2), (std::vector<int>{1, 2}));
  // An index image grown elsewhere: the histogram still reaches the count.
  tro::WheelIndexesSelector other(4);
  ASSERT_EQ(other.init(settings.services("sel"), 3), 0);
  Scoped_DizImg wide;
  // Fifty candidates already fit into these 100 entries, so the image need not grow. The histogram
  // needs bins 0 to 50 and must be sized independently of it.
  ASSERT_EQ(NewDizImagePrototype(wide, 100, 1, 1, TYP_INT32, 0, AO_ALLOCATE), 0);
  ASSERT_EQ(other.select_indexes(wide, size, spread(50)), 0);
  EXPECT_EQ(size, 3);
  EXPECT_GE(other.getHistogram()->width, 51);
}

// The random method: distinct indexes in range, each equally often, and the partial shuffle the
// same mt19937 draws give in a Python replay.
TEST(WheelIndexesSelector, RandomDraws) {
  wd_test::Settings settings;
    selectorSettings(settings, "random");
  constexpr int kSeed = 12345;
  constexpr int kM = 10;
  constexpr int kN = 4;
  constexpr int kDraws = 100000;
  // One selector serves all the draws, so its generator runs on from call to call and the replay
  // has to follow the same sequence.
  tro::WheelIndexesSelector selector(kSeed);
  ASSERT_EQ(selector.init(settings.services("sel"), kN), 0);
  Scoped_DizImg indexes;
  std::vector<long long> counts(kM, 0);
  std::ostringstream firstRuns;
  const tro::WheelVector candidates = spread(kM);
  for (int d = 0; d < kDraws; ++d) {
    int size = 0;
    ASSERT_EQ(selector.select_indexes(indexes, size, candidates), 0);
    ASSERT_EQ(size, kN);
    const std::vector<int> got = firstOf(indexes.get(), kN);
    // A set drops duplicates, so a size of kN proves that the indexes are distinct.
    ASSERT_EQ(std::set<int>(got.begin(), got.end()).size(), static_cast<size_t>(kN));
    for (int v : got) {
      ASSERT_GE(v, 0);
      ASSERT_LT(v, kM);
      ++counts[static_cast<size_t>(v)];
    }
    // The replay covers the first 200 runs, in the order drawn; the counts take in all 100000,
    // where each index is expected 100000 x 4 / 10 = 40000 times.
    if (d < 200) {
      for (int i = 0; i < kN; ++i) firstRuns << (i ? " " : "") << got[static_cast<size_t>(i)];
      firstRuns << '\n';
    }
  }
  std::ostringstream request;
  request << "seed " << kSeed << " m " << kM << " n " << kN << " runs 200\n";
  for (long long c : counts) request << c << ' ';
  request << '\n';
  const auto lines = tro_test::RunPythonOracle("nn/selector_random.py", request.str(), "numpy,scipy");
  if (lines.empty()) GTEST_SKIP() << "python3 with numpy and scipy missing";
  // 200 lines of replayed runs, followed by one with the p value.
  ASSERT_GE(lines.size(), 201u);
  std::istringstream mine(firstRuns.str());
  for (int r = 0; r < 200; ++r) {
    std::string line;
    std::getline(mine, line);
    ASSERT_EQ(line, lines[static_cast<size_t>(r)]) << "run " << r;
  }
  // The seed is fixed, so this value is the same on each run and the limit cannot fail by chance
  // now and then.
  const double p = std::stod(lines[200]);
  EXPECT_GT(p, 0.001) << "chi-square p of the index counts";
}

// The histogram method against scipy on random candidate sets: the counts, the dilation with
// mode "nearest", the threshold walk and the written indexes.
TEST(WheelIndexesSelector, HistogramMatchesScipy) {
  wd_test::Settings s;
  constexpr int kW = 120;
  constexpr int kH = 90;
  // The size and both wings are written again in the request header below; the two places must
  // change together.
  s.set("core.corrected-frame-width", std::to_string(kW))
      .set("core.wheel-roi-y-top", "0")
      .set("core.wheel-roi-y-bottom", std::to_string(kH))
      .set("core.sel.method", "histogram")
      .set("core.sel.x-avg-wing", "5")
      .set("core.sel.y-avg-wing", "3");
  // Plain remainders of mt19937 are used because the standard fixes its output, while the results
  // of its distributions differ between libraries.
  std::mt19937 random(99);
  std::ostringstream request;
  std::vector<std::string> mine;
  constexpr int kSets = 1000;
  request << kW << ' ' << kH << " 5 3 " << kSets << '\n';
  for (int set = 0; set < kSets; ++set) {
    const int m = 2 + static_cast<int>(random() % 40);
    // From 1 to m, so the budget never exceeds the candidates and the size must come out as
    // exactly n.
    const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(m));
    // A new selector for each set, since the budget changes and a second init is refused.
    tro::WheelIndexesSelector selector(1);
    ASSERT_EQ(selector.init(s.services("sel"), n), 0);
    std::vector<std::pair<int, int>> points;
    // Clusters, so that the smoothed values differ; a few outside the count image.
    const int cx = static_cast<int>(random() % kW), cy = static_cast<int>(random() % kH);
    for (int i = 0; i < m; ++i) {
      const bool near = random() % 2 == 0;
      // The cast comes before the subtraction because the generator's values are unsigned: 3 - 10
      // would wrap instead of giving -7. Far points run from -10 to 129 in x, past both edges of
      // the 120 columns.
      const int x = near ? cx + static_cast<int>(random() % 9) - 4 : static_cast<int>(random() % (kW + 20)) - 10;
      const int y = near ? cy + static_cast<int>(random() % 7) - 3 : static_cast<int>(random() % (kH + 20)) - 10;
      points.emplace_back(x, y);
    }
    request << m << ' ' << n;
    for (const auto& [x, y] : points) request << ' ' << x << ' ' << y;
    request << '\n';
    Scoped_DizImg indexes;
    int size = 0;
    ASSERT_EQ(selector.select_indexes(indexes, size, at(points)), 0);
    ASSERT_EQ(size, n);
    std::ostringstream line;
    const auto* row = reinterpret_cast<const std::int32_t*>(indexes.get()->data);
    for (int i = 0; i < n; ++i) line << (i ? " " : "") << row[i];
    mine.push_back(line.str());
  }
  // All the sets go to the script in one request, so Python starts once instead of a thousand
  // times.
  const auto lines = tro_test::RunPythonOracle("nn/selector_histogram.py", request.str(), "numpy,scipy");
  if (lines.empty()) GTEST_SKIP() << "python3 with numpy and scipy missing";
  ASSERT_EQ(lines.size(), mine.size());
  for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(mine[i], lines[i]) << "set " << i;
}

}  // namespace
