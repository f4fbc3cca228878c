// Each fault of the measuring modules on a generated pass, with the outcome the rules give: the
// status, the axle count, the class, the directions, the labels and the alerts, on the lane's
// class table and length rules.
#include <cstdio>
#include <functional>

#include "classification-test-support.h"

namespace {

using classification_test::Alerts;
using classification_test::Lane;

// One row: a vehicle, its speed, the faults put into its pass, and the outcome expected from the
// rules.
struct FaultCase {
  const char* name;
  const char* kind;
  double speedKmh;
  // A set of bits, so faults can be combined with |, as the row with a reversed analyzer and
  // trusted wheels does.
  std::uint32_t faults;
  // Runs on the finished pass, after the faults are in it, and may replace it altogether; null
  // leaves the pass alone.
  std::function<void(tro_test::PassEvents&)> tweak;
  int status;
  int wheels;
  int type;
  std::int32_t enterDir, exitDir;  // 0 unknown, 1 backward, 2 forward
  std::set<std::string> labels;
  // A function of the pass because one expected text contains the pass's own measured length. Null
  // stands for no alerts at all.
  std::function<Alerts(const tro_test::PassEvents&)> alerts;
};

class FaultTable : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, OutcomeOfTheRules) {
  const FaultCase& c = GetParam();
  Lane lane;
  // The length rules are on for the whole table, before init, so a row without a correction alert
  // also shows that they leave a plausible count alone.
  lane.enableLengthRules();
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  auto events = tro_test::makePassEvents(classification_test::laneVehicle(c.kind, c.speedKmh), lane.calibration(),
                                         c.faults);
  if (c.tweak) c.tweak(events);
  EXPECT_EQ(classification_test::pushPass(subsystem, lane, events), c.status);
  const tro::Vehicle& v = subsystem.getLastVehicle();
  EXPECT_EQ(v.wheels, c.wheels);
  EXPECT_EQ(v.type, c.type);
  EXPECT_EQ(v.enterDir, c.enterDir);
  EXPECT_EQ(v.exitDir, c.exitDir);
  EXPECT_EQ(v.labels, c.labels);
  // The full alerts are compared, so an unexpected one fails the row just as a missing one does.
  EXPECT_EQ(lane.alerts(), c.alerts ? c.alerts(events) : Alerts{});
}

// Wraps alerts with a fixed text, for rows whose expectation does not depend on the pass.
std::function<Alerts(const tro_test::PassEvents&)> just(Alerts alerts) {
  return [alerts](const tro_test::PassEvents&) { return alerts; };
}

// Builds the text from the length in the pass, rounded to two decimals as the alert prints it. The
// pass must carry analyzer info, since the optional is read without a test.
Alerts raisedByLength(const tro_test::PassEvents& events) {
  char text[256];
  std::snprintf(text, sizeof text, "Corrected axle count from 4 to 5 by pass length %.2f",
                events.exit.directionAnalyzerInfo->passLength);
  return {{"AlgorithmResultMismatch", text}};
}

// No axles counted and an exit direction turned backward, while the enter direction stays forward:
// the rules answer (FORWARD, BACKWARD), zero axles, class 0 and the label for an incomplete pass.
void backingOut(tro_test::PassEvents& events) {
  events.exit.wiWheels = 0;
  events.exit.directionAnalyzerInfo->directions.second.dir = tro::diranalyzer::BACKWARD;
}

// Builds a new pass with the caravan attached and drops the old one. The row's kind, speed and
// faults have no effect, so a change to them in the table must be made here as well.
void towCaravan(tro_test::PassEvents& events) {
  auto vehicle = classification_test::laneVehicle("car", 60);
  vehicle.trailer = tro_test::TrailerSpec{classification_test::caravanShape(5.0, 2.5, false), 1.2};
  events = tro_test::makePassEvents(vehicle, tro_test::LaneCalibration{});
}

constexpr std::int32_t F = tro::kDirectionForward, B = tro::kDirectionBackward, U = tro::kDirectionUnknown;

// Class 7 is the unspecified class of the lane's table, so a row with type 7 means that no class
// row matched. A missed axle shows two remedies: the car with one axle left is extrapolated to
// two, while the truck with trailer goes from 4 to 5 by its length. Without a shield the axles are
// dropped, the status is 1 and both directions stay unknown.
const FaultCase kFaultCases[] = {
    {"ArticulatedMissedAxleRaisedByLength", "truck-trailer", 60, tro_test::kMissedAxle, nullptr, 0, 5, 6, F, F, {},
     raisedByLength},
    {"CarMissedFirstAxleExtrapolated", "car", 60, tro_test::kMissedAxle, nullptr, 0, 2, 1, F, F, {},
     just({{"LastResortHeuristic", "1 axle extrapolated to 2 axles"}})},
    {"CarBackingOut", "car", 20, tro_test::kNoFault, backingOut, 0, 0, 0, F, B, {"incomplete_pass"},
     just({{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}})},
    {"CaravanByTheCarsFirstAxle", "car", 60, tro_test::kNoFault, towCaravan, 0, 3, 1, F, F, {}, nullptr},
    {"VanSpuriousAxle", "van", 60, tro_test::kSpuriousAxle, nullptr, 0, 3, 4, F, F, {}, nullptr},
    {"CarNoTracks", "car", 60, tro_test::kNoTracks, nullptr, 0, 2, 1, F, F, {}, nullptr},
    {"CarAnalyzerUnknown", "car", 60, tro_test::kAnalyzerUnknown, nullptr, 0, 2, 1, F, F, {}, nullptr},
    {"CarAnalyzerReversed", "car", 60, tro_test::kAnalyzerReversed, nullptr, 0, 2, 7, B, B, {"inverse_direction"},
     just({{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (BACKWARD, BACKWARD)"}})},
    {"CarTrustWiOverReversedAnalyzer", "car", 60, tro_test::kAnalyzerReversed | tro_test::kTrustWiDirection, nullptr,
     0, 2, 1, F, F, {}, nullptr},
    {"BackwardCarTrustWi", "car", 60, tro_test::kTrustWiDirection,
     [](tro_test::PassEvents& e) {
       // The negative speed makes the wheels report backward, and dropping the analyzer info
       // leaves them as the source of direction. Both ends are then backward with no mismatch
       // alert, as nothing was corrected.
       e.exit.wiSpeedPxPerFrame = -e.exit.wiSpeedPxPerFrame;
       e.exit.directionAnalyzerInfo.reset();
     },
     0, 2, 1, B, B, {"inverse_direction"}, nullptr},
    {"CarShieldOverexposed", "car", 60, tro_test::kShieldOverexposedOnEnter, nullptr, 0, 2, 1, F, F, {}, nullptr},
    {"CarNoShield", "car", 60, tro_test::kNoShield, nullptr, 1, 0, 0, U, U, {},
     just({{"LastResortHeuristic", "Nonzero axles without shield is 0 axles"}})},
    {"CarNoLoop", "car", 60, tro_test::kNoLoop, nullptr, 0, 2, 1, F, F, {}, nullptr},
    // The car's first-axle top (0.91 m) lies 57 rows below its roof: the height meter is trusted;
    // the van's (2.22 m), fewer than 20 rows below its roof, is not, and no row takes a van without it.
    {"CarHeightMeterSource", "car", 60, tro_test::kHeightMeterSource, nullptr, 0, 2, 1, F, F, {}, nullptr},
    {"VanHeightMeterSource", "van", 60, tro_test::kHeightMeterSource, nullptr, 0, 2, 7, F, F, {}, nullptr},
    {"CarBikesFound", "car", 60, tro_test::kBikesFound, nullptr, 0, 2, 1, F, F, {"bike"},
     just({{"LastResortHeuristic", "Bike detected"}})},
    {"TruckBikesFoundIgnored", "truck", 60, tro_test::kBikesFound, nullptr, 0, 3, 4, F, F, {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(ClassificationFaults, FaultTable, testing::ValuesIn(kFaultCases),
                         [](const testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// Complements the caravan row of the table: the overall height comes from the 2.5 m caravan, while
// the first-axle height stays that of the car in front.
TEST(ClassificationFaults, CaravanPassIsMeasuredAtTheCaravansRoof) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  tro_test::PassEvents events;
  towCaravan(events);
  ASSERT_EQ(classification_test::pushPass(subsystem, lane, events), 0);
  EXPECT_NEAR(subsystem.getLastVehicle().heightM, 2.5, 0.02);
  EXPECT_NEAR(subsystem.getLastVehicle().faHeightM, events.truth.faHeightM, 0.02);
  // Guards the premise: if the generated first axle were as high as the caravan, the two checks
  // above could not tell the heights apart.
  EXPECT_LT(events.truth.faHeightM, 1.0);
}

}  // namespace
