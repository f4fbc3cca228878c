// The new height meter: its method strings and settings, each step on small hand-made images, the
// least-squares edge search (hand cases and a float64 numpy brute force), and whole passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "height-meter/new-height-meter.h"
#include "hm-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/page-faults.h"

namespace {

using hm_test::BodyFrame;
using hm_test::Frame8;
using hm_test::NoiseFrame;
using hm_test::Settings;
using hm_test::Tops;
using tro::heightmeter::NewHeightMeter;
using Real = hm_test::Owned<float>;

// A failed init is only recorded here, since a function that returns a value cannot use ASSERT;
// the test then goes on with the refused meter. Settings have to be given in this call: the tree
// is local and init runs before the meter is handed out.
std::unique_ptr<NewHeightMeter> InitNew(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  Settings tree;
  tree.setAll(settings);
  auto meter = std::make_unique<NewHeightMeter>();
  EXPECT_EQ(meter->init(tree.services()), 0);
  return meter;
}

// An image from its rows.
std::unique_ptr<Real> Image(const std::vector<std::vector<float>>& rows) {
  // The first row sets the width, so there must be at least one row, and no later row may be
  // shorter than it.
  auto image = std::make_unique<Real>(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1, TYP_REAL32);
  for (int y = 0; y < image->header.height; ++y)
    for (int x = 0; x < image->header.width; ++x) image->at(x, y) = rows[y][x];
  return image;
}

TEST(NewHeightMeter, MethodStringsConvertExactly) {
  using M = NewHeightMeter;
  struct Case {
    std::function<int(const std::string&)> convert;
    std::vector<std::string> names;
  };
  // The names of each converter stand in the order of its values, because the index in the list is
  // the expected result. Inserting or reordering a name here changes what the test demands.
  const std::vector<Case> cases = {
      {[](const std::string& t) { return M::func_imageFromString(t); }, {"VAL", "MOD_GRAD", "DIR_GRAD", "SUM_VAL_GRAD"}},
      {[](const std::string& t) { return M::inter_frameFromString(t); }, {"AVG", "INTER_FRAME"}},
      {[](const std::string& t) { return M::reduction_xFromString(t); }, {"MAX_X", "SUM_MOD", "SUM_QUADR"}},
      {[](const std::string& t) { return M::filter_signalFromString(t); }, {"MAX_FILTER", "NO_FILTER"}},
      {[](const std::string& t) { return M::concatenation_signalFromString(t); }, {"SUM_CONC", "MAX_CONC", "NO_CONC"}},
      {[](const std::string& t) { return M::concatenation_yFromString(t); }, {"MAX_Y", "NO_CONC_Y"}},
  };
  for (const auto& c : cases) {
    // An unknown string converts to the number of names, one past the last valid value: 4 for the
    // first converter, 2 for the second.
    const int invalid = static_cast<int>(c.names.size());
    for (int i = 0; i < invalid; ++i) EXPECT_EQ(c.convert(c.names[i]), i) << c.names[i];
    // The strings probe case, emptiness and stray blanks or line ends, none of which may be
    // trimmed or folded. None of them is a valid name of any converter, so the search below skips
    // nothing now; it allows adding a string that is wrong for one converter and right for
    // another.
    for (const std::string wrong : {"avg", "", "val", "VAL ", " MAX_Y", "NO_CONC_Y\n"})
      if (std::find(c.names.begin(), c.names.end(), wrong) == c.names.end()) {
        EXPECT_EQ(c.convert(wrong), invalid) << "'" << wrong << "' for " << c.names[0];
      }
  }
}

// Breaks one key at a time and keeps the other five valid, so each refusal can come only from the
// key named in the trace. For inter_frame, "avg" differs from the valid "AVG" in case alone.
TEST(NewHeightMeter, AnyInvalidMethodRefusesInit) {
  const std::vector<std::string> keys = {"function_from_frame", "inter_frame",          "reduction_x",
                                         "filter_signal",       "concatenation_signal", "concatenation_y"};
  const std::vector<std::string> valid = {"VAL", "INTER_FRAME", "MAX_X", "MAX_FILTER", "SUM_CONC", "MAX_Y"};
  for (std::size_t bad = 0; bad < keys.size(); ++bad)
    for (const std::string wrong : {"avg", ""}) {
      SCOPED_TRACE(keys[bad] + " = '" + wrong + "'");
      Settings settings;
      for (std::size_t k = 0; k < keys.size(); ++k) settings.set(keys[k], k == bad ? wrong : valid[k]);
      // The capture has to be in place before init, which writes the message that is looked for.
      tro_test::ScopedLogCapture log("NewHeightMeter");
      NewHeightMeter meter;
      EXPECT_EQ(meter.init(settings.services()), -31);
      EXPECT_TRUE(log.contains(mxlog::ERROR, "Unknown method"));
      // Left uninitialised: a later init with sound settings is accepted.
      Settings sound;
      EXPECT_EQ(meter.init(sound.services()), 0);
    }
}

// Two 6x8 zones, one whose brightness rises by 0.1 per row (a vertical gradient of 0.1, no
// horizontal one) and one where it rises per column (the other way round).
TEST(NewHeightMeter, FunctionImages) {
  auto rows = std::make_unique<Real>(6, 8, 1, TYP_REAL32);
  auto cols = std::make_unique<Real>(6, 8, 1, TYP_REAL32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x) {
      rows->at(x, y) = 0.1f * static_cast<float>(y);
      cols->at(x, y) = 0.1f * static_cast<float>(x);
    }
  struct Case {
    const char* method;
    Real* src;
    std::function<double(double src)> expected;
  };
  const double halfPi = std::acos(0.0);
  // The two MOD_GRAD rows together show that only the vertical change counts: 0.1 on the ramp down
  // the rows, 0 on the ramp across the columns. DIR_GRAD is an angle from the horizontal, so the
  // same ramps give pi/2 and 0.
  const std::vector<Case> cases = {
      {"VAL", rows.get(), [](double v) { return v; }},
      {"MOD_GRAD", rows.get(), [](double) { return 0.1; }},
      {"SUM_VAL_GRAD", rows.get(), [](double v) { return v + 0.1; }},
      {"MOD_GRAD", cols.get(), [](double) { return 0.0; }},
      {"DIR_GRAD", rows.get(), [&](double) { return halfPi; }},
      {"DIR_GRAD", cols.get(), [](double) { return 0.0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.src == rows.get() ? " rows" : " columns"));
    auto meter = InitNew({{"function_from_frame", c.method}});
    // Prefilled with a value no case expects, so a pixel left unwritten fails. The border pixels
    // are compared too, and must show the same gradient as the inner ones.
    Real dst(6, 8, 1, TYP_REAL32, -7.0f);
    ASSERT_EQ(meter->fImg(&dst.header, &c.src->header), 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_NEAR(dst.at(x, y), c.expected(c.src->at(x, y)), 1e-5) << x << "," << y;
  }
  // A diagonal ramp: the direction lies strictly between the axes, never outside [0, pi/2].
  auto diagonal = std::make_unique<Real>(6, 8, 1, TYP_REAL32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x) diagonal->at(x, y) = 0.1f * static_cast<float>(x) - 0.2f * static_cast<float>(y);
  auto meter = InitNew();
  Real dst(6, 8, 1, TYP_REAL32);
  ASSERT_EQ(meter->fImg(&dst.header, &diagonal->header), 0);
  for (float v : dst.pixels) {
    EXPECT_GE(v, 0.0f);
    // The bound is rounded to float because the result is one: pi/2 as a float is slightly above
    // its double value, and a correct result at the limit would fail against the double.
    EXPECT_LE(v, static_cast<float>(halfPi));
  }
  // Another shape or kind: refused.
  Real narrow(5, 8, 1, TYP_REAL32);
  Real twoChannels(6, 8, 2, TYP_REAL32);
  EXPECT_EQ(meter->fImg(&narrow.header, &diagonal->header), -1);
  EXPECT_EQ(meter->fImg(&twoChannels.header, &diagonal->header), -1);
  EXPECT_EQ(meter->fImg(nullptr, &diagonal->header), -1);
}

// Both methods give absolute differences. AVG first divides the sum by the processed count: for 2
// frames {2, 4, 6, -2} becomes {1, 2, 3, -1}, which differs from {1, 1, 5, 0} by {0, 1, 2, 1}.
// INTER_FRAME subtracts prev as it stands. With a count of 0 there is nothing to compare, so the
// result is zero and prev is cleared as well, which starts the sum afresh.
TEST(NewHeightMeter, InterFrameComparisons) {
  // prev holds the sum of two earlier images (AVG) or the previous image (INTER_FRAME).
  struct Case {
    const char* method;
    int processed;
    std::vector<float> prev, cur, expected, prevAfter;
  };
  const std::vector<Case> cases = {
      {"AVG", 2, {2, 4, 6, -2}, {1, 1, 5, 0}, {0, 1, 2, 1}, {2, 4, 6, -2}},
      {"AVG", 3, {3, 3, 6, 0}, {2, 0, 1, 5}, {1, 1, 1, 5}, {3, 3, 6, 0}},
      {"INTER_FRAME", 1, {2, 4, 6, -2}, {1, 1, 5, 0}, {1, 3, 1, 2}, {2, 4, 6, -2}},
      {"AVG", 0, {2, 4, 6, -2}, {1, 1, 5, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"INTER_FRAME", 0, {2, 4, 6, -2}, {1, 1, 5, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " after " + std::to_string(c.processed));
    auto meter = InitNew({{"inter_frame", c.method}});
    // The count is set by hand because interImg is called outside pushFrame; it serves both as the
    // divisor of the mean and as the mark of a first frame.
    meter->setProcessedFrames(c.processed);
    auto prev = Image({{c.prev[0], c.prev[1]}, {c.prev[2], c.prev[3]}});
    auto cur = Image({{c.cur[0], c.cur[1]}, {c.cur[2], c.cur[3]}});
    Real dst(2, 2, 1, TYP_REAL32, 9.0f);
    ASSERT_EQ(meter->interImg(&dst.header, &prev->header, &cur->header), 0);
    // Exact comparison is possible since the inputs are small integers and the scaled sums come
    // out whole.
    EXPECT_EQ(dst.pixels, c.expected);
    EXPECT_EQ(prev->pixels, c.prevAfter);
  }
  // The mean scale is 1/3 in double: a sum of three equal thirds comes back as the third.
  auto meter = InitNew();
  meter->setProcessedFrames(3);
  auto prev = Image({{1.0f}});
  auto cur = Image({{static_cast<float>(1.0 / 3.0)}});
  Real dst(1, 1, 1, TYP_REAL32, 9.0f);
  ASSERT_EQ(meter->interImg(&dst.header, &prev->header, &cur->header), 0);
  // Exactly zero requires rounding the scaled mean to float before the subtraction; a difference
  // taken in double would leave about 1e-8. It also requires AVG as the default method, as
  // INTER_FRAME would give 2/3.
  EXPECT_EQ(dst.pixels[0], 0.0f);
  Real wrongSize(2, 1, 1, TYP_REAL32);
  EXPECT_EQ(meter->interImg(&wrongSize.header, &prev->header, &cur->header), -1);
}

TEST(NewHeightMeter, ReductionsAcrossTheZone) {
  // Three rows of a two-column zone; the reduction gives one value per row.
  auto zone = Image({{1, -3}, {2, 2}, {0, 4}});
  struct Case {
    const char* method;
    std::vector<float> expected;
  };
  // SUM_MOD and SUM_QUADR are means over the columns, not sums. SUM_MOD keeps the sign: (1 - 3) /
  // 2 = -1 in the first row, where SUM_QUADR gives (1 + 9) / 2 = 5. MAX_X compares signed values
  // too, so that row gives 1 and not 3.
  for (const auto& c : std::vector<Case>{{"MAX_X", {1, 2, 4}}, {"SUM_MOD", {-1, 2, 2}}, {"SUM_QUADR", {5, 4, 8}}}) {
    SCOPED_TRACE(c.method);
    auto meter = InitNew({{"reduction_x", c.method}});
    // The result lies on its side: a zone of three rows reduces to one row of three values, so the
    // width of dst must equal the height of the zone.
    Real dst(3, 1, 1, TYP_REAL32, 9.0f);
    ASSERT_EQ(meter->reductionX(&dst.header, &zone->header), 0);
    EXPECT_EQ(dst.pixels, c.expected);
    Real wrong(2, 1, 1, TYP_REAL32);
    EXPECT_EQ(meter->reductionX(&wrong.header, &zone->header), -1);
  }
}

TEST(NewHeightMeter, FilterAndAccumulation) {
  auto signal = hm_test::RealRow({1, 3, 2, 5, 0});
  auto acc = hm_test::RealRow({2, 2, 2, 2, 2});
  {
    auto meter = InitNew({{"filter_signal", "MAX_FILTER"}});
    Real dst(5, 1, 1, TYP_REAL32);
    ASSERT_EQ(meter->filterSignal(&dst.header, &signal->header), 0);
    // The maximum looks back and never ahead: the first value stays 1 although 3 follows, while
    // the third takes the 3 before it.
    EXPECT_EQ(dst.pixels, (std::vector<float>{1, 3, 3, 5, 5}));
  }
  {
    auto meter = InitNew({{"filter_signal", "NO_FILTER"}});
    Real dst(5, 1, 1, TYP_REAL32);
    ASSERT_EQ(meter->filterSignal(&dst.header, &signal->header), 0);
    EXPECT_EQ(dst.pixels, signal->pixels);
    Real tall(5, 2, 1, TYP_REAL32);
    EXPECT_EQ(meter->filterSignal(&tall.header, &signal->header), -1);
  }
  struct Case {
    const char* method;
    std::vector<float> expected;
  };
  // The three methods share one accumulator, so a call must leave it as it was. Had SUM_CONC
  // written its sums back, MAX_CONC would no longer get {2, 3, 2, 5, 2}.
  for (const auto& c : std::vector<Case>{
           {"SUM_CONC", {3, 5, 4, 7, 2}}, {"MAX_CONC", {2, 3, 2, 5, 2}}, {"NO_CONC", {1, 3, 2, 5, 0}}}) {
    SCOPED_TRACE(c.method);
    auto meter = InitNew({{"concatenation_signal", c.method}});
    Real dst(5, 1, 1, TYP_REAL32);
    ASSERT_EQ(meter->concatenSignal(&dst.header, &acc->header, &signal->header), 0);
    EXPECT_EQ(dst.pixels, c.expected);
    Real shorter(4, 1, 1, TYP_REAL32);
    // NO_CONC copies the new signal and does not look at the accumulator, so an accumulator of the
    // wrong length is refused by the other two methods only.
    EXPECT_EQ(meter->concatenSignal(&dst.header, &shorter.header, &signal->header),
              std::string(c.method) == "NO_CONC" ? 0 : -1);
  }
  Real sums(5, 1, 1, TYP_REAL32);
  ASSERT_EQ(NewHeightMeter::IntegrateImg(&sums.header, &signal->header), 0);
  // Each sum includes its own entry, and there is no leading zero: the result is as long as the
  // signal and ends with the total, 11.
  EXPECT_EQ(sums.pixels, (std::vector<float>{1, 4, 6, 11, 11}));
}

TEST(NewHeightMeter, EdgeCombination) {
  struct Case {
    const char* method;
    int prev, edge, status, out;
  };
  // Rows count downwards, so MAX_Y keeps the smaller number, which is the higher edge: 150
  // replaces 200, but 250 does not. An edge of -1 means that none was found; both methods then
  // return -1 and leave the output at its old value, here 7.
  for (const auto& c : std::vector<Case>{{"MAX_Y", 200, 250, 0, 200},
                                         {"MAX_Y", 200, 150, 0, 150},
                                         {"NO_CONC_Y", 200, 250, 0, 250},
                                         {"MAX_Y", 200, -1, -1, 7},
                                         {"NO_CONC_Y", 200, -1, -1, 7}}) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.edge));
    auto meter = InitNew({{"concatenation_y", c.method}});
    int out = 7;
    EXPECT_EQ(meter->Concatenation_y(out, c.prev, c.edge), c.status);
    EXPECT_EQ(out, c.out);
  }
}

// The edge is the last row of the upper part. Each split is rated by the squared deviations of
// both parts from their own means, and the smallest total wins, provided the upper part is the
// quieter one. For {0, 1, 1, 2}, split 0 costs 0 + 2/3, split 1 costs 1/2 + 1/2 and split 2 costs
// 2/3 + 0.
TEST(NewHeightMeter, EdgeSearchHandCases) {
  struct Case {
    const char* name;
    int processed;
    std::vector<float> profile;
    int edge;
  };
  // When no split qualifies, the answer depends on the processed count: up to 1 it is 449, one
  // less than the default y-start, and from 2 on it is 0. The first frame of a pass gets 449
  // whatever its profile, as {0, 0, 5, 5} shows.
  const std::vector<Case> cases = {
      {"first frame of the pass", 0, {0, 0, 5, 5}, 449},
      {"quiet top, busy bottom", 1, {0, 0, 0, 1, 1, 1}, 2},
      {"noisy step", 2, {0.1f, 0, 0.2f, 0, 3, 4, 3.5f}, 3},
      {"flat on the second frame", 1, {2, 2, 2, 2}, 449},
      {"flat later", 2, {2, 2, 2, 2}, 0},
      {"busier top only", 5, {5, 4, 3, 2, 1}, 0},
      // Splits 0 and 2 both leave 2/3: the one with the smaller upper sum (0) is taken.
      {"equal totals", 1, {0, 1, 1, 2}, 0},
      // A mirrored profile: splits 0 and 2 tie in total and the earlier, quieter one stays.
      {"mirrored", 1, {0, 1, 0, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = InitNew();
    meter->setProcessedFrames(c.processed);
    auto profile = hm_test::RealRow(c.profile);
    // Neither a row nor a fallback value, so an edge that was never written shows up.
    int edge = -5;
    ASSERT_EQ(meter->CalcEdge(&profile->header, edge), 0);
    EXPECT_EQ(edge, c.edge);
  }
  auto meter = InitNew();
  meter->setProcessedFrames(1);
  Real tall(4, 2, 1, TYP_REAL32);
  int edge = 0;
  EXPECT_EQ(meter->CalcEdge(&tall.header, edge), -1);
}

// Sends every profile to the oracle together with the meter's edge, two lines per profile after a
// line with the count. The oracle answers with one line of totals and one that lists the close
// calls.
TEST(NewHeightMeter, EdgeSearchAgainstNumpyBruteForce) {
  constexpr int kProfiles = 10000;
  std::mt19937 random(78);
  std::string request = std::to_string(kProfiles) + "\n";
  std::vector<int> edges;
  auto meter = InitNew();
  // With two processed frames a profile without a usable split gives 0, not the row derived from
  // y-start, which need not lie inside a profile of 2 to 60 values.
  meter->setProcessedFrames(2);
  std::uniform_int_distribution<int> length(2, 60);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int p = 0; p < kProfiles; ++p) {
    const int n = length(random);
    // Both ends are included: 0 makes the whole profile busy and n makes it all quiet, so profiles
    // without any step are tried as well.
    const int step = std::uniform_int_distribution<int>(0, n)(random);
    std::vector<float> values(n);
    char text[32];
    for (int i = 0; i < n; ++i) {
      // A quieter part above a busier one, sometimes none at all.
      values[i] = value(random) * (i < step ? 0.3f : 1.0f) + (i < step ? 0.0f : 0.5f);
      // Nine significant digits bring a float back exactly, so the oracle judges the very values
      // the meter saw.
      std::snprintf(text, sizeof(text), "%.9g ", values[i]);
      request += text;
    }
    request += "\n";
    auto row = hm_test::RealRow(values);
    int edge = -5;
    ASSERT_EQ(meter->CalcEdge(&row->header, edge), 0);
    edges.push_back(edge);
    request += std::to_string(edge) + "\n";
  }
  // Without numpy or scipy the answer is empty, so the skip has to come before the size check. By
  // then the status of every CalcEdge call has been checked.
  const auto answer = hm_test::RunPython("new_meter_edges_numpy.py", request);
  if (!hm_test::PythonAvailable()) GTEST_SKIP() << "python3 with numpy and scipy is not available";
  ASSERT_EQ(answer.size(), 2u) << "the oracle failed";
  int decided = 0, disagreements = 0;
  ASSERT_EQ(std::sscanf(answer[0].c_str(), "%d %d", &decided, &disagreements), 2) << answer[0];
  // Guards the next check: zero disagreements would mean little if the oracle had left most
  // profiles undecided.
  EXPECT_GT(decided, kProfiles / 2);
  EXPECT_EQ(disagreements, 0) << answer[1];
  // The close calls (profile:edge:best:runner-up), decided by single-precision rounding; here
  // each still lands on the float64 best.
  EXPECT_EQ(answer[1], "close: 1206:1:1:0 1681:14:14:2 3632:37:37:32");
}

TEST(NewHeightMeter, PassesStoreOnePointPerMeasuredFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::function<std::unique_ptr<Frame8>(int frame)> frame;
    std::vector<int> tops;
  };
  // With y-start at 100, the row stored when there is nothing to compare yet is 99.
  const std::vector<std::pair<std::string, std::string>> small = {{"y-start", "100"}, {"zone-width", "16"}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    extra.insert(extra.end(), small.begin(), small.end());
    return extra;
  };
  // Each case lists the tops of four frames, and the first is always 99. In the flat case the
  // second is 99 as well and the later ones are 0, the two fallbacks of the edge search. The
  // rising body starts at rows 60, 50 and 40 in frames 1 to 3 and is found two rows higher, at 58,
  // 48 and 38.
  const std::vector<Case> cases = {
      {"flat frames", small, [](int) { return std::make_unique<Frame8>(64, 120, 1, TYP_UINT8, 90); },
       {99, 99, 0, 0}},
      // The vertical difference of row 39 already reaches into the body: 38 is the last quiet row.
      {"body from row 40", small, [](int f) { return BodyFrame(40, static_cast<std::uint32_t>(f)); }, {99, 38, 38, 38}},
      {"rising body, MAX_Y", with({{"concatenation_y", "MAX_Y"}}),
       [](int f) { return BodyFrame(70 - 10 * f, static_cast<std::uint32_t>(f)); }, {99, 58, 48, 38}},
      // The body sinks: the earlier frames' body (from row 30) still deviates from the mean, and
      // MAX_Y never goes below the row it once stored.
      {"sinking body, MAX_Y", with({{"concatenation_y", "MAX_Y"}}),
       [](int f) { return BodyFrame(30 + 10 * f, static_cast<std::uint32_t>(f)); }, {99, 28, 28, 28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meter = InitNew(c.settings);
    // A frame without an object before the pass is not measured.
    auto idle = c.frame(0);
    ASSERT_EQ(meter->pushFrame(&idle->header, 1, false, VPC_NONE), 0);
    EXPECT_TRUE(meter->getProfile().points.empty());
    for (int f = 0; f < 4; ++f) {
      auto frame = c.frame(f);
      // The last frame carries the exit and no object, yet it is measured: four pushes give four
      // points.
      const VPControl control = f == 0 ? VPC_ENTER : f == 3 ? VPC_EXIT : VPC_NONE;
      ASSERT_EQ(meter->pushFrame(&frame->header, 10 + f, f != 3, control), 0) << "frame " << f;
    }
    EXPECT_EQ(Tops(meter->getProfile()), c.tops);
    EXPECT_EQ(meter->getControlZoneCenter(), 32);
    EXPECT_EQ(meter->getProfile().zoneCenterX, 32);
    // The next enter starts over.
    auto frame = c.frame(0);
    // Entering again must drop the stored points and, with MAX_Y, the highest row so far;
    // otherwise the old 38 or 28 would win over 99.
    ASSERT_EQ(meter->pushFrame(&frame->header, 30, true, VPC_ENTER), 0);
    EXPECT_EQ(Tops(meter->getProfile()), std::vector<int>{99});
  }
}

// Each refused frame is pushed with an object in view, so it would have been measured had it been
// accepted. The enter flag is lost with the null frame, and the first good frame still yields the
// row of a first frame, 99, without a new enter.
TEST(NewHeightMeter, RefusedFramesStoreNothing) {
  auto meter = InitNew({{"y-start", "100"}});
  EXPECT_EQ(meter->pushFrame(nullptr, 1, true, VPC_ENTER), -1);
  Real real(64, 120, 1, TYP_REAL32);
  EXPECT_EQ(meter->pushFrame(&real.header, 2, true, VPC_NONE), -1);
  Frame8 short_(64, 80, 1, TYP_UINT8);
  // Its 80 rows do not reach y-start at 100. Only the sign of the status is checked, not which
  // error it is.
  EXPECT_LT(meter->pushFrame(&short_.header, 3, true, VPC_NONE), 0);
  EXPECT_TRUE(meter->getProfile().points.empty());
  Frame8 good(64, 120, 1, TYP_UINT8, 50);
  EXPECT_EQ(meter->pushFrame(&good.header, 4, true, VPC_NONE), 0);
  EXPECT_EQ(Tops(meter->getProfile()), std::vector<int>{99});

  // A first frame with fewer rows than the margin: refused, and the next one judged alike.
  auto strict = InitNew({{"signal-v-margin", "200"}, {"y-start", "100"}});
  EXPECT_EQ(strict->pushFrame(&good.header, 1, true, VPC_ENTER), -31);
  // The repeat checks that a first frame which failed leaves nothing behind that would let the
  // next one pass.
  EXPECT_EQ(strict->pushFrame(&good.header, 2, true, VPC_NONE), -31);
  EXPECT_TRUE(strict->getProfile().points.empty());
}

TEST(NewHeightMeter, AllocationFailuresAreLoggedGuardedCalls) {
  // A zone too large to describe makes the first allocation fail.
  auto meter = InitNew({{"zone-width", "2147483647"}, {"y-start", "100"}});
  Frame8 frame(64, 120, 1, TYP_UINT8);
  tro_test::ScopedLogCapture log("NewHeightMeter");
  EXPECT_EQ(meter->pushFrame(&frame.header, 1, true, VPC_ENTER), -4);
  // The expected text repeats the guarded call word for word, argument names included, so renaming
  // one of them in the meter means changing it here too.
  hm_test::ExpectGuardedCallLine(log.messages(mxlog::CRITICAL),
                                 "NewDizImagePrototype(&fncPrevFrame, controlZoneWidth, yStart, frame->channels, TYP_REAL32)");
  // Now the height is the huge side. The frame has only 120 rows, far fewer than y-start, yet the
  // failed allocation is what gets reported. The text of the record is left open here.
  auto wide = InitNew({{"y-start", "2147483647"}, {"zone-width", "0"}});
  tro_test::ScopedLogCapture log2("NewHeightMeter");
  EXPECT_EQ(wide->pushFrame(&frame.header, 1, true, VPC_ENTER), -4);
  EXPECT_FALSE(log2.messages(mxlog::CRITICAL).empty());
}

TEST(NewHeightMeter, FramesOfAPassMapNoNewMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "the sanitizer's allocator faults on its own";
  // A zone wide enough that each whole-zone temporary is larger than what the C library serves
  // from its heap by default: a temporary made afresh per frame would be mapped afresh too.
  auto meter = InitNew({{"zone-width", "400"}});
  auto frame = NoiseFrame(78);
  int frameNo = 1;
  // The entering frame stays outside the count, because buffers kept for the whole pass may be
  // allocated there.
  ASSERT_EQ(meter->pushFrame(&frame->header, frameNo++, true, VPC_ENTER), 0);
  int status = 0;
  // The statuses are merged with OR, so a single failed call leaves a nonzero result. That matters
  // because a refused frame would do little work and make the fault count look good.
  const long faults = tro_test::FaultsAfterWarmUp([&] { status |= meter->pushFrame(&frame->header, frameNo++, true, VPC_NONE); });
  EXPECT_EQ(status, 0);
  // Fewer faults than calls means less than one per frame, whereas a temporary mapped afresh would
  // cost at least one on every call. A few unrelated faults are thereby tolerated.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
