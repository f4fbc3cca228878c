/*
 * Tests a detector that derives one region from the shield, scales it, divides it into a grid of
 * cells and compares each cell with its own learned background. The statistics of a cell become
 * one value, and the cell values become one presence value, which sets the object flag. That
 * presence is carried from frame to frame and even over a reset, so a result can depend on earlier
 * frames. The arithmetic is tested on made-up statistics first, then through whole frames, where
 * init must succeed before the first push.
 */
#include "pass-detector/celled-corr-obj-detector.h"

#include <cmath>

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"
#include "test-support/log-capture.h"

namespace {

using cor_detector_test::corrDetectorServices;
using cor_detector_test::dataText;
using cor_detector_test::setShield;
using cor_detector_test::texture;
using cor_detector_test::Tree;
using tro::passdetector::aggregateCellStats;
using tro::passdetector::CelledCorrObjDetector;
using tro::passdetector::CellStats;
using tro::passdetector::cellValue;
using Rect = ruvo::TRect<int>;
using Settings = std::vector<std::pair<const char*, const char*>>;

// The worked shield (hull 100, 50, 40, 200), wheel rows 0 and 600, frame width 1000, then `settings`
// (keys relative to "core." when they start with "core.", else the detector's own).
void configureCelled(Tree& tree, const Settings& settings = {}) {
  setShield(tree);
  tree.config().set("core.wheel-roi-y-top", 0);
  tree.config().set("core.wheel-roi-y-bottom", 600);
  tree.config().set("core.corrected-frame-width", 1000);
  for (const auto& [key, value] : settings) {
    // rfind with position 0 tests for a prefix without searching the rest. So "frame-scale" lands
    // under the detector's own node, while a "core." key replaces a base value set above, since
    // these settings come last.
    const std::string k = key;
    tree.config().set(k.rfind("core.", 0) == 0 ? k : "core.pass-detector.corr-detector." + k, value);
  }
}

struct CelledGeometryCase {
  const char* name;
  Settings settings;
  int status;
  // In frame pixels, as is the zone reported to callers; scaledRoi is the same region after
  // frame-scale, and lastCell is relative to the scaled region. For refused settings the three are
  // not compared.
  Rect corrRoi;
  Rect scaledRoi;
  Rect lastCell;
};

class CelledGeometry : public testing::TestWithParam<CelledGeometryCase> {};

TEST_P(CelledGeometry, RegionScaledRegionAndCells) {
  const CelledGeometryCase& c = GetParam();
  Tree tree;
  configureCelled(tree, c.settings);
  CelledCorrObjDetector detector;
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), c.status);
  if (c.status != 0) {
    EXPECT_TRUE(detector.getCells().empty());
    return;
  }
  EXPECT_EQ(detector.getCorrRoi(), c.corrRoi);
  EXPECT_EQ(detector.getCorrZones(), std::vector<Rect>{c.corrRoi});
  EXPECT_EQ(detector.getScaledRoi(), c.scaledRoi);
  ASSERT_FALSE(detector.getCells().empty());
  EXPECT_EQ(detector.getCells().back().back()->roi, c.lastCell);
  EXPECT_EQ(detector.getCellStats().size(), detector.getCells().size() * detector.getCells()[0].size());
}

// By default the region is halved with fractions dropped: 95, 230, 90, 160 gives 47, 115, 45, 80.
// Three columns of 15 and four rows of 20 fill it, so the last cell starts at 30, 60. A wheel
// bottom of 350 cuts the height to 120; 349 would leave 119 and is refused. With a frame width of
// 160 the region ends at 159, leaving 59 columns from x 100. A scale of 0.01 turns 90 columns into
// less than one pixel, so no cell can be formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CelledGeometry,
    testing::Values(
        CelledGeometryCase{"Defaults", {}, 0, {95, 230, 90, 160}, {47, 115, 45, 80}, {30, 60, 15, 20}},
        CelledGeometryCase{"WheelBottom350", {{"core.wheel-roi-y-bottom", "350"}}, 0, {95, 230, 90, 120}, {47, 115, 45, 60},
                           {30, 45, 15, 15}},
        CelledGeometryCase{"WheelBottom349", {{"core.wheel-roi-y-bottom", "349"}}, -4, {}, {}, {}},
        CelledGeometryCase{"WheelTopBelowTheShield", {{"core.wheel-roi-y-top", "240"}}, 0, {95, 240, 90, 160},
                           {47, 120, 45, 80}, {30, 60, 15, 20}},
        CelledGeometryCase{"CutAtFrameWidthMinusOne",
                           {{"core.corrected-frame-width", "160"}, {"horizontal-cells-count", "1"}, {"cell-width", "80"}},
                           0, {100, 230, 59, 160}, {50, 115, 29, 80}, {0, 60, 29, 20}},
        CelledGeometryCase{"NoVerticalCells", {{"vertical-cells-count", "0"}}, -31, {}, {}, {}},
        CelledGeometryCase{"NegativeHorizontalCells", {{"horizontal-cells-count", "-2"}}, -31, {}, {}, {}},
        CelledGeometryCase{"ZeroScale", {{"frame-scale", "0"}}, -31, {}, {}, {}},
        CelledGeometryCase{"NegativeScale", {{"frame-scale", "-0.5"}}, -31, {}, {}, {}},
        CelledGeometryCase{"SubPixelCells", {{"frame-scale", "0.01"}}, -31, {}, {}, {}}),
    [](const testing::TestParamInfo<CelledGeometryCase>& param) { return std::string(param.param.name); });

TEST(CelledSettings, RefusalsNameTheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"vertical-cells-count", "vertical-cells-count"}, {"horizontal-cells-count", "horizontal-cells-count"},
      {"frame-scale", "frame-scale"}};
  for (const auto& [key, named] : cases) {
    Tree tree;
    configureCelled(tree, {{key, "0"}});
    CelledCorrObjDetector detector;
    tro_test::ScopedLogCapture log("CelledCorrObjDetector");
    EXPECT_EQ(detector.init(corrDetectorServices(tree)), -31);
    EXPECT_TRUE(log.contains(mxlog::ERROR, named)) << key;
    // Refused settings leave the detector uninitialised.
    const cv::Mat frame = texture(400, 200, 1);
    const DizImg img = tro_test::WrapMat(frame);
    EXPECT_EQ(detector.pushFrame(&img, 1, true), -31);
  }
}

TEST(CelledSettings, MissingRootKeysRaiseTheTreeError) {
  for (const char* key : {"core.wheel-roi-y-top", "core.wheel-roi-y-bottom", "core.corrected-frame-width"}) {
    Tree tree;
    configureCelled(tree);
    // "none" gives no usable number for a required key. Init lets the tree's exception through to
    // the caller rather than turning it into a status, so callers cannot rely on the return value
    // alone.
    tree.config().set(key, "none");
    CelledCorrObjDetector detector;
    EXPECT_THROW(detector.init(corrDetectorServices(tree)), mxprops::PropsError) << key;
  }
}

// Step 9 at its boundaries, with G = 0.7 and P = 0.3.
struct CellValueCase {
  const char* name;
  CellStats stats;
  double value;
  bool decorrelation;
};

// Energies are sums of squared deviations, not averages, and the means lie between 0 and 1; the
// last two values are fractions of the cell's pixels.
CellStats statsOf(float bgEnergy, float curEnergy, float bgMean, float curMean, float covariance, double unsaturated,
                  double overexposed = 0) {
  return CellStats{bgEnergy, curEnergy, bgMean, curMean, covariance, unsaturated, overexposed};
}

class CelledCellValue : public testing::TestWithParam<CellValueCase> {};

TEST_P(CelledCellValue, Branches) {
  const tro::passdetector::CellValue h = cellValue(GetParam().stats, 0.7, 0.3);
  EXPECT_NEAR(h.value, GetParam().value, 1e-6);
  EXPECT_EQ(h.decorrelation, GetParam().decorrelation);
}

// Below an unsaturated share of 0.8 the previous presence, 0.3, is used. For flat cells the
// difference of means decides: 0.09 gives 0, 0.31 gives 0.7 and 0.25 stays undecided at 0.3. If
// only one side is flat, 0.09 gives 0 at energy 0.099 but is undecided at 0.2. Otherwise the value
// is measured as 1 - |covariance| / sqrt(bgEnergy * curEnergy). Decorrelated shows the absolute
// value at work: 1 - 0.2 / sqrt(1 * 4) = 0.9, not 1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CelledCellValue,
    testing::Values(
        CellValueCase{"MostlySaturated", statsOf(1, 1, 0.5f, 0.5f, 0, 0.79), 0.3, false},
        CellValueCase{"FlatUnchanged", statsOf(0.049f, 0.01f, 0.5f, 0.59f, 0, 0.8), 0.0, false},
        CellValueCase{"FlatJumped", statsOf(0.049f, 0.01f, 0.2f, 0.51f, 0, 0.8), 0.7, false},
        CellValueCase{"FlatUndecided", statsOf(0.049f, 0.01f, 0.2f, 0.45f, 0, 0.8), 0.3, false},
        CellValueCase{"OneFlatUnchanged", statsOf(0.099f, 0.0009f, 0.5f, 0.59f, 0, 0.8), 0.0, false},
        CellValueCase{"OneFlatTextured", statsOf(0.2f, 0.0009f, 0.5f, 0.59f, 0, 0.8), 0.3, false},
        CellValueCase{"OneFlatJumped", statsOf(0.2f, 0.0009f, 0.1f, 0.41f, 0, 0.8), 0.7, false},
        CellValueCase{"FaintUnchanged", statsOf(0.099f, 0.0249f, 0.5f, 0.59f, 0, 0.8), 0.3, false},
        CellValueCase{"FaintAtTheEnergyBound", statsOf(0.099f, 0.0251f, 0.5f, 0.59f, 0.0099f, 0.8), 1 - 0.0099 / std::sqrt(0.099 * 0.0251), true},
        CellValueCase{"Decorrelated", statsOf(1.0f, 4.0f, 0.5f, 0.5f, -0.2f, 1.0), 0.9, true},
        CellValueCase{"Correlated", statsOf(1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 1.0), 0.0, true}),
    [](const testing::TestParamInfo<CellValueCase>& param) { return std::string(param.param.name); });

struct AggregateCase {
  const char* name;
  std::vector<CellStats> stats;
  double previous;
  double presence;
  int active;
  double overexposedMean;
};

// A cell whose decorrelation is h (energies 1, covariance 1 - h).
CellStats decorrelatedBy(double h, double overexposed = 0) {
  return statsOf(1, 1, 0.5f, 0.5f, static_cast<float>(1 - h), 1.0, overexposed);
}

class CelledAggregation : public testing::TestWithParam<AggregateCase> {};

TEST_P(CelledAggregation, PresenceActiveCellsAndOverexposure) {
  const auto a = aggregateCellStats(GetParam().stats, 0.7, GetParam().previous);
  EXPECT_NEAR(a.presenceValue, GetParam().presence, 1e-6);
  EXPECT_EQ(a.activeCells, GetParam().active);
  EXPECT_NEAR(a.overexposedMean, GetParam().overexposedMean, 1e-12);
}

// One measured decorrelation is averaged with the previous presence: (0.9 + 0.1) / 2 = 0.5. With
// several the second largest counts, 0.8 out of 0.9, 0.8 and 0.2, so a single outlying cell cannot
// decide. With none the previous presence stays. Cells at 0.7 or more are active, and the
// overexposure mean is taken over these: (0.5 + 0.7) / 2 = 0.6. A saturated cell takes over a
// previous presence of 0.8 and so becomes active without a measurement of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, CelledAggregation,
    testing::Values(
        AggregateCase{"OneDecorrelationAveragesWithThePrevious", {decorrelatedBy(0.9, 0.4)}, 0.1, 0.5, 1, 0.4},
        AggregateCase{"SecondLargest", {decorrelatedBy(0.2), decorrelatedBy(0.9, 0.5), decorrelatedBy(0.8, 0.7)}, 0.1, 0.8, 2, 0.6},
        AggregateCase{"ActiveWithoutDecorrelation", {statsOf(0.01f, 0.01f, 0.1f, 0.5f, 0, 0.9, 0.25)}, 0.1, 0.1, 1, 0.25},
        AggregateCase{"NoDecorrelationKeepsThePresence", {statsOf(0.01f, 0.01f, 0.5f, 0.5f, 0, 0.9)}, 0.8, 0.8, 0, 0.0},
        AggregateCase{"KeptPresenceCountsSaturatedCellsActive", {statsOf(1, 1, 0.5f, 0.5f, 1, 0.5, 0.9)}, 0.8, 0.8, 1, 0.9},
        AggregateCase{"NoCells", {}, 0.3, 0.3, 0, 0.0}),
    [](const testing::TestParamInfo<AggregateCase>& param) { return std::string(param.param.name); });

class CelledFrames : public testing::Test {
 protected:
  // frame-scale 1: the cells see the frame's own pixels.
  void SetUp() override {}
  int init(const Settings& settings) {
    configureCelled(tree_, settings);
    ss_ = corrDetectorServices(tree_);
    return detector_.init(ss_);
  }
  int push(const cv::Mat& frame, int frameNo, bool update) {
    const DizImg img = tro_test::WrapMat(frame);
    return detector_.pushFrame(&img, frameNo, update);
  }
  // The clone is needed because the matrix only wraps the filter's buffer, which later frames may
  // change. The cell must have a background already, since the result of getValue is dereferenced
  // at once.
  cv::Mat background(int row, int col) const {
    const DizImg* bg = detector_.getCells()[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)]->bgFilter.getValue();
    return cv::Mat(bg->height, bg->width, CV_32FC1, bg->data, static_cast<std::size_t>(bg->stride)).clone();
  }

  Tree tree_;
  tbf::PSubsystemServices ss_;
  CelledCorrObjDetector detector_;
};

TEST_F(CelledFrames, StatisticsAgreeWithOpenCv) {
  ASSERT_EQ(init({{"frame-scale", "1"}}), 0);
  const cv::Mat a = texture(400, 200, 31);
  cv::Mat b = texture(400, 200, 32);
  cv::addWeighted(a, 0.6, b, 0.4, 0, b);  // partly correlated
  ASSERT_EQ(push(a, 1, true), 0);
  ASSERT_EQ(push(b, 2, false), 0);
  const Rect roi = detector_.getCorrRoi();
  for (const auto& row : detector_.getCells())
    for (const auto& cell : row) {
      // Cell rectangles are relative to the region, so its corner is added; this works only at
      // scale 1, where region and frame pixels are the same.
      const cv::Rect r(roi.x + cell->roi.x, roi.y + cell->roi.y, cell->roi.width, cell->roi.height);
      cv::Mat bg, cur;
      a(r).convertTo(bg, CV_64F, 1.0 / 255);
      b(r).convertTo(cur, CV_64F, 1.0 / 255);
      const double n = static_cast<double>(r.area());
      cv::Scalar bgMean, bgSd, curMean, curSd;
      cv::meanStdDev(bg, bgMean, bgSd);
      cv::meanStdDev(cur, curMean, curSd);
      // The mean product is multiplied by n because the detector keeps sums; the energies below
      // are scaled the same way.
      const double covariance = cv::mean((bg - bgMean[0]).mul(cur - curMean[0]))[0] * n;
      const CellStats& s = cell->stats;
      EXPECT_NEAR(s.bgEnergy, bgSd[0] * bgSd[0] * n, 1e-4 * bgSd[0] * bgSd[0] * n);
      EXPECT_NEAR(s.curEnergy, curSd[0] * curSd[0] * n, 1e-4 * curSd[0] * curSd[0] * n);
      EXPECT_NEAR(s.covariance, covariance, 1e-4 * std::fabs(covariance));
      EXPECT_NEAR(s.bgMean, bgMean[0], 1e-4 * bgMean[0]);
      EXPECT_NEAR(s.curMean, curMean[0], 1e-4 * curMean[0]);
      EXPECT_EQ(s.unsaturatedFraction, 1.0);
      EXPECT_EQ(s.overexposedFraction, 0.0);
    }
}

TEST_F(CelledFrames, NearlyBlackOrWhiteFramesFreezeInitialisedCellsOnly) {
  ASSERT_EQ(init({}), 0);
  const cv::Mat a = texture(400, 200, 41);
  for (const int level : {1, 254}) {
    ASSERT_EQ(push(a, 1, true), 0);
    const cv::Mat before = background(1, 1);
    // Cell (0, 0) loses its background while (1, 1) keeps one, so the next frame shows both
    // behaviours at once: the first takes the extreme level as its background, 1/255 or 254/255,
    // and the other stays frozen although an update is requested.
    detector_.getCells()[0][0]->reset();
    ASSERT_EQ(push(cv::Mat(400, 200, CV_8UC1, cv::Scalar(level)), 2, true), 0);
    EXPECT_EQ(cv::norm(background(1, 1), before, cv::NORM_INF), 0.0) << level;
    EXPECT_NEAR(cv::norm(background(0, 0) - level / 255.0, cv::NORM_INF), 0.0, 1e-6) << level;
  }
  // A frame of ordinary brightness teaches every cell.
  const cv::Mat before = background(1, 1);
  ASSERT_EQ(push(cv::Mat(400, 200, CV_8UC1, cv::Scalar(128)), 3, true), 0);
  EXPECT_GT(cv::norm(background(1, 1), before, cv::NORM_INF), 0.0);
}

TEST_F(CelledFrames, OverexposedActiveCellsAreReportedAboveAPositiveThreshold) {
  for (const char* threshold : {"0.6", "0", "-1"}) {
    Tree tree;
    configureCelled(tree, {{"frame-scale", "1"}, {"frame-overexposure-threshold", threshold}});
    const auto ss = corrDetectorServices(tree);
    CelledCorrObjDetector detector;
    ASSERT_EQ(detector.init(ss), 0);
    const cv::Mat a = texture(400, 200, 51);
    cv::Mat b = texture(400, 200, 52);
    // Seven rows in ten are set to 255. Cells are 40 rows high at scale 1, which is four whole
    // periods wherever they start, so the overexposed share of each is 28 / 40 = 0.7.
    for (int y = 0; y < b.rows; ++y)
      if (y % 10 < 7) b.row(y).setTo(255);
    const DizImg aImg = tro_test::WrapMat(a);
    const DizImg bImg = tro_test::WrapMat(b);
    ASSERT_EQ(detector.pushFrame(&aImg, 1, true), 0);
    EXPECT_EQ(dataText(ss, "is-corr-frame-overexposed"), "false");
    ASSERT_EQ(detector.pushFrame(&bImg, 2, false), 0);
    EXPECT_NEAR(detector.getOverexposedMean(), 0.7, 1e-9);
    // 0.7 exceeds 0.6 and is reported; thresholds of 0 and -1 switch the report off, though 0.7
    // exceeds them too.
    EXPECT_EQ(dataText(ss, "is-corr-frame-overexposed"), std::string(threshold) == "0.6" ? "true" : "false") << threshold;
    EXPECT_EQ(dataText(ss, "has-object"), "true");
    detector.reset();
    EXPECT_EQ(dataText(ss, "is-corr-frame-overexposed"), "false");
    EXPECT_EQ(detector.getOverexposedMean(), 0.0);
  }
}

TEST_F(CelledFrames, PresenceKeptOverResetSetsTheFlagAgain) {
  ASSERT_EQ(init({}), 0);
  ASSERT_EQ(push(texture(400, 200, 61), 1, true), 0);
  EXPECT_FALSE(detector_.hasObject());
  ASSERT_EQ(push(texture(400, 200, 62), 2, false), 0);
  EXPECT_TRUE(detector_.hasObject());
  const double presence = detector_.getPresenceValue();
  EXPECT_GT(presence, 0.7);
  // With an object present the filters run at 0.000003, a hundredth of the 0.0003 found after the
  // reset, so the object is hardly learned into the background.
  for (const auto& row : detector_.getCells())
    for (const auto& cell : row) EXPECT_DOUBLE_EQ(cell->bgFilter.alpha, 0.000003);
  detector_.reset();
  EXPECT_FALSE(detector_.hasObject());
  for (const auto& row : detector_.getCells())
    for (const auto& cell : row) {
      EXPECT_FALSE(cell->initialized());
      EXPECT_DOUBLE_EQ(cell->bgFilter.alpha, 0.0003);
    }
  // Every cell takes the flat frame as its fresh background: no decorrelation, the kept presence
  // decides.
  ASSERT_EQ(push(cv::Mat(400, 200, CV_8UC1, cv::Scalar(120)), 3, true), 0);
  // Reset cleared the flag, the cells and the rate but not the presence, so the object is reported
  // again on the first frame although nothing in that frame shows one.
  EXPECT_EQ(detector_.getPresenceValue(), presence);
  EXPECT_TRUE(detector_.hasObject());
  EXPECT_EQ(dataText(ss_, "has-object"), "true");
  EXPECT_EQ(detector_.getMotionSignal(), 0.0);
  EXPECT_EQ(detector_.getQualityIndicator(), 0.0);
}

TEST_F(CelledFrames, BadFramesFailWithoutTouchingTheResults) {
  ASSERT_EQ(init({}), 0);
  ASSERT_EQ(push(texture(400, 200, 71), 1, true), 0);
  tro_test::ScopedLogCapture log("CelledCorrObjDetector");
  EXPECT_EQ(push(texture(300, 200, 72), 2, true), -4);  // the region leaves the frame
  EXPECT_EQ(push(cv::Mat(400, 200, CV_8UC3, cv::Scalar(1, 2, 3)), 3, true), -4);
  // A null frame gives -4 here, unlike the banded sensor's own entry, which returns -1.
  EXPECT_EQ(detector_.pushFrame(nullptr, 4, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "GetDizImageRegion(&frame_roi, frame, corrRoi.x, corrRoi.y, corrRoi.width, corrRoi.height)"));
  EXPECT_FALSE(detector_.hasObject());
  EXPECT_EQ(detector_.init(ss_), -4);
}

}  // namespace
