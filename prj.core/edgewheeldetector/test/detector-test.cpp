// The edge wheel detector as a subsystem: settings, the wing check, the first image, bad images,
// the caller's image left alone, and the stopwatches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "edgewheeldetector/edgewheeldetector.h"
#include "ewd-test-support.h"
#include "test-support/log-capture.h"

namespace {

using ewd_test::headerOf;
using ewd_test::Settings;

// Checks the detector from outside: settings texts go into a Settings object, edgeServices passes
// them to init under the subsystem's name, and the tests then read params, log lines, statuses and
// wheels. Texts have to be set before init, and an initialised detector refuses a second init, so
// a case with other settings needs a detector of its own.
tbf::PSubsystemServices edgeServices(Settings& settings) { return settings.services("edge-wheel-detector"); }

TEST(EdgeWheelDetector, SettingsDefaultsAndTexts) {
  struct Case {
    const char* key;
    const char* text;
    bool useOld;
    int ccMinLen;
    double mainMinCoverage;
  };
  // A text that does not read as its key's type leaves the default in place and init still answers
  // 0: "yes" keeps true, "30.5" keeps 50 for an integer, "nan" keeps 0.5. The row with a null key
  // changes nothing and stands for the defaults.
  const Case cases[] = {
      {nullptr, nullptr, true, 50, 0.5},   {"use-old-detector", "false", false, 50, 0.5},
      {"use-old-detector", "0", false, 50, 0.5}, {"use-old-detector", "yes", true, 50, 0.5},
      {"cc-min-len", "30", true, 30, 0.5}, {"cc-min-len", "30.5", true, 50, 0.5},
      {"main-min-coverage", "0.25", true, 50, 0.25}, {"main-min-coverage", "nan", true, 50, 0.5},
  };
  for (const Case& c : cases) {
    Settings settings;
    if (c.key) settings.set(std::string("core.edge-wheel-detector.") + c.key, c.text);
    tro::EdgeWheelDetector detector;
    ASSERT_EQ(detector.init(edgeServices(settings)), 0) << (c.key ? c.key : "defaults");
    const tro::EdgeWheelDetectorParams& p = detector.params();
    EXPECT_EQ(p.useOldDetector, c.useOld) << (c.text ? c.text : "");
    EXPECT_EQ(p.ccMinLen, c.ccMinLen) << (c.text ? c.text : "");
    EXPECT_EQ(p.mainMinCoverage, c.mainMinCoverage) << (c.text ? c.text : "");
    if (!c.key) {
      EXPECT_EQ(p.ccMaxLen, 1000);
      EXPECT_EQ(p.curvatWing, 5);
      EXPECT_EQ(p.curvatCoef, 0.9);
      EXPECT_EQ(p.excentrThres, 25.0);
      EXPECT_EQ(p.minWheelSize, 75);
      EXPECT_EQ(p.maxWheelSize, 300);
      EXPECT_EQ(p.baseScore, 3.0);
      EXPECT_EQ(p.partsCcMinLen, 50);
      EXPECT_EQ(p.partsCcMaxLen, 1000);
      EXPECT_EQ(p.partsExcentrThres, 10000.0);
      EXPECT_EQ(p.partsMaxError, 2.0);
      EXPECT_EQ(p.mainDiagonalBonus, 0.5);
      EXPECT_EQ(p.mainMaxError, 1.0);
      EXPECT_EQ(p.mainErrorSizeBonusDivider, 60.0);
    }
  }
}

TEST(EdgeWheelDetector, WingBelowOneAndSecondInit) {
  struct Case {
    const char* wing;
    int status;
  };
  // 1 is the smallest wing accepted. "x" is no number, so the default wing stays and init
  // succeeds, while "0" and "-3" are read as numbers and refused with -31.
  for (const Case& c : {Case{"0", -31}, Case{"-3", -31}, Case{"1", 0}, Case{"x", 0}}) {
    Settings settings;
    settings.set("core.edge-wheel-detector.curvat-wing", c.wing);
    tro_test::ScopedLogCapture log("EdgeWheelDetector");
    tro::EdgeWheelDetector detector;
    EXPECT_EQ(detector.init(edgeServices(settings)), c.status) << c.wing;
    // Compared both ways, so an accepted wing must also leave no error that names the key.
    EXPECT_EQ(log.contains(mxlog::ERROR, "\"curvat-wing\""), c.status != 0) << c.wing;
  }
  Settings settings;
  tro::EdgeWheelDetector detector;
  ASSERT_EQ(detector.init(edgeServices(settings)), 0);
  tro_test::ScopedLogCapture log("guarded-call");
  EXPECT_EQ(detector.init(edgeServices(settings)), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
}

// One detector goes through the whole sequence, so the order matters: images refused before the
// first good one must not fix the frame format, the first accepted one sets it to 200 x 150 bytes,
// and later frames are held to that size.
TEST(EdgeWheelDetector, ImagesGoodAndBad) {
  Settings settings;
  tro::EdgeWheelDetector detector;
  ASSERT_EQ(detector.init(edgeServices(settings)), 0);
  EXPECT_EQ(detector.pushFrame(nullptr), -1);
  DizImg empty{200, 150, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  EXPECT_EQ(detector.pushFrame(&empty), -1);
  // The first image must be one-channel bytes.
  const cv::Mat colour = cv::Mat::zeros(150, 200, CV_8UC3);
  const DizImg colourHeader = headerOf(colour);
  EXPECT_EQ(detector.pushFrame(&colourHeader), -1);
  std::vector<float> reals(200 * 150, 0.f);
  const DizImg realHeader{200, 150, 200 * 4, 1, TYP_REAL32, 0, reinterpret_cast<std::uint8_t*>(reals.data()), nullptr};
  EXPECT_EQ(detector.pushFrame(&realHeader), -1);

  // An empty edge image: no wheels, 0.
  const cv::Mat blank = cv::Mat::zeros(150, 200, CV_8UC1);
  const DizImg blankHeader = headerOf(blank);
  EXPECT_EQ(detector.pushFrame(&blankHeader), 0);
  EXPECT_TRUE(detector.getWheels().empty());

  // A ring of diameter 100: one wheel; the caller's image is not written.
  cv::Mat ring = cv::Mat::zeros(150, 200, CV_8UC1);
  // Centre (100, 75) and radius 50 put the ring in rows 25 to 125, clear of the border, and its
  // diameter of 100 lies within the default limits of 75 and 300.
  for (const tro::pt& p : ewd_test::circleChain(100, 75, 50)) ring.at<std::uint8_t>(p.y, p.x) = 255;
  const cv::Mat before = ring.clone();
  const DizImg ringHeader = headerOf(ring);
  ASSERT_EQ(detector.pushFrame(&ringHeader), 0);
  ASSERT_EQ(detector.getWheels().size(), 1u);
  EXPECT_NEAR(detector.getWheels()[0].x, 100, 1);
  EXPECT_NEAR(detector.getWheels()[0].size, 100, 2);
  // collectSegments clears the pixels it walks over, so this holds only while the detector works
  // on a copy of its own.
  EXPECT_EQ(cv::norm(ring, before, cv::NORM_INF), 0);

  // Another size: the copy's status and an empty wheel list.
  const cv::Mat other = cv::Mat::zeros(151, 200, CV_8UC1);
  const DizImg otherHeader = headerOf(other);
  // One row more than the first image is enough for a refusal. The ring's wheel must be gone as
  // well, or a caller could take an old result for this frame's.
  EXPECT_LT(detector.pushFrame(&otherHeader), 0);
  EXPECT_TRUE(detector.getWheels().empty());
  EXPECT_EQ(detector.initFrames(&ringHeader), -4);
}

TEST(EdgeWheelDetector, StopwatchesRegisteredAndCounting) {
  const char* names[] = {"gsw_EdgeWheelDetector", "gsw_EdgeWheelDetector_collectSegments", "gsw_EdgeWheelDetector_filterCut",
                         "gsw_EdgeWheelDetector_oldMethod", "gsw_EdgeWheelDetector_newMethod"};
  const char* comments[] = {"EdgeWheelDetector", "EdgeWheelDetector: collectSegments",
                            "EdgeWheelDetector: filter by size, cut by curvature", "EdgeWheelDetector: solve wheels, old method",
                            "EdgeWheelDetector: solve wheels, new method"};
  std::vector<long long> before;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Read before this test makes a detector, so the stopwatches have to be registered already.
    // Their counts may include earlier tests in the same process and are kept as a base for the
    // comparison at the end.
    const wd_test::StopwatchRow row = wd_test::stopwatchRow(names[i]);
    EXPECT_TRUE(wd_test::endsWith(row.file, "prj.core/edgewheeldetector/src/edgewheeldetector.cpp")) << row.file;
    EXPECT_EQ(row.comment, comments[i]);
    before.push_back(row.activations);
  }
  const cv::Mat blank = cv::Mat::zeros(40, 40, CV_8UC1);
  const DizImg header = headerOf(blank);
  for (const char* useOld : {"true", "false"}) {
    Settings settings;
    settings.set("core.edge-wheel-detector.use-old-detector", useOld);
    tro::EdgeWheelDetector detector;
    ASSERT_EQ(detector.init(edgeServices(settings)), 0);
    ASSERT_EQ(detector.pushFrame(&header), 0);
  }
  // Two frames are pushed, one per method. Each collects segments twice, which gives 4, and cuts
  // once, which gives 2. The blank image has no segments, yet its stages still count.
  const long long expectedGain[] = {2, 4, 2, 1, 1};
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(wd_test::stopwatchRow(names[i]).activations, before[i] + expectedGain[i]) << names[i];
}

}  // namespace
