// The pass decision's edge cases as one table: each row a generated pass with its faults, the
// alerts the recording "encp-adapter" receives, the log lines, the boundary data value, the status
// and the whole `Vehicle` against a golden record. The golden record starts from a clean car pass
// (its rows, the geometry's heights and speed of those rows, the generator's frames) and each row
// states what differs.
#include <functional>
#include <limits>

#include "classification-test-support.h"

namespace {

using classification_test::Alerts;
using classification_test::Lane;
using DecisionLines = std::vector<std::pair<mxlog::Priority, std::string>>;

// Stands for a withdrawn first-axle height and a NaN speed in the golden records. NaN == NaN is
// false, so such a field cannot be matched by plain equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Everything one row works on. The golden record is computed from this same object, so changes a
// row makes to `events` also flow into the expected values.
struct DecisionRun {
  Lane lane;
  ClassificationSubsystem subsystem;
  tro_test::PassEvents events;

  // Asks the subsystem's own geometry for the height of an image row, so the expected value
  // follows the lane's calibration. The null speed pointer skips the speed branch, which leaves
  // the 0.0 speed unused.
  double height(int row) const {
    double h = 0.0;
    subsystem.getGeometry()->computeHeightM(events.exit.yWheelsPx, row, lane.calibration().height, 0.0, &h, nullptr);
    return h;
  }
  double speed() const {
    double v = 0.0;
    // Row 0 is a dummy: with a null height pointer the top row is not looked at. A NaN pixel speed
    // comes back as NaN, because the sign correction's `< 0` comparison is false for it.
    subsystem.getGeometry()->computeHeightM(events.exit.yWheelsPx, 0, lane.calibration().height,
                                            events.exit.wiSpeedPxPerFrame, nullptr, &v);
    return v;
  }
  // Overwrites the value of a key the generated pass already carries. An absent key is not added,
  // so a misspelt one leaves the events as they were without any error.
  void setData(const std::string& key, const std::string& value) {
    for (auto& [k, v] : events.data)
      if (k == key) v = value;
  }
};

// The record of the clean car pass as the rules give it: class 1 from the first row, both tops
// below the boundary row 180, no marginal class.
tro::Vehicle goldenBase(const DecisionRun& r) {
  // The event is read after the row's `prepare` has edited it. A row that sets wiWheels to 0
  // therefore starts from wheels 0 and tgFirstWheels -2 here, before its own `golden` runs.
  const tro_test::ExitEvent& e = r.events.exit;
  tro::Vehicle v;
  v.frameIn = r.events.enterRelFrameNo;
  v.frameOut = e.relFrameNo;
  v.absFrameIn = r.events.enterFrameNo;
  v.absFrameOut = e.frameNo;
  v.type = 1;
  v.wheels = e.wiWheels;
  v.wiWheels = e.wiWheels;
  // The split gives the last two axles to a possible second vehicle: 2 axles leave 0 for the
  // first, 4 leave 2, and 0 give -2. Rows that correct `wheels` must restate this value too.
  v.tgFirstWheels = e.wiWheels - 2;
  v.tgSecondWheels = 2;
  v.faShieldLevelSign = -1;
  v.shieldLevelSign = -1;
  v.faHeightFrameNo = e.faHeightFrameNo;
  v.topHeightFrameNo = e.topHeightFrameNo;
  v.enterDir = v.exitDir = r.events.truth.direction;
  v.passLength = e.directionAnalyzerInfo->passLength;
  v.topBound = tro::Vehicle::Point{376, e.yHmTopPx};
  v.bottomBound = tro::Vehicle::Point{376, e.yWheelsPx};
  v.faTopBound = tro::Vehicle::Point{376, e.yHmFirstAxleTop};
  v.hasInductionLoop = true;
  v.hasShield = true;
  v.hasGoodShield = true;
  v.heightM = r.height(e.yHmTopPx);
  v.faHeightM = r.height(e.yHmFirstAxleTop);
  v.penultimateHeightM = 0.0;
  v.marginalType = -1;
  v.speedKMH = r.speed();
  v.speedPxPerFrame = e.wiSpeedPxPerFrame;
  v.uuid = e.exitVehicle.uuid;
  return v;
}

// Rows fill this aggregate by position, so a new field or another order shifts the meaning of each
// initializer in the table. `prepare` and `golden` may be null; the test checks both before
// calling them.
struct DecisionCase {
  const char* name;
  const char* kind;
  double speedKmh;
  std::uint32_t faults;
  std::function<void(DecisionRun&)> prepare;  // settings and event changes, before init
  // What pushPass must return. The rows with 1 expect type 0 and both directions unknown; type 0
  // alone does not imply it, since ReversiveLongPass has type 0 with status 0.
  int status;
  Alerts alerts;
  // Lines that must appear, not the full log: further output does not fail a row, whereas `alerts`
  // is compared as a whole.
  DecisionLines lines;
  const char* boundary;
  std::function<void(const DecisionRun&, tro::Vehicle&)> golden;
};

class DecisionTable : public testing::TestWithParam<DecisionCase> {};

// Runs one row: generate the pass, let the row edit it, initialise, push, then compare. After init
// the checks are EXPECTs, so one run reports each difference instead of stopping at the first.
TEST_P(DecisionTable, AlertsLinesStatusAndRecord) {
  const DecisionCase& c = GetParam();
  DecisionRun run;
  run.events = tro_test::makePassEvents(classification_test::laneVehicle(c.kind, c.speedKmh), run.lane.calibration(),
                                        c.faults);
  // Has to come after the events are generated, which would otherwise overwrite its edits, and
  // before init, so that changed settings are in place when the subsystem starts.
  if (c.prepare) c.prepare(run);
  ASSERT_EQ(run.subsystem.init(run.lane.services()), 0);
  // Capturing starts after init, so a line logged during start-up cannot satisfy a row's
  // expectation.
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  EXPECT_EQ(classification_test::pushPass(run.subsystem, run.lane, run.events), c.status);
  EXPECT_EQ(run.lane.alerts(), c.alerts);
  for (const auto& [priority, text] : c.lines) EXPECT_TRUE(log.contains(priority, text)) << text;
  EXPECT_EQ(run.lane.getData("vp.classification-subsystem.y-fa-top-class-1-2-boundary"), c.boundary);
  tro::Vehicle golden = goldenBase(run);
  if (c.golden) c.golden(run, golden);
  classification_test::expectSameVehicle(run.subsystem.getLastVehicle(), golden);
}

// Clears only the wheel count; whether tracks remain depends on the row's faults. Zero wheels with
// tracks and a forward-backward analyzer give the reversive rows, zero wheels with kNoTracks the
// rescue rows.
void noWheels(DecisionRun& r) { r.events.exit.wiWheels = 0; }

// Builds an edit that overrides the analyzer's entry and exit directions, in the order the
// mismatch alert prints them: (FORWARD, BACKWARD) is a vehicle that came in and went back.
std::function<void(DecisionRun&)> analyzer(tro::diranalyzer::Direction enter, tro::diranalyzer::Direction exit) {
  return [enter, exit](DecisionRun& r) {
    r.events.exit.directionAnalyzerInfo->directions.first.dir = enter;
    r.events.exit.directionAnalyzerInfo->directions.second.dir = exit;
  };
}

// Applies two edits to the same run, `a` first, so `b` wins where they overlap. Both are captured
// by value because the returned function outlives the arguments. Neither may be empty, since
// calling an empty std::function throws.
std::function<void(DecisionRun&)> both(std::function<void(DecisionRun&)> a, std::function<void(DecisionRun&)> b) {
  return [a, b](DecisionRun& r) {
    a(r);
    b(r);
  };
}

// Differences shared by passes ignored for want of axles. Heights other than the first axle's,
// km/h speed and frames stay as in the base. Call it first in a row, because it would overwrite
// fields such as wiWheels set earlier.
void ignoredRecord(tro::Vehicle& v) {
  v.type = 0;
  v.wheels = 0;
  v.wiWheels = 0;
  v.tgFirstWheels = -2;
  v.enterDir = v.exitDir = tro::kDirectionUnknown;
  v.faHeightM = kNaN;
  v.faShieldLevelSign = 0;
}

// A rejected first-axle height also loses its side of the boundary, hence sign 0. The rescue rows
// differ: their height is NaN too, but the rescue sets the sign to -1.
void withoutFaHeight(const DecisionRun&, tro::Vehicle& v) {
  v.faHeightM = kNaN;
  v.faShieldLevelSign = 0;
}

// Came forward without axles and went back: class 0 by the reversive override.
void reversiveRecord(const DecisionRun& r, tro::Vehicle& v) {
  withoutFaHeight(r, v);
  v.type = 0;
  v.wheels = 0;
  v.wiWheels = 0;
  v.tgFirstWheels = -2;
  v.exitDir = tro::kDirectionBackward;
  // The corrected direction replaces the pixel speed with a unit value, 1.0 for entering forward
  // and -1.0 for backward. speedKMH keeps the magnitude computed from the event's own speed.
  v.speedPxPerFrame = 1.0;
  v.labels = {"incomplete_pass"};
}

// Writes the rules into the lane's directory and points the settings at the file; it must run
// before init. The rule [">500", ">2"] turns the car's 2 axles into 3 at length 1174.95.
void writeRules(DecisionRun& r, const char* rules) {
  r.lane.setClassifier("length-rules-enabled", "true");
  r.lane.setClassifier("length-rules-file-path", r.lane.dir().write("rules.json", rules));
}

// The first 255 bytes of the whole correction text of a pass length.
std::string correctionTextCut(double passLength) {
  // Large enough for the uncut text: 1e300 prints as 301 digits plus ".00", which with the 48
  // characters before it makes 352.
  std::vector<char> text(4096);
  std::snprintf(text.data(), text.size(), "Corrected axle count from 2 to 3 by pass length %.2f", passLength);
  // A 256-byte buffer holds 255 characters and the terminating zero.
  return std::string(text.data()).substr(0, 255);
}

// Must stay defined above the table, which copies it: both are initialised at run time, in order
// of definition within the file.
const std::string kRescue = "Zero axles with shield and loop and without tracks is 2 axles and faShieldLevelSign=-1";

// The pass generator's clean car at 50 km/h lasts 37 frames (at most 40: a pass without axles is
// ignored), at 20 km/h 91 frames.
const DecisionCase kDecisionCases[] = {
    {"IgnoredPass", "car", 50, tro_test::kNoTracks | tro_test::kNoShield, noWheels, 1, {},
     {{mxlog::INFO, "Pass ignored passDurationF=37 <= maxIgnorableFrames && axleCount == 0"},
      {mxlog::DEBUG, "Pass ignored axleCount=0 and not reversive motion"}},
     "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       ignoredRecord(v);
       // The missing shield is also what keeps the rescue away, since that needs shield and loop.
       v.hasShield = false;
       v.hasGoodShield = false;
     }},
    {"Rescue", "car", 50, tro_test::kNoTracks, noWheels, 0, {{"LastResortHeuristic", kRescue}},
     {{mxlog::DEBUG, "Axle deficit (wi=0, w=2), setting vehicleTypeHardOverride=1"},
      {mxlog::DEBUG, "Applying vehicleTypeHardOverride=1"}},
     "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       // Only the corrected count becomes 2; wiWheels keeps the measured 0. Type 1 comes from the
       // override and is already in the base.
       v.wheels = 2;
       v.wiWheels = 0;
       v.tgFirstWheels = 0;
       v.faHeightM = kNaN;
       v.faShieldLevelSign = -1;
     }},
    {"RescueWithoutOverride", "car", 50, tro_test::kNoTracks,
     both(noWheels, [](DecisionRun& r) { r.lane.setClassifier("force-type-1-on-axle-deficit", "false"); }), 0,
     {{"LastResortHeuristic", kRescue}}, {{mxlog::DEBUG, "vtype=7, shouldIgnore=0"}}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       // The withdrawn first-axle height matches neither the cars' nor the vans' range.
       v.type = 7;
       v.wheels = 2;
       v.wiWheels = 0;
       v.tgFirstWheels = 0;
       v.faHeightM = kNaN;
       v.faShieldLevelSign = -1;
     }},
    {"FourFramesIgnoredWithThreeAxles", "truck", 50, tro_test::kNoFault,
     [](DecisionRun& r) { r.events.exit.frameNo = r.events.enterFrameNo + 4; }, 1, {},
     {{mxlog::INFO, "Pass ignored passDurationF=4 <= maxUnconditionallyIgnorableFrames"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       // ignoredRecord does not fit here: this pass is dropped for its length alone, so its axle
       // counts and first-axle height survive.
       v.type = 0;
       v.absFrameOut = r.events.enterFrameNo + 4;
       v.enterDir = v.exitDir = tro::kDirectionUnknown;
       v.faShieldLevelSign = -1;  // the cab's top at 3 m, the camera's height, lies on the boundary row 180
       v.shieldLevelSign = 1;    // the box's top above it
     }},
    {"ThirtyFramesWithAxlesClassified", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) { r.events.exit.frameNo = r.events.enterFrameNo + 30; }, 0, {}, {}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) { v.absFrameOut = r.events.enterFrameNo + 30; }},
    {"ThirtyFramesWithoutAxlesIgnored", "car", 50, tro_test::kNoTracks | tro_test::kNoLoop,
     both(noWheels, [](DecisionRun& r) { r.events.exit.frameNo = r.events.enterFrameNo + 30; }), 1, {},
     {{mxlog::INFO, "Pass ignored passDurationF=30 <= maxIgnorableFrames && axleCount == 0"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       ignoredRecord(v);
       v.absFrameOut = r.events.enterFrameNo + 30;
       v.hasInductionLoop = false;
     }},
    {"OneWheelWithLoop", "car", 50, tro_test::kMissedAxle, nullptr, 0,
     {{"LastResortHeuristic", "1 axle extrapolated to 2 axles"}},
     {{mxlog::DEBUG, "faHeight rejected due to 1 < 2 axles"}, {mxlog::DEBUG, "Applying vehicleTypeHardOverride=1"}},
     "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       withoutFaHeight(r, v);
       v.wheels = 2;
       v.wiWheels = 1;
       v.tgFirstWheels = 0;
     }},
    {"OneWheelWithoutLoop", "car", 50, tro_test::kMissedAxle | tro_test::kNoLoop,
     [](DecisionRun& r) { r.lane.setClassifier("loop-heuristic-enabled", "true"); }, 1,
     {{"LastResortHeuristic", "1 axle without induction loop is 0 axles"}},
     {{mxlog::DEBUG, "Pass ignored axleCount=0 and not reversive motion"}}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       ignoredRecord(v);
       // Restores the measured count that ignoredRecord cleared; only the corrected count drops to
       // 0.
       v.wiWheels = 1;
       v.hasInductionLoop = false;
     }},
    {"ReversiveLongPass", "car", 20, tro_test::kNoFault, both(noWheels, analyzer(tro::diranalyzer::FORWARD, tro::diranalyzer::BACKWARD)),
     0, {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}},
     {{mxlog::TRACE, "Direction: reversive for wiWheelCount == 0 && wiHasTracks"},
      {mxlog::INFO, "Reversive motion, setting vehicleTypeHardOverride=0"}},
     "180",
     reversiveRecord},
    {"ReversiveShortPass", "car", 50, tro_test::kNoFault, both(noWheels, analyzer(tro::diranalyzer::FORWARD, tro::diranalyzer::BACKWARD)),
     1, {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}},
     {{mxlog::INFO, "Pass ignored passDurationF=37 <= maxIgnorableFrames && axleCount == 0"}}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       // At 37 frames the pass falls under the limit of 40 and is ignored, while the same motion
       // over 91 frames is kept as class 0.
       ignoredRecord(v);
       v.speedPxPerFrame = 1.0;
     }},
    {"AnalyzerBackwardAgainstForwardWheels", "car", 50, tro_test::kAnalyzerReversed, nullptr, 0,
     {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (BACKWARD, BACKWARD)"}},
     {{mxlog::DEBUG, "faHeight rejected due to WI direction error"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       withoutFaHeight(r, v);
       v.type = 7;  // a car without its first-axle height matches no row
       v.enterDir = v.exitDir = tro::kDirectionBackward;
       v.speedPxPerFrame = -1.0;
       v.speedKMH = -r.speed();
       v.labels = {"inverse_direction"};
     }},
    {"NoGoodShieldTakesTheHeightMeter", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) {
       r.setData("vp.pass-detector.last-pass-has-good-shield", "0");
       // Moves the shield rows 40 px up, so using them instead of the height meter's rows would
       // change the bounds and heights and fail the comparison.
       r.events.exit.yShieldTopPx -= 40;
       r.events.exit.yShieldFirstAxleTop -= 40;
     },
     0, {}, {}, "180", [](const DecisionRun&, tro::Vehicle& v) { v.hasGoodShield = false; }},
    {"OverexposedShield", "car", 50, tro_test::kShieldOverexposedOnEnter,
     [](DecisionRun& r) {
       r.events.exit.yShieldTopPx = 100;
       r.events.exit.yHmTopPx = 120;
     },
     0, {}, {{mxlog::DEBUG, "shield overexposed on enter so ignore shield-controller height"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       v.topBound = tro::Vehicle::Point{376, 120};
       v.heightM = r.height(120);
       // Row 120 is above boundary row 180, and smaller rows are higher, so the sign turns to 1.
       // The shield's row 100 would give the same sign; topBound tells the two sources apart.
       v.shieldLevelSign = 1;
     }},
    {"BoundaryOff", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) { r.lane.setClassifier("y-shield-class-boundary-fraction", "0"); }, 0, {}, {}, "-1",
     [](const DecisionRun&, tro::Vehicle& v) { v.faShieldLevelSign = v.shieldLevelSign = 0; }},
    {"BoundaryOffRescueSign", "car", 50, tro_test::kNoTracks,
     both(noWheels, [](DecisionRun& r) { r.lane.setClassifier("y-shield-class-boundary-fraction", "0"); }), 0,
     {{"LastResortHeuristic", kRescue}}, {}, "-1",
     [](const DecisionRun&, tro::Vehicle& v) {
       v.wheels = 2;
       v.wiWheels = 0;
       v.tgFirstWheels = 0;
       v.faHeightM = kNaN;
       // The rescue sets this sign even with the boundary switched off, while the overall sign
       // below stays 0.
       v.faShieldLevelSign = -1;
       v.shieldLevelSign = 0;
     }},
    {"Tailgater", "van", 50, tro_test::kNoFault,
     [](DecisionRun& r) {
       auto vehicle = classification_test::laneVehicle("van", 50);
       vehicle.follower = classification_test::laneVehicle("car", 50).vehicle;
       vehicle.followerGapM = 0.4;
       // Replaces the events the test generated, so the row's faults are lost unless passed again,
       // as the row without a shield does.
       r.events = tro_test::makePassEvents(vehicle, r.lane.calibration());
     },
     0, {}, {{mxlog::WARNING, "Tailgater detected; first vtype=2, second vtype=1"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       // Four axles with the van's high first axle: the four-axle row; the van alone (2 axles, its
       // own height) is a van, the car behind it (its first-axle top as the penultimate) a car.
       v.type = 5;
       v.tgFirstType = 2;
       v.tgSecondType = 1;
       v.penultimateHeightM = r.height(r.events.exit.yPenultimateAxleTopPx);
     }},
    {"LengthCorrectionTwoToThree", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) { writeRules(r, R"({"rules": [[">500", ">2"]]})"); }, 0,
     {{"AlgorithmResultMismatch", "Corrected axle count from 2 to 3 by pass length 1174.95"}}, {}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       v.wheels = 3;
       v.tgFirstWheels = 1;
     }},
    {"LengthCorrectionTextCutAt256Bytes", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) {
       writeRules(r, R"({"rules": [[">500", ">2"]]})");
       // Makes the alert text longer than its buffer; the rule still matches, so the axle
       // correction is the same as for a normal length.
       r.events.exit.directionAnalyzerInfo->passLength = 1e300;
     },
     0, {{"AlgorithmResultMismatch", correctionTextCut(1e300)}},
     {}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       v.wheels = 3;
       v.tgFirstWheels = 1;
       v.passLength = 1e300;
     }},
    {"TailgaterWithoutAxlesPassesANegativeCount", "van", 50, tro_test::kNoShield,
     [](DecisionRun& r) {
       auto vehicle = classification_test::laneVehicle("van", 50);
       vehicle.follower = classification_test::laneVehicle("car", 50).vehicle;
       vehicle.followerGapM = 0.4;
       r.events = tro_test::makePassEvents(vehicle, r.lane.calibration(), tro_test::kNoShield);
     },
     1, {{"LastResortHeuristic", "Nonzero axles without shield is 0 axles"}},
     {{mxlog::WARNING, "Tailgater detected; first vtype=7, second vtype=1"}}, "180",
     [](const DecisionRun& r, tro::Vehicle& v) {
       // The first look-up is asked for 0 - 2 axles, which no row takes.
       v.type = 0;
       // The missing shield zeroes only the corrected count; wiWheels keeps the measured value
       // from the base.
       v.wheels = 0;
       v.tgFirstWheels = -2;
       v.tgFirstType = 7;
       v.tgSecondType = 1;
       v.enterDir = v.exitDir = tro::kDirectionUnknown;
       v.hasShield = false;
       v.hasGoodShield = false;
       v.heightM = r.height(r.events.exit.yHmTopPx);
       v.penultimateHeightM = r.height(r.events.exit.yPenultimateAxleTopPx);
     }},
    {"NaNSpeedCountsForwardAndPassesThrough", "car", 50, tro_test::kNoFault,
     [](DecisionRun& r) { r.events.exit.wiSpeedPxPerFrame = kNaN; }, 0, {}, {}, "180",
     [](const DecisionRun&, tro::Vehicle& v) {
       v.speedKMH = kNaN;
       v.speedPxPerFrame = kNaN;
     }},
    {"ReversiveNeverLengthCorrected", "car", 20, tro_test::kNoFault,
     both(both(noWheels, analyzer(tro::diranalyzer::FORWARD, tro::diranalyzer::BACKWARD)),
          [](DecisionRun& r) { writeRules(r, R"({"rules": [[">500", ">2"]]})"); }),
     0, {{"AlgorithmResultMismatch", "Corrected direction from FORWARD to (FORWARD, BACKWARD)"}}, {}, "180",
     reversiveRecord},
};

// The row name becomes the test name, so it must be unique and made of letters, digits or
// underscores. ValuesIn copies the table, which therefore has to be defined above.
INSTANTIATE_TEST_SUITE_P(ClassificationDecision, DecisionTable, testing::ValuesIn(kDecisionCases),
                         [](const testing::TestParamInfo<DecisionCase>& param) { return std::string(param.param.name); });

}  // namespace
