/*
 * Tests an object sensor that cuts its region into vertical bands, correlates each band with its
 * own background and flags the bands that differ from it. Settings and results travel through a
 * property tree: init reads the region and the band count and publishes start values per band, and
 * a frame then updates the flags, the band data and the mean signal. The flag a band holds before
 * a step picks the background rate used in that step, so the order of frames matters. Reset drops
 * the backgrounds but keeps the band flags.
 */
#include "pass-detector/vbanded-cor-object-sensor.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"
#include "test-support/log-capture.h"

namespace {

using cor_detector_test::dataText;
using cor_detector_test::stopwatchActivations;
using cor_detector_test::texture;
using cor_detector_test::Tree;
using tro::passdetector::VBandedCorObjectSensor;
using Rect = ruvo::TRect<int>;

// Services of the assembly's member: settings and data under "vbanded-cor-obj-sensor".
tbf::PSubsystemServices memberServices(const Tree& tree) {
  return tree.passDetector()->getForSubId("vbanded-cor-obj-sensor", "vbanded-cor-obj-sensor");
}

// init reads these values from the live tree, so a setting changed after the services were made
// still takes effect; the retries in BandCount depend on that.
void setOwn(Tree& tree, const char* key, const std::string& value) {
  tree.config().set(std::string("core.pass-detector.vbanded-cor-obj-sensor.") + key, value);
}

std::string bandText(const tbf::PSubsystemServices& ss, int band, const char* key) {
  return dataText(ss, "bands." + std::to_string(band) + "." + key);
}

// Published floats are widened to double and printed with 17 significant digits, so the text must
// match to the last digit: 0.1f becomes 0.10000000149011612 and 1 stays "1".
std::string seventeenDigits(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", static_cast<double>(value));
  return text;
}

struct BandCase {
  const char* name;
  const char* roi;  // null: unset
  // Null leaves the key unset, which gives the default of 20 bands.
  const char* numBands;
  std::vector<Rect> bands;
};

class BandGeometry : public testing::TestWithParam<BandCase> {};

TEST_P(BandGeometry, BandsTileTheRegion) {
  const BandCase& c = GetParam();
  Tree tree;
  if (c.roi) setOwn(tree, "roi", c.roi);
  if (c.numBands) setOwn(tree, "num-bands", c.numBands);
  const auto ss = memberServices(tree);
  VBandedCorObjectSensor sensor;
  tro_test::ScopedLogCapture log("VBandedCorObjectSensor");
  ASSERT_EQ(sensor.init(ss), 0);
  EXPECT_EQ(sensor.getCorrZones(), c.bands);
  ASSERT_EQ(sensor.getBandNames().size(), c.bands.size());
  for (std::size_t k = 0; k < c.bands.size(); ++k) {
    EXPECT_EQ(sensor.getBandNames()[k], std::to_string(k));
    const Rect& b = c.bands[k];
    const std::string roiText = std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) + " " +
                                std::to_string(b.height);
    EXPECT_EQ(bandText(ss, static_cast<int>(k), "roi"), roiText);
    EXPECT_EQ(bandText(ss, static_cast<int>(k), "has-object"), "0");
    EXPECT_EQ(bandText(ss, static_cast<int>(k), "motion-signal"), "1");
  }
  EXPECT_EQ(bandText(ss, static_cast<int>(c.bands.size()), "roi"), "<unset>");
  // The notice is expected when a region without pixels overrides a non-zero band count. NoRoi
  // falls back on the default 20 and FlatRoi asks for 4, so both log it; ZeroBands already asks
  // for none and stays quiet.
  const bool noPixels = c.bands.empty() && std::string(c.numBands ? c.numBands : "20") != "0";
  EXPECT_EQ(log.messages(mxlog::DEBUG),
            noPixels ? std::vector<std::string>{"roi contains no pixels, setting numBands=0"} : std::vector<std::string>{});
  // Without bands every frame is answered without band work.
  const cv::Mat frame = texture(20, 40, 1);
  const DizImg img = tro_test::WrapMat(frame);
  if (c.bands.empty()) {
    EXPECT_EQ(sensor.pushFrame(1, &img, true), 0);
  }
}

// Band k of n runs from w*k/n to w*(k+1)/n in whole pixels. Width 10 in 3 bands has edges 0, 3, 6
// and 10, so the last band takes the spare column. Width 3 in 5 bands has edges 0, 0, 1, 1, 2 and
// 3, which leaves bands 0 and 2 empty yet keeps them in the list. Neighbours share an edge, so no
// column is lost or used twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandGeometry,
    testing::Values(BandCase{"ThreeBands", "10 1 10 4", "3", {{10, 1, 3, 4}, {13, 1, 3, 4}, {16, 1, 4, 4}}},
                    BandCase{"MoreBandsThanColumns", "2 0 3 5", "5",
                             {{2, 0, 0, 5}, {2, 0, 1, 5}, {3, 0, 0, 5}, {3, 0, 1, 5}, {4, 0, 1, 5}}},
                    BandCase{"NoRoi", nullptr, nullptr, {}},
                    BandCase{"FlatRoi", "0 0 10 0", "4", {}},
                    BandCase{"ZeroBands", "0 0 10 4", "0", {}}),
    [](const testing::TestParamInfo<BandCase>& param) { return std::string(param.param.name); });

TEST(BandGeometryWide, EdgesInSixtyFourBits) {
  const Rect region{5, 0, 2000000000, 3};
  const Rect last = VBandedCorObjectSensor::bandRect(region, 4095, 4096);
  // 2000000000 * 4095 is far beyond 32 bits, so the product needs 64 bits before the division; the
  // edge itself, 1999511718 + 5, fits an int again. The last band must end exactly where the
  // region ends.
  EXPECT_EQ(last.x, 5 + static_cast<int>(2000000000LL * 4095 / 4096));
  EXPECT_EQ(last.x + last.width, 5 + 2000000000);
}

// A refused count leaves the sensor uninitialised but open to another init, with nothing published
// and frames answered by -4. Once init has succeeded, a further call is an error.
TEST(BandCount, NegativeOrTooManyIsRefusedAndInitMayBeRepeated) {
  Tree tree;
  setOwn(tree, "roi", "0 0 40 10");
  const auto ss = memberServices(tree);
  VBandedCorObjectSensor sensor;
  setOwn(tree, "num-bands", "-1");
  EXPECT_EQ(sensor.init(ss), -31);
  setOwn(tree, "num-bands", "4097");
  EXPECT_EQ(sensor.init(ss), -31);
  EXPECT_EQ(bandText(ss, 0, "roi"), "<unset>");
  const cv::Mat frame = texture(10, 40, 2);
  const DizImg img = tro_test::WrapMat(frame);
  EXPECT_EQ(sensor.pushFrame(1, &img, true), -4);
  setOwn(tree, "num-bands", "4");
  ASSERT_EQ(sensor.init(ss), 0);
  EXPECT_EQ(sensor.getNumBands(), 4);
  tro_test::ScopedLogCapture log("VBandedCorObjectSensor");
  EXPECT_EQ(sensor.init(ss), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(BandSettings, SharedKeysComeFromCore) {
  Tree tree;
  setOwn(tree, "roi", "0 0 40 10");
  tree.config().set("core.cor-alpha", "0.004");
  tree.config().set("core.obj-cor-alpha", "0.002");
  tree.config().set("core.cor-threshold-hi", "0.6");
  tree.config().set("core.cor-threshold-lo", "0.5");
  tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha", "0.9");  // not read by this kind
  VBandedCorObjectSensor sensor;
  ASSERT_EQ(sensor.init(memberServices(tree)), 0);
  const auto p = sensor.getBgFilterParams();
  EXPECT_DOUBLE_EQ(p.corAlpha, 0.004);
  EXPECT_DOUBLE_EQ(p.objCorAlpha, 0.002);
  EXPECT_DOUBLE_EQ(p.corBeta, 0.05);
  EXPECT_DOUBLE_EQ(p.objCorBeta, 0.0001);
  EXPECT_DOUBLE_EQ(sensor.getEnterThreshold(), 0.6);
  EXPECT_DOUBLE_EQ(sensor.getExitThreshold(), 0.5);
  EXPECT_EQ(sensor.getSensors().size(), 20u);
}

// The band flag with the default thresholds (0.3 / 0.2) on 1 - c.
TEST(BandFlag, DefaultThresholds) {
  struct Row {
    bool before;
    double d;
    bool after;
  };
  // Both bounds are inclusive on the side that holds the flag: a free band is flagged from 0.3 on,
  // and a flagged one is freed only below 0.2. Between them the earlier state stays. NaN also
  // keeps the earlier state, as it compares false with either threshold.
  const Row rows[] = {{false, 0.5, true},  {false, 0.25, false}, {true, 0.25, true},  {true, 0.1, false},
                      {false, 0.3, true},  {true, 0.2, true},    {true, 0.1999, false}, {false, 0.2999, false},
                      {false, std::nan(""), false}, {true, std::nan(""), true}};
  for (const Row& r : rows) EXPECT_EQ(tro::passdetector::nextObjectFlag(r.before, r.d, 0.3, 0.2), r.after) << r.d;
}

class BandFrames : public testing::Test {
 protected:
  void SetUp() override {
    setOwn(tree_, "roi", "0 0 32 16");
    setOwn(tree_, "num-bands", "2");
    tree_.config().set("core.cor-alpha", "0.004");
    tree_.config().set("core.obj-cor-alpha", "0.002");
    ss_ = memberServices(tree_);
    ASSERT_EQ(sensor_.init(ss_), 0);
  }
  int push(const cv::Mat& frame, int frameNo) {
    const DizImg img = tro_test::WrapMat(frame);
    return sensor_.pushFrame(frameNo, &img, false);
  }

  Tree tree_;
  tbf::PSubsystemServices ss_;
  VBandedCorObjectSensor sensor_;
};

TEST_F(BandFrames, RatesFollowTheFlagBeforeTheStep) {
  const cv::Mat empty = texture(16, 32, 81);
  cv::Mat covered = empty.clone();
  // A flat patch over band 1 only: it has no texture in common with the background, so this band
  // decorrelates while band 0 sees unchanged pixels.
  covered(cv::Rect(16, 0, 16, 16)).setTo(90);
  struct Step {
    const cv::Mat* frame;
    bool flag1;
    double rate0, rate1;
  };
  // Band 0 stays free: objCorAlpha on every step. Band 1 is flagged on step 2 (still objCorAlpha),
  // stays flagged (corAlpha) and is freed on step 4 (still corAlpha).
  const Step steps[] = {{&empty, false, 0.002, 0.002}, {&covered, true, 0.002, 0.002}, {&covered, true, 0.002, 0.004},
                        {&empty, false, 0.002, 0.004}, {&empty, false, 0.002, 0.002}};
  int frameNo = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(push(*s.frame, ++frameNo), 0);
    EXPECT_FALSE(sensor_.isBandFlagged(0));
    EXPECT_EQ(sensor_.isBandFlagged(1), s.flag1) << frameNo;
    EXPECT_EQ(sensor_.hasObject(), s.flag1) << frameNo;
    EXPECT_DOUBLE_EQ(sensor_.getSensors()[0]->targetWeight(), s.rate0) << frameNo;
    EXPECT_DOUBLE_EQ(sensor_.getSensors()[1]->targetWeight(), s.rate1) << frameNo;
    EXPECT_EQ(bandText(ss_, 1, "has-object"), s.flag1 ? "1" : "0");
    EXPECT_EQ(bandText(ss_, 1, "motion-signal"), seventeenDigits(sensor_.getSensors()[1]->correlation()));
    const double mean = (static_cast<double>(sensor_.getSensors()[0]->correlation()) + sensor_.getSensors()[1]->correlation()) / 2;
    EXPECT_DOUBLE_EQ(sensor_.getMotionSignal(), mean);
  }
}

TEST_F(BandFrames, ResetRepublishesTheKeptFlags) {
  const cv::Mat empty = texture(16, 32, 82);
  cv::Mat covered = empty.clone();
  covered(cv::Rect(16, 0, 16, 16)).setTo(90);
  ASSERT_EQ(push(empty, 1), 0);
  ASSERT_EQ(push(covered, 2), 0);
  ASSERT_TRUE(sensor_.isBandFlagged(1));
  // The marker is overwritten only if reset publishes again, so the later "1" cannot be left over
  // from the covered frame.
  tree_.data().set("pass-detector.vbanded-cor-obj-sensor.bands.1.has-object", "stale");
  sensor_.reset();
  // The overall answer clears while band 1 keeps its flag, so after a reset the two may disagree.
  EXPECT_FALSE(sensor_.hasObject());
  EXPECT_TRUE(sensor_.isBandFlagged(1));
  EXPECT_EQ(bandText(ss_, 1, "has-object"), "1");
  EXPECT_FALSE(sensor_.getSensors()[1]->hasBackground());
}

TEST_F(BandFrames, BaseEntryPublishesNothingAndTheOwnEntryChecksTheFrame) {
  const cv::Mat frame = texture(16, 32, 83);
  const DizImg img = tro_test::WrapMat(frame);
  tree_.data().set("pass-detector.vbanded-cor-obj-sensor.bands.0.motion-signal", "stale");
  // The qualified call goes round the sensor's own entry, which takes its arguments in another
  // order, frame number first. The base entry succeeds but leaves the band data alone.
  ASSERT_EQ(sensor_.CorObjectDetector::pushFrame(&img, 1, true), 0);
  EXPECT_EQ(bandText(ss_, 0, "motion-signal"), "stale");
  EXPECT_EQ(sensor_.pushFrame(2, nullptr, true), -1);
  tro_test::ScopedLogCapture log("VBandedCorObjectSensor");
  const cv::Mat narrow = texture(16, 20, 84);
  const DizImg narrowImg = tro_test::WrapMat(narrow);
  EXPECT_EQ(sensor_.pushFrame(3, &narrowImg, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(CorObjectDetector::pushFrame(frame, frameNo, updateBgModel)) => -4"));
  EXPECT_EQ(bandText(ss_, 0, "motion-signal"), "stale");
}

TEST(BandZeroWidth, ReadsNoPixelsAndKeepsCorrelationOne) {
  Tree tree;
  setOwn(tree, "roi", "0 0 3 8");
  setOwn(tree, "num-bands", "5");
  const auto ss = memberServices(tree);
  VBandedCorObjectSensor sensor;
  ASSERT_EQ(sensor.init(ss), 0);
  const cv::Mat a = texture(8, 3, 85);
  const cv::Mat b = texture(8, 3, 86);
  // With 3 columns in 5 bands, bands 0 and 2 have no width. Two unrelated frames would lower the
  // correlation of a band that read pixels; these stay at 1 and gain no background.
  for (const cv::Mat* m : {&a, &b}) {
    const DizImg img = tro_test::WrapMat(*m);
    ASSERT_EQ(sensor.pushFrame(1, &img, false), 0);
  }
  EXPECT_EQ(sensor.getSensors()[0]->correlation(), 1.0f);
  EXPECT_EQ(sensor.getSensors()[2]->correlation(), 1.0f);
  EXPECT_FALSE(sensor.getSensors()[0]->hasBackground());
  EXPECT_EQ(bandText(ss, 0, "motion-signal"), "1");
}

TEST(BandLifecycle, ResetBeforeInitPublishesNothing) {
  VBandedCorObjectSensor sensor;
  sensor.reset();
  EXPECT_FALSE(sensor.hasObject());
}

TEST(BandStopwatches, RegisteredAndCounting) {
  const char* names[] = {"gsw_passdetector_VBandedCorObjectSensor", "gsw_passdetector_VBandedCorObjectSensor_UBD",
                         "gsw_passdetector_VBandedCorObjectSensor_OBD"};
  std::int64_t before[3];
  // The counts are taken before the sensor exists, since init already adds one to the second
  // stopwatch.
  for (int i = 0; i < 3; ++i) {
    before[i] = stopwatchActivations(names[i]);
    ASSERT_GE(before[i], 0) << names[i];
  }
  Tree tree;
  setOwn(tree, "roi", "0 0 16 8");
  VBandedCorObjectSensor sensor;
  ASSERT_EQ(sensor.init(memberServices(tree)), 0);  // one publication
  const cv::Mat frame = texture(8, 16, 87);
  const DizImg img = tro_test::WrapMat(frame);
  ASSERT_EQ(sensor.pushFrame(1, &img, true), 0);
  EXPECT_EQ(stopwatchActivations(names[0]), before[0] + 1);
  // Publication is counted once in init and once in the frame, while the other two stopwatches
  // count the frame alone.
  EXPECT_EQ(stopwatchActivations(names[1]), before[1] + 2);
  EXPECT_EQ(stopwatchActivations(names[2]), before[2] + 1);
}

}  // namespace
