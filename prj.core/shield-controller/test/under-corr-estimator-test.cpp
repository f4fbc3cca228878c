// UnderShieldZoneCorrEstimator: the zone under the shield, its refusals, the verdicts on kit frames
// (a body's texture, a change of brightness, no texture, overexposure) and the correlation and the
// background against OpenCV and the closed form.
#include "shield-controller/under-corr-estimator.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "shield-test-support.h"
#include "test-support/lane-kit.h"
#include "test-support/log-capture.h"

namespace {

using tro::shieldcontroller::UnderShieldZoneCorrEstimator;
using ZoneState = UnderShieldZoneCorrEstimator::ZoneState;

// Names the estimator's own subtree. Its sizes, scale and thresholds are set below it, while the
// shield's vertices are read from the root of the configuration.
constexpr const char* kEstimator = "under-shield-zone-estimator";

// Writes the four corners as "x y" strings, clockwise from the top left. The order of xy must
// match names, and xy must hold at least four entries because the indexing is unchecked.
void setVertices(shield_test::Tree& tree, const std::vector<std::string>& xy) {
  const char* names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  for (int i = 0; i < 4; ++i) tree.config().set(std::string("core.shield-controller.shield-") + names[i] + "-vertex", xy[i]);
}

// Wraps the estimator's float buffer without copying, with the stride as the row step in bytes,
// then clones it. Without the clone the matrix would alias memory that belongs to the estimator
// and that a later call may rewrite.
cv::Mat zoneOf(const UnderShieldZoneCorrEstimator& e, bool background) {
  const DizImg* img = background ? e.getBackground() : e.getCurrentZone();
  return cv::Mat(img->height, img->width, CV_32FC1, img->data, static_cast<size_t>(img->stride)).clone();
}

// The vertices form a slightly skewed quadrilateral, so its bounding box counts, not its edges.
// With the default 40 x 40 zone, x = 100 + (200 - 40) / 2 = 180 and y = 50 + 80 = 130, the hull's
// bottom edge. Before init the width and height are -1, which marks the zone as unset.
TEST(UnderShieldZone, LiesCentredUnderTheHull) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 52", "298 130", "102 128"});  // hull (100, 50, 200, 80)
  UnderShieldZoneCorrEstimator e;
  EXPECT_EQ(e.getRoi(), (ruvo::TRect<int>{0, 0, -1, -1}));
  ASSERT_EQ(e.init(tree.child(kEstimator)), 0);
  EXPECT_EQ(e.getRoi(), (ruvo::TRect<int>{180, 130, 40, 40}));
  EXPECT_EQ(e.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
}

// One refused setting: key and value go into the estimator's subtree, status is what init must
// return, and name becomes the suffix of the generated test.
struct InitCase {
  const char* name;
  const char* key;
  const char* value;
  int status;
};

class EstimatorInit : public testing::TestWithParam<InitCase> {};

// The vertices are valid here, so the one overridden setting alone causes the refusal. A scale of
// 0.01 turns 40 pixels into 0.4, less than one pixel, and gives -31 like a bad size; zero and
// negative scales are refused by the scaler itself and surface as -4.
TEST_P(EstimatorInit, RefusesBadZones) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 50", "300 130", "100 130"});
  tree.setChild(kEstimator, GetParam().key, GetParam().value);
  UnderShieldZoneCorrEstimator e;
  EXPECT_EQ(e.init(tree.child(kEstimator)), GetParam().status);
  // Still not initialised: every call fails.
  cv::Mat frame(480, 752, CV_8UC1, cv::Scalar(100));
  // The frame is large enough for the zone at (180, 130), so the failure below comes from the
  // refused init and not from the picture.
  const DizImg header = shield_test::headerOf(frame);
  EXPECT_EQ(e.updateBg(&header, 0), -4);
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimatorInit,
                         testing::Values(InitCase{"WidthZero", "roi-width", "0", -31},
                                         InitCase{"HeightNegative", "roi-height", "-3", -31},
                                         InitCase{"ScaledBelowOnePixel", "scale", "0.01", -31},
                                         InitCase{"ScaleZero", "scale", "0", -4},
                                         InitCase{"ScaleNegative", "scale", "-0.5", -4}),
                         [](const testing::TestParamInfo<InitCase>& param) { return std::string(param.param.name); });

TEST(UnderShieldZone, InitNeedsTheVerticesAndHappensOnce) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 50", "300 130", "100 130"});
  // A vertex needs two coordinates; a lone "100" is malformed and leaves init as an exception, not
  // as a status.
  tree.config().set("core.shield-controller.shield-bottom-left-vertex", "100");
  UnderShieldZoneCorrEstimator broken;
  EXPECT_THROW(broken.init(tree.child(kEstimator)), mxprops::PropsError);
  tree.config().set("core.shield-controller.shield-bottom-left-vertex", "100 130");
  UnderShieldZoneCorrEstimator e;
  ASSERT_EQ(e.init(tree.child(kEstimator)), 0);
  // The changed width must have no effect: the second init is refused by the base subsystem before
  // the zone is recomputed, so the width checked at the end is still 40.
  tree.setChild(kEstimator, "roi-width", "10");
  tro_test::ScopedLogCapture capture("UnderShieldZoneCorrEstimator");
  EXPECT_EQ(e.init(tree.child(kEstimator)), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  EXPECT_EQ(e.getRoi().width, 40);
}

// The scaler's own -1 appears only in the log, while the caller sees the general -4 of a failed
// step.
TEST(UnderShieldZone, ScaleZeroIsLoggedAsTheScalersRefusal) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 50", "300 130", "100 130"});
  tree.setChild(kEstimator, "scale", "0");
  tro_test::ScopedLogCapture capture("UnderShieldZoneCorrEstimator");
  UnderShieldZoneCorrEstimator e;
  EXPECT_EQ(e.init(tree.child(kEstimator)), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(scaler.init(scale)) => -1"));
}

// The kit's side view: the shield's hull is (300, 230, 88, 88), so the zone is (324, 318, 40, 40),
// on the textured wall under the shield.
class UnderShieldKit : public testing::Test {
 protected:
  // The kit's settings have to be in the tree before init, which reads them once. Here x = 300 +
  // (88 - 40) / 2 = 324 and y = 230 + 88 = 318; zone() repeats these numbers, so the assertion
  // guards both against drifting apart.
  void SetUp() override {
    kit.writeSettings(tree.config());
    ASSERT_EQ(estimator.init(tree.child(kEstimator)), 0);
    ASSERT_EQ(estimator.getRoi(), (ruvo::TRect<int>{324, 318, 40, 40}));
  }
  // EXPECT is used because a fatal ASSERT can only stand in a function returning void.
  cv::Mat frame(int k) {
    cv::Mat f = kit.frame(k);
    EXPECT_FALSE(f.empty());
    return f;
  }
  // The header only points at the pixels of f, so f must stay alive during the call.
  int update(const cv::Mat& f, int k) {
    const DizImg h = shield_test::headerOf(f);
    return estimator.updateBg(&h, k);
  }
  int estimate(const cv::Mat& f, int k) {
    const DizImg h = shield_test::headerOf(f);
    return estimator.estimateContrast(&h, k);
  }
  // Returns a view, not a copy: filling or adding to the result changes the pixels of f, even
  // though f is passed as const. The tests rely on this to paint into the frame they hand over.
  cv::Mat zone(const cv::Mat& f) const { return f(cv::Rect(324, 318, 40, 40)); }

  shield_test::Tree tree;
  tro_test::LaneKit kit{tro_test::LaneKit::sideView(75, 12)};
  UnderShieldZoneCorrEstimator estimator;
};

// With no background yet, the first picture becomes the background. Both pictures are then equal,
// so SAB = SA = SB and r = 1 - 1 = 0.
TEST_F(UnderShieldKit, TheFirstEstimateComparesTheZoneWithItself) {
  ASSERT_EQ(estimate(frame(0), 0), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kClear);
  EXPECT_NEAR(estimator.getCorrDistance(), 0.0, 1e-6);
}

TEST_F(UnderShieldKit, ABodysTextureIsCoveredAndABrightnessChangeAloneIsClear) {
  for (int k = 0; k < 5; ++k) ASSERT_EQ(update(frame(k), k), 0);
  cv::Mat body = frame(6);
  // Random pixels from 40 to 199 have texture but no relation to the wall, so |SAB| stays small
  // against sqrt(SA SB) and r lies near 1, above the 0.7 threshold.
  cv::RNG(75).fill(zone(body), cv::RNG::UNIFORM, 40, 200);
  ASSERT_EQ(estimate(body, 6), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kCovered);
  cv::Mat dimmer;
  // A gain of 0.6 and an offset of 30 map 0 .. 255 to 30 .. 183, so nothing saturates. The offset
  // drops out with the mean; the gain multiplies SAB by 0.6 and SA by 0.36, whose root is 0.6
  // again, so r changes only by rounding.
  frame(7).convertTo(dimmer, CV_8U, 0.6, 30);
  ASSERT_EQ(estimate(dimmer, 7), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kClear);
}

TEST_F(UnderShieldKit, UniformGreyIsUndeterminedNeverCovered) {
  cv::Mat grey = frame(0);
  // A constant zone has no deviations, so the correlation would be 0 / 0; the texture check has to
  // settle it first.
  zone(grey).setTo(cv::Scalar(128));
  ASSERT_EQ(estimate(grey, 0), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
  // Against a textured background too: the flat current picture has no texture.
  estimator.reset();
  ASSERT_EQ(update(frame(1), 1), 0);
  ASSERT_EQ(estimate(grey, 2), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
}

TEST_F(UnderShieldKit, ResetRestartsTheBackground) {
  ASSERT_EQ(update(frame(0), 0), 0);
  cv::Mat other = frame(1);
  // The upper bound is exclusive, so the noise spans the full 8-bit range 0 .. 255.
  cv::RNG(7).fill(zone(other), cv::RNG::UNIFORM, 0, 256);
  ASSERT_EQ(estimate(other, 1), 0);
  ASSERT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kCovered);
  EXPECT_EQ(estimator.reset(), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
  // The next estimate seeds the background from its own picture.
  ASSERT_EQ(estimate(other, 2), 0);
  EXPECT_EQ(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kClear);
  // The norm must be exactly 0: a seeding picture is taken over unfiltered, with no trace of the
  // background from before the reset.
  EXPECT_EQ(cv::norm(zoneOf(estimator, true), zoneOf(estimator, false), cv::NORM_INF), 0);
}

// Rising noise (below 40, 80 and 120) moves the picture gradually away from the background, so the
// formula is checked at several distances and not only near 0 or 1.
TEST_F(UnderShieldKit, CorrelationDistanceIsOpenCvsNormedCoefficient) {
  for (int k = 0; k < 4; ++k) ASSERT_EQ(update(frame(k), k), 0);
  for (const int seed : {1, 2, 3}) {
    cv::Mat f = frame(4 + seed);
    cv::Mat patch = zone(f);
    cv::Mat noise(patch.size(), CV_8UC1);
    cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 40 * seed);
    cv::add(patch, noise, patch);
    ASSERT_EQ(estimate(f, 4 + seed), 0);
    cv::Mat coefficient;
    // Image and template have the same size, so the result is a single value at (0, 0). This mode
    // subtracts both means, which makes it SAB / sqrt(SA SB); the tolerance of 1e-4 leaves room
    // for single-precision sums.
    cv::matchTemplate(zoneOf(estimator, false), zoneOf(estimator, true), coefficient, cv::TM_CCOEFF_NORMED);
    EXPECT_NEAR(estimator.getCorrDistance(), 1 - std::fabs(coefficient.at<float>(0, 0)), 1e-4) << seed;
  }
}

TEST_F(UnderShieldKit, BackgroundFollowsTheClosedForm) {
  // The gaps between these numbers are 1, 2, 1 and 4, so the old background keeps a weight of 0.7,
  // 0.49, 0.7 and 0.2401. A filter that counted calls instead of frame numbers would fail at
  // frames 3 and 8.
  const int frames[] = {0, 1, 3, 4, 8};
  cv::Mat expected;
  int last = 0;
  for (const int k : frames) {
    const cv::Mat f = frame(k);
    ASSERT_EQ(update(f, k), 0);
    const cv::Mat current = zoneOf(estimator, false);
    cv::Mat current64;
    // The reference is kept in double precision, so its own rounding does not eat into the 1e-5
    // allowed for the filter's floats.
    current.convertTo(current64, CV_64F);
    if (expected.empty()) {
      expected = current64;
    } else {
      const double b = std::pow(0.7, k - last);
      expected = b * expected + (1 - b) * current64;
    }
    last = k;
    cv::Mat background64;
    zoneOf(estimator, true).convertTo(background64, CV_64F);
    EXPECT_LE(cv::norm(background64, expected, cv::NORM_INF), 1e-5) << k;
  }
  // The scaled zone is the 2 x 2 box mean of the 8-bit zone over 255.
  cv::Mat halved;
  // The estimator still holds the picture of frame 8 from the last round. At the default scale of
  // 0.5 its 40 x 40 zone becomes 20 x 20, and one grey level of difference is allowed for rounding
  // the means.
  cv::resize(zone(frame(8)), halved, cv::Size(20, 20), 0, 0, cv::INTER_AREA);
  cv::Mat halvedReal;
  halved.convertTo(halvedReal, CV_32F, 1.0 / 255);
  EXPECT_LE(cv::norm(zoneOf(estimator, false), halvedReal, cv::NORM_INF), 1.0 / 255 + 1e-6);
}

TEST_F(UnderShieldKit, OverexposureAboveTheQuantileIsUndetermined) {
  shield_test::Tree strictTree;
  kit.writeSettings(strictTree.config());
  // The limit is read at init, so a second estimator with its own tree is needed beside the
  // fixture's default one.
  strictTree.setChild(kEstimator, "non-overexposed-points-quantile", "0.4");
  UnderShieldZoneCorrEstimator strict;
  ASSERT_EQ(strict.init(strictTree.child(kEstimator)), 0);
  const cv::Mat f = frame(0);
  const DizImg h = shield_test::headerOf(f);
  ASSERT_EQ(strict.updateBg(&h, 0), 0);
  cv::Mat glare = frame(1);
  cv::RNG(9).fill(zone(glare), cv::RNG::UNIFORM, 0, 256);
  // 24 of 40 rows are 960 of 1600 pixels, a share of 0.6 against the limit of 0.4. The edges lie
  // on even rows and columns, so halving the zone mixes no glare with noise and keeps the share.
  // At the default limit of 1.0 no share can be larger.
  zone(glare)(cv::Rect(0, 0, 40, 24)).setTo(cv::Scalar(255));  // 60 % saturated
  const DizImg g = shield_test::headerOf(glare);
  ASSERT_EQ(strict.estimateContrast(&g, 1), 0);
  EXPECT_EQ(strict.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
  // The default quantile 1.0 never stops a verdict.
  ASSERT_EQ(update(f, 0), 0);
  ASSERT_EQ(estimate(glare, 1), 0);
  EXPECT_NE(estimator.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
  EXPECT_FALSE(std::isnan(estimator.getCorrDistance()));
}

// The frame has only 160 rows, so the last ten rows of the zone would lie outside it. The inner -1
// becomes -4 for the caller, and repeating both calls shows that an earlier failure does not let a
// later one through.
TEST(UnderShieldZone, AZoneBelowTheFrameFailsEveryCall) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 50", "300 130", "100 130"});  // zone rows 130 .. 169
  UnderShieldZoneCorrEstimator e;
  ASSERT_EQ(e.init(tree.child(kEstimator)), 0);
  cv::Mat frame(160, 400, CV_8UC1);
  cv::RNG(3).fill(frame, cv::RNG::UNIFORM, 0, 256);
  const DizImg header = shield_test::headerOf(frame);
  tro_test::ScopedLogCapture capture("UnderShieldZoneCorrEstimator");
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e.updateBg(&header, k), -4);
    EXPECT_EQ(e.estimateContrast(&header, k), -4);
  }
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(prepareFrameRoi(frame)) => -1"));
  EXPECT_EQ(e.getZoneState(), UnderShieldZoneCorrEstimator::kUndetermined);
}

// The two frames fail at different depths: a null pointer at the validity check, a 16-bit picture
// only at the converter to reals, after cutting and scaling. The logged expression tells which
// step refused.
TEST(UnderShieldZone, BadFramesFailTheirStep) {
  shield_test::Tree tree;
  setVertices(tree, {"100 50", "300 50", "300 130", "100 130"});
  UnderShieldZoneCorrEstimator e;
  ASSERT_EQ(e.init(tree.child(kEstimator)), 0);
  tro_test::ScopedLogCapture capture("UnderShieldZoneCorrEstimator");
  EXPECT_EQ(e.updateBg(nullptr, 0), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(AssureDizImageIsValid(frame)) => -1"));
  cv::Mat wide(480, 752, CV_16UC1, cv::Scalar(1000));
  DizImg header = shield_test::headerOf(wide);
  header.element_type = TYP_UINT16;
  EXPECT_EQ(e.estimateContrast(&header, 0), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(bgConverter.pushFrame(scaler.getValue()))"));
}

TEST(UnderShieldZone, CallsBeforeInitFail) {
  UnderShieldZoneCorrEstimator e;
  cv::Mat frame(480, 752, CV_8UC1, cv::Scalar(100));
  const DizImg header = shield_test::headerOf(frame);
  tro_test::ScopedLogCapture capture("UnderShieldZoneCorrEstimator");
  EXPECT_EQ(e.updateBg(&header, 0), -4);
  EXPECT_EQ(e.estimateContrast(&header, 0), -4);
  // The caller gets -4; the -31 for a zone that was never set up is visible only in the log.
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(prepareFrameRoi(frame)) => -31"));
}

}  // namespace
