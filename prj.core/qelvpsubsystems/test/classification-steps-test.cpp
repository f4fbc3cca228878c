// The steps of the pass decision one at a time, each on the decision the steps before it left:
// which tops are believed, the boundary's own row, the first-axle height's bounds, the sign of
// the speed, the axle-count repairs' conditions, the bike rule's wheel bound, ignored against
// forced class, which values go into which class look-up, and the labels of every direction pair.
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "classification-test-support.h"
#include "qelvpsubsystems/src/classification-subsystem/pass-decision.h"

namespace {

namespace steps = classification_internal;
using classification_test::Alerts;
using classification_test::Lane;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;
using Dir = tro::diranalyzer::Direction;

// Fed in below both as a height and as a pixel speed. NaN is unequal even to itself, so a result
// that may be NaN is checked with std::isnan, not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distinct values on every sensor, so that each chosen top tells where it came from: shield rows
// in the 100s, height-meter rows in the 200s, shield heights x.1, height-meter heights x.2.
ClassificationSubsystem::Pass twoSensorPass() {
  // With a good shield and all three sources naming it, the unchanged pass takes its tops from the
  // shield; each test changes just the fields it is about.
  ClassificationSubsystem::Pass p;
  p.hasGoodShield = true;
  p.yShieldFirstAxleTop = 110, p.yHmFirstAxleTop = 210;
  p.yShieldTopPx = 120, p.yHmTopPx = 220;
  p.yTgFirstShieldTopPx = 130, p.yTgFirstHmTopPx = 230;
  p.yTgSecondShieldTopPx = 140, p.yTgSecondHmTopPx = 240;
  p.shieldFaHeightM = 1.1, p.hmFaHeightM = 1.2;
  p.shieldTopHeightM = 2.1, p.hmTopHeightM = 2.2;
  p.tgFirstShieldHeightM = 3.1, p.tgFirstHmHeightM = 3.2;
  p.tgSecondShieldHeightM = 4.1, p.tgSecondHmHeightM = 4.2;
  p.yFaTopSource = p.yTopSource = p.ySecondTopSource = "shield-controller";
  return p;
}

// Keeps alerts in the order they are raised. The sink's lambda points back to this object, so the
// object must stay in place and outlive the sink. The loops build a fresh one per case, so no
// alert carries over.
struct Recorded {
  Alerts alerts;
  steps::AlertSink sink() {
    return [this](const char* name, const std::string& text) { alerts.emplace_back(name, text); };
  }
};

// Four tops, each a row and a height, hang on three source names. With the top's source alone set
// to the meter, the top goes to row 220 and the first tailgater's to 230, while the first axle
// stays at 110 and the second tailgater at 140.
TEST(ClassificationSteps, ChooseTopsTakesEachTopFromItsOwnSource) {
  struct Case {
    const char* name;
    // Three-valued: false and indeterminate must give the same result, all four tops from the
    // meter, even though all three source names say shield.
    boost::logic::tribool goodShield;
    const char *fa, *top, *second;
    int faPx, topPx, tgFirstPx, tgSecondPx;
    double faM, topM, tgFirstM, tgSecondM;
  };
  const char* shield = "shield-controller";
  const char* hm = "height-meter";
  const Case cases[] = {
      {"shield", true, shield, shield, shield, 110, 120, 130, 140, 1.1, 2.1, 3.1, 4.1},
      // The first tailgater's top follows the top's source, the second its own.
      {"top from the meter", true, shield, hm, shield, 110, 220, 230, 140, 1.1, 2.2, 3.2, 4.1},
      {"first axle from the meter", true, hm, shield, shield, 210, 120, 130, 140, 1.2, 2.1, 3.1, 4.1},
      {"second top from the meter", true, shield, shield, hm, 110, 120, 130, 240, 1.1, 2.1, 3.1, 4.2},
      {"shield not good", false, shield, shield, shield, 210, 220, 230, 240, 1.2, 2.2, 3.2, 4.2},
      // A shield not known to be good is not believed.
      {"shield unknown", boost::logic::indeterminate, shield, shield, shield, 210, 220, 230, 240, 1.2, 2.2, 3.2, 4.2},
  };
  for (const Case& c : cases) {
    ClassificationSubsystem::Pass p = twoSensorPass();
    p.hasGoodShield = c.goodShield;
    p.yFaTopSource = c.fa, p.yTopSource = c.top, p.ySecondTopSource = c.second;
    const steps::Tops t = steps::chooseTops(p);
    EXPECT_EQ(t.faPx, c.faPx) << c.name;
    EXPECT_EQ(t.topPx, c.topPx) << c.name;
    EXPECT_EQ(t.tgFirstPx, c.tgFirstPx) << c.name;
    EXPECT_EQ(t.tgSecondPx, c.tgSecondPx) << c.name;
    EXPECT_EQ(t.faHeightM, c.faM) << c.name;
    EXPECT_EQ(t.heightM, c.topM) << c.name;
    EXPECT_EQ(t.tgFirstHeightM, c.tgFirstM) << c.name;
    EXPECT_EQ(t.tgSecondHeightM, c.tgSecondM) << c.name;
  }
}

// Rows grow downwards, so the lower of two tops has the larger row but the smaller height. Under
// overexposure the row and the height are picked separately and may come from different sensors.
TEST(ClassificationSteps, OverexposedShieldTakesTheLowerTopAndANaNShieldHeight) {
  ClassificationSubsystem::Pass p = twoSensorPass();
  p.shieldOverexposedOnEnter = true;
  p.yShieldTopPx = 250;  // below the meter's 220
  p.hmTopHeightM = 1.9;  // lower than the shield's 2.1
  steps::Tops t = steps::chooseTops(p);
  // The top's row is the shield's 250 against 220, its height the meter's 1.9 against 2.1. For the
  // first axle it is the other way round: row 210 from the meter against 110, height 1.1 from the
  // shield against 1.2.
  EXPECT_EQ(t.topPx, 250);
  EXPECT_EQ(t.faPx, 210);
  EXPECT_EQ(t.heightM, 1.9);
  EXPECT_EQ(t.faHeightM, 1.1);
  // The meter's NaN gives way to the shield's height; the shield's NaN stays.
  p.hmTopHeightM = kNaN;
  // The meter still has 1.2 here, yet NaN is due. Comparisons with NaN are false, so `meter <
  // shield ? meter : shield` gives both results expected below; with the operands swapped both
  // would turn round.
  p.shieldFaHeightM = kNaN;
  t = steps::chooseTops(p);
  EXPECT_EQ(t.heightM, 2.1);
  EXPECT_TRUE(std::isnan(t.faHeightM));
  // The meter's own choice is not overruled.
  p.yTopSource = "height-meter";
  EXPECT_TRUE(std::isnan(steps::chooseTops(p).heightM));
}

// The sign is 1 above the boundary and -1 on it or below. For 180, row 179 gives 1, rows 180 and
// 181 give -1, and a negative row such as -5 still counts as above.
TEST(ClassificationSteps, LevelSignsPutTheBoundaryRowBelowAndNeedABoundary) {
  steps::Tops t;
  t.faPx = 179, t.topPx = 180, t.tgFirstPx = 181, t.tgSecondPx = -5;
  const steps::LevelSigns at180 = steps::shieldLevelSigns(180, t);
  EXPECT_EQ(at180.fa, 1);
  EXPECT_EQ(at180.top, -1);
  EXPECT_EQ(at180.tgFirst, -1);
  EXPECT_EQ(at180.tgSecond, 1);
  // Zero or less means no boundary, and all four signs are then 0. A bare comparison would give 1
  // for row -5 and -1 for the other three.
  for (const int boundary : {0, -1}) {
    const steps::LevelSigns none = steps::shieldLevelSigns(boundary, t);
    EXPECT_EQ(none.fa, 0);
    EXPECT_EQ(none.top, 0);
    EXPECT_EQ(none.tgFirst, 0);
    EXPECT_EQ(none.tgSecond, 0);
  }
}

// The conditions depend on the source. The meter's height must reach 0.9 and its first-axle row
// lie at least 20 below the top: 370 - 350 = 20 passes, 369 - 350 = 19 fails. With the shield as
// source neither is asked, but one wheel is too few.
TEST(ClassificationSteps, FirstAxleHeightBoundsAreInclusiveAndRowsDoNotOverflow) {
  struct Case {
    const char* name;
    const char* source;
    int wiWheels;
    double faHeightM;
    int faPx, topPx;
    bool plausible;
  };
  // INT_MAX - INT_MIN does not fit an int, so the difference needs a wider type: wrapped to 32
  // bits it would be -1 and miss the 20 rows, where true is due.
  const Case cases[] = {
      {"at the height bound", "height-meter", 2, 0.9, 370, 350, true},
      {"below the height bound", "height-meter", 2, 0.89, 370, 350, false},
      {"shield height below the bound", "shield-controller", 2, 0.5, 370, 371, true},
      {"at the row difference", "height-meter", 2, 1.0, 370, 350, true},
      {"below the row difference", "height-meter", 2, 1.0, 369, 350, false},
      {"rows far apart", "height-meter", 2, 1.0, INT_MAX, INT_MIN, true},
      {"rows far apart, wrong way", "height-meter", 2, 1.0, INT_MIN, INT_MAX, false},
      {"one axle", "shield-controller", 1, 1.0, 370, 300, false},
      {"two axles", "shield-controller", 2, 1.0, 370, 300, true},
  };
  steps::DecisionSettings settings;
  settings.minAllowedFaHeight = 0.9;
  settings.minFaHeightDifferencePx = 20;
  for (const Case& c : cases) {
    ClassificationSubsystem::Pass p;
    p.yFaTopSource = c.source;
    p.wiWheels = c.wiWheels;
    steps::Tops t;
    t.faHeightM = c.faHeightM, t.faPx = c.faPx, t.topPx = c.topPx;
    EXPECT_EQ(steps::firstAxleHeightPlausible(p, t, settings), c.plausible) << c.name;
  }
}

TEST(ClassificationSteps, WheelAgreementNeedsBothEndsAndSignsTheSpeed) {
  struct Case {
    Dir wi, enter, exit;
    double wiSpeed;
    bool agrees;
    double speed;
    Alerts alerts;
  };
  const Case cases[] = {
      // Agreement keeps the integrator's speed as it is, a zero one too.
      {BACKWARD, BACKWARD, BACKWARD, 0.0, true, 0.0, {}},
      {FORWARD, FORWARD, FORWARD, 7.5, true, 7.5, {}},
      {FORWARD, FORWARD, BACKWARD, 7.5, false, 1.0,
       {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}}},
      {BACKWARD, BACKWARD, FORWARD, -7.5, false, -1.0,
       {{"AlgorithmResultMismatch", "Corrected direction from BACKWARD to (BACKWARD, FORWARD)"}}},
      {BACKWARD, FORWARD, FORWARD, -7.5, false, 1.0,
       {{"AlgorithmResultMismatch", "Corrected direction from BACKWARD to (FORWARD, FORWARD)"}}},
  };
  for (const Case& c : cases) {
    ClassificationSubsystem::Pass p;
    p.wiDirection = c.wi;
    p.wiSpeedPxPerFrame = c.wiSpeed;
    Recorded recorded;
    const steps::WheelAgreement a = steps::agreeWithWheels(p, {c.enter, c.exit}, 1.0, recorded.sink());
    EXPECT_EQ(a.agrees, c.agrees) << c.enter << c.exit;
    EXPECT_EQ(a.speedPxPerFrame, c.speed) << c.enter << c.exit;
    // The whole list is compared, so a missing, doubled or extra alert fails as well as a wrong
    // text.
    EXPECT_EQ(recorded.alerts, c.alerts);
  }
}

// The pixel speed's sign replaces the old sign and is not multiplied in: -30 with -8 stays -30,
// where a product of signs would give 30. Zero and NaN are neither above nor below zero, so the
// value is left as it is.
TEST(ClassificationSteps, SpeedTakesThePixelSpeedsSignAndKeepsItsOwnWithoutOne) {
  struct Case {
    double kmh, pxPerFrame, signedKmh;
  };
  const Case cases[] = {{30, 8, 30}, {30, -1, -30}, {-30, 1, 30}, {-30, -8, -30}, {30, 0, 30}, {-30, 0, -30},
                        {30, kNaN, 30}};
  for (const Case& c : cases)
    EXPECT_EQ(steps::signedSpeedKMH(c.kmh, c.pxPerFrame), c.signedKmh) << c.kmh << ' ' << c.pxPerFrame;
}

// A pass the shield and the loop saw, with tracks, forward at both ends, 1000 pixels long.
ClassificationSubsystem::Pass axlePass(int wiWheels) {
  ClassificationSubsystem::Pass p;
  p.wiWheels = wiWheels;
  p.wiHasTracks = true;
  p.hasShield = p.hasInductionLoop = true;
  tro::diranalyzer::DirectionAnalyzerInfo info;
  // Lies above the 500 of the test's length rule, and appears as 1000.00 in the expected alert
  // text, so the two change together.
  info.passLength = 1000.0;
  p.directionAnalyzerInfo = info;
  return p;
}

TEST(ClassificationSteps, AxleCountRepairsOnlyUnderTheirConditions) {
  const std::pair<std::string, std::string> kLifted{"AlgorithmResultMismatch",
                                                    "Corrected axle count from 2 to 3 by pass length 1000.00"};
  const std::pair<std::string, std::string> kRescued{
      "LastResortHeuristic", "Zero axles with shield and loop and without tracks is 2 axles and faShieldLevelSign=-1"};
  struct Case {
    const char* name;
    ClassificationSubsystem::Pass pass;
    steps::Directions directions;
    bool lengthRules;
    bool loopHeuristic;
    int axleCount;
    int faSign;
    Alerts alerts;
  };
  // The rescue asks for zero axles, no tracks, a shield and a loop. The next pass is copied from
  // this one before its shield is made unknown, so the two differ in that alone.
  ClassificationSubsystem::Pass rescued = axlePass(0);
  rescued.wiHasTracks = false;
  ClassificationSubsystem::Pass noShieldRescue = rescued;
  noShieldRescue.hasShield = boost::logic::indeterminate;
  ClassificationSubsystem::Pass unknownLoop = axlePass(1);
  unknownLoop.hasInductionLoop = boost::logic::indeterminate;
  ClassificationSubsystem::Pass noInfo = axlePass(2);
  noInfo.directionAnalyzerInfo.reset();
  const Case cases[] = {
      {"lifted by length", axlePass(2), {FORWARD, FORWARD}, true, false, 3, 0, {kLifted}},
      {"no rules", axlePass(2), {FORWARD, FORWARD}, false, false, 2, 0, {}},
      {"no analyzer", noInfo, {FORWARD, FORWARD}, true, false, 2, 0, {}},
      // Reversive: neither lifted nor kept.
      {"reversive", axlePass(2), {FORWARD, BACKWARD}, true, false, 0, 0, {}},
      // The rescue's two axles are lifted in turn, and its level stands.
      {"rescued and lifted", rescued, {FORWARD, FORWARD}, true, false, 3, -1, {kRescued, kLifted}},
      {"no rescue without a known shield", noShieldRescue, {FORWARD, FORWARD}, false, false, 0, 0, {}},
      // An unknown loop is not a missing one.
      {"one axle, unknown loop", unknownLoop, {FORWARD, FORWARD}, false, true, 2, 0,
       {{"LastResortHeuristic", "1 axle extrapolated to 2 axles"}}},
  };
  for (const Case& c : cases) {
    // Longer than 500 pixels means more than 2 axles, so a pass of 1000 pixels with 2 is lifted to
    // 3. The settings keep the corrector's address, so it must live as long as they are used.
    WheelsByLengthCorrector corrector;
    ASSERT_TRUE(corrector.addUpperRule(500.0, 2));
    steps::DecisionSettings settings;
    settings.ignoreWithoutShieldHeuristicEnabled = true;
    settings.loopHeuristicEnabled = c.loopHeuristic;
    if (c.lengthRules) settings.wheelsByLengthCorrector = &corrector;
    steps::PassDecision decision;
    // The directions are an input of the axle count and must be in the decision before the call:
    // with FORWARD then BACKWARD two wheels end as 0 axles.
    decision.directions = c.directions;
    Recorded recorded;
    EXPECT_EQ(steps::decideAxleCount(c.pass, settings, recorded.sink(), decision), 0) << c.name;
    EXPECT_EQ(decision.axleCount, c.axleCount) << c.name;
    // The sign stays at its initial 0 except after the rescue, which sets -1; the lift from 2 to 3
    // that follows must not reset it.
    EXPECT_EQ(decision.signs.fa, c.faSign) << c.name;
    EXPECT_EQ(recorded.alerts, c.alerts) << c.name;
  }
}

// The bound is on wiWheels, not on the decided axle count, which starts at 5 and does not stop the
// rule. When it fires, the count becomes 2 even for zero wheels, and the first-axle and top signs
// turn to -1 while the first tailgater's stays.
TEST(ClassificationSteps, BikeRuleUpToTwoWheels) {
  for (const int wiWheels : {0, 1, 2, 3}) {
    ClassificationSubsystem::Pass p;
    p.wiWheels = wiWheels;
    p.bikesFound = true;
    steps::PassDecision decision;
    decision.axleCount = 5;
    decision.signs = {1, 1, 1, 1};
    Recorded recorded;
    const bool bike = steps::applyBikeRule(p, recorded.sink(), decision);
    EXPECT_EQ(bike, wiWheels <= 2) << wiWheels;
    EXPECT_EQ(decision.axleCount, bike ? 2 : 5) << wiWheels;
    EXPECT_EQ(decision.signs.fa, bike ? -1 : 1) << wiWheels;
    EXPECT_EQ(decision.signs.top, bike ? -1 : 1) << wiWheels;
    EXPECT_EQ(decision.signs.tgFirst, 1) << wiWheels;
    EXPECT_EQ(recorded.alerts.size(), bike ? 1u : 0u) << wiWheels;
  }
  ClassificationSubsystem::Pass noBike;
  steps::PassDecision decision;
  Recorded recorded;
  EXPECT_FALSE(steps::applyBikeRule(noBike, recorded.sink(), decision));
}

// Up to 5 frames a pass is ignored even with three axles; 6 frames keep it. The 40-frame bound
// decides for a reversive pass, ignored at 40 and kept at 41, while a forward pass without axles
// is ignored on both sides of it.
TEST(ClassificationSteps, IgnoreAndForcedClassAtTheirFrameBounds) {
  struct Case {
    const char* name;
    int durationF;
    int wiWheels, axleCount;
    steps::Directions directions;
    bool forceOnDeficit;
    bool ignored;
    // Here kNoClass means that nothing is forced. It has to differ from 0, which is a forced class
    // in its own right for reversive passes.
    int forced;
  };
  // A deficit is one detected wheel against two decided axles, and forces class 1 if the setting
  // allows. Reversal is stronger: the same counts with BACKWARD then FORWARD give class 0.
  const Case cases[] = {
      {"short even with axles", 5, 3, 3, {FORWARD, FORWARD}, true, true, steps::kNoClass},
      {"just long enough", 6, 3, 3, {FORWARD, FORWARD}, true, false, steps::kNoClass},
      {"no axles within the bound", 40, 0, 0, {FORWARD, FORWARD}, true, true, steps::kNoClass},
      {"no axles beyond the bound", 41, 0, 0, {FORWARD, FORWARD}, true, true, steps::kNoClass},
      // Reversive: class 0, ignored only by the frame bounds.
      {"reversive beyond the bound", 41, 0, 0, {FORWARD, BACKWARD}, true, false, 0},
      {"reversive within the bound", 40, 0, 0, {FORWARD, BACKWARD}, true, true, 0},
      {"reversive with a deficit", 41, 1, 2, {BACKWARD, FORWARD}, true, false, 0},
      {"deficit", 41, 1, 2, {FORWARD, FORWARD}, true, false, 1},
      {"deficit not forced", 41, 1, 2, {FORWARD, FORWARD}, false, false, steps::kNoClass},
      {"two detected axles", 41, 2, 2, {FORWARD, FORWARD}, true, false, steps::kNoClass},
  };
  steps::DecisionSettings settings;
  settings.maxUnconditionallyIgnorableFrames = 5;
  settings.maxIgnorableFrames = 40;
  for (const Case& c : cases) {
    settings.forceType1OnAxleDeficit = c.forceOnDeficit;
    ClassificationSubsystem::Pass p;
    p.passDurationF = c.durationF;
    p.wiWheels = c.wiWheels;
    steps::PassDecision decision;
    decision.axleCount = c.axleCount;
    decision.directions = c.directions;
    const steps::Verdict verdict = steps::ignoreOrForce(p, decision, settings);
    EXPECT_EQ(verdict.ignored, c.ignored) << c.name;
    EXPECT_EQ(verdict.forcedClass, c.forced) << c.name;
  }
}

TEST(ClassificationSteps, IgnoredPassLosesClassAndDirectionsWhateverIsForced) {
  steps::PassDecision decision;
  decision.classes.type = 3;
  decision.directions = {BACKWARD, BACKWARD};
  steps::applyVerdict({false, steps::kNoClass}, decision);
  EXPECT_EQ(decision.classes.type, 3);
  steps::applyVerdict({false, 0}, decision);
  EXPECT_EQ(decision.classes.type, 0);
  EXPECT_EQ(decision.directions.enter, BACKWARD);
  // Set back to 3, because the verdict before left 0 and the check for the ignored pass would
  // otherwise pass without anything being written.
  decision.classes.type = 3;
  steps::applyVerdict({true, 1}, decision);
  EXPECT_EQ(decision.classes.type, 0);
  EXPECT_EQ(decision.directions.enter, UNKNOWN);
  EXPECT_EQ(decision.directions.exit, UNKNOWN);
}

// The lane's table: below 1.3 m at the first axle class 1, above it by the height class 2 or 3 for
// two axles, class 4 for three, class 6 for five or more.
TEST(ClassificationSteps, TailgaterLookUpsSplitTheAxlesAndTakeThePenultimateAxleForTheSecond) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  steps::DecisionSettings settings;
  // The second tailgater gets this many axles and the first the rest, 5 - 2 = 3.
  settings.tailgaterDefaultWheelCount = 2;
  ClassificationSubsystem::Pass p;
  p.tgHeightsValid = true;
  p.penultimateHeightM = 1.0;
  p.yPenultimateAxleTopPx = 300;
  steps::PassDecision decision;
  decision.axleCount = 5;
  decision.tops.heightM = 3.5;
  // Above the table's 1.3, so the first tailgater's three axles give class 4 and not 1. Judged by
  // this height, the second's two axles at 2.5 m would be class 2; the penultimate axle's 1.0
  // makes it class 1.
  decision.tops.faHeightM = 1.5;
  decision.tops.tgFirstHeightM = 2.5;
  decision.tops.tgSecondHeightM = 2.5;
  steps::Classes c = steps::lookUpClasses(*subsystem.getClassifier(), p, decision, 0, settings, false);
  EXPECT_EQ(c.type, 6);
  EXPECT_EQ(c.tgFirstType, 4);   // three axles
  EXPECT_EQ(c.tgSecondType, 1);  // two axles on the penultimate axle's low height
  // Without valid tailgater heights both tailgater classes stay at kNoClass, while the class of
  // the whole pass does not depend on the flag.
  p.tgHeightsValid = false;
  c = steps::lookUpClasses(*subsystem.getClassifier(), p, decision, 0, settings, false);
  EXPECT_EQ(c.type, 6);
  EXPECT_EQ(c.tgFirstType, steps::kNoClass);
  EXPECT_EQ(c.tgSecondType, steps::kNoClass);
}

TEST(ClassificationSteps, LabelsOfEveryDirectionPair) {
  // None of the three directions used here. BACKWARD beside UNKNOWN is enough for
  // inverse_direction, but beside this value it must give no label.
  const Dir invalid = static_cast<Dir>(7);
  using Labels = std::set<std::string>;
  struct Case {
    Dir enter, exit;
    Labels labels;
  };
  const Case cases[] = {
      {FORWARD, FORWARD, {}},
      {UNKNOWN, UNKNOWN, {}},
      {BACKWARD, BACKWARD, {"inverse_direction"}},
      {BACKWARD, UNKNOWN, {"inverse_direction"}},
      {UNKNOWN, BACKWARD, {"inverse_direction"}},
      {FORWARD, BACKWARD, {"incomplete_pass"}},
      {BACKWARD, FORWARD, {"incomplete_pass"}},
      {FORWARD, UNKNOWN, {}},
      {BACKWARD, invalid, {}},
      {invalid, BACKWARD, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steps::passLabels({c.enter, c.exit}, false), c.labels) << c.enter << ' ' << c.exit;
    // The bike label is added to the direction's label and does not replace it: BACKWARD at both
    // ends with a bike carries both.
    Labels withBike = c.labels;
    withBike.insert("bike");
    EXPECT_EQ(steps::passLabels({c.enter, c.exit}, true), withBike) << c.enter << ' ' << c.exit;
  }
}

}  // namespace
