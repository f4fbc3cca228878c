// init of the classification subsystem: its order, its log lines and its refusals.
#include <functional>
#include <limits>

#include "classification-test-support.h"

namespace {

using classification_test::Lane;

// Used in the expected log lines too, so it has to stand above the table: objects of one source
// file are initialised in the order of their definitions.
const std::string kGeometryId = "vp.classification-subsystem.world-3d-geometry";

// One row: what is set in the lane before init, and the state and log lines that init must leave.
struct InitCase {
  const char* name;
  // Called without a null test, so a row that changes nothing still needs an empty function.
  std::function<void(Lane&)> prepare;
  int status;
  int marginPx;                 // -1: not looked at
  // Whether the corrector of axle counts by length must exist after init; it does when the rules
  // are enabled and their file was loaded.
  bool corrector;
  std::vector<std::pair<mxlog::Priority, std::string>> lines;  // expected among the logger's lines
  std::vector<std::pair<mxlog::Priority, std::string>> absent;
};

class InitTable : public testing::TestWithParam<InitCase> {};

TEST_P(InitTable, StatusMarginCorrectorAndLines) {
  const InitCase& c = GetParam();
  Lane lane;
  c.prepare(lane);
  // Opened before init, because the lines that init itself logs are under test here.
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  ClassificationSubsystem subsystem;
  EXPECT_EQ(subsystem.init(lane.services()), c.status);
  // A negative margin cannot be expected through this table, as negative values skip the check; a
  // test of its own covers that case.
  if (c.marginPx >= 0) {
    EXPECT_EQ(subsystem.getFaTopMarginPx(), c.marginPx);
  }
  EXPECT_EQ(subsystem.getWheelsByLengthCorrector() != nullptr, c.corrector);
  for (const auto& [priority, text] : c.lines) EXPECT_TRUE(log.contains(priority, text)) << text;
  for (const auto& [priority, text] : c.absent) EXPECT_FALSE(log.contains(priority, text)) << text;
  // With status -5 the class table could not be loaded and no classifier may be left behind. For
  // -4 the classifier is not looked at.
  if (c.status == -5) {
    EXPECT_EQ(subsystem.getClassifier(), nullptr);
  } else if (c.status == 0) {
    ASSERT_NE(subsystem.getClassifier(), nullptr);
    EXPECT_EQ(subsystem.getClassifier()->getUnspecifiedClass(), 7);
  }
}

// A cell height of 7 gives a margin of 15, and blanks around the number do no harm. "7px" is not
// read as 7: like a missing value it brings the warning and the margin of 22. The rows with a
// missing rules file differ in the switch alone: switched off, the file is not even tried and init
// succeeds; switched on, the failed load ends init with -4.
const InitCase kInitCases[] = {
    {"Defaults", [](Lane&) {}, 0, 22, false,
     {{mxlog::WARNING, "Couldn't get shieldCellHeight"},
      {mxlog::TRACE, "Registered world-3d-geometry at id=" + kGeometryId},
      {mxlog::DEBUG, "Classification table (id=lane-7): <?xml"},
      {mxlog::DEBUG, "<class id=\"6\" axles-from=\"5\""}},
     {{mxlog::TRACE, "Wheels count by pass length correction enabled"}}},
    {"CellHeight7", [](Lane& l) { l.setData("vp.shield-controller.cell-height", "7"); }, 0, 15, false, {},
     {{mxlog::WARNING, "Couldn't get shieldCellHeight"}}},
    {"CellHeightWithBlanks", [](Lane& l) { l.setData("vp.shield-controller.cell-height", " 7\t"); }, 0, 15, false, {},
     {{mxlog::WARNING, "Couldn't get shieldCellHeight"}}},
    {"CellHeightNotANumber", [](Lane& l) { l.setData("vp.shield-controller.cell-height", "7px"); }, 0, 22, false,
     {{mxlog::WARNING, "Couldn't get shieldCellHeight"}}, {}},
    {"MarginSaturates",
     [](Lane& l) {
       // The product, 2000000000 times 1e10, is far beyond an int. The margin has to stop at the
       // largest int, since converting such a double directly is undefined in C++.
       l.setData("vp.shield-controller.cell-height", "2000000000");
       l.setClassifier("fa-top-margin-factor", "1e10");
     },
     0, std::numeric_limits<int>::max(), false, {}, {}},
    {"LengthRulesOn", [](Lane& l) { l.enableLengthRules(); }, 0, 22, true,
     {{mxlog::TRACE, "Wheels count by pass length correction enabled from "}}, {}},
    {"LengthRulesOffMissingFile",
     [](Lane& l) { l.setClassifier("length-rules-file-path", "/nonexistent/length-rules.json"); }, 0, 22, false, {},
     {{mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL"}}},
    {"LengthRulesOnMissingFile",
     [](Lane& l) {
       l.setClassifier("length-rules-enabled", "true");
       l.setClassifier("length-rules-file-path", "/nonexistent/length-rules.json");
     },
     -4, -1, false, {{mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(corrector->loadFromJsonFile(rulesPath)) => -1"}}, {}},
    {"TableUnloadable", [](Lane& l) { l.setClassifier("path", l.dir().write("broken.xml", "<classifier><class")); },
     -5, -1, false, {{mxlog::ERROR, "broken.xml: status -5"}}, {{mxlog::DEBUG, "Classification table"}}},
    {"TableMissing", [](Lane& l) { l.setClassifier("path", "/nonexistent/classes.xml"); }, -5, -1, false,
     {{mxlog::ERROR, "Unable to load the classification table from /nonexistent/classes.xml: status -5"}}, {}},
    {"GeometryRefused", [](Lane& l) { l.setConfig("world-3d-geometry.camera-height", "0"); }, -4, -1, false,
     {{mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(geometry->init(geometryServices)) => -31"}}, {}},
};

INSTANTIATE_TEST_SUITE_P(ClassificationInit, InitTable, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& param) { return std::string(param.param.name); });

// Worked through: 7 times -2.2 is -15.4, which becomes -15. Rounding down would give -16.
TEST(ClassificationInit, NegativeMarginFactorTruncatesTowardZero) {
  Lane lane;
  lane.setData("vp.shield-controller.cell-height", "7").setClassifier("fa-top-margin-factor", "-2.2");
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  EXPECT_EQ(subsystem.getFaTopMarginPx(), -15);
}

TEST(ClassificationInit, GeometryPublishedAtItsOwnId) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  // The lookup must yield the very object the subsystem holds, so others reading it under this id
  // see the same geometry.
  EXPECT_EQ(lane.root()->lookupObject(kGeometryId), subsystem.getGeometry());
}

TEST(ClassificationInit, TakenGeometryNameIsLoggedAndInitGoesOn) {
  Lane lane;
  // Takes the id before the subsystem can, so the registration inside init is bound to fail.
  const auto squatter = std::make_shared<World3DGeometrySubsystem>();
  ASSERT_TRUE(lane.root()->registerObject(kGeometryId, squatter));
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  ClassificationSubsystem subsystem;
  // The failed registration costs an error line but not the init: the status stays 0, and the
  // first holder keeps the name.
  EXPECT_EQ(subsystem.init(lane.services()), 0);
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Unable to register world-3d-geometry at id=" + kGeometryId});
  EXPECT_EQ(lane.root()->lookupObject(kGeometryId), squatter);
}

// A missing required key is reported by an exception and not by a status, so a caller has to be
// ready for both.
TEST(ClassificationInit, RequiredKeysRaisePropsError) {
  for (const char* key : {"path", "id"}) {
    // A fresh lane for each key, so that exactly one key is missing in each round.
    Lane lane;
    lane.unsetClassifier(key);
    ClassificationSubsystem subsystem;
    EXPECT_THROW(subsystem.init(lane.services()), mxprops::PropsError) << key;
  }
}

TEST(ClassificationInit, SecondInitFailsWithMinus4AndKeepsTheTable) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  // Holding the pointer lets the last check prove that the table is the same object, not a newly
  // loaded one with equal content.
  const auto table = subsystem.getClassifier();
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  // The refusal comes from the init of the base class, as the logged call shows, and a subsystem
  // that is already working stays usable with its table.
  EXPECT_EQ(subsystem.init(lane.services()), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
  EXPECT_EQ(subsystem.getClassifier(), table);
}

TEST(ClassificationInit, DirectionTexts) {
  EXPECT_STREQ(directionToString(tro::diranalyzer::UNKNOWN), "UNKNOWN");
  EXPECT_STREQ(directionToString(tro::diranalyzer::BACKWARD), "BACKWARD");
  EXPECT_STREQ(directionToString(tro::diranalyzer::FORWARD), "FORWARD");
  // The values 3 and -1 lie just outside the three known directions on either side; such a value
  // has to give a text and not a null pointer, as callers put the result into strings.
  EXPECT_STREQ(directionToString(static_cast<tro::diranalyzer::Direction>(3)), "ERROR");
  EXPECT_STREQ(directionToString(static_cast<tro::diranalyzer::Direction>(-1)), "ERROR");
}

}  // namespace
