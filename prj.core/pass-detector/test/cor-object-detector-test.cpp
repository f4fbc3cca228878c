/*
 * These tests pin the behaviour that correlation detectors share: background rates read from
 * settings, the flag hysteresis, the first-frame correlation, and the response to wrong call order
 * or bad frames. Most build a detector over chosen zones, initialise it with a tree's services and
 * push synthetic textures, then read the flag, the sensors and the published data. A zone's first
 * frame becomes its background, so pushing the same picture again keeps the flag clear, while an
 * unrelated one sets it. Tests that need a stable background pass false as the last argument of
 * pushFrame. The final group checks which detector kind the factory makes for a type string.
 */
#include "pass-detector/cor-object-detector.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"
#include "pass-detector/celled-corr-obj-detector.h"
#include "pass-detector/vbanded-cor-object-sensor.h"
#include "pass-detector/zone-cor-object-detectors.h"
#include "test-support/log-capture.h"

namespace {

using cor_detector_test::ChosenZonesDetector;
using cor_detector_test::corrDetectorServices;
using cor_detector_test::dataText;
using cor_detector_test::texture;
using cor_detector_test::Tree;
using tro::passdetector::BgFilterParams;
using tro::passdetector::CorObjectDetector;
using tro::passdetector::nextObjectFlag;

struct BgFilterCase {
  const char* name;
  // Keys are relative; the test puts the corr-detector prefix in front of them.
  std::vector<std::pair<const char*, const char*>> settings;
  BgFilterParams expected;
};

class BgFilterSettings : public testing::TestWithParam<BgFilterCase> {};

// The rates are resolved during init whether or not there are zones, so an empty zone list is
// enough here.
TEST_P(BgFilterSettings, DefaultsAndFallbacks) {
  Tree tree;
  for (const auto& [key, value] : GetParam().settings) tree.config().set(std::string("core.pass-detector.corr-detector.") + key, value);
  ChosenZonesDetector detector({}, 0.4, 0.25);
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
  const BgFilterParams p = detector.getBgFilterParams();
  const BgFilterParams& e = GetParam().expected;
  EXPECT_DOUBLE_EQ(p.corAlpha, e.corAlpha);
  EXPECT_DOUBLE_EQ(p.objCorAlpha, e.objCorAlpha);
  EXPECT_DOUBLE_EQ(p.corBeta, e.corBeta);
  EXPECT_DOUBLE_EQ(p.objCorBeta, e.objCorBeta);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BgFilterSettings,
    testing::Values(BgFilterCase{"Defaults", {}, {0.0003, 0.000003, 0.05, 0.0001}},
                    BgFilterCase{"BetaFallsBackToAlpha", {{"bgfilter.beta", "-1"}, {"bgfilter.alpha", "0.01"}},
                                 {0.01, 0.0001, 0.01, 0.0001}},
                    BgFilterCase{"BetaObjectFallsBackToBeta",
                                 {{"bgfilter.beta", "-1"}, {"bgfilter.alpha", "0.01"}, {"bgfilter.beta-object", "-1"}},
                                 {0.01, 0.0001, 0.01, 0.01}},
                    BgFilterCase{"AlphaObjectFallsBackToAlpha", {{"bgfilter.alpha", "0.02"}, {"bgfilter.alpha-object", "-3"}},
                                 {0.02, 0.02, 0.05, 0.0001}}),
    [](const testing::TestParamInfo<BgFilterCase>& param) { return std::string(param.param.name); });

// The rates must be resolved before initSensors runs, because it hands them to each sensor it
// creates. With beta at -1 the adapt rate shows the value after the fallback, 0.01, not the raw
// setting. The relax rate is the default object beta.
TEST(CorObjectSensorParams, SensorsTakeTheDetectorsParameters) {
  Tree tree;
  tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha", "0.01");
  tree.config().set("core.pass-detector.corr-detector.bgfilter.beta", "-1");
  ChosenZonesDetector detector({{0, 0, 4, 4}, {4, 0, 4, 4}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
  ASSERT_EQ(detector.getSensors().size(), 2u);
  for (const auto& sensor : detector.getSensors()) {
    EXPECT_DOUBLE_EQ(sensor->targetWeight(), 0.01);
    EXPECT_DOUBLE_EQ(sensor->weightAdaptRate(), 0.01);
    EXPECT_DOUBLE_EQ(sensor->weightRelaxRate(), 0.0001);
  }
}

// The hysteresis with thresholds 0.4 / 0.25, in order; each row starts from the row before.
TEST(CorObjectHysteresis, EnterAndExitThresholds) {
  struct Step {
    double v;
    bool flag;
  };
  // Entering is inclusive and leaving is strict: 0.4 sets the flag, 0.25 still holds it and 0.249
  // clears it. The value 0.39 then leaves it clear although it lies above the exit threshold,
  // since between the thresholds the previous state decides.
  const Step steps[] = {{0.39, false}, {0.4, true}, {0.3, true}, {0.25, true}, {0.249, false}, {0.39, false}, {1.0, true}};
  bool flag = false;
  for (const Step& s : steps) {
    flag = nextObjectFlag(flag, s.v, 0.4, 0.25);
    EXPECT_EQ(flag, s.flag) << "v " << s.v;
  }
}

// A comparison with NaN is false, so neither a set nor a clear may be derived from one.
TEST(CorObjectHysteresis, NotANumberChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool flag : {false, true}) {
    EXPECT_EQ(nextObjectFlag(flag, nan, 0.4, 0.25), flag);
    // The value is picked to flip the flag under ordinary thresholds, 0.0 against a set flag and
    // 1.0 against a clear one, so only the NaN thresholds can be what holds it.
    EXPECT_EQ(nextObjectFlag(flag, flag ? 0.0 : 1.0, nan, nan), flag);
  }
}

// The first frame is compared with itself, so numerator and denominator are both S, the zone's sum
// of squared deviations from its mean, apart from a guard of 2^-16 added below. For these 187
// pixels S is about 10.6, which puts the correlation roughly 1.4e-6 under one.
TEST(CorObjectFirstFrame, CorrelationIsSOverSPlusGuard) {
  Tree tree;
  const auto ss = corrDetectorServices(tree);
  ChosenZonesDetector detector({{3, 2, 17, 11}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(ss), 0);
  const cv::Mat frame = texture(20, 30, 5);
  const DizImg img = tro_test::WrapMat(frame);
  ASSERT_EQ(detector.pushFrame(&img, 1, true), 0);
  cv::Mat zone;
  // The scale matters because the guard is absolute: S grows with the square of the pixel range,
  // so unscaled bytes would make the guard 65025 times weaker.
  frame(cv::Rect(3, 2, 17, 11)).convertTo(zone, CV_64F, 1.0 / 255);
  const double s = cv::norm(zone - cv::mean(zone)[0], cv::NORM_L2SQR);
  const double expected = s / (s + std::ldexp(1.0, -16));
  EXPECT_NEAR(detector.getMotionSignal(), expected, 1e-5);
  EXPECT_LT(1.0 - detector.getMotionSignal(), 1e-5);
  EXPECT_FALSE(detector.hasObject());
  EXPECT_EQ(dataText(ss, "has-object"), "false");
}

// A flat zone has S near zero, and the guard turns what would be 0/0 into a correlation of 0. Such
// a zone therefore looks occupied from its very first frame, even though it matches its own
// background.
TEST(CorObjectUniformZone, CorrelatesZeroAndSetsTheOneZoneFlag) {
  cv::Mat frame = texture(20, 40, 9);
  frame(cv::Rect(20, 0, 20, 20)).setTo(117);
  const DizImg img = tro_test::WrapMat(frame);
  {
    Tree tree;
    ChosenZonesDetector two({{0, 0, 20, 20}, {20, 0, 20, 20}}, 0.4, 0.25);
    ASSERT_EQ(two.init(corrDetectorServices(tree)), 0);
    ASSERT_EQ(two.pushFrame(&img, 1, true), 0);
    // The float means leave deviations of a few ulp in a flat zone.
    EXPECT_NEAR(two.getSensors()[1]->correlation(), 0.0f, 1e-6);
    // The signal is the mean over zones: the textured one gives about 1 and the flat one about 0.
    EXPECT_NEAR(two.getMotionSignal(), 0.5, 1e-5);
    EXPECT_TRUE(two.hasObject());  // v = 0.5 >= 0.4
  }
  Tree tree;
  const auto ss = corrDetectorServices(tree);
  ChosenZonesDetector one({{20, 0, 20, 20}}, 0.4, 0.25);
  ASSERT_EQ(one.init(ss), 0);
  ASSERT_EQ(one.pushFrame(&img, 1, true), 0);
  // Alone, the flat zone brings the signal to 0, so v is about 1 and passes the enter threshold.
  EXPECT_NEAR(one.getMotionSignal(), 0.0, 1e-6);
  EXPECT_TRUE(one.hasObject());
  EXPECT_EQ(dataText(ss, "has-object"), "true");
  EXPECT_NEAR(std::stod(dataText(ss, "motion-signal")), 0.0, 1e-6);
  // The published denominator leaves the guard out: 2^-16 is about 1.5e-5, which would miss this
  // tolerance.
  EXPECT_NEAR(std::stod(dataText(ss, "denominator")), 0.0, 1e-6);
}

// The sensors' target weight follows the flag: alpha while it is clear, object alpha while it is
// set. The switch is visible right after the push that changes the flag, not one frame later, and
// happens even when the background is not allowed to learn.
TEST(CorObjectTargetWeights, SwitchOnTheFlagFrames) {
  Tree tree;
  tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha", "0.02");
  tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha-object", "0.005");
  ChosenZonesDetector detector({{0, 0, 16, 16}, {16, 0, 16, 16}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
  const cv::Mat empty = texture(16, 32, 21);
  const cv::Mat other = texture(16, 32, 22);
  const DizImg emptyImg = tro_test::WrapMat(empty);
  const DizImg otherImg = tro_test::WrapMat(other);
  // The flag and weight expected once this frame has been pushed.
  struct Step {
    const DizImg* frame;
    bool flag;
    double weight;
  };
  // Frozen backgrounds: an unrelated picture decorrelates, the empty lane correlates again.
  const Step steps[] = {{&emptyImg, false, 0.02}, {&otherImg, true, 0.005}, {&otherImg, true, 0.005}, {&emptyImg, false, 0.02}};
  int frameNo = 0;
  for (const Step& s : steps) {
    ASSERT_EQ(detector.pushFrame(s.frame, ++frameNo, false), 0);
    EXPECT_EQ(detector.hasObject(), s.flag) << "frame " << frameNo;
    for (const auto& sensor : detector.getSensors()) EXPECT_DOUBLE_EQ(sensor->targetWeight(), s.weight) << frameNo;
  }
}

// A push before init is answered with -31 and leaves the getters at their initial values. The text
// "<unset>" is the fallback dataText returns for a key nobody has written.
TEST(CorObjectLifecycle, BeforeInitAnswersBadConfigurationAndPublishesNothing) {
  Tree tree;
  const auto ss = corrDetectorServices(tree);
  ChosenZonesDetector detector({{0, 0, 4, 4}}, 0.4, 0.25);
  const cv::Mat frame = texture(8, 8, 1);
  const DizImg img = tro_test::WrapMat(frame);
  EXPECT_EQ(detector.pushFrame(&img, 1, true), -31);
  EXPECT_FALSE(detector.hasObject());
  EXPECT_EQ(detector.getMotionSignal(), 0.0);
  EXPECT_EQ(detector.getQualityIndicator(), 0.0);
  EXPECT_EQ(dataText(ss, "has-object"), "<unset>");
  EXPECT_EQ(dataText(ss, "motion-signal"), "<unset>");
}

// The base class init rejects the repeat with -4 before initSensors is reached. Running
// initSensors again would append a second sensor for the same zone, which the final count rules
// out.
TEST(CorObjectLifecycle, SecondInitIsRefused) {
  Tree tree;
  ChosenZonesDetector detector({{0, 0, 4, 4}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
  tro_test::ScopedLogCapture log("CorObjectDetector");
  EXPECT_EQ(detector.init(corrDetectorServices(tree)), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  EXPECT_EQ(detector.getSensors().size(), 1u);
}

TEST(CorObjectLifecycle, ResetForgetsBackgroundsAndClearsTheFlagWithoutPublishing) {
  Tree tree;
  const auto ss = corrDetectorServices(tree);
  ChosenZonesDetector detector({{0, 0, 16, 16}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(ss), 0);
  const cv::Mat a = texture(16, 16, 3);
  const cv::Mat b = texture(16, 16, 4);
  const DizImg aImg = tro_test::WrapMat(a);
  const DizImg bImg = tro_test::WrapMat(b);
  ASSERT_EQ(detector.pushFrame(&aImg, 1, false), 0);
  // The background is still the first texture, so the unrelated second one sets the flag that
  // reset has to clear.
  ASSERT_EQ(detector.pushFrame(&bImg, 2, false), 0);
  ASSERT_TRUE(detector.hasObject());
  detector.reset();
  EXPECT_FALSE(detector.hasObject());
  EXPECT_FALSE(detector.getSensors()[0]->hasBackground());
  // Published data changes on a push, not on reset, so readers of the data still see the old value
  // until the next frame.
  EXPECT_EQ(dataText(ss, "has-object"), "true");
  // Reset keeps the object rate; the next frame is the new background.
  EXPECT_DOUBLE_EQ(detector.getSensors()[0]->targetWeight(), 0.000003);
  // The picture that set the flag before the reset now becomes the background and correlates with
  // itself, so the flag stays clear.
  ASSERT_EQ(detector.pushFrame(&bImg, 3, false), 0);
  EXPECT_FALSE(detector.hasObject());
}

// Zones are fed in order and the first failure stops the frame. The second zone spans x 30 to 38
// and leaves the 32-pixel image, so the first sensor has already taken its background while the
// third, which would fit, is never reached. A failed frame is thus not rolled back in the sensors,
// but nothing is published from it.
TEST(CorObjectBadInput, FailsAtTheFirstSensorConcernedAndKeepsTheResults) {
  Tree tree;
  const auto ss = corrDetectorServices(tree);
  ChosenZonesDetector detector({{0, 0, 8, 8}, {30, 0, 8, 8}, {8, 0, 8, 8}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(ss), 0);
  const cv::Mat narrow = texture(8, 32, 6);
  const DizImg narrowImg = tro_test::WrapMat(narrow);
  tro_test::ScopedLogCapture log("CorObjectDetector");
  EXPECT_EQ(detector.pushFrame(&narrowImg, 1, true), -4);
  EXPECT_TRUE(detector.getSensors()[0]->hasBackground());
  EXPECT_FALSE(detector.getSensors()[1]->hasBackground());
  EXPECT_FALSE(detector.getSensors()[2]->hasBackground());
  EXPECT_EQ(dataText(ss, "motion-signal"), "<unset>");
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "GetDizImageRegion(&frameRoi, frame, roi.x, roi.y, roi.width, roi.height)"));
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "feedSensors(frame, frameNo, updateBgModel)"));

  // At 40 pixels wide this image contains all three zones, so its three-channel format is the only
  // reason left for the failure.
  const cv::Mat colour(8, 40, CV_8UC3, cv::Scalar(1, 2, 3));
  const DizImg colourImg = tro_test::WrapMat(colour);
  EXPECT_EQ(detector.pushFrame(&colourImg, 2, true), -4);
  EXPECT_EQ(detector.pushFrame(nullptr, 3, true), -4);
  EXPECT_EQ(dataText(ss, "motion-signal"), "<unset>");
}

// A target weight so large that the blend overflows: the correlation is no number, and the flag
// stays as it was, clear or set.
TEST(CorObjectBadInput, OverflowingWeightChangesNoFlag) {
  for (const bool startSet : {false, true}) {
    Tree tree;
    tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha", "1e308");
    tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha-object", "1e308");
    ChosenZonesDetector detector({{0, 0, 8, 8}}, 0.4, 0.25);
    ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
    const cv::Mat a = texture(8, 8, 7);
    const cv::Mat b = texture(8, 8, 17);
    const DizImg aImg = tro_test::WrapMat(a);
    const DizImg bImg = tro_test::WrapMat(b);
    ASSERT_EQ(detector.pushFrame(&aImg, 1, false), 0);
    if (startSet) {
      // With learning off, the background is still the first texture and this push sets the flag
      // in the ordinary way, before any blend can overflow.
      ASSERT_EQ(detector.pushFrame(&bImg, 2, false), 0);
    }
    ASSERT_EQ(detector.hasObject(), startSet);
    for (int f = 3; f < 6; ++f) {
      // Learning is on, so the huge weight enters the blend. The alternating pictures would move
      // the flag if the correlation were a number: texture a would clear a set flag at frame 3,
      // and texture b would set a clear one at frame 4. Either return code is accepted, as the
      // rule under test is only that the flag holds.
      const int rc = detector.pushFrame(f % 2 ? &aImg : &bImg, f, true);
      EXPECT_TRUE(rc == 0 || rc == -4) << rc;
      EXPECT_EQ(detector.hasObject(), startSet) << "frame " << f << " correlation " << detector.getMotionSignal();
    }
  }
}

TEST(CorObjectStopwatch, SensorPushesAreCounted) {
  // The counter belongs to the stopwatch's name and not to a detector, so earlier tests may have
  // advanced it and only the difference counts. The lookup gives -1 for an unknown name, so the
  // stopwatch has to be registered before this test pushes anything.
  const std::int64_t before = cor_detector_test::stopwatchActivations("gsw_passdetector_CorObjectSensor");
  ASSERT_GE(before, 0);
  Tree tree;
  ChosenZonesDetector detector({{0, 0, 8, 8}, {8, 0, 8, 8}}, 0.4, 0.25);
  ASSERT_EQ(detector.init(corrDetectorServices(tree)), 0);
  const cv::Mat a = texture(8, 16, 8);
  const DizImg img = tro_test::WrapMat(a);
  ASSERT_EQ(detector.pushFrame(&img, 1, true), 0);
  // One frame over two zones makes two sensor pushes.
  EXPECT_EQ(cor_detector_test::stopwatchActivations("gsw_passdetector_CorObjectSensor"), before + 2);
}

struct FactoryCase {
  const char* type;
  const char* kind;  // empty: no detector
};

class CorObjectFactory : public testing::TestWithParam<FactoryCase> {};

// The type must match exactly: a capital letter, a trailing space or an empty string gives a null
// pointer and a single error naming the type as passed. A known type logs nothing.
TEST_P(CorObjectFactory, MakesTheKindOfTheExactType) {
  tro_test::ScopedLogCapture log("CorObjectDetector");
  const auto detector = CorObjectDetector::create(GetParam().type);
  const std::string kind = GetParam().kind;
  if (kind.empty()) {
    EXPECT_EQ(detector, nullptr);
    EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{std::string("Unknown type of CorObjectDetector: ") + GetParam().type});
    return;
  }
  ASSERT_NE(detector, nullptr);
  const CorObjectDetector* d = detector.get();
  // The casts tell the kinds apart by dynamic type, since the factory returns them all through the
  // base class pointer.
  const bool matches = (kind == "single" && dynamic_cast<const tro::passdetector::SingleCorObjectDetector*>(d)) ||
                       (kind == "two-zone" && dynamic_cast<const tro::passdetector::TwoZoneCorrObjectDetector*>(d)) ||
                       (kind == "banded" && dynamic_cast<const tro::passdetector::VBandedCorObjectSensor*>(d)) ||
                       (kind == "celled" && dynamic_cast<const tro::passdetector::CelledCorrObjDetector*>(d));
  EXPECT_TRUE(matches);
  EXPECT_TRUE(log.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, CorObjectFactory,
                         testing::Values(FactoryCase{"single", "single"}, FactoryCase{"two-zone", "two-zone"},
                                         FactoryCase{"banded", "banded"}, FactoryCase{"celled", "celled"},
                                         FactoryCase{"Two-zone", ""}, FactoryCase{"two-zone ", ""}, FactoryCase{"", ""}));

}  // namespace
