// Pairing enter and exit, the bounds fix, the distance-between-wheels heuristic, the shield-class
// boundary and the tailgater heights: one table of edge cases over a car's generated pass.
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "classification-test-support.h"

namespace {

using classification_test::Lane;
using classification_test::pushPass;
using Lines = std::vector<std::pair<mxlog::Priority, std::string>>;

// Holds what one table row needs. The lane stands before the subsystem, so the subsystem is
// destroyed first, while the lane it was initialised from still exists.
struct ExitRun {
  Lane lane;
  ClassificationSubsystem subsystem;
  tro_test::PassEvents events;
  DizImg frame{};

  // Turns an image row into metres through the subsystem's own geometry, relative to the row where
  // the wheels stand. Expected heights thus go through the same kind of conversion as measured
  // ones and can be compared exactly. Call it after init and once the frame is filled in, since
  // the frame's height is an input.
  double heightOfRow(int row) const {
    double h = 0.0;
    subsystem.getGeometry()->computeHeightM(events.exit.yWheelsPx, row, frame.height, 0.0, &h, nullptr);
    return h;
  }
  // Sends a whole pass, enter included, so it pairs by itself; exitOnly sends just the exit and
  // depends on an enter pushed earlier.
  int exit() { return pushPass(subsystem, lane, events); }
  // Reads events.exit at the moment of the call, so a row can change a field beforehand and have
  // it arrive. It does not put events.data into the lane; rows that want those values there write
  // them first. The frame is a pointer so that a row can pass null.
  int exitOnly(const DizImg* f) {
    const tro_test::ExitEvent& e = events.exit;
    return subsystem.pushExitEvent(f, e.frameNo, e.relFrameNo, e.wiWheels, e.yShieldTopPx, e.yHmTopPx,
                                   e.tailgaterSuspected, e.yTgFirstShieldTopPx, e.yTgFirstHmTopPx,
                                   e.yTgSecondShieldTopPx, e.yTgSecondHmTopPx, e.yWheelsPx, e.yShieldFirstAxleTop,
                                   e.yHmFirstAxleTop, e.faHeightFrameNo, e.topHeightFrameNo, e.wiSpeedPxPerFrame,
                                   e.trustWiDirection, {}, nullptr, e.exitVehicle, e.directionAnalyzerInfo, e.bikesFound,
                                   e.distanceBetween1and2AxlePx, e.yPenultimateAxleTopPx);
  }
};

// One row of the table, run in the order prepare, init, act, log lists, check. Both prepare and
// check may be null, but act may not.
struct ExitCase {
  const char* name;
  std::function<void(ExitRun&)> prepare;   // before init
  std::function<int(ExitRun&)> act;        // the calls; answers the last status
  int status;
  // Fragments of log lines with their priority: "Bad bounds: yShieldTopPx=-1" has to occur among
  // the warnings, while an entry of the absent list must not occur at its priority.
  Lines lines;
  Lines absent;
  std::function<void(ExitRun&)> check;
};

class ExitTable : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitTable, StatusLinesAndRecord) {
  const ExitCase& c = GetParam();
  ExitRun run;
  // Made before prepare runs, so that prepare can change single fields of the pass or replace it
  // as a whole, as penultimateBorder does.
  run.events = tro_test::makePassEvents(classification_test::laneVehicle("car", 50), run.lane.calibration());
  run.frame = classification_test::frameOf(run.lane.calibration());
  // Has to come before init: the classifier settings that prepare writes must be in the lane when
  // init gets its services.
  if (c.prepare) c.prepare(run);
  ASSERT_EQ(run.subsystem.init(run.lane.services()), 0);
  // Opened after init, so the lines that init logs can neither satisfy the expected list nor trip
  // the absent one.
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  EXPECT_EQ(c.act(run), c.status);
  for (const auto& [priority, text] : c.lines) EXPECT_TRUE(log.contains(priority, text)) << text;
  for (const auto& [priority, text] : c.absent) EXPECT_FALSE(log.contains(priority, text)) << text;
  if (c.check) c.check(run);
}

// The first exit uses up the single enter, so the second finds none and answers -4. The record of
// the first pass must survive that refusal.
int twoExitsAfterOneEnter(ExitRun& r) {
  EXPECT_EQ(r.exit(), 0);
  // A copy and not a reference, because the comparison below could otherwise set the record
  // against itself.
  const tro::Vehicle first = r.subsystem.getLastVehicle();
  const int status = r.exitOnly(&r.frame);
  classification_test::expectSameVehicle(r.subsystem.getLastVehicle(), first, true);
  return status;
}

// -1 for the bad call, the enter still pending: the next good exit is classified from it.
std::function<int(ExitRun&)> badThenGood(std::function<void(ExitRun&)> spoil, bool nullFrame) {
  // Both parameters are captured by value, as the returned function runs long after badThenGood
  // has ended.
  return [spoil, nullFrame](ExitRun& r) {
    // Saved before spoil touches the event and put back for the second exit, so the two calls
    // differ just in what was spoiled or in the null frame.
    const tro_test::ExitEvent good = r.events.exit;
    spoil(r);
    for (const auto& [key, value] : r.events.data) r.lane.setData(key, value);
    // The number 77 marks this enter. Finding it as absFrameIn after the good exit shows that the
    // pairing used the enter pushed before the refused call, with no second one sent.
    r.subsystem.pushEnterEvent(&r.frame, 77, 7);
    const int bad = r.exitOnly(nullFrame ? nullptr : &r.frame);
    // A call refused for its arguments must not use up the enter, and the type of -1 below shows
    // that it left no vehicle in the record.
    EXPECT_TRUE(r.subsystem.isEnterPending());
    EXPECT_EQ(r.subsystem.getLastVehicle().type, -1);
    r.events.exit = good;
    EXPECT_EQ(r.exitOnly(&r.frame), 0);
    EXPECT_EQ(r.subsystem.getLastVehicle().absFrameIn, 77);
    // The table compares the refused call's status; the good exit has been checked above.
    return bad;
  };
}

// Replaces both measured top rows, where a negative row stands for a missing one. In the table
// (-1, 120) leads to row 120, (130, -5) to row 130, and two negative rows to row 240.
std::function<void(ExitRun&)> tops(int shield, int hm) {
  return [shield, hm](ExitRun& r) {
    r.events.exit.yShieldTopPx = shield;
    r.events.exit.yHmTopPx = hm;
  };
}

std::function<void(ExitRun&)> topIs(int row) {
  return [row](ExitRun& r) {
    const tro::Vehicle& v = r.subsystem.getLastVehicle();
    EXPECT_EQ(v.topBound, (tro::Vehicle::Point{376, row}));
    // Doubles can be compared exactly here because heightOfRow converts the same row with the same
    // wheels row.
    EXPECT_EQ(v.heightM, r.heightOfRow(row));
  };
}

// Enables the heuristic before init and sets its two inputs. With 2 wheels the distance is not
// even logged; with 3 wheels and 0 pixels it is logged but nothing is deleted; with 3 wheels and
// 40 pixels one wheel track goes and the count becomes 2.
std::function<void(ExitRun&)> distanceHeuristic(int wheels, double px) {
  return [wheels, px](ExitRun& r) {
    r.lane.setClassifier("use-distance-between-wheels-heuristic", "true");
    r.events.exit.wiWheels = wheels;
    r.events.exit.distanceBetween1and2AxlePx = px;
  };
}

// Looks at the record's wiWheels together with the flag, so a count lowered without the flag, or a
// flag set without lowering the count, fails the row.
std::function<void(ExitRun&)> wheelsAndFired(int wiWheels, bool fired) {
  return [wiWheels, fired](ExitRun& r) {
    EXPECT_EQ(r.subsystem.getLastVehicle().wiWheels, wiWheels);
    EXPECT_EQ(r.subsystem.getLastVehicle().distanceBetweenWheelsHeuristicFired, fired);
  };
}

// A null fraction keeps the lane's own setting. The fraction "0" turns the boundary off: it is
// then published as -1 and no shield-rect line is logged.
std::function<void(ExitRun&)> rect(const char* text, const char* fraction = nullptr) {
  return [text, fraction](ExitRun& r) {
    r.lane.setData("vp.shield-controller.current-shield-rect", text);
    if (fraction) r.lane.setClassifier("y-shield-class-boundary-fraction", fraction);
  };
}

int exitWithRect(ExitRun& r, const char* text) {
  // The pass carries its own shield rectangle in events.data, which reaches the lane when the pass
  // is pushed, so the text is replaced there. If the key were missing, the loop would change
  // nothing and the pass would go out as generated.
  for (auto& [key, value] : r.events.data)
    if (key == "vp.shield-controller.current-shield-rect") value = text;
  return r.exit();
}

// Reads back the boundary that the exit published as text. "10 20 30 40" gives 36; the same
// numbers with commas are not taken apart, so the rectangle is logged as [0, 0, -1, -1] and the
// boundary is -1; the row with 2000000000 ends at 2147483647, the largest int, instead of wrapping
// round.
std::function<void(ExitRun&)> boundaryValue(const char* text) {
  return [text](ExitRun& r) { EXPECT_EQ(r.lane.getData("vp.classification-subsystem.y-fa-top-class-1-2-boundary"), text); };
}

// A follower close behind: the border set to the height of the penultimate axle's top row itself
// (no row is exactly 1.7 m) or just above it.
std::function<void(ExitRun&)> penultimateBorder(double above) {
  return [above](ExitRun& r) {
    auto vehicle = classification_test::laneVehicle("car", 50);
    vehicle.follower = classification_test::laneVehicle("car", 50).vehicle;
    vehicle.followerGapM = 0.5;
    // Replaces the events made by the test body, since the follower has to be part of the
    // generated pass.
    r.events = tro_test::makePassEvents(vehicle, r.lane.calibration());
    // The subsystem of r is not initialised yet while prepare runs, so a second run with the same
    // events and frame does the height conversion.
    ExitRun probe;
    probe.events = r.events;
    probe.frame = r.frame;
    EXPECT_EQ(probe.subsystem.init(probe.lane.services()), 0);
    char text[64];
    // Seventeen significant digits bring a double back unchanged from its text. With fewer, the
    // border could land just beside the height and the row meant for equality would test something
    // else.
    std::snprintf(text, sizeof text, "%.17g", probe.heightOfRow(r.events.exit.yPenultimateAxleTopPx) + above);
    // With 0.0 added the height equals the border, which does not count as below it, and no
    // tailgater is reported; with 1e-9 added the height lies under the border and one is.
    r.lane.setClassifier("penultimate-wheel-height-border", text);
  };
}

// The statuses tell the outcomes apart: 0 is a classified exit, -4 an exit with no enter to pair
// with, and -1 an exit refused for its arguments, which keeps the enter. Bad top rows are no
// ground for refusal: they give a warning and status 0.
const ExitCase kExitCases[] = {
    {"ExitWithoutEnter", nullptr,
     [](ExitRun& r) {
       // The status is compared here, as the function then answers a constant -4 to the table.
       EXPECT_EQ(r.exitOnly(&r.frame), -4);
       EXPECT_EQ(r.subsystem.getLastVehicle().type, -1);
       return -4;
     },
     -4, {{mxlog::ERROR, "enter/exit mismatch: no enter"}}, {}, nullptr},
    {"SecondExitAfterOneEnter", nullptr, twoExitsAfterOneEnter, -4, {{mxlog::ERROR, "enter/exit mismatch: no enter"}},
     {}, nullptr},
    {"TwoEntersOneExit", nullptr,
     [](ExitRun& r) {
       // This enter is overtaken by the one inside the pass: the record has to carry the later
       // frame numbers, not 5 and 3.
       r.subsystem.pushEnterEvent(&r.frame, 5, 3);
       // Taken between the two enters, so an enter time not earlier than this can come just from
       // the second one.
       const auto before = boost::posix_time::microsec_clock::local_time();
       const int status = r.exit();
       EXPECT_GE(r.subsystem.getLastVehicle().enterTime, before);
       return status;
     },
     0, {}, {},
     [](ExitRun& r) {
       EXPECT_EQ(r.subsystem.getLastVehicle().absFrameIn, r.events.enterFrameNo);
       EXPECT_EQ(r.subsystem.getLastVehicle().frameIn, r.events.enterRelFrameNo);
       // Both times are the local wall clock's, with microseconds.
       EXPECT_LE(r.subsystem.getLastVehicle().enterTime, r.subsystem.getLastVehicle().leaveTime);
       EXPECT_LE(r.subsystem.getLastVehicle().leaveTime, boost::posix_time::microsec_clock::local_time());
     }},
    // An exit classified late (beside the frames) leaves at the time its exit frame captured; the
    // next pass, classified at once, at its own.
    {"LateExitLeavesAtItsExitFrame", nullptr,
     [](ExitRun& r) {
       for (const auto& [key, value] : r.events.data) r.lane.setData(key, value);
       const DizImg frame = classification_test::frameOf(r.lane.calibration());
       r.subsystem.pushEnterEvent(&frame, r.events.enterFrameNo, r.events.enterRelFrameNo);
       // Fixes the leave time now, although the exit itself is pushed later. The time taken on the
       // next line is therefore an upper bound for it.
       r.subsystem.captureExitState();
       const auto captured = boost::posix_time::microsec_clock::local_time();
       // Sets the two moments clearly apart: a leave time taken at classification would come some
       // 20 ms after the captured bound and fail the check.
       std::this_thread::sleep_for(std::chrono::milliseconds(20));
       const int late = r.exitOnly(&frame);
       EXPECT_LE(r.subsystem.getLastVehicle().leaveTime, captured);
       const auto beforeNext = boost::posix_time::microsec_clock::local_time();
       // This pass makes no capture of its own beforehand, so a leave time left over from the
       // previous exit would show as earlier than beforeNext.
       const int next = r.exit();
       EXPECT_GE(r.subsystem.getLastVehicle().leaveTime, beforeNext);
       // A failure of the late exit takes precedence, so a good second pass cannot hide it.
       return late == 0 ? next : late;
     },
     0, {}, {}, nullptr},
    {"NullFrame", nullptr, badThenGood([](ExitRun&) {}, true), -1, {{mxlog::ERROR, "Null frame"}}, {}, nullptr},
    {"NegativeAxles", nullptr, badThenGood([](ExitRun& r) { r.events.exit.wiWheels = -3; }, false), -1,
     {{mxlog::ERROR, "Bad axles: -3"}}, {}, nullptr},
    {"ShieldTopMissing", tops(-1, 120), [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::WARNING, "Bad bounds: yShieldTopPx=-1"}}, {{mxlog::WARNING, "Bad bounds: yHmTopPx"}}, topIs(120)},
    {"BothTopsMissing", tops(-1, -1), [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::WARNING, "Bad bounds: yShieldTopPx=-1"}, {mxlog::WARNING, "Bad bounds: yHmTopPx=-1"}}, {}, topIs(240)},
    {"HmTopMissing", tops(130, -5), [](ExitRun& r) { return r.exit(); }, 0, {{mxlog::WARNING, "Bad bounds: yHmTopPx=-5"}},
     {{mxlog::WARNING, "Bad bounds: yShieldTopPx"}}, topIs(130)},
    {"DistanceHeuristicAtTwoWheels", distanceHeuristic(2, 5.0), [](ExitRun& r) { return r.exit(); }, 0, {},
     {{mxlog::DEBUG, "Distance between 1st and 2nd axle"}, {mxlog::DEBUG, "Deleting"}}, wheelsAndFired(2, false)},
    {"DistanceHeuristicZeroPixels", distanceHeuristic(3, 0.0), [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::DEBUG, "Distance between 1st and 2nd axle = 0.00 pixels <-> 0.00 meters (min = 1.50)"}},
     {{mxlog::DEBUG, "Deleting 1 wheel track"}}, wheelsAndFired(3, false)},
    {"DistanceHeuristicOff", [](ExitRun& r) { r.events.exit.wiWheels = 3; }, [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::DEBUG, "Deleting wheel track heuristic disabled"}}, {{mxlog::DEBUG, "Distance between"}},
     wheelsAndFired(3, false)},
    {"DistanceHeuristicFires", distanceHeuristic(3, 40.0), [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::DEBUG, "Distance between 1st and 2nd axle = 40.00 pixels <-> "}, {mxlog::DEBUG, "Deleting 1 wheel track"}},
     {}, wheelsAndFired(2, true)},
    {"BoundaryOff", rect("10 20 30 40", "0"), [](ExitRun& r) { return exitWithRect(r, "10 20 30 40"); }, 0, {},
     {{mxlog::DEBUG, "shield-rect"}}, boundaryValue("-1")},
    {"BoundaryFromRect", nullptr, [](ExitRun& r) { return exitWithRect(r, "10 20 30 40"); }, 0,
     {{mxlog::DEBUG, "shield-rect: [10, 20, 30, 40], shield-class-boundary: 36"}}, {}, boundaryValue("36")},
    {"BoundaryCommas", nullptr, [](ExitRun& r) { return exitWithRect(r, "10,20,30,40"); }, 0,
     {{mxlog::DEBUG, "shield-rect: [0, 0, -1, -1], shield-class-boundary: -1"}}, {}, boundaryValue("-1")},
    {"BoundarySaturates", rect("", "0.9"), [](ExitRun& r) { return exitWithRect(r, "0 2000000000 10 2000000000"); }, 0,
     {{mxlog::DEBUG, "shield-class-boundary: 2147483647"}}, {}, boundaryValue("2147483647")},
    {"PenultimateAtTheBorder", penultimateBorder(0.0), [](ExitRun& r) { return r.exit(); }, 0, {},
     {{mxlog::WARNING, "Tailgater detected"}},
     [](ExitRun& r) {
       EXPECT_EQ(r.subsystem.getLastVehicle().penultimateHeightM, r.heightOfRow(r.events.exit.yPenultimateAxleTopPx));
       // A type of -1 means that no tailgater was recorded, although the follower is half a metre
       // behind.
       EXPECT_EQ(r.subsystem.getLastVehicle().tgFirstType, -1);
     }},
    {"PenultimateBelowTheBorder", penultimateBorder(1e-9), [](ExitRun& r) { return r.exit(); }, 0,
     {{mxlog::WARNING, "Tailgater detected; first vtype=1, second vtype=1"}}, {},
     [](ExitRun& r) { EXPECT_EQ(r.subsystem.getLastVehicle().tgSecondType, 1); }},
};

// The row's name becomes part of the test's name, so names must be unique and hold nothing but
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ClassificationExit, ExitTable, testing::ValuesIn(kExitCases),
                         [](const testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.name); });

TEST(ClassificationExit, ResetForgetsThePendingEnter) {
  Lane lane;
  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  const DizImg frame = classification_test::frameOf(lane.calibration());
  subsystem.pushEnterEvent(&frame, 1, 1);
  // Forgets the enter without any exit, so the exit that follows has to be treated as unpaired.
  subsystem.clearEnterPending();
  EXPECT_FALSE(subsystem.isEnterPending());
  const auto events = tro_test::makePassEvents(classification_test::laneVehicle("car", 50), lane.calibration());
  const tro_test::ExitEvent& e = events.exit;
  // The frame and the wheel count are good, so the -4 comes from the missing enter and not from
  // refused arguments, which would give -1.
  EXPECT_EQ(subsystem.pushExitEvent(&frame, e.frameNo, e.relFrameNo, e.wiWheels, e.yShieldTopPx, e.yHmTopPx, false, -1,
                                    -1, -1, -1, e.yWheelsPx, e.yShieldFirstAxleTop, e.yHmFirstAxleTop, 0, 0,
                                    e.wiSpeedPxPerFrame, false, {}, nullptr, e.exitVehicle, e.directionAnalyzerInfo, false,
                                    0.0, -1),
            -4);
}

}  // namespace

namespace {

// Runs a bus pass call by call through the shared pointer instead of pushPass, and passes the
// arguments that the table leaves out: wheel tracks and a place for the speed.
TEST(ClassificationExit, ThePipelineDrivesItThroughItsInterface) {
  Lane lane;
  const PClassificationSubsystem subsystem = std::make_shared<ClassificationSubsystem>();
  ASSERT_EQ(subsystem->init(lane.services()), 0);
  ASSERT_NE(subsystem->getClassifier(), nullptr);
  const auto events = tro_test::makePassEvents(classification_test::laneVehicle("bus", 40), lane.calibration());
  for (const auto& [key, value] : events.data) lane.setData(key, value);
  const DizImg frame = classification_test::frameOf(lane.calibration());
  EXPECT_EQ(subsystem->pushEnterEvent(&frame, events.enterFrameNo, events.enterRelFrameNo), 0);
  EXPECT_EQ(subsystem->getEnterFrameNo(), events.enterFrameNo);
  const tro_test::ExitEvent& e = events.exit;
  const tro::wi::WheelTrackInfoVector tracks(2);
  // Written by the exit through the pointer. The bus was generated at 40 km/h, so the measured
  // speed has to come back as 40 almost to the last digit.
  double speedKMH = 0.0;
  EXPECT_EQ(subsystem->pushExitEvent(&frame, e.frameNo, e.relFrameNo, e.wiWheels, e.yShieldTopPx, e.yHmTopPx, false,
                                     -1, -1, -1, -1, e.yWheelsPx, e.yShieldFirstAxleTop, e.yHmFirstAxleTop,
                                     e.faHeightFrameNo, e.topHeightFrameNo, e.wiSpeedPxPerFrame, false, tracks,
                                     &speedKMH, e.exitVehicle, e.directionAnalyzerInfo, false,
                                     e.distanceBetween1and2AxlePx, e.yPenultimateAxleTopPx),
            0);
  EXPECT_EQ(subsystem->getLastVehicle().type, 3);
  EXPECT_NEAR(speedKMH, 40.0, 1e-9);
  // A cleared enter is forgotten after a successful pass too, and the next exit is refused with
  // -4.
  subsystem->pushEnterEvent(&frame, 1, 1);
  subsystem->clearEnterPending();
  EXPECT_EQ(subsystem->pushExitEvent(&frame, 9, 9, 2, 100, 100, false, -1, -1, -1, -1, 448, 200, 200, 5, 5, 1.0,
                                     false, {}, nullptr, e.exitVehicle, std::nullopt, false, 0.0, -1),
            -4);
}

}  // namespace

namespace {

// An exit without init answers -4, the same status as an unpaired exit, so the log line is what
// tells the two apart.
TEST(ClassificationExit, ExitBeforeInitFailsWithoutTouchingTheRecord) {
  const tro_test::LaneCalibration calibration;
  const DizImg frame = classification_test::frameOf(calibration);
  ClassificationSubsystem subsystem;
  // The enter is accepted even before init, which rules out a missing enter as the cause of the
  // refusal below.
  EXPECT_EQ(subsystem.pushEnterEvent(&frame, 1, 1), 0);
  tro_test::ScopedLogCapture log("ClassificationSubsystem");
  EXPECT_EQ(subsystem.pushExitEvent(&frame, 90, 90, 2, 300, 300, false, -1, -1, -1, -1, 448, 370, 370, 40, 40, 8.0,
                                    false, {}, nullptr, tro::DizVehicle{}, std::nullopt, false, 0.0, -1),
            -4);
  // The whole list of errors is compared, so an additional mismatch line would fail the test.
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Exit before a successful init"});
  EXPECT_EQ(subsystem.getLastVehicle().type, -1);
  // Unlike an exit refused for its arguments, this one leaves no enter pending.
  EXPECT_FALSE(subsystem.isEnterPending());
}

}  // namespace
