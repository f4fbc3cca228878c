#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shield-controller/shield-controller.h"
#include "shield-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using tro::shieldcontroller::Feature;
using tro::shieldcontroller::FeatureVector;
using tro::shieldcontroller::ShieldController;

// A controller on an upright board with `topology` and extra settings (key, value).
struct FilterRig {
  explicit FilterRig(const char* topology, const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    static const char* const kCorner[4][2] = {{"top-left", "10 10"}, {"top-right", "110 10"}, {"bottom-right", "110 410"},
                                              {"bottom-left", "10 410"}};
    for (const auto& corner : kCorner)
      tree.config().set(std::string("core.shield-controller.shield-") + corner[0] + "-vertex", corner[1]);
    tree.config().set("core.shield-controller.topology", topology);
    for (const auto& [key, value] : settings) tree.config().set("core.shield-controller." + key, value);
    EXPECT_EQ(controller.init(tree.shieldController()), 0);
  }
  FeatureVector& features() { return controller.getFeatures(); }
  // Sets every feature visible (+1) with mid-grey centres.
  void allVisible() {
    for (Feature& f : features()) {
      f.value = 1.0f;
      f.blackValue = 40;
      f.whiteValue = 200;
    }
  }

  shield_test::Tree tree;
  ShieldController controller;
};

TEST(ShieldFeatureFilters, SmoothingTendsToItsLimits) {
  FilterRig rig("WB BW WB");
  FeatureVector& f = rig.features();
  for (const auto& [value, limit] : {std::pair{1.0f, 0.5f}, std::pair{-1.0f, -1.5f}}) {
    for (int frame = 0; frame < 200; ++frame) {
      for (Feature& feature : f) feature.value = value;
      ASSERT_EQ(rig.controller.updateFeatures(f), 0);
    }
    for (const Feature& feature : f) EXPECT_NEAR(feature.filteredValue, limit, 1e-5);
  }
  // One step from the visible limit: (-0.5 + 1) * 0.2 + 0.8 * -1.5.
  for (Feature& feature : f) feature.value = 1.0f;
  ASSERT_EQ(rig.controller.updateFeatures(f), 0);
  EXPECT_NEAR(f[0].filteredValue, 0.1f - 1.2f, 1e-5);
  FeatureVector shorter(f.begin(), f.end() - 1);
  EXPECT_EQ(rig.controller.updateFeatures(shorter), -1);
}

struct YTopCase {
  const char* name;
  std::vector<std::pair<int, bool>> pairs;  // (y, covered) in vector order
  int yTop;
  bool over, under;
};

class ShieldYTop : public testing::TestWithParam<YTopCase> {};

TEST_P(ShieldYTop, FindsTheTopOfTheCoveringObject) {
  FilterRig rig("WB");  // defaults: 3 inversions, 10 consecutive visible pairs
  FeatureVector features;
  for (const auto& [y, covered] : GetParam().pairs) {
    Feature f;
    f.whitePoint = {0, y};
    f.blackPoint = {5, y + 1};  // (2y + 1) / 2 = y, also below zero (truncation toward zero)
    if (y < 0) f.blackPoint.y = y - 1;
    f.value = covered ? -1.0f : 1.0f;
    features.push_back(f);
  }
  int yTop = -777;
  bool over = false, under = false;
  ASSERT_EQ(rig.controller.computeYTopFiltered(features, yTop, over, under), 0);
  EXPECT_EQ(yTop, GetParam().yTop);
  EXPECT_EQ(over, GetParam().over);
  EXPECT_EQ(under, GetParam().under);
}

std::vector<std::pair<int, bool>> visibleRun(int from, int count, int step) {
  std::vector<std::pair<int, bool>> out;
  for (int i = 0; i < count; ++i) out.push_back({from + i * step, false});
  return out;
}

std::vector<std::pair<int, bool>> concat(std::vector<std::vector<std::pair<int, bool>>> parts) {
  std::vector<std::pair<int, bool>> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShieldYTop,
    testing::Values(
        // Three covered at most: the last pair in vector order, not the lowest one.
        YTopCase{"FewCovered", concat({{{300, true}, {100, true}, {50, true}}, visibleRun(0, 5, 10), {{20, false}}}), 20, false, true},
        // One inversion tolerated near the top, then the first covered pair after 12 visible ones.
        YTopCase{"Inversion",
                 concat({{{10, false}, {20, false}, {30, true}}, visibleRun(40, 12, 10), {{160, true}, {170, true}, {180, true}, {190, true}}}),
                 160, false, false},
        // Four inversions end the walk at the first covered pair.
        YTopCase{"WalkEnds", {{10, false}, {20, true}, {30, false}, {40, true}, {50, true}, {60, true}, {70, true}}, 20, false, false},
        // Covered pairs after an unordered vector are taken in y order.
        YTopCase{"Unordered", concat({{{70, true}, {60, true}, {40, true}, {50, true}}, visibleRun(39, 10, -1)}), 40, false, false},
        YTopCase{"FullyCovered", {{10, true}, {20, true}, {30, true}, {40, true}}, 10, true, false},
        // A run above the frame ending in a covered pair above it stops the walk.
        YTopCase{"AboveTheFrame", concat({visibleRun(-100, 11, 1), {{-5, true}, {-4, true}, {-3, true}, {-2, true}}}), -5, false, false},
        // At one y a visible pair sorts before a covered one, so the run reaches 10 at y 60.
        YTopCase{"TieVisibleFirst",
                 concat({{{50, true}, {60, true}}, visibleRun(51, 10, 1), {{70, true}, {71, true}, {72, true}}}), 60, false, false}),
    [](const testing::TestParamInfo<YTopCase>& param) { return std::string(param.param.name); });

TEST(ShieldFeatureFilters, YTopWithoutFeaturesKeepsTheRow) {
  FilterRig rig("WB");
  int yTop = 42;
  bool over = false, under = false;
  EXPECT_EQ(rig.controller.computeYTop({}, yTop, over, under), 0);
  EXPECT_EQ(yTop, 42);
  EXPECT_TRUE(over);
  EXPECT_TRUE(under);
}

TEST(ShieldFeatureFilters, OverexposureIsTheLowerQuantileOfTheDarkerValues) {
  struct Case {
    const char* quantile;
    double value;
  };
  // Darker values 10, 20, ..., 100 in scrambled order; lower quantile = element trunc(9 q).
  for (const Case& c : {Case{"0", 10}, Case{"0.5", 50}, Case{"0.95", 90}, Case{"1", 100}, Case{"-0.1", 0}, Case{"1.5", 0}}) {
    FilterRig rig("WB", {{"overexposure-quantile", c.quantile}});
    FeatureVector features;
    for (const int v : {70, 10, 100, 40, 20, 90, 30, 60, 50, 80}) {
      Feature f;
      f.blackValue = static_cast<std::uint8_t>(v);
      f.whiteValue = static_cast<std::uint8_t>(v + 100 > 255 ? 255 : v + 100);
      if (v == 40) std::swap(f.blackValue, f.whiteValue);  // the darker value, whichever cell
      features.push_back(f);
    }
    double value = -1;
    ASSERT_EQ(rig.controller.estimateOverexposure(value, features), 0);
    EXPECT_EQ(value, c.value) << c.quantile;
    EXPECT_EQ(rig.controller.estimateOverexposure(value, {}), -31);
  }
}

// Seeded random darker values against numpy.quantile(method="lower") of the same values.
TEST(ShieldFeatureFilters, OverexposureMatchesNumpyLowerQuantile) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/overexposure-quantile.py";
  // ctest names the source directory; run by hand, the test needs TRO_TEST_SOURCE_DIR.
  if (!std::ifstream(script)) GTEST_SKIP() << script << " not found";
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) GTEST_SKIP() << "no numpy";
  const double quantiles[] = {0.0, 0.1, 0.25, 0.5, 0.95, 0.999, 1.0};
  std::mt19937 random(76);
  std::uniform_int_distribution<int> count(1, 70), byte(0, 255);
  std::vector<FeatureVector> sets;
  std::ostringstream requests;
  for (const double q : quantiles) {
    for (int round = 0; round < 6; ++round) {
      FeatureVector set(static_cast<std::size_t>(count(random)));
      requests << q;
      for (Feature& f : set) {
        f.blackValue = static_cast<std::uint8_t>(byte(random));
        f.whiteValue = static_cast<std::uint8_t>(byte(random));
        requests << ' ' << std::min<int>(f.blackValue, f.whiteValue);
      }
      requests << '\n';
      sets.push_back(set);
    }
  }
  tro_test::TempDir dir;
  const std::string in = dir.write("requests.txt", requests.str()), out = dir.file("answers.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " < " + in + " > " + out).c_str()), 0);
  std::ifstream answers(out);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double q = quantiles[i / 6];
    FilterRig rig("WB", {{"overexposure-quantile", std::to_string(q)}});
    double value = -1, expected = -2;
    ASSERT_TRUE(answers >> expected);
    ASSERT_EQ(rig.controller.estimateOverexposure(value, sets[i]), 0);
    EXPECT_EQ(value, expected) << "set " << i << " q " << q;
  }
}

TEST(ShieldFeatureFilters, ContrastAndFraction) {
  FilterRig rig("WBWB");
  FeatureVector f(4);
  f[0].blackValue = 20, f[0].whiteValue = 180, f[0].value = 1;   // 0.8
  f[1].blackValue = 100, f[1].whiteValue = 100, f[1].value = 1;  // equal: 0
  f[2].blackValue = 30, f[2].whiteValue = 10, f[2].value = 0;    // inverted still counts: 0.5
  f[3].blackValue = 0, f[3].whiteValue = 255, f[3].value = -1;   // covered: skipped
  double contrast = -1, fraction = -1;
  ASSERT_EQ(rig.controller.estimateContrast(contrast, fraction, f), 0);
  EXPECT_DOUBLE_EQ(contrast, (0.8 + 0 + 0.5) / 3);
  EXPECT_DOUBLE_EQ(fraction, 0.75);
  for (Feature& feature : f) feature.value = -1;
  ASSERT_EQ(rig.controller.estimateContrast(contrast, fraction, f), 0);
  EXPECT_EQ(contrast, 0.0);
  EXPECT_EQ(fraction, 0.0);
  EXPECT_EQ(rig.controller.estimateContrast(contrast, fraction, {}), -31);
}

TEST(ShieldFeatureFilters, CoveredSaturationRate) {
  FilterRig rig("WB", {{"overexposure-feature-threshold", "100"}});  // the rate keeps 250
  FeatureVector f(5);
  const std::pair<int, float> spec[5] = {{250, -1}, {249, -1}, {255, -1}, {255, 1}, {120, -1}};
  for (int i = 0; i < 5; ++i) {
    f[i].blackValue = static_cast<std::uint8_t>(spec[i].first);
    f[i].whiteValue = 255;
    f[i].value = spec[i].second;
  }
  double rate = -1;
  ASSERT_EQ(rig.controller.estimateCoveredFeaturesOveresposure(rate, f), 0);
  EXPECT_DOUBLE_EQ(rate, 2.0 / 4);
  f.resize(4);
  f[0].value = f[1].value = f[2].value = 1;
  ASSERT_EQ(rig.controller.estimateCoveredFeaturesOveresposure(rate, f), 0);
  EXPECT_EQ(rate, 0.0);
}

TEST(ShieldFeatureFilters, BottomRowsOfATwoRowGridAreBothChecked) {
  FilterRig rig("WBW BWB");  // horizontal 0, 1 in row 0; 2, 3 in row 1; vertical 4 .. 6
  FeatureVector& f = rig.features();
  rig.allVisible();
  EXPECT_FALSE(rig.controller.isBottomFeaturesCoveredOrOverexposed(f));
  f[0].value = -1;  // top row only
  EXPECT_TRUE(rig.controller.isBottomFeaturesCoveredOrOverexposed(f));
  f[0].value = 1;
  f[1].whiteValue = 250, f[1].blackValue = 251;
  EXPECT_TRUE(rig.controller.isBottomFeaturesCoveredOrOverexposed(f));
  EXPECT_FALSE(rig.controller.isBottomFeaturesCoveredOrOverexposed({}));
}

TEST(ShieldFeatureFilters, GraphCountsAndDilation) {
  FilterRig rig("WBW BWB");
  FeatureVector& f = rig.features();
  rig.allVisible();
  f[4].value = -1;  // vertical at column 0: cells (0,0) and (0,1), each with one more visible pair
  f[0].value = -1;  // horizontal (0,0)-(1,0): cell (0,0) now 2 covered, 0 visible
  f[0].blackValue = 250;
  f[0].whiteValue = 255;
  ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
  const auto& g = rig.controller.getFeatureGraph();
  EXPECT_EQ(g[0][0].coveredCount, 2);
  EXPECT_EQ(g[0][0].visibleCount, 0);
  EXPECT_TRUE(g[0][0].hasCovered);
  EXPECT_TRUE(g[0][0].overexposed);
  EXPECT_EQ(g[0][1].coveredCount, 1);
  EXPECT_EQ(g[0][1].visibleCount, 2);
  EXPECT_EQ(g[1][0].coveredCount, 1);
  EXPECT_EQ(g[1][0].visibleCount, 1);
  EXPECT_FALSE(g[1][2].hasCovered);
  EXPECT_FALSE(g[1][2].overexposed);
  ASSERT_EQ(rig.controller.dilateShieldFeatures(f), 0);
  // (1,0) has more visible than covered pairs, so f[0] turns visible; f[4] lies only in (0,0)
  // (none visible) and (0,1) (as many covered as visible) and stays covered.
  EXPECT_EQ(f[0].value, 1.0f);
  EXPECT_EQ(f[4].value, -1.0f);
}

TEST(ShieldFeatureFilters, IsolatedCoveredCellsAreRemoved) {
  // Two rows of five: interior cells hold three pairs. The vertical pair at column 2 covered
  // gives (2,0) and (2,1) one covered pair each: 2 x 1 >= 1 + 1, both cleared.
  {
    FilterRig rig("WBWBW BWBWB");
    FeatureVector& f = rig.features();
    rig.allVisible();
    const int vertical2 = 8 + 2;
    f[vertical2].value = -1;
    ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
    ASSERT_EQ(rig.controller.removeNonConnectedComponents(f), 0);
    EXPECT_EQ(f[vertical2].value, 1.0f);
  }
  // A neighbour with two covered pairs keeps it: 2 x 1 < 1 + 2 + 1.
  {
    FilterRig rig("WBWBW BWBWB");
    FeatureVector& f = rig.features();
    rig.allVisible();
    const int vertical2 = 8 + 2, bottomPair23 = 4 + 2;
    f[vertical2].value = -1;
    f[bottomPair23].value = -1;
    ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
    ASSERT_EQ(rig.controller.removeNonConnectedComponents(f), 0);
    EXPECT_EQ(f[vertical2].value, -1.0f);
    EXPECT_EQ(f[bottomPair23].value, -1.0f);
  }
}

TEST(ShieldFeatureFilters, ContrastFilterLearnsThenCorrects) {
  FilterRig rig("WB BW WB");
  FeatureVector& f = rig.features();
  rig.allVisible();
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(false), 0);  // learns: (-0.5 + 1) * 0.2
  for (const Feature& v : rig.controller.getVisibleFeatures()) {
    EXPECT_FLOAT_EQ(v.value, 0.1f);
    EXPECT_FLOAT_EQ(v.filteredValue, 0.1f);
  }
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(true), 0);  // during a pass: nothing
  EXPECT_FLOAT_EQ(rig.controller.getVisibleFeatures()[0].value, 0.1f);
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(false), 0);  // 0.1 + 0.8 * 0.1
  EXPECT_FLOAT_EQ(rig.controller.getVisibleFeatures()[0].value, 0.18f);
  for (Feature& feature : f) {
    feature.value = -1;
    feature.filteredValue = -0.5f;
  }
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(false), 0);  // not visible: corrected
  for (const Feature& feature : f) {
    EXPECT_FLOAT_EQ(feature.value, -1.18f);
    EXPECT_FLOAT_EQ(feature.filteredValue, -0.68f);
  }
  EXPECT_FLOAT_EQ(rig.controller.getVisibleFeatures()[0].value, 0.18f);
}

TEST(ShieldFeatureFilters, ContrastFilterWeightScalesTheCorrection) {
  FilterRig rig("WB BW", {{"visible-shield-features-weight", "0.5"}, {"visible-shield-features-alpha", "0.4"}});
  FeatureVector& f = rig.features();
  rig.allVisible();
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(false), 0);  // 0.5 * 0.4
  EXPECT_FLOAT_EQ(rig.controller.getVisibleFeatures()[0].value, 0.2f);
  for (Feature& feature : f) feature.value = -1;
  ASSERT_EQ(rig.controller.filterShieldFeaturesContrast(false), 0);
  EXPECT_FLOAT_EQ(f[0].value, -1.1f);
}

// One column of twelve cells: vertical pairs f[k] between rows k and k + 1.
TEST(ShieldFeatureFilters, OverexposedCellsFollowTheirSurroundings) {
  const char* kColumn = "W B W B W B W B W B W B";
  {
    // Rows 11 .. 2 visible span 9 rows (> 4): the saturated pair at the top counts as covered.
    FilterRig rig(kColumn);
    FeatureVector& f = rig.features();
    rig.allVisible();
    f[0].blackValue = 252, f[0].whiteValue = 255;
    f[1].value = 0.25f;
    ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
    ASSERT_EQ(rig.controller.filterOverexposedFeatures(f), 0);
    EXPECT_EQ(f[0].value, -1.0f);
    EXPECT_EQ(f[1].value, 0.25f);  // in an overexposed cell, but not saturated itself
  }
  {
    // A covered pair between rows 2 and 3 resets the span; 8 visible cells are not enough.
    FilterRig rig(kColumn);
    FeatureVector& f = rig.features();
    rig.allVisible();
    f[0].blackValue = 252, f[0].whiteValue = 255, f[0].value = -1;
    f[2].value = -1;
    ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
    ASSERT_EQ(rig.controller.filterOverexposedFeatures(f), 0);
    EXPECT_EQ(f[0].value, 1.0f);
  }
  {
    // Nine visible cells (> 8) and one covered cell counted (<= 2): covered again.
    FilterRig rig(kColumn);
    FeatureVector& f = rig.features();
    rig.allVisible();
    f[0].blackValue = 252, f[0].whiteValue = 255;
    f[1].value = -1;  // rows 1 and 2 covered; rows 11 .. 3 visible (9 cells, span 8)
    ASSERT_EQ(rig.controller.updateFeaturesGraph(f), 0);
    // Row 1 is overexposed (it touches f[0]) and covered: it only holds the saturated f[0].
    ASSERT_EQ(rig.controller.filterOverexposedFeatures(f), 0);
    EXPECT_EQ(f[0].value, -1.0f);
  }
}

}  // namespace

namespace {

// The board "WB BW" at (10, 10), 100 x 400 pixels: cells 50 x 200, painted 30 (B) and 200 (W).
cv::Mat paintedBoard() {
  cv::Mat frame(480, 300, CV_8UC1, cv::Scalar(90));
  frame(cv::Rect(10, 10, 50, 200)) = 200;
  frame(cv::Rect(60, 10, 50, 200)) = 30;
  frame(cv::Rect(10, 210, 50, 200)) = 30;
  frame(cv::Rect(60, 210, 50, 200)) = 200;
  return frame;
}

TEST(ShieldFeatureSampling, SamplesAndDecidesEveryFeature) {
  for (const auto& [minContrast, grey] : {std::pair{"0.0", false}, std::pair{"0.6", true}}) {
    FilterRig rig("WB BW", {{"min-feature-contrast", minContrast}});
    cv::Mat frame = paintedBoard();
    frame(cv::Rect(60, 210, 50, 200)) = 100;  // bottom-right cell dimmed: (100 - 30) / 130 < 0.6 < (200 - 30) / 230
    const DizImg img = shield_test::headerOf(frame);
    FeatureVector& f = rig.features();
    ASSERT_EQ(rig.controller.evalFeatures(f, &img), 0);
    ASSERT_EQ(f.size(), 4u);
    for (const Feature& feature : f) {
      EXPECT_EQ(feature.blackValue, 30);
      EXPECT_EQ(feature.whiteValue, feature.whitePoint.x > 60 ? 100 : 200);
      const bool dim = feature.whiteValue == 100;
      EXPECT_EQ(feature.value, dim && grey ? -1.0f : 1.0f) << minContrast;
    }
  }
}

TEST(ShieldFeatureSampling, ACoveredPairAndAnInvertedPairAreCovered) {
  FilterRig rig("WB BW");
  cv::Mat frame = paintedBoard();
  frame(cv::Rect(10, 210, 100, 200)) = 70;  // a body over the bottom row: equal centres
  frame(cv::Rect(10, 10, 50, 200)) = 20;    // top-left white cell darker than its black neighbour
  const DizImg img = shield_test::headerOf(frame);
  FeatureVector& f = rig.features();
  ASSERT_EQ(rig.controller.evalFeatures(f, &img), 0);
  // 0: row 0 pair (inverted), 1: row 1 pair (equal), 2: column 0 (20 over 70, inverted) covered;
  // 3: column 1 (30 over 70) still seen.
  const std::vector<float> expected{-1.0f, -1.0f, -1.0f, 1.0f};
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].value, expected[i]) << i;
}

TEST(ShieldFeatureSampling, ShiftMovesThePointsAndStopsAtTheFrame) {
  FilterRig rig("WB BW");
  const cv::Mat frame = paintedBoard();
  const DizImg img = shield_test::headerOf(frame);
  const FeatureVector before = rig.features();
  FeatureVector moved = before;
  ASSERT_EQ(rig.controller.shiftFeatures(moved, &img, 7, -3), 0);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].blackPoint, (ruvo::TPoint<int>{before[i].blackPoint.x + 7, before[i].blackPoint.y - 3}));
    EXPECT_EQ(moved[i].whitePoint, (ruvo::TPoint<int>{before[i].whitePoint.x + 7, before[i].whitePoint.y - 3}));
  }
  FeatureVector out = before;
  ASSERT_EQ(rig.controller.shiftFeatures(out, &img, -70, 0), -1);  // the first pair's left point leaves
  EXPECT_EQ(out[0].whitePoint.x, before[0].whitePoint.x - 70);
  EXPECT_EQ(out[1].blackPoint, before[1].blackPoint);  // not reached
  FeatureVector same = before;
  EXPECT_EQ(rig.controller.shiftFeatures(same, &img, 0, 0), 0);
  EXPECT_EQ(same[3].blackPoint, before[3].blackPoint);
  EXPECT_EQ(rig.controller.shiftFeatures(same, nullptr, 0, 0), -1);
}

TEST(ShieldFeatureSampling, PointsOutsideTheFrameFailBeforeAnySample) {
  FilterRig rig("WB BW");
  const cv::Mat frame = paintedBoard();
  const cv::Mat small = frame(cv::Rect(0, 0, 300, 300)).clone();  // the bottom row's centres lie below
  const DizImg img = shield_test::headerOf(small);
  FeatureVector& f = rig.features();
  tro_test::ScopedLogCapture capture("ShieldController");
  EXPECT_EQ(rig.controller.evalFeatures(f, &img), -1);
  EXPECT_EQ(capture.messages(mxlog::ERROR), std::vector<std::string>{"Shield feature 1 lies outside the 300x300 frame"});
  for (const Feature& feature : f) {
    EXPECT_EQ(feature.blackValue, 0);
    EXPECT_EQ(feature.value, 0.0f);
  }
}

TEST(ShieldFeatureSampling, OtherFramesAreRefused) {
  FilterRig rig("WB BW");
  const cv::Mat wide(480, 300, CV_16UC1, cv::Scalar(0)), colour(480, 300, CV_8UC3, cv::Scalar(0));
  DizImg words = shield_test::headerOf(wide);
  words.element_type = TYP_UINT16;
  const DizImg rgb = shield_test::headerOf(colour);
  FeatureVector& f = rig.features();
  EXPECT_EQ(rig.controller.evalFeatures(f, &words), -1);
  EXPECT_EQ(rig.controller.evalFeatures(f, &rgb), -1);
  EXPECT_LT(rig.controller.evalFeatures(f, nullptr), 0);
  EXPECT_EQ(f[0].value, 0.0f);
}

}  // namespace
