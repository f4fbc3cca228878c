#include "lane-report/floor-checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lane_demo {
namespace {

// A tally of `passes` reported passes, as the floors read it.
Tally tallyOf(long passes, long axlesRight, long classRight, long heavyReported, long heavyRight, long heavyInClass1,
              long topWithin, long faWithin) {
  Tally t;
  t.all.vehicles = passes;
  t.all.axlesRight = axlesRight;
  t.all.classRight = classRight;
  t.all.heavy = t.all.heavyReported = heavyReported;
  t.all.heavyRight = heavyRight;
  t.all.heavyInLowestClass = heavyInClass1;
  t.heights.passes = passes;
  t.heights.top.within = topWithin;
  t.heights.firstAxle.within = faWithin;
  return t;
}

std::string verdicts(const std::vector<FloorCheck>& checks) {
  std::string out;
  for (const FloorCheck& c : checks) out += c.met ? '+' : '-';
  return out;
}

// The verdicts in the order axles, classes, heavy right, heavy in class 1, top, first axle; each
// floor holds at its own figure and fails just below it.
TEST(FloorChecks, EachFloorHoldsAtItsFigureAndFailsBelow) {
  struct Case {
    const char* what;
    Tally tally;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"everything right", tallyOf(100, 100, 100, 10, 10, 0, 100, 100), "++++++"},
      {"at the floors", tallyOf(100, 99, 98, 50, 49, 0, 95, 95), "++++++"},
      {"axles 98 of 100", tallyOf(100, 98, 100, 10, 10, 0, 100, 100), "-+++++"},
      {"classes 97 of 100", tallyOf(100, 100, 97, 10, 10, 0, 100, 100), "+-++++"},
      {"one of 10 heavy wrong", tallyOf(100, 100, 100, 10, 9, 0, 100, 100), "++-+++"},
      {"one heavy in class 1, its class wrong", tallyOf(1000, 1000, 999, 100, 99, 1, 1000, 1000), "+++-++"},
      {"top heights 94 of 100", tallyOf(100, 100, 100, 10, 10, 0, 94, 100), "++++-+"},
      {"first-axle heights 94 of 100", tallyOf(100, 100, 100, 10, 10, 0, 100, 94), "+++++-"},
  };
  for (const Case& c : cases) {
    const std::vector<FloorCheck> checks = judgeFloors(c.tally);
    EXPECT_EQ(verdicts(checks), c.expected) << c.what;
    EXPECT_EQ(allMet(checks), c.expected == "++++++") << c.what;
  }
}

// A run without a heavy vehicle, or without any pass, shows nothing about those floors: they are
// missed, with no figure, never met by default.
TEST(FloorChecks, AFloorWithNothingToJudgeIsMissed) {
  const std::vector<FloorCheck> noHeavy = judgeFloors(tallyOf(20, 20, 20, 0, 0, 0, 20, 20));
  EXPECT_EQ(verdicts(noHeavy), "++--++");
  EXPECT_FALSE(noHeavy[2].figure.has_value());
  EXPECT_FALSE(noHeavy[3].figure.has_value());
  EXPECT_EQ(verdicts(judgeFloors(Tally{})), "------");
}

TEST(FloorChecks, TheReportCarriesFigureFloorAndVerdict) {
  const Json::Value json = floorsJson(judgeFloors(tallyOf(200, 199, 196, 20, 20, 1, 190, 188)));
  ASSERT_EQ(json.size(), 6u);
  struct Row {
    double figure, floor;
    const char* compare;
    const char* verdict;
  };
  const std::vector<Row> rows = {{99.5, 99, ">=", "met"},   {98.0, 98, ">=", "met"}, {100.0, 98, ">=", "met"},
                                 {1, 0, "<=", "missed"},    {95.0, 95, ">=", "met"}, {94.0, 95, ">=", "missed"}};
  for (Json::ArrayIndex i = 0; i < json.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_DOUBLE_EQ(json[i]["figure"].asDouble(), r.figure) << json[i]["name"];
    EXPECT_DOUBLE_EQ(json[i]["floor"].asDouble(), r.floor) << json[i]["name"];
    EXPECT_EQ(json[i]["compare"].asString(), r.compare) << json[i]["name"];
    EXPECT_EQ(json[i]["verdict"].asString(), r.verdict) << json[i]["name"];
  }
  EXPECT_TRUE(floorsJson(judgeFloors(Tally{}))[0]["figure"].isNull());
}

}  // namespace
}  // namespace lane_demo
