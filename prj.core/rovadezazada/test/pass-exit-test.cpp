// Pass exit: the events and their order, the hand-off to classification, the vehicle list with
// its alerts, overrides and serial numbers, and the phantom vehicles of failed passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "rovadezazada/json-forms.h"
#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace {

using pass_stage_test::Modules;
using pass_stage_test::PassStageHarness;

// A pass from frame 100 to 110 after a few frames outside it.
constexpr int kEnterFrame = 100;
// The alert texts expected below give the pass length as exit minus enter, so 110 - 100 shows up
// as "duration=10f". Moving either frame means changing those texts too.
constexpr int kExitFrame = 110;

// The record the classification double leaves after the exit. It has no uuid on purpose: the
// double's pushExitEvent overwrites the uuid with that of the exiting vehicle, so results show
// "uuid-1" for the first pass whatever is set here.
tro::Vehicle RegisteredVehicle() {
  tro::Vehicle v;
  v.type = 3;
  v.wheels = 3;
  v.frameIn = kEnterFrame;
  v.frameOut = kExitFrame;
  v.enterDir = tro::kDirectionForward;
  v.exitDir = tro::kDirectionForward;
  v.hasInductionLoop = true;
  v.speedKMH = 30.0;
  return v;
}

// Call order matters: a test scripts `modules`, calls Pipeline(), then RunPass(). Until Pipeline()
// has run, `pipeline` and the four service pointers are null, so RunPass() and VehicleEvents()
// must not be called. The doubles are shared with the pipeline, so a test may still change them
// between frames.
class PassExit : public testing::Test {
 protected:
  // 1 opens the object at frame 100 and 2 closes it at 110. The frames between answer 0, and the
  // harness treats them as pass frames because the detector still reports an object.
  PassExit() { modules.passDetector->script = {{kEnterFrame, 1}, {kExitFrame, 2}}; }
  // Builds the pipeline (after the test has scripted the modules) with the usual services.
  PassStageHarness& Pipeline(const FrameNormalizerParams& params = FrameNormalizerParams()) {
    // A second call replaces the harness, and the registrations below then put fresh recorders
    // into the new tree, so events and alerts of an earlier pipeline do not leak into the next
    // check.
    pipeline = std::make_unique<PassStageHarness>(modules, params);
    sender = pipeline->registerSender();
    output = pipeline->registerOutput();
    alerts = pipeline->registerAlerts();
    monitoring = pipeline->registerMonitoring();
    return *pipeline;
  }
  // The default start plays frames 97, 98 and 99 outside the pass before the enter at 100. The
  // answer is the first negative status of the run, or 0, and a failing frame does not stop the
  // later ones.
  int RunPass(int first = kEnterFrame - 3, int last = kExitFrame) { return pipeline->run(first, last); }
  std::vector<Json::Value> VehicleEvents() const { return sender->eventsOf("vehicle"); }

  // Declared before `pipeline`, so it is destroyed after it. The creators handed to the pipeline
  // capture the address of this object, so it has to outlive the harness.
  Modules modules;
  std::unique_ptr<PassStageHarness> pipeline;
  std::shared_ptr<pass_stage_test::RecordingSender> sender;
  std::shared_ptr<pass_stage_test::RecordingOutput> output;
  std::shared_ptr<pass_stage_test::RecordingAlertSink> alerts;
  std::shared_ptr<pass_stage_test::RecordingMonitoring> monitoring;
};

TEST_F(PassExit, ListenerOfBothKindsHearsExitThenVehicleExitThenResult) {
  modules.classification->nextVehicle = RegisteredVehicle();
  Pipeline();
  ASSERT_EQ(RunPass(), 0);
  // One EventLog listens to both event sources, so this single list fixes the order between the
  // two kinds as well as within each. "uuid-1" comes from the harness, which numbers its passes
  // from 1.
  EXPECT_EQ(pipeline->events.lines, (std::vector<std::string>{"enter", "v-enter uuid-1", "exit", "v-exit uuid-1",
                                                               "result 1 uuid-1"}));
  ASSERT_EQ(pipeline->events.results.size(), 1u);
  EXPECT_EQ(pipeline->events.results[0][0].type, 3);
  EXPECT_EQ(modules.wheelModule->closed, 1);
  EXPECT_EQ(modules.integrator->interval, (std::pair<int, int>{kEnterFrame, kExitFrame}));
  EXPECT_EQ(monitoring->loopTypes, (std::vector<int>{0}));
  ASSERT_EQ(monitoring->passFps.size(), 1u);
  ASSERT_EQ(VehicleEvents().size(), 1u);
  // Numbering starts at 0 for a new pipeline. The stopwatch text on the next line is the fixed
  // string that RecordingOutput answers, which shows that the snapshot was taken from the output
  // service.
  EXPECT_EQ(VehicleEvents()[0]["serial_no"].asInt(), 0);
  EXPECT_EQ(VehicleEvents()[0]["minstopwatch_snapshot"].asString(), "stopwatch table");
  // The wheel records were saved; the exit summary carries the pass detector's flags.
  EXPECT_EQ(output->savedObjects.front().first, "wheels");
  EXPECT_EQ(pipeline->events.exits[0].hasShield, std::optional<bool>(true));
}

// Each scripted value is chosen so that a swapped argument is noticed: the two signals have
// different tops, and their zone columns 40 and 60 have different axle crossings. The inputs that
// depend on the signals are put in just before the exit frame.
TEST_F(PassExit, ClassificationGetsTheTwentyFiveArguments) {
  modules.classification->nextVehicle = RegisteredVehicle();
  modules.integrator->result.wheelCount = 2;
  modules.integrator->result.yWheelsPx = 33;
  modules.integrator->result.speedPxPerFrame = 4.5;
  modules.integrator->result.axleDistancePx = 21.5;
  modules.integrator->result.directionError = true;
  modules.integrator->tracks.resize(2);
  modules.integrator->crossings = {{40, {103, 107}}, {60, {104, 109}}};
  auto& p = Pipeline();
  // With a window of 0 the tops expected below are exactly the scripted points. Another window
  // could give filtered values, and the numbers would no longer follow from the points.
  p.heightSignalFilterWind = 0;
  // Stops at 109, one frame short of the exit, so that the height signals can be filled before
  // step(kExitFrame) reads them.
  ASSERT_EQ(RunPass(kEnterFrame - 3, kExitFrame - 1), 0);
  // Column 40 selects the crossings {103, 107} for the shield signal, while the height meter's
  // column 60 selects {104, 109}. Of the shield tops 30, 25 and 28 the smallest is 25 at frame
  // 105, which gives both the top and its frame in the expectations.
  modules.shield->signal.zoneCenterX = 40;
  for (const auto& [frame, top] : {std::pair{101, 30}, {105, 25}, {110, 28}}) modules.shield->signal.points[frame] = {frame, top, false, false};
  modules.heightMeter->profile.zoneCenterX = 60;
  for (const auto& [frame, top] : {std::pair{102, 35}, {108, 32}}) modules.heightMeter->profile.points[frame] = {frame, top, false, false};
  ASSERT_EQ(p.step(kExitFrame), 0);

  // The integrator's result was prepared as the exit prepares it.
  EXPECT_EQ(modules.integrator->prepared.wheelCount, -1);
  // The integrator double copies the caller's structure before filling it. These values are
  // therefore what the exit passed in, not the scripted 2 wheels and 21.5 pixels.
  EXPECT_EQ(modules.integrator->prepared.axleDistancePx, -1.0);
  ASSERT_EQ(modules.classification->exits.size(), 1u);
  const pass_stage_test::ExitCall& a = modules.classification->exits[0];
  EXPECT_EQ(a.frameMark, kExitFrame);               // 1 the exit frame's image
  EXPECT_EQ(a.frameNo, kExitFrame);                 // 2
  EXPECT_EQ(a.relFrameNo, -1);                      // 3
  EXPECT_EQ(a.wiWheels, 2);                         // 4
  EXPECT_EQ(a.yShieldTopPx, 25);                    // 5 scYTop
  EXPECT_EQ(a.yHmTopPx, 32);                        // 6 hmYTop
  EXPECT_FALSE(a.tailgaterSuspected);               // 7
  EXPECT_EQ(a.yTgFirstShieldTopPx, 25);             // 8 firstPartTop
  EXPECT_EQ(a.yTgFirstHmTopPx, 32);                 // 9 hmFirstPartTop
  // The shield point at 110 lies after the crossing at 107, so the second part has its own top of
  // 28, while the first part keeps 25 from frame 105.
  EXPECT_EQ(a.yTgSecondShieldTopPx, 28);            // 10 secondPartTop
  EXPECT_EQ(a.yTgSecondHmTopPx, -1);                // 11 hmSecondPartTop: [110, 109] is empty
  EXPECT_EQ(a.yWheelsPx, 33);                       // 12
  EXPECT_EQ(a.yShieldFirstAxleTop, 25);             // 13 the point at 103 is stored at 105
  EXPECT_EQ(a.yHmFirstAxleTop, 32);                 // 14 the point at 104 is stored at 108
  EXPECT_EQ(a.faHeightFrameNo, 104);                // 15 firstAxleFrame
  EXPECT_EQ(a.topHeightFrameNo, 105);               // 16 scTopFrame
  EXPECT_EQ(a.wiSpeedPxPerFrame, 4.5);              // 17
  EXPECT_TRUE(a.trustWiDirection);                  // 18
  EXPECT_EQ(a.trackCount, 2u);                      // 19
  EXPECT_TRUE(a.speedPointerGiven);                 // 20
  EXPECT_EQ(a.exitUuid, "uuid-1");                  // 21
  EXPECT_TRUE(a.hasDirectionInfo);                  // 22
  EXPECT_FALSE(a.bikesFound);                       // 23
  EXPECT_EQ(a.distanceBetween1and2AxlePx, 21.5);    // 24
  EXPECT_EQ(a.yPenultimateAxleTopPx, 25);           // 25
  EXPECT_EQ(modules.bikeDetector->detectCalls, 0);  // two wheels: no bike search
  EXPECT_EQ(modules.bikeDetector->resets, 1);
}

// One row of the ignored-pass table. `alerts` is compared with the whole list of alerts, so an
// empty list asserts that nothing was raised.
struct IgnoredCase {
  const char* name;
  boost::logic::tribool loop;
  const char* hasTracks;  // "vp.wheel-integrator.last-pass-has-tracks", nullptr: unset
  std::vector<std::pair<std::string, std::string>> alerts;
};

// GoogleTest finds this overload by its name and argument type and prints the case name in failure
// messages instead of the bytes of the struct.
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

// An alert needs a loop value that is definitely true: false and indeterminate both give none,
// even with tracks set. The tracks setting then picks which alert is raised, and an unset key
// counts as false.
const IgnoredCase kIgnoredCases[] = {
    {"loop_and_tracks", true, "true",
     {{"ReturnedVehicleIgnored",
       "Possibly returned vehicle: pass ignored, induction loop fired, wheel tracks found (duration=10f)"}}},
    {"loop_without_tracks", true, "false",
     {{"InductionLoopFiredPassIgnored", "Pass ignored but induction loop fired (duration=10f)"}}},
    {"loop_tracks_unset", true, nullptr,
     {{"InductionLoopFiredPassIgnored", "Pass ignored but induction loop fired (duration=10f)"}}},
    {"no_loop", false, "true", {}},
    {"loop_unknown", boost::logic::indeterminate, "true", {}},
};

// Takes the parameter through WithParamInterface because PassExit already derives from
// testing::Test. TestWithParam would bring in a second Test base.
class IgnoredPass : public PassExit, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredPass, AlertsAndNoVehicle) {
  const IgnoredCase& c = GetParam();
  // The answer 1 marks the pass as ignored. It is not negative, so the double still leaves its
  // record with type 3 and 3 wheels, and the -1 and 0 values expected below must come from the
  // pipeline clearing them.
  modules.classification->result = 1;
  modules.classification->nextVehicle = RegisteredVehicle();
  modules.classification->nextVehicle.hasInductionLoop = c.loop;
  Pipeline();
  // Has to follow Pipeline(), because the settings tree belongs to the harness. A null entry
  // leaves the key unset, which is a different case from the text "false".
  if (c.hasTracks != nullptr) pipeline->tree.data().set("vp.wheel-integrator.last-pass-has-tracks", std::string(c.hasTracks));
  ASSERT_EQ(RunPass(), 0);
  EXPECT_EQ(alerts->alerts, c.alerts);
  ASSERT_EQ(pipeline->events.results.size(), 1u);
  const tro::Vehicle& v = pipeline->events.results[0].at(0);
  EXPECT_EQ(v.type, -1);
  EXPECT_EQ(v.wheels, -1);
  EXPECT_EQ(v.enterDir, 0);
  EXPECT_EQ(v.exitDir, 0);
  EXPECT_TRUE(VehicleEvents().empty());
  EXPECT_EQ(pipeline->vehicleSerialNo, 1);  // the ignored vehicle took a serial number
  EXPECT_TRUE(monitoring->loopTypes.empty());
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IgnoredPass, testing::ValuesIn(kIgnoredCases),
                         [](const testing::TestParamInfo<IgnoredCase>& param) { return std::string(param.param.name); });

// The operator's character '4' turns an ignored pass into a reported vehicle. The directions
// survive here, unlike in IgnoredPass, and the event carries the record both before the override
// (type 3) and after it (type 4). The override is used up by the pass.
TEST_F(PassExit, IgnoredPassWithTypeOverrideKeepsTheClassifiersFields) {
  modules.classification->result = 1;
  modules.classification->nextVehicle = RegisteredVehicle();
  Pipeline();
  pipeline->auxControlDecoder->decodeControlChar('4');
  ASSERT_EQ(RunPass(), 0);
  const tro::Vehicle& v = pipeline->events.results[0].at(0);
  EXPECT_EQ(v.type, 4);
  EXPECT_EQ(v.wheels, 3);  // fitted by the class table
  EXPECT_EQ(v.enterDir, tro::kDirectionForward);
  EXPECT_EQ(modules.classification->table->calls, (std::vector<int>{4}));
  ASSERT_EQ(VehicleEvents().size(), 1u);
  EXPECT_EQ(VehicleEvents()[0]["vehicle"]["type"].asInt(), 3);
  EXPECT_EQ(VehicleEvents()[0]["vehicle-after-override"]["type"].asInt(), 4);
  EXPECT_EQ(pipeline->auxControlDecoder->vtypeOverride.load(), tro::kVtypeOverrideNone);
}

// '0' is an override too, but it asks for no vehicle: the valid record of type 3 is cleared to -1,
// no event is sent, and the class table is not asked to fit a sample.
TEST_F(PassExit, TypeOverrideZeroMakesNoVehicle) {
  modules.classification->nextVehicle = RegisteredVehicle();
  Pipeline();
  pipeline->auxControlDecoder->decodeControlChar('0');
  ASSERT_EQ(RunPass(), 0);
  const tro::Vehicle& v = pipeline->events.results[0].at(0);
  EXPECT_EQ(v.type, -1);
  EXPECT_EQ(v.wheels, -1);
  EXPECT_TRUE(VehicleEvents().empty());
  EXPECT_TRUE(modules.classification->table->calls.empty());
}

TEST_F(PassExit, OverrideArrivingDuringTheExitWaitsForTheNextPass) {
  modules.classification->nextVehicle = RegisteredVehicle();
  Pipeline();
  pipeline->auxControlDecoder->decodeControlChar('5');
  // A character that arrives between the decision and its use must neither change this vehicle
  // nor be lost.
  modules.classification->table->onCall = [this] { pipeline->auxControlDecoder->decodeControlChar('7'); };
  // The table calls onCall while fitting the sample for class 5, when the pipeline has already
  // taken its override. The '7' stored at that moment must stay pending: the result is 5 and the
  // stored override is 7 afterwards.
  ASSERT_EQ(RunPass(), 0);
  EXPECT_EQ(pipeline->events.results[0].at(0).type, 5);
  EXPECT_EQ(pipeline->auxControlDecoder->vtypeOverride.load(), 7);
}

// A record with both tailgating halves filled is reported as two vehicles, so its own type 5
// appears in neither: the first gets type 2 with 2 wheels, the second type 3 with 4.
TEST_F(PassExit, TailgatingPairTwoVehiclesTwoSerialNumbers) {
  tro::Vehicle v = RegisteredVehicle();
  v.type = 5;
  v.tgFirstType = 2;
  v.tgFirstWheels = 2;
  v.tgSecondType = 3;
  v.tgSecondWheels = 4;
  modules.classification->nextVehicle = v;
  // A second pass from frame 120 to 130. The classification double leaves the same record again,
  // so this pass gives a pair as well.
  modules.passDetector->script[kExitFrame + 10] = 1;
  modules.passDetector->script[kExitFrame + 20] = 2;
  Pipeline();
  ASSERT_EQ(RunPass(kEnterFrame - 3, kExitFrame + 20), 0);
  ASSERT_EQ(pipeline->events.results.size(), 2u);
  const auto& pair = pipeline->events.results[0];
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].type, 2);
  EXPECT_EQ(pair[0].wheels, 2);
  EXPECT_EQ(pair[1].type, 3);
  EXPECT_EQ(pair[1].wheels, 4);
  EXPECT_EQ(pair[0].tgBorderFrame, kExitFrame);
  EXPECT_EQ(pair[1].tgBorderFrame, kExitFrame);
  // Copies the first vehicle's type and wheels over the second and compares the JSON forms, so a
  // difference in any other serialised member would show up.
  tro::Vehicle second = pair[1];
  second.type = pair[0].type;
  second.wheels = pair[0].wheels;
  EXPECT_EQ(asJsonValue(second), asJsonValue(pair[0]));  // nothing else differs
  // Two passes with two vehicles each give four events. The numbers 0 to 3 show that each vehicle,
  // not each pass, takes a number, and that the counter is not restarted.
  std::vector<int> serials;
  for (const auto& event : VehicleEvents()) serials.push_back(event["serial_no"].asInt());
  EXPECT_EQ(serials, (std::vector<int>{0, 1, 2, 3}));  // the next pass continues the numbering
}

// One call of ensureCorrectDirection: the override character, the fields it reads, and the speed
// and labels expected afterwards. `labels` lists just those the call should add or keep besides
// "stale", which is expected in each row.
struct DirectionCase {
  const char* name;
  char control;  // 0: none
  double speed;
  std::int32_t enterDir, exitDir, branch;
  double expectedSpeed;
  std::set<std::string> labels;
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

// A forced direction replaces a speed whose sign does not fit: 'f' makes 1.0 of -3.2 but keeps
// 4.0, and 'b' makes -1.0 of 0.0 but keeps -2.0. NaN stays as it is. A branch of -1 read as
// unsigned is 4294967295, so it is labelled like branch 6.
const DirectionCase kDirectionCases[] = {
    {"forward_over_negative_speed", 'f', -3.2, 2, 2, 0, 1.0, {}},
    {"forward_keeps_positive", 'f', 4.0, 1, 0, 0, 4.0, {"inverse_direction"}},
    {"backward_over_zero", 'b', 0.0, 0, 1, 0, -1.0, {"inverse_direction"}},
    {"backward_keeps_negative", 'b', -2.0, 1, 1, 0, -2.0, {"inverse_direction"}},
    {"nan_left_alone", 'f', std::nan(""), 1, 2, 0, std::nan(""), {"incomplete_pass"}},
    {"alt_branch", 'f', 1.0, 2, 0, 6, 1.0, {"wi_alt_branch"}},
    {"negative_branch_read_unsigned", 'f', 1.0, 2, 2, -1, 1.0, {"wi_alt_branch"}},
    {"no_override_no_change", 0, -3.2, 1, 1, 6, -3.2, {"stale"}},
};

class DirectionOverride : public testing::TestWithParam<DirectionCase> {};

TEST_P(DirectionOverride, SpeedsAndLabels) {
  const DirectionCase& c = GetParam();
  Modules modules;
  PassStageHarness pipeline(modules);
  if (c.control != 0) pipeline.auxControlDecoder->decodeControlChar(c.control);
  tro::Vehicle v;
  v.speedKMH = c.speed;
  v.speedPxPerFrame = c.speed;
  v.enterDir = c.enterDir;
  v.exitDir = c.exitDir;
  v.wiLogicBranch = c.branch;
  // Without an override the record starts with "incomplete_pass" as well, to show that existing
  // labels are left alone. With an override it starts with just "stale", so that an
  // "incomplete_pass" found later must have been added by the call.
  v.labels = {"stale", "incomplete_pass"};
  if (c.control != 0) v.labels = {"stale"};
  pipeline.ensureCorrectDirection(v);
  // NaN compares unequal even to itself, so the equality checks in the other branch would fail for
  // a speed that was rightly left alone.
  if (std::isnan(c.expectedSpeed)) {
    EXPECT_TRUE(std::isnan(v.speedKMH));
  } else {
    EXPECT_EQ(v.speedKMH, c.expectedSpeed);
    EXPECT_EQ(v.speedPxPerFrame, c.expectedSpeed);
  }
  std::set<std::string> expected = c.labels;
  expected.insert("stale");
  if (c.control == 0) expected.insert("incomplete_pass");
  EXPECT_EQ(v.labels, expected);
  // Zero is the state without an override. In the rows with a character it shows that the call
  // used the override up.
  EXPECT_EQ(pipeline.auxControlDecoder->directionOverride.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectionOverride, testing::ValuesIn(kDirectionCases),
                         [](const testing::TestParamInfo<DirectionCase>& param) { return std::string(param.param.name); });

TEST_F(PassExit, BikeSearchAtOneWheelIsSavedWithinItsCap) {
  modules.classification->nextVehicle = RegisteredVehicle();
  modules.integrator->result.wheelCount = 1;
  modules.bikeDetector->answer = 1;
  tro::Wheel wheel;
  wheel.size = 9;
  // Frame 104 offers three detections and frame 106 two. With the cap of 2 set below, 104 gives
  // two entries, which reaches the cap, and 106 still gives one before its list ends: 2 + 1 = 3.
  modules.bikeDetector->detections = {{104, {wheel, wheel, wheel}}, {106, {wheel, wheel}}};
  auto& p = Pipeline();
  p.maxBikeObjectsInFile = 2;
  ASSERT_EQ(RunPass(), 0);
  EXPECT_EQ(modules.bikeDetector->detectCalls, 1);
  EXPECT_TRUE(modules.classification->exits.at(0).bikesFound);
  const Json::Value* bikes = nullptr;
  for (const auto& [name, object] : output->savedObjects)
    if (name == "bikes") bikes = &object;
  ASSERT_NE(bikes, nullptr);
  EXPECT_EQ((*bikes)["result"].asInt(), 1);
  // The cap ends each frame's list; a later frame still gives its first detection.
  ASSERT_EQ((*bikes)["objects"].size(), 3u);
  EXPECT_EQ((*bikes)["objects"][0]["frame"].asInt(), 104);
  EXPECT_EQ((*bikes)["objects"][1]["frame"].asInt(), 104);
  EXPECT_EQ((*bikes)["objects"][2]["frame"].asInt(), 106);
  EXPECT_EQ((*bikes)["objects"][2]["size"].asInt(), 9);
}

// A failing integrator is handled inside the exit: the step answers 0, classification is not
// reached, and the listeners still get one placeholder vehicle. Its uuid is empty, which is why
// the expected line ends in a space.
TEST_F(PassExit, IntegratorFailureEndsInAPhantomAndAnswersZero) {
  modules.integrator->status = -3;
  Pipeline();
  auto vis = std::make_shared<pass_stage_test::RecordingVisualizer>();
  pipeline->setVisualizer(vis);
  tro_test::ScopedLogCapture log("rovadezazada");
  ASSERT_EQ(RunPass(kEnterFrame - 3, kExitFrame - 1), 0);
  const std::int64_t outsideStart = pipeline->outsidePassStartNs;
  // Moves the harness clock five seconds on before the exit. If the failed exit restarted the
  // outside-pass time, the comparison below would see a later value than the one saved at frame
  // 109.
  pipeline->clockNs += 5'000'000'000;
  EXPECT_EQ(pipeline->step(kExitFrame), 0);
  EXPECT_EQ(pipeline->events.lines.back(), "result 1 ");
  EXPECT_EQ(pipeline->events.results[0][0].type, -1);
  EXPECT_EQ(modules.integrator->resets, 2);  // the enter's and the failure's
  EXPECT_EQ(vis->ignored, 1);
  EXPECT_EQ(pipeline->outsidePassStartNs, outsideStart);
  EXPECT_TRUE(modules.classification->exits.empty());
  EXPECT_TRUE(log.contains(mxlog::ERROR, "WheelIntegrator failed: -3; resetting WI and ignoring the pass"));
}

// A negative answer makes the double leave no record. Unlike an integrator failure, this one
// reaches the caller as -4, yet the listeners still receive their placeholder result.
TEST_F(PassExit, ClassificationErrorEndsInAPhantomAndAnswersMinusFour) {
  modules.classification->result = -2;
  Pipeline();
  tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(RunPass(), -4);
  EXPECT_EQ(pipeline->events.lines.back(), "result 1 ");
  EXPECT_EQ(pipeline->events.results[0][0].type, -1);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Error -2 in VehicleClassifier"));
  EXPECT_TRUE(VehicleEvents().empty());
}

// With the 48-row frame, the rows 5, 40 and 12 become 42, 7 and 35, while the columns stay. The
// `unchanged` members keep the rows as classification gave them, and a bound that was not set
// stays unset in both forms.
TEST_F(PassExit, BoundsConvertedWithTheNormaliserUnchangedCopiesKept) {
  tro::Vehicle v = RegisteredVehicle();
  v.topBound = tro::Vehicle::Point{10, 5};
  v.bottomBound = tro::Vehicle::Point{20, 40};
  v.faTopBound = tro::Vehicle::Point{30, 12};
  modules.classification->nextVehicle = v;
  FrameNormalizerParams flipped;
  flipped.vflip = true;
  Pipeline(flipped);
  ASSERT_EQ(RunPass(), 0);
  const tro::Vehicle& out = pipeline->events.results[0].at(0);
  // Flipped vertically: row y of the corrected frame shows raw row height - 1 - y.
  EXPECT_EQ(out.topBound, (tro::Vehicle::Point{10, pass_stage_test::kFrameHeight - 1 - 5}));
  EXPECT_EQ(out.bottomBound, (tro::Vehicle::Point{20, pass_stage_test::kFrameHeight - 1 - 40}));
  EXPECT_EQ(out.faTopBound, (tro::Vehicle::Point{30, pass_stage_test::kFrameHeight - 1 - 12}));
  EXPECT_FALSE(out.trueTopBound.has_value());
  EXPECT_EQ(out.unchangedTopBound, (tro::Vehicle::Point{10, 5}));
  EXPECT_EQ(out.unchangedBottomBound, (tro::Vehicle::Point{20, 40}));
  EXPECT_EQ(out.unchangedFaTopBound, (tro::Vehicle::Point{30, 12}));
  EXPECT_FALSE(out.unchangedTrueTopBound.has_value());
  const Json::Value event = VehicleEvents().at(0)["vehicle"];
  EXPECT_EQ(event["topBound"]["y"].asInt(), pass_stage_test::kFrameHeight - 1 - 5);
  EXPECT_EQ(event["unchangedTopBound"]["y"].asInt(), 5);
}

// ---- mended faults ---------------------------------------------------------------------------

TEST_F(PassExit, ClassificationSeesTheExitFrameAfterARecovery) {
  modules.classification->nextVehicle = RegisteredVehicle();
  auto& p = Pipeline();
  p.maxDroppedFramesToRecover = 1;
  // Frame 103 is never played, so the buffer has it just from here. After 101 the road goes on at
  // 105, which drops 102, 103 and 104, and the limit of one recovered frame leads to 103.
  p.registerFrameBuffer()->hold(pass_stage_test::MakeFrame(103));
  ASSERT_EQ(p.run(kEnterFrame - 3, kEnterFrame + 1), 0);
  for (int n = kEnterFrame + 5; n <= kExitFrame; ++n) ASSERT_EQ(p.step(n), 0);
  // The recovery runs at the exit and makes 103 the last image the wheel module saw. The check on
  // frameMark below then proves that classification was given the image of 110, not the recovered
  // one.
  ASSERT_EQ(modules.wheelModule->pushes.back().frameNo, 103);  // the recovery ran
  ASSERT_EQ(modules.classification->exits.size(), 1u);
  EXPECT_EQ(modules.classification->exits[0].frameMark, kExitFrame);
}

// Each row breaks a different step of the exit. The step must answer -4 and log the guarded call
// by its source text, and the listeners must still hear the exit and a placeholder result.
TEST_F(PassExit, FailedExitStepsStillEndThePassForTheVehicleListeners) {
  struct Row {
    const char* text;
    std::function<void(Modules&, PassStageHarness&)> breakIt;
  };
  const Row rows[] = {
      {"recoverDroppedFrames()",
       [](Modules& m, PassStageHarness& p) {
         p.maxDroppedFramesToRecover = 1;
         p.registerFrameBuffer()->hold(pass_stage_test::MakeFrame(103));
         m.wheelModule->failAt = {{103, -8}};
       }},
      {"processPreEnterFrames()",
       [](Modules& m, PassStageHarness& p) {
         p.prePassFrameStashSize = 2;
         m.wheelModule->failAt = {{kEnterFrame - 1, -8}};
       }},
      {"(ret = bikeDetector->detect_bikes())",
       [](Modules& m, PassStageHarness&) {
         // No wheels found makes the exit search for bikes, and the negative answer is that
         // search's failure.
         m.integrator->result.wheelCount = 0;
         m.bikeDetector->answer = -8;
       }},
  };
  for (const Row& row : rows) {
    // Fresh doubles drop the counters and failures of the previous row. They also drop the script
    // set by the fixture's constructor, so it is entered again.
    modules = Modules();
    modules.passDetector->script = {{kEnterFrame, 1}, {kExitFrame, 2}};
    auto& p = Pipeline();
    row.breakIt(modules, p);
    tro_test::ScopedLogCapture log("rovadezazada");
    // Must succeed in each row: the scripted failures concern work done at the exit, so frames 97
    // to 101 have to pass without one.
    ASSERT_EQ(p.run(kEnterFrame - 3, kEnterFrame + 1), 0);
    for (int n = kEnterFrame + 5; n < kExitFrame; ++n) ASSERT_EQ(p.step(n), 0);
    EXPECT_EQ(p.step(kExitFrame), -4) << row.text;
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + row.text + ") => "))
        << row.text;
    EXPECT_EQ(p.events.lines, (std::vector<std::string>{"enter", "v-enter uuid-1", "exit", "v-exit uuid-1",
                                                         "result 1 "}))
        << row.text;
    EXPECT_EQ(p.events.results.at(0).at(0).type, -1) << row.text;
  }
}

// Recognition goes off after frame 102, in mid-pass. The vehicle listeners were already told of an
// enter, so they still have to get the exit and a result, but the classifier is not asked for one.
TEST_F(PassExit, RecognitionSwitchedOffDuringThePassStillEndsIt) {
  Pipeline();
  ASSERT_EQ(pipeline->run(kEnterFrame - 3, kEnterFrame + 2), 0);
  pipeline->recognitionEnabled = false;
  ASSERT_EQ(pipeline->run(kEnterFrame + 3, kExitFrame), 0);
  EXPECT_EQ(pipeline->events.lines,
            (std::vector<std::string>{"enter", "v-enter uuid-1", "exit", "v-exit uuid-1", "result 1 "}));
  EXPECT_EQ(pipeline->events.results[0][0].type, -1);
  EXPECT_EQ(modules.wheelModule->closed, 1);
  EXPECT_TRUE(modules.classification->exits.empty());
  // A pass that began with recognition off gives the vehicle listeners nothing.
  pipeline->frameNo = kExitFrame + 5;
  // Enter and exit are called directly, without frames. They add just the "enter" and "exit" of
  // the pass listener to the five earlier lines, which gives the seven expected below.
  ASSERT_EQ(pipeline->doProcessEnter(), 0);
  ASSERT_EQ(pipeline->doProcessExit(), 0);
  EXPECT_EQ(pipeline->events.lines.size(), 7u);
}

}  // namespace
