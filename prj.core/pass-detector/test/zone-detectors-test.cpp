/*
 * Checks how the "single" and "two-zone" correlation detectors derive their zones and thresholds
 * from configuration. Tests build a configuration tree, create a detector by its type string, run
 * init and compare zones, thresholds, status codes and captured log lines. Geometry runs as a
 * parameterized table in which an empty zone list stands for a refused layout. The remaining tests
 * separate two kinds of failure: an unusable value that init answers with -4, and a missing or
 * unreadable root key that makes it throw.
 */
#include "pass-detector/zone-cor-object-detectors.h"

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"
#include "test-support/log-capture.h"

namespace {

using cor_detector_test::corrDetectorServices;
using cor_detector_test::setShield;
using cor_detector_test::Tree;
using Rect = ruvo::TRect<int>;

struct ZoneCase {
  const char* name;
  const char* type;
  // Each entry is an "x y" pair; the test indexes 0 to 3 without a size check, so a case must
  // supply all four.
  std::vector<const char*> vertices;  // top-left, top-right, bottom-right, bottom-left
  int wheelBottom;
  const char* axis;
  // Keys are relative to "core.pass-detector.corr-detector."; whatever is not listed stays at the
  // detector's default.
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<Rect> zones;  // empty: init fails with -4
};

class ZoneGeometry : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneGeometry, ZonesFromTheShieldHull) {
  const ZoneCase& c = GetParam();
  Tree tree;
  setShield(tree, c.vertices[0], c.vertices[1], c.vertices[2], c.vertices[3]);
  tree.config().set("core.wheel-roi-y-bottom", c.wheelBottom);
  tree.config().set("core.instance.axis", c.axis);
  for (const auto& [key, value] : c.settings) tree.config().set(std::string("core.pass-detector.corr-detector.") + key, value);
  const auto detector = tro::passdetector::CorObjectDetector::create(c.type);
  // The capture must exist before init runs, because the failure branch below searches what init
  // logged.
  tro_test::ScopedLogCapture log("CorObjectDetector");
  const int rc = detector->init(corrDetectorServices(tree));
  if (c.zones.empty()) {
    EXPECT_EQ(rc, -4);
    // The logged text names the step that failed, and the two kinds use different ones: initRoi
    // for "single", initRois for "two-zone". The step's -31 appears only in the log, while init
    // itself returns -4.
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string(c.type) == "single" ? "QEL_LOGGED_GUARDED_CALL(initRoi(props)) => -31"
                                                                            : "QEL_LOGGED_GUARDED_CALL(initRois(props)) => -31"));
    EXPECT_TRUE(detector->getSensors().empty());
    return;
  }
  // A failed init ends the case here, so the zone comparisons never run on a detector that was not
  // set up.
  ASSERT_EQ(rc, 0);
  // The comparison is order-sensitive: for "two-zone" the horizontal zone comes first, then the
  // vertical one.
  EXPECT_EQ(detector->getCorrZones(), c.zones);
  EXPECT_EQ(detector->getSensors().size(), c.zones.size());
}

// A 40 by 200 hull, so unit x is 20, unit y is 200 / 20 = 10, middle x is 120 and the shield
// bottom is 250. The expected rectangles below follow from these.
const std::vector<const char*> kShield = {"100 50", "140 50", "140 250", "100 250"};

// With kShield, "single" starts at y = 250 + 2 * 10 = 270 and is 25 * 10 = 250 high, so it ends at
// 520: a wheel bottom of 520 passes and 519 fails. The lower "two-zone" rectangle ends at 290 +
// 170 = 460, hence the failure at 459. TinyShield is 9 high, and 9 / 20 rounds to a unit of 0,
// leaving no height. LeftBorder has middle x 30 and a width of 120, which would put x at -30. The
// Huge cases yield coordinates beyond the range of int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneGeometry,
    testing::Values(
        ZoneCase{"Single", "single", kShield, 600, "pre", {}, {{120, 270, 500, 250}}},
        ZoneCase{"TwoZonePre", "two-zone", kShield, 600, "pre", {}, {{60, 230, 120, 40}, {80, 290, 80, 170}}},
        ZoneCase{"TwoZonePost", "two-zone", kShield, 600, "post", {}, {{40, 230, 160, 40}, {80, 290, 80, 170}}},
        // 41 / 2 = 20.5 rounds to 21, 210 / 20 = 10.5 to 11.
        ZoneCase{"HalvesRoundUp", "single", {"100 50", "141 50", "141 260", "100 260"}, 1000, "pre", {}, {{121, 282, 525, 275}}},
        ZoneCase{"SingleEndsAtTheWheelBottom", "single", kShield, 520, "pre", {}, {{120, 270, 500, 250}}},
        ZoneCase{"SingleBelowTheWheelBottom", "single", kShield, 519, "pre", {}, {}},
        ZoneCase{"TwoZoneBelowTheWheelBottom", "two-zone", kShield, 459, "pre", {}, {}},
        ZoneCase{"TinyShield", "single", {"100 50", "101 50", "101 59", "100 59"}, 600, "pre", {}, {}},
        ZoneCase{"TinyShieldTwoZone", "two-zone", {"100 50", "101 50", "101 59", "100 59"}, 600, "pre", {}, {}},
        ZoneCase{"LeftBorder", "two-zone", {"10 50", "50 50", "50 250", "10 250"}, 600, "pre", {}, {}},
        ZoneCase{"SettingsApply", "two-zone", kShield, 600, "post",
                 {{"two-zone.control-zone.hor-width-post", "2"}, {"two-zone.control-zone.shld-occlusion", "0.5"},
                  {"two-zone.control-zone.margin-between-zones", "0"}},
                 {{100, 245, 40, 40}, {80, 285, 80, 170}}},
        ZoneCase{"HugeOcclusion", "two-zone", kShield, 600, "pre", {{"two-zone.control-zone.shld-occlusion", "1e300"}}, {}},
        ZoneCase{"HugeWidth", "single", kShield, 600, "pre", {{"single-zone.control-zone.width", "2000000000"}}, {}}),
    [](const testing::TestParamInfo<ZoneCase>& param) { return std::string(param.param.name); });

// Each kind gets just one threshold overridden, so the other one must come from that kind's own
// default: 0.15 for the "single" exit, 0.4 for the "two-zone" enter.
TEST(ZoneThresholds, EachKindReadsItsOwn) {
  Tree tree;
  setShield(tree);
  tree.config().set("core.wheel-roi-y-bottom", 600);
  tree.config().set("core.instance.axis", "pre");
  tree.config().set("core.pass-detector.corr-detector.single-zone.thresh.enter", "0.33");
  tree.config().set("core.pass-detector.corr-detector.two-zone.thresh.exit", "0.11");
  const auto single = tro::passdetector::CorObjectDetector::create("single");
  tro_test::ScopedLogCapture log("CorObjectDetector");
  ASSERT_EQ(single->init(corrDetectorServices(tree)), 0);
  EXPECT_DOUBLE_EQ(single->getEnterThreshold(), 0.33);
  EXPECT_DOUBLE_EQ(single->getExitThreshold(), 0.15);
  const auto two = tro::passdetector::CorObjectDetector::create("two-zone");
  ASSERT_EQ(two->init(corrDetectorServices(tree)), 0);
  EXPECT_DOUBLE_EQ(two->getEnterThreshold(), 0.4);
  EXPECT_DOUBLE_EQ(two->getExitThreshold(), 0.11);
  // One capture spans both init calls, and the whole list is compared, so an additional captured
  // DEBUG message or a changed order fails the test.
  EXPECT_EQ(log.messages(mxlog::DEBUG),
            (std::vector<std::string>{"CORR Object Detector: enter and exit threshold values: 0.330000, 0.150000",
                                      "CORR Object Detector: enter and exit threshold values: 0.400000, 0.110000"}));
}

// The axis is checked with "two-zone", whose horizontal width depends on it; the ERROR must quote
// the refused value.
TEST(ZoneAxis, AnotherAxisIsRefusedByName) {
  Tree tree;
  setShield(tree);
  tree.config().set("core.wheel-roi-y-bottom", 600);
  tree.config().set("core.instance.axis", "middle");
  const auto detector = tro::passdetector::CorObjectDetector::create("two-zone");
  tro_test::ScopedLogCapture log("CorObjectDetector");
  EXPECT_EQ(detector->init(corrDetectorServices(tree)), -4);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "'middle'"));
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(initRois(props)) => -31"));
}

TEST(ZoneMandatoryKeys, MissingOrUnreadableRootKeysRaiseTheTreeError) {
  struct Case {
    const char* type;
    const char* key;
    const char* value;  // null: the key is not set
  };
  // Covers both absent keys and values that do not parse: text where a number belongs, and a
  // vertex with one coordinate instead of two.
  const Case cases[] = {{"single", "core.wheel-roi-y-bottom", nullptr},
                        {"single", "core.wheel-roi-y-bottom", "six hundred"},
                        {"two-zone", "core.instance.axis", nullptr},
                        {"single", "core.shield-controller.shield-bottom-left-vertex", nullptr},
                        {"two-zone", "core.shield-controller.shield-top-left-vertex", "100"}};
  for (const Case& c : cases) {
    Tree tree;
    // A complete, valid set of root keys, so the one key altered by the case is the sole reason
    // for init to fail.
    const std::pair<const char*, const char*> all[] = {
        {"core.shield-controller.shield-top-left-vertex", "100 50"},
        {"core.shield-controller.shield-top-right-vertex", "140 50"},
        {"core.shield-controller.shield-bottom-right-vertex", "140 250"},
        {"core.shield-controller.shield-bottom-left-vertex", "100 250"},
        {"core.wheel-roi-y-bottom", "600"},
        {"core.instance.axis", "pre"}};
    for (const auto& [key, value] : all) {
      // Converting to std::string compares the key's text; two const char pointers would be
      // compared by address. A null value falls through both branches and leaves the key unset.
      if (std::string(key) != c.key) tree.config().set(key, value);
      else if (c.value != nullptr) tree.config().set(key, c.value);
    }
    const auto detector = tro::passdetector::CorObjectDetector::create(c.type);
    // The error must leave init as an exception; a -4 return, as for a refused zone, would fail
    // here.
    EXPECT_THROW(detector->init(corrDetectorServices(tree)), mxprops::PropsError) << c.key;
  }
}

}  // namespace
