// The direction rules over every pair of the direction analyzer's answers and the axle-count
// rules in their order and interplay, each decided by processPass on an assembled pass.
#include <functional>
#include <optional>
#include <set>

#include "classification-test-support.h"

namespace {

using classification_test::Alerts;
using classification_test::Lane;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;
using Dir = tro::diranalyzer::Direction;

// A long two-axle car pass with good shield, loop and tracks, measured to the defaults' rows.
ClassificationSubsystem::Pass rulesPass() {
  ClassificationSubsystem::Pass p;
  p.wiWheels = 2;
  p.wiSpeedPxPerFrame = 8.0;
  // Has to agree with the sign of wiSpeedPxPerFrame; a test that turns the speed round must turn
  // this as well.
  p.wiDirection = FORWARD;
  p.yWheelsPx = 448;
  // The shield and the height meter get equal rows here, and equal heights below, so the choice
  // between them does not affect a result.
  p.yShieldTopPx = p.yHmTopPx = 300;
  p.yShieldFirstAxleTop = p.yHmFirstAxleTop = 370;
  p.frameWidth = 752;
  p.enterFrameNo = 1000;
  p.exitFrameNo = 1100;
  // The difference of the two frame numbers above, 1100 - 1000.
  p.passDurationF = 100;
  p.wiHasTracks = true;
  // The flags for shield and loop can also be indeterminate, which the axle rules treat
  // differently from false.
  p.hasShield = p.hasGoodShield = p.hasInductionLoop = true;
  p.yFaTopSource = p.yTopSource = p.ySecondTopSource = "shield-controller";
  p.speedKMH = 30.0;
  p.shieldTopHeightM = p.hmTopHeightM = 1.45;
  p.shieldFaHeightM = p.hmFaHeightM = 0.9;
  return p;
}

// The default length of 1000 lies above the 500 of the rule written by lengthRules, so a pass with
// this info is subject to the correction once the rules are enabled.
std::optional<tro::diranalyzer::DirectionAnalyzerInfo> info(Dir enter, Dir exit, double passLength = 1000.0) {
  tro::diranalyzer::DirectionAnalyzerInfo i;
  i.directions.first.dir = enter;
  i.directions.second.dir = exit;
  i.passLength = passLength;
  return i;
}

constexpr std::nullopt_t kNoInfo = std::nullopt;

// One row: the inputs of the direction rules, the two directions expected, and the log line of the
// rule that has to decide.
struct DirectionCase {
  const char* name;
  int wiWheels;
  bool tracks;
  std::optional<tro::diranalyzer::DirectionAnalyzerInfo> analyzer;
  bool preferForward;
  bool trustWi;
  double wiSpeed;
  Dir enter, exit;
  const char* line;  // the rule's TRACE line
};

class DirectionTable : public testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionTable, RuleAndResult) {
  const DirectionCase& c = GetParam();
  Lane lane;
  // Set before init, like the other classifier settings, while the rest of the row goes into the
  // pass.
  if (c.preferForward) lane.setClassifier("prefer-direction-forward", "true");
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  ClassificationSubsystem::Pass p = rulesPass();
  p.wiWheels = c.wiWheels;
  p.wiHasTracks = c.tracks;
  p.directionAnalyzerInfo = c.analyzer;
  p.trustWiDirection = c.trustWi;
  p.wiSpeedPxPerFrame = c.wiSpeed;
  // Derived from the sign of the speed, so the two cannot contradict each other; a speed of zero
  // would count as forward.
  p.wiDirection = c.wiSpeed >= 0 ? FORWARD : BACKWARD;
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  // Zero or a positive status will do, because the rows vary axles and tracks and just the
  // directions are under test.
  EXPECT_GE(subsystem.processPass(p), 0);
  EXPECT_EQ(subsystem.getLastVehicle().enterDir, c.enter);
  EXPECT_EQ(subsystem.getLastVehicle().exitDir, c.exit);
  // Different rules can give the same directions, so the line is needed to show that the intended
  // one decided.
  EXPECT_TRUE(log.contains(mxlog::TRACE, c.line)) << c.line;
  EXPECT_TRUE(log.contains(mxlog::TRACE, std::string("Direction: Result: ") + directionToString(c.enter) + ", " +
                                              directionToString(c.exit)));
}

constexpr const char* kReversive = "Direction: reversive for wiWheelCount == 0 && wiHasTracks";
constexpr const char* kPrefer = "Direction: FORWARD due to preferDirectionForward";
constexpr const char* kAnalyzer = "Direction: Trusting direction-analyzer";
// Ends at the equals sign because the speed that follows differs between rows.
constexpr const char* kWheels = "Direction: resorting to wiSpeedPxPerFrame=";
constexpr const char* kTrustWi = "Direction: trusting wi instead of direction-analyzer";

// The order of the rules is part of what is tested. Zero axles with tracks come first, even when
// trust and preference are set. There a known enter direction stays and the exit becomes its
// opposite, so (BACKWARD, BACKWARD) gives (BACKWARD, FORWARD). If just the exit is known, the
// enter becomes its opposite, so (UNKNOWN, FORWARD) gives the same result; with neither known the
// answer is forward, then backward. A trusted wheel direction beats an analyzer that knows both
// ends.
const DirectionCase kDirectionCases[] = {
    // 5.1: no axles but tracks: the vehicle came and went back.
    {"Reversive_NoInfo", 0, true, kNoInfo, false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_UU", 0, true, info(UNKNOWN, UNKNOWN), false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_UB", 0, true, info(UNKNOWN, BACKWARD), false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_UF", 0, true, info(UNKNOWN, FORWARD), false, false, 8, BACKWARD, FORWARD, kReversive},
    {"Reversive_BU", 0, true, info(BACKWARD, UNKNOWN), false, false, 8, BACKWARD, FORWARD, kReversive},
    {"Reversive_BB", 0, true, info(BACKWARD, BACKWARD), false, false, 8, BACKWARD, FORWARD, kReversive},
    {"Reversive_BF", 0, true, info(BACKWARD, FORWARD), false, false, 8, BACKWARD, FORWARD, kReversive},
    {"Reversive_FU", 0, true, info(FORWARD, UNKNOWN), false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_FB", 0, true, info(FORWARD, BACKWARD), false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_FF", 0, true, info(FORWARD, FORWARD), false, false, 8, FORWARD, BACKWARD, kReversive},
    {"Reversive_EvenWithTrustAndPrefer", 0, true, info(BACKWARD, BACKWARD), true, true, 8, BACKWARD, FORWARD,
     kReversive},
    // 5.2: forward wheels win when preferred; not for backward wheels.
    {"Prefer_Forward_BB", 2, true, info(BACKWARD, BACKWARD), true, false, 8, FORWARD, FORWARD, kPrefer},
    {"Prefer_Forward_NoInfo", 2, true, kNoInfo, true, false, 8, FORWARD, FORWARD, kPrefer},
    {"Prefer_BackwardWheels_BB", 2, true, info(BACKWARD, BACKWARD), true, false, -8, BACKWARD, BACKWARD, kAnalyzer},
    {"Prefer_ZeroWheelsNoTracks", 0, false, info(BACKWARD, BACKWARD), true, false, 8, BACKWARD, BACKWARD, kAnalyzer},
    // 5.3: the analyzer when it knows at least one end; an unknown end takes the other's.
    {"Analyzer_UB", 2, true, info(UNKNOWN, BACKWARD), false, false, 8, BACKWARD, BACKWARD, kAnalyzer},
    {"Analyzer_UF", 2, true, info(UNKNOWN, FORWARD), false, false, -8, FORWARD, FORWARD, kAnalyzer},
    {"Analyzer_BU", 2, true, info(BACKWARD, UNKNOWN), false, false, 8, BACKWARD, BACKWARD, kAnalyzer},
    {"Analyzer_BB", 2, true, info(BACKWARD, BACKWARD), false, false, 8, BACKWARD, BACKWARD, kAnalyzer},
    {"Analyzer_BF", 2, true, info(BACKWARD, FORWARD), false, false, 8, BACKWARD, FORWARD, kAnalyzer},
    {"Analyzer_FU", 2, true, info(FORWARD, UNKNOWN), false, false, -8, FORWARD, FORWARD, kAnalyzer},
    {"Analyzer_FB", 2, true, info(FORWARD, BACKWARD), false, false, 8, FORWARD, BACKWARD, kAnalyzer},
    {"Analyzer_FF", 2, true, info(FORWARD, FORWARD), false, false, -8, FORWARD, FORWARD, kAnalyzer},
    // 5.4: the wheel tracks' direction otherwise.
    {"Wheels_UU", 2, true, info(UNKNOWN, UNKNOWN), false, false, -8, BACKWARD, BACKWARD, kWheels},
    {"Wheels_NoInfo", 2, true, kNoInfo, false, false, -8, BACKWARD, BACKWARD, kWheels},
    {"Wheels_NoInfoForward", 2, false, kNoInfo, false, false, 8, FORWARD, FORWARD, kWheels},
    {"Wheels_TrustWi_FB", 2, true, info(FORWARD, BACKWARD), false, true, -8, BACKWARD, BACKWARD, kTrustWi},
    {"Wheels_TrustWi_BB", 2, true, info(BACKWARD, BACKWARD), false, true, 8, FORWARD, FORWARD, kTrustWi},
    {"Wheels_TrustWi_UU", 2, true, info(UNKNOWN, UNKNOWN), false, true, 8, FORWARD, FORWARD, kTrustWi},
};

INSTANTIATE_TEST_SUITE_P(ClassificationRules, DirectionTable, testing::ValuesIn(kDirectionCases),
                         [](const testing::TestParamInfo<DirectionCase>& param) { return std::string(param.param.name); });

// The pass has no analyzer info, so the wheel direction decides; being unknown as well, it leaves
// the rules without an answer and they must say so in the log.
TEST(ClassificationRules, UnknownDirectionsReachTheErrorLine) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  ClassificationSubsystem::Pass p = rulesPass();
  p.wiDirection = static_cast<Dir>(0);  // an assembled pass never carries it; the rule answers it as it is
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  subsystem.processPass(p);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Direction: should not be UNKNOWN at this point; miracles may occur"));
}

// One row: settings for the lane, changes to the good pass, and the count, class, alerts and
// labels expected.
struct AxleCase {
  const char* name;
  std::function<void(Lane&)> settings;
  // Called without a null test, unlike settings, so a row has to supply it.
  std::function<void(ClassificationSubsystem::Pass&)> pass;
  int status;
  int wheels;
  int type;
  Alerts alerts;  // in the order sent
  std::set<std::string> labels;
};

class AxleTable : public testing::TestWithParam<AxleCase> {};

TEST_P(AxleTable, CountClassAlertsAndLabels) {
  const AxleCase& c = GetParam();
  Lane lane;
  if (c.settings) c.settings(lane);
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  ClassificationSubsystem::Pass p = rulesPass();
  // Set before the row's own changes, so that a row can replace or drop the analyzer info.
  p.directionAnalyzerInfo = info(FORWARD, FORWARD);
  c.pass(p);
  EXPECT_EQ(subsystem.processPass(p), c.status);
  EXPECT_EQ(subsystem.getLastVehicle().wheels, c.wheels);
  EXPECT_EQ(subsystem.getLastVehicle().type, c.type);
  // Compares content and order, which shows in what sequence the rules acted on the count.
  EXPECT_EQ(lane.alerts(), c.alerts);
  EXPECT_EQ(subsystem.getLastVehicle().labels, c.labels);
}

// The one rule says that a pass longer than 500 has more than 2 axles. With the length of 1000 a
// count of 2 is therefore raised to 3, and so is a count of 1. It has to be called before init,
// which loads the file.
void lengthRules(Lane& lane) {
  lane.setClassifier("length-rules-enabled", "true");
  lane.setClassifier("length-rules-file-path", lane.dir().write("lift.json", R"({"rules": [[">500", ">2"]]})"));
}

const std::pair<std::string, std::string> kRescued{
    "LastResortHeuristic", "Zero axles with shield and loop and without tracks is 2 axles and faShieldLevelSign=-1"};
const std::pair<std::string, std::string> kExtrapolated{"LastResortHeuristic", "1 axle extrapolated to 2 axles"};
const std::pair<std::string, std::string> kNoShieldZero{"LastResortHeuristic", "Nonzero axles without shield is 0 axles"};
const std::pair<std::string, std::string> kBike{"LastResortHeuristic", "Bike detected"};

// The tracks must go too: zero axles with tracks would be taken for a vehicle that came and went
// back, and the rescue would not be reached.
void zeroWithoutTracks(ClassificationSubsystem::Pass& p) {
  p.wiWheels = 0;
  p.wiHasTracks = false;
}

// The rows follow the rules in the order they act: rescue of a zero count, correction by length,
// the one-axle rule, the missing shield, then bikes. A later rule works on what the earlier ones
// left, so in the first combined row zero axles are rescued to 2 and then raised to 3 by length,
// with two alerts in that order.
const AxleCase kAxleCases[] = {
    {"Rescue", nullptr, zeroWithoutTracks, 0, 2, 1, {kRescued}, {}},
    {"NoRescueWithoutKnownLoop", nullptr,
     [](auto& p) {
       zeroWithoutTracks(p);
       // The rescue needs a loop known to be there; with an unknown one the count stays 0 and the
       // status is 1.
       p.hasInductionLoop = boost::logic::indeterminate;
     },
     1, 0, 0, {}, {}},
    {"RescueThenLengthCorrection", lengthRules, zeroWithoutTracks, 0, 3, 1,
     {kRescued, {"AlgorithmResultMismatch", "Corrected axle count from 2 to 3 by pass length 1000.00"}}, {}},
    {"LengthCorrectionNeedsTheAnalyzer", lengthRules, [](auto& p) { p.directionAnalyzerInfo.reset(); }, 0, 2, 1, {},
     {}},
    {"LengthCorrectionThenOneAxle", lengthRules, [](auto& p) { p.wiWheels = 1; }, 0, 3, 1,
     {{"AlgorithmResultMismatch", "Corrected axle count from 1 to 3 by pass length 1000.00"}, kExtrapolated}, {}},
    {"OneAxleWithoutLoopIsZero", [](Lane& l) { l.setClassifier("loop-heuristic-enabled", "true"); },
     [](auto& p) {
       p.wiWheels = 1;
       // With the loop heuristic enabled, a single axle without a loop is dropped to zero and not
       // extrapolated.
       p.hasInductionLoop = false;
     },
     1, 0, 0, {{"LastResortHeuristic", "1 axle without induction loop is 0 axles"}}, {}},
    {"OneAxleLoopHeuristicOff", nullptr,
     [](auto& p) {
       p.wiWheels = 1;
       // The same pass as in the row before, but without the setting: the axle is extrapolated to
       // two, so the heuristic is off unless enabled.
       p.hasInductionLoop = false;
     },
     0, 2, 1, {kExtrapolated}, {}},
    {"OneAxleNoForcedClass", [](Lane& l) { l.setClassifier("force-type-1-on-axle-deficit", "false"); },
     [](auto& p) { p.wiWheels = 1; }, 0, 2, 7, {kExtrapolated}, {}},
    {"NoShieldIsZero", nullptr, [](auto& p) { p.hasShield = false; }, 1, 0, 0, {kNoShieldZero}, {}},
    {"NoShieldHeuristicOff", [](Lane& l) { l.setClassifier("ignore-without-shield-heuristic-enabled", "false"); },
     [](auto& p) { p.hasShield = false; }, 0, 2, 1, {}, {}},
    {"UnknownShieldKeepsAxles", nullptr, [](auto& p) { p.hasShield = boost::logic::indeterminate; }, 0, 2, 1, {}, {}},
    {"NoShieldThenBike", nullptr,
     [](auto& p) {
       p.hasShield = false;
       // The missing shield first sets the count to zero and the bike then brings it to 2, which
       // is why both alerts are expected and the status is 0.
       p.bikesFound = true;
     },
     0, 2, 1, {kNoShieldZero, kBike}, {"bike"}},
    {"BikeNotWithThreeWheels", nullptr,
     [](auto& p) {
       // Three wheels outweigh the bike flag: no alert, no label, and the count stays.
       p.wiWheels = 3;
       p.bikesFound = true;
     },
     0, 3, 1, {}, {}},
    {"ReversiveWithAxles", nullptr, [](auto& p) { p.directionAnalyzerInfo = info(FORWARD, BACKWARD); }, 0, 0, 0,
     {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}}, {"incomplete_pass"}},
    {"ReversiveBike", nullptr,
     [](auto& p) {
       p.wiWheels = 0;
       p.bikesFound = true;
       // Forward, then backward makes the pass incomplete and keeps class 0, yet the bike rule
       // still raises the count to 2 and adds its label.
       p.directionAnalyzerInfo = info(FORWARD, BACKWARD);
     },
     0, 2, 0, {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}, kBike},
     {"incomplete_pass", "bike"}},
    {"BackwardPassLabel", nullptr,
     [](auto& p) {
       // The analyzer and the wheels are turned together. As they agree, there is no mismatch
       // alert, and the pass gets just the label for the inverse direction.
       p.directionAnalyzerInfo = info(BACKWARD, BACKWARD);
       p.wiSpeedPxPerFrame = -8.0;
       p.wiDirection = BACKWARD;
     },
     0, 2, 1, {}, {"inverse_direction"}},
};

INSTANTIATE_TEST_SUITE_P(ClassificationRules, AxleTable, testing::ValuesIn(kAxleCases),
                         [](const testing::TestParamInfo<AxleCase>& param) { return std::string(param.param.name); });

}  // namespace
