#include "lane-report/lane-tally.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lane_demo {
namespace {

const double kNan = std::nan("");

TruthVehicle truth(const std::string& kind, const std::string& light, int axles, int vehicleClass, double heightM = 2.0,
                   double faHeightM = 1.5) {
  TruthVehicle t;
  t.kind = kind;
  t.light = light;
  t.axles = axles;
  t.vehicleClass = vehicleClass;
  t.heightM = heightM;
  t.firstAxleHeightM = faHeightM;
  return t;
}

VehicleOutcome lost(const TruthVehicle& t) {
  VehicleOutcome o;
  o.truth = t;
  return o;
}

VehicleOutcome reported(const TruthVehicle& t, int wheels, int vehicleClass, double heightM = kNan,
                        double faHeightM = kNan, bool logged = true) {
  VehicleOutcome o;
  o.truth = t;
  o.reported = true;
  o.wheels = wheels;
  o.vehicleClass = vehicleClass;
  o.logged = logged;
  o.heightM = heightM;
  o.faHeightM = faHeightM;
  return o;
}

std::vector<long> counts(const GroupCounts& c) {
  return {c.vehicles, c.lost, c.axlesRight, c.classRight, c.heavy, c.heavyReported, c.heavyRight, c.heavyInLowestClass};
}

// Each group counts its own vehicles: a heavy one lost is in the truth but was never reported,
// so it is neither right nor in class 1; a heavy one counted right but put into class 1 is
// right in axles only.
TEST(LaneTally, CountsEachKindAndLightApart) {
  const TruthVehicle car = truth("car", "sunny", 2, 1), truck = truth("truck", "sunny", 3, 3),
                     duskTruck = truth("truck", "dusk", 3, 3), drawbar = truth("truck-drawbar", "dusk", 4, 3);
  Tally tally;
  for (const VehicleOutcome& o : {reported(car, 2, 1), reported(car, 3, 3), lost(car), reported(truck, 3, 3),
                                  reported(truck, 3, 1), reported(duskTruck, 2, 1), lost(duskTruck), reported(drawbar, 4, 3)})
    tally.add(o);
  struct Row {
    const char* group;
    const GroupCounts& counts;
    std::vector<long> expected;  // vehicles, lost, axles right, class right, heavy, reported, right, class 1
  };
  const std::vector<Row> rows = {
      {"car", tally.byKind.at("car"), {3, 1, 1, 1, 0, 0, 0, 0}},
      {"truck", tally.byKind.at("truck"), {4, 1, 2, 1, 4, 3, 1, 2}},
      {"truck-drawbar", tally.byKind.at("truck-drawbar"), {1, 0, 1, 1, 1, 1, 1, 0}},
      {"sunny", tally.byLight.at("sunny"), {5, 1, 3, 2, 2, 2, 1, 1}},
      {"dusk", tally.byLight.at("dusk"), {3, 1, 1, 1, 3, 2, 1, 1}},
      {"all", tally.all, {8, 2, 4, 3, 5, 4, 2, 2}},
  };
  for (const Row& r : rows) EXPECT_EQ(counts(r.counts), r.expected) << r.group;
  EXPECT_EQ(tally.byKind.size(), 3u);
  EXPECT_EQ(tally.byLight.size(), 2u);
}

// Heights of the reported passes only; measured - true within 10 cm with both ends in, though
// 1.5 - 1.4 is a little above 0.1 in binary; a missing height and a pass missing from the vehicle
// log are not within, and counted apart.
TEST(LaneTally, HeightsWithinTenCentimetresAndTheMissingOnesApart) {
  struct Case {
    const char* what;
    VehicleOutcome outcome;
    long passes, notLogged, topWithin, topUnmeasured, faWithin, faUnmeasured;
  };
  const TruthVehicle van = truth("van", "hazy", 2, 2, 1.4, 0.9);
  const std::vector<Case> cases = {
      {"10 cm above, 10 cm below", reported(van, 2, 2, 1.5, 0.8), 1, 0, 1, 0, 1, 0},
      {"a millimetre beyond", reported(van, 2, 2, 1.501, 0.799), 1, 0, 0, 0, 0, 0},
      {"no first-axle height", reported(van, 2, 2, 1.45, kNan), 1, 0, 1, 0, 0, 1},
      {"no top height", reported(van, 2, 2, kNan, 0.9), 1, 0, 0, 1, 1, 0},
      {"not in the vehicle log", reported(van, 2, 2, kNan, kNan, false), 1, 1, 0, 0, 0, 0},
      {"lost: no pass to judge", lost(van), 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HeightTally h;
    h.add(c.outcome);
    EXPECT_EQ((std::vector<long>{h.passes, h.notLogged, h.top.within, h.top.unmeasured, h.firstAxle.within,
                                 h.firstAxle.unmeasured}),
              (std::vector<long>{c.passes, c.notLogged, c.topWithin, c.topUnmeasured, c.faWithin, c.faUnmeasured}))
        << c.what;
  }
}

// A run is the sum of its axes and a summary the sum of its runs: counts add, and the quantiles of
// the sum come from all the errors, not from the parts' quantiles.
TEST(LaneTally, TalliesAddUpAndTheirQuantilesComeFromAllErrors) {
  const TruthVehicle car = truth("car", "constant", 2, 1, 1.45, 0.9);
  Tally pre, post;
  // Errors of the top: pre -0.05 .. +0.04 in steps of 0.01, post +0.20 .. +0.29.
  for (int i = 0; i < 10; ++i) {
    pre.add(reported(car, 2, 1, 1.45 + (i - 5) * 0.01, 0.9));
    post.add(reported(car, 2, 1, 1.45 + 0.2 + i * 0.01, 0.9));
  }
  Tally run;
  run.add(pre);
  run.add(post);
  EXPECT_EQ(counts(run.all), (std::vector<long>{20, 0, 20, 20, 0, 0, 0, 0}));
  EXPECT_EQ(counts(run.byKind.at("car")), counts(run.all));
  EXPECT_EQ(run.heights.passes, 20);
  EXPECT_EQ(run.heights.top.within, 10);
  EXPECT_EQ(run.heightsByKind.at("car").top.within, 10);
  ASSERT_EQ(run.heights.top.errorsM.size(), 20u);

  const Json::Value json = tallyJson(run);
  const Json::Value& top = json["heights"]["all"]["top"];
  // Nearest rank over the 20 errors: p5 the 2nd smallest, p50 the 11th, p95 the 19th.
  EXPECT_NEAR(top["p5-error-m"].asDouble(), -0.04, 1e-9);
  EXPECT_NEAR(top["p50-error-m"].asDouble(), 0.20, 1e-9);
  EXPECT_NEAR(top["p95-error-m"].asDouble(), 0.28, 1e-9);
  EXPECT_DOUBLE_EQ(top["within-share"].asDouble(), 50.0);
  EXPECT_EQ(json["by-light"]["constant"]["vehicles"].asInt(), 20);
  EXPECT_EQ(json["totals"]["axles-right"].asInt(), 20);
}

TEST(LaneTally, SharesAndQuantilesOverNothingAreNull) {
  Tally tally;
  tally.add(lost(truth("bus", "dusk", 2, 2)));
  const Json::Value json = tallyJson(tally);
  EXPECT_TRUE(json["heights"]["all"]["top"]["within-share"].isNull());
  EXPECT_TRUE(json["heights"]["all"]["first-axle"]["p50-error-m"].isNull());
  EXPECT_EQ(json["by-kind"]["bus"]["lost"].asInt(), 1);
  EXPECT_FALSE(percentOf(0, 0).has_value());
  EXPECT_DOUBLE_EQ(*percentOf(1, 4), 25.0);
}

}  // namespace
}  // namespace lane_demo
