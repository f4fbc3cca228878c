// Pass enter, vehicle frames, frames outside a pass and the replay of the frames kept before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace {

using pass_stage_test::Modules;
using pass_stage_test::PassStageHarness;

// Drives the pass stage frame by frame with scripted doubles in place of the modules, then checks
// what it sent, saved, logged and passed on. The pass detector's script pairs a frame number with
// an event, where 1 enters a pass and 2 ends it. The doubles stay reachable through Modules after
// the harness is built, so a test can set them up before a run and read them after it. Where a
// module call fails, these tests expect -4 from the pipeline and the module's own status in the
// log.
std::vector<std::string> MemberNames(const Json::Value& object) {
  std::vector<std::string> names = object.getMemberNames();
  // Sorted so that comparisons do not depend on member order, which means the expected lists must
  // be in alphabetical order too.
  std::sort(names.begin(), names.end());
  return names;
}

// The numbers of the frames kept before a pass, oldest first.
std::vector<int> KeptFrames(const PassStageHarness& pipeline) {
  std::vector<int> kept;
  for (const auto& frame : pipeline.prePassFrameStash) kept.push_back(frame->getFrameNo());
  return kept;
}

// The numbers of the frames replayed at the last exit, from their wheel records.
std::vector<int> ReplayedFrames(const PassStageHarness& pipeline) {
  std::vector<int> replayed;
  // Records of the pass's own frames have no "recovered" member, so they are left out here.
  for (const auto& record : pipeline.wheelsJson)
    if (record.isMember("recovered")) replayed.push_back(record["frameNo"].asInt());
  return replayed;
}

// Frames first .. last with the clock at 1 s + n * 0.1 s on frame n.
void RunTimed(PassStageHarness& pipeline, int first, int last) {
  for (int n = first; n <= last; ++n) {
    // Frame 1 comes at 1.1 s and frame 8 at 1.8 s, so the 7 frames before an enter at frame 8 span
    // 0.7 s and give 10 frames per second.
    pipeline.clockNs = 1'000'000'000 + static_cast<std::int64_t>(n) * 100'000'000;
    // A failed ASSERT leaves only this helper, and the calling test goes on with its own checks.
    ASSERT_EQ(pipeline.step(n), 0) << n;
  }
}

// One enter to play through: the first fields set up the run, and stopwatchSnapshot says whether
// the enter event is expected to carry the stopwatch table for that serial number.
struct EnterEventCase {
  const char* name;
  int enterFrame;
  int bufferedPreEnterFrame;  // -1: the buffer does not hold it
  int serialNo;
  bool stopwatchSnapshot;
};

// googletest finds this overload by the argument's type and prints the row's name instead of its
// raw bytes.
void PrintTo(const EnterEventCase& c, std::ostream* os) { *os << c.name; }

// Serial numbers 0 and 100 bring a stopwatch snapshot and 51 does not, under the period the
// harness starts with. The enter frame is 8 in all rows because the log texts checked below name
// frame 3, which is 8 - 5.
const EnterEventCase kEnterEventCases[] = {
    {"pre_enter_snapshot_found_on_the_period", 8, 3, 0, true},
    {"pre_enter_snapshot_missing", 8, -1, 0, true},
    {"off_the_period_no_stopwatch", 8, 3, 51, false},
    {"a_later_multiple_of_the_period", 8, -1, 100, true},
};

class EnterEvents : public testing::TestWithParam<EnterEventCase> {};

TEST_P(EnterEvents, OutsideStatsAndVehicleEnterExactly) {
  const EnterEventCase& c = GetParam();
  Modules modules;
  modules.passDetector->script = {{c.enterFrame, 1}};
  PassStageHarness pipeline(modules);
  pipeline.vehicleSerialNo = c.serialNo;
  const auto sender = pipeline.registerSender();
  const auto output = pipeline.registerOutput();
  const auto buffer = pipeline.registerFrameBuffer();
  tro_test::ScopedLogCapture log("rovadezazada");
  RunTimed(pipeline, 1, c.enterFrame - 1);
  // The frame is taken out after frames 1 to 7 have run and before frame 8 looks it up, so only
  // the lookup is affected.
  if (c.bufferedPreEnterFrame < 0) buffer->frames.erase(c.enterFrame - 5);
  RunTimed(pipeline, c.enterFrame, c.enterFrame);

  const auto events = sender->events();
  // The order counts as well as the number: the statistics of the time outside the pass go out
  // before the enter.
  ASSERT_EQ(events.size(), 2u);
  const Json::Value& stats = events[0];
  EXPECT_EQ(MemberNames(stats), (std::vector<std::string>{"fps_stats", "frame_no", "what"}));
  EXPECT_EQ(stats["what"].asString(), "outside_pass_stats");
  EXPECT_EQ(stats["frame_no"].asInt(), c.enterFrame);
  EXPECT_EQ(MemberNames(stats["fps_stats"]),
            (std::vector<std::string>{"duration_s", "frame_count", "max_dt", "min_dt", "moments"}));

  const Json::Value& enter = events[1];
  std::vector<std::string> names{"frame_no", "frame_snapshot", "outside_fps", "pre_enter_snapshot", "what"};
  if (c.stopwatchSnapshot) names.push_back("minstopwatch_snapshot");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(MemberNames(enter), names);
  EXPECT_EQ(enter["what"].asString(), "vehicle_enter");
  EXPECT_EQ(enter["frame_no"].asInt(), c.enterFrame);
  // Frames 1 .. enter-1 outside the pass, counted from the first admitted frame (0.1 s each).
  EXPECT_DOUBLE_EQ(enter["outside_fps"].asDouble(), (c.enterFrame - 1) / ((c.enterFrame - 1) * 0.1));
  if (c.stopwatchSnapshot) {
    EXPECT_EQ(enter["minstopwatch_snapshot"].asString(), "stopwatch table");
  }
  const Json::Value& pre = enter["pre_enter_snapshot"];
  // The number after # counts the images in the order they were encoded. The pre-enter snapshot
  // comes first, so the enter frame is #2 with it and #1 without it.
  if (c.bufferedPreEnterFrame >= 0) {
    EXPECT_EQ(MemberNames(pre), (std::vector<std::string>{"frame_no", "img"}));
    EXPECT_EQ(pre["frame_no"].asInt(), c.bufferedPreEnterFrame);
    EXPECT_EQ(pre["img"].asString(), "pass-frame#1");
    EXPECT_EQ(enter["frame_snapshot"].asString(), "pass-frame#2");
    EXPECT_TRUE(log.contains(mxlog::TRACE, "Saving pre-enter snapshot for frame 3"));
  } else {
    EXPECT_TRUE(pre.isObject());
    // A failed lookup still leaves the member in the event, as an empty object, so receivers find
    // the same member names either way.
    EXPECT_EQ(pre.size(), 0u);
    EXPECT_EQ(enter["frame_snapshot"].asString(), "pass-frame#1");
    EXPECT_TRUE(log.contains(mxlog::DEBUG, "Unable to look up pre-enter snapshot for frame 3"));
  }
  // The enter frame itself was saved, by number.
  EXPECT_EQ(output->savedImages.back(), (std::pair<std::string, int>{"pass-frame", c.enterFrame}));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EnterEvents, testing::ValuesIn(kEnterEventCases),
                         [](const testing::TestParamInfo<EnterEventCase>& param) { return std::string(param.param.name); });

// A period of 0 switches the stopwatch snapshot off in both the enter and the vehicle event,
// instead of making every serial number count as a multiple.
TEST(PassEnterTest, PeriodOfZeroTakesNoStopwatchSnapshots) {
  Modules modules;
  modules.passDetector->script = {{3, 1}, {5, 2}};
  modules.classification->nextVehicle.type = 2;
  PassStageHarness pipeline(modules);
  pipeline.minstopwatchSnapshotPeriod = 0;
  const auto sender = pipeline.registerSender();
  ASSERT_EQ(pipeline.run(1, 5), 0);
  ASSERT_EQ(sender->eventsOf("vehicle_enter").size(), 1u);
  EXPECT_FALSE(sender->eventsOf("vehicle_enter")[0].isMember("minstopwatch_snapshot"));
  ASSERT_EQ(sender->eventsOf("vehicle").size(), 1u);
  EXPECT_FALSE(sender->eventsOf("vehicle")[0].isMember("minstopwatch_snapshot"));
}

TEST(PassEnterTest, EnterOpensTheModulesAndHandsTheEnterToClassification) {
  Modules modules;
  modules.passDetector->script = {{5, 1}};
  PassStageHarness pipeline(modules);
  const auto output = pipeline.registerOutput();
  // The marks 101 and 200 to 202 lie outside the frame numbers of the run, so the saved list shows
  // which image went out under which name.
  modules.heightMeter->enterSignal = pass_stage_test::MakeFrame(101);
  for (int i = 0; i < 3; ++i) modules.passDetector->linkImages[i] = pass_stage_test::MakeFrame(200 + i);
  ASSERT_EQ(pipeline.run(1, 5), 0);

  EXPECT_EQ(pipeline.events.lines, (std::vector<std::string>{"enter", "v-enter uuid-1"}));
  EXPECT_EQ(modules.wheelModule->opened, 1);
  EXPECT_EQ(modules.integrator->resets, 1);
  ASSERT_EQ(modules.classification->enters.size(), 1u);
  EXPECT_EQ(modules.classification->enters[0].frameMark, 5);
  EXPECT_EQ(modules.classification->enters[0].frameNo, 5);
  // Compared as a whole, so the order of saving is fixed and an image saved during frames 1 to 4
  // would fail the test too.
  const std::vector<std::pair<std::string, int>> saved{{"pass-frame", 5},
                                                       {"height-meter-enter-state", 101},
                                                       {"link-CZ-backround-value.tif", 200},
                                                       {"link-CZ-frame-value.tif", 201},
                                                       {"link-CZ-clean-edges.tif", 202}};
  EXPECT_EQ(output->savedImages, saved);
}

// The classifier's -2 does not come out of run, which returns -4, and is found only in the log.
// The logged text is the source text of the guarded call, so renaming a variable in that call
// changes the expected string.
TEST(PassEnterTest, RefusedEnterIsAGuardedFailure) {
  Modules modules;
  modules.passDetector->script = {{5, 1}};
  modules.classification->enterStatus = -2;
  PassStageHarness pipeline(modules);
  tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(pipeline.run(1, 5), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "QEL_LOGGED_GUARDED_CALL(classifier.pushEnterEvent(normalizer.getBrightDistortCorrectedFrame(), "
                           "frameNo, relFrameNo)) => -2"));
}

// The wheel module is still opened and closed with recognition off, so its calls stay paired, but
// it gets no frames and classification gets no exit.
TEST(PassEnterTest, RecognitionOffOnlyCountsTheVehicleFrames) {
  Modules modules;
  modules.passDetector->script = {{5, 1}, {9, 2}};
  PassStageHarness pipeline(modules);
  pipeline.recognitionEnabled = false;
  ASSERT_EQ(pipeline.run(1, 9), 0);
  EXPECT_EQ(pipeline.events.lines, (std::vector<std::string>{"enter", "exit"}));
  EXPECT_EQ(modules.wheelModule->opened, 1);
  EXPECT_EQ(modules.wheelModule->closed, 1);
  EXPECT_TRUE(modules.wheelModule->pushes.empty());
  EXPECT_TRUE(modules.integrator->pushed.empty());
  EXPECT_TRUE(modules.classification->exits.empty());
}

TEST(PassEnterTest, VehicleFramesFeedEveryWheelModule) {
  Modules modules;
  modules.passDetector->script = {{5, 1}};
  // With the shield not definitely visible, the direction analyzer should be told that the frame
  // is significant. The interrupted flag it reports should then reach the pass detector on each
  // vehicle frame.
  modules.shield->visible = false;
  modules.dirAnalyzer->interrupted = true;
  PassStageHarness pipeline(modules);
  ASSERT_EQ(pipeline.run(1, 7), 0);

  std::vector<int> wheelFrames;
  for (const auto& push : modules.wheelModule->pushes) {
    wheelFrames.push_back(push.frameNo);
    // The mark belongs to the image and the number is passed beside it, so their equality shows
    // that the module got the image of that very frame.
    EXPECT_EQ(push.frameMark, push.frameNo);
    EXPECT_FALSE(push.hasForeground);
  }
  EXPECT_EQ(wheelFrames, (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(modules.integrator->pushed, (std::vector<std::pair<int, int>>{{5, 0}, {6, 0}, {7, 0}}));
  EXPECT_EQ(modules.bikeDetector->pushed, (std::vector<int>{5, 6, 7}));
  ASSERT_EQ(modules.dirAnalyzer->calls.size(), 3u);
  // Only the first frame of the pass carries the enter control, and the frame after it carries
  // VPC_NONE.
  EXPECT_EQ(modules.dirAnalyzer->calls[0].control, VPC_ENTER);
  EXPECT_EQ(modules.dirAnalyzer->calls[1].control, VPC_NONE);
  EXPECT_TRUE(modules.dirAnalyzer->calls[1].significFrame);
  EXPECT_EQ(modules.passDetector->passBreaks, (std::vector<std::pair<bool, int>>{{true, 5}, {true, 6}, {true, 7}}));
  ASSERT_EQ(pipeline.wheelsJson.size(), 3u);
  EXPECT_EQ(pipeline.wheelsJson[2]["frameNo"].asInt(), 7);
  EXPECT_TRUE(pipeline.wheelsJson[2]["detectionInfo"].isNull());
}

TEST(PassEnterTest, FailingVehicleFrameStepsStopTheFrame) {
  // Pairs the source text of a guarded call with the change that makes exactly that call return
  // -9.
  struct Row {
    const char* text;
    std::function<void(Modules&)> breakIt;
  };
  const Row rows[] = {
      {"wheelModule.pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo, foregroundIndicator)",
       [](Modules& m) { m.wheelModule->failAt = {{6, -9}}; }},
      {"wheelIntegrator.pushWheels(wheelModule.getWheels(), frameNo)", [](Modules& m) { m.integrator->pushStatus = -9; }},
      {"dirAnalyzer->pushFrame(normalizer.getBrightDistortCorrectedFrame(), wheelModule.getWheels(), vpc, "
       "!shieldController->isDefinitelyVisible())",
       [](Modules& m) { m.dirAnalyzer->status = -9; }},
  };
  // Modules are built anew for each row, so the failure set up in one does not reach the next.
  for (const Row& row : rows) {
    Modules modules;
    modules.passDetector->script = {{6, 1}};
    row.breakIt(modules);
    PassStageHarness pipeline(modules);
    tro_test::ScopedLogCapture log("rovadezazada");
    // Frames 1 to 5 run normally and frame 6 is then taken through its steps by hand. The enter
    // has to succeed first, so that the -4 can only come from processVehicleFrame. The uuid is set
    // by hand as well, because step is not used for this frame.
    pipeline.run(1, 5);
    pipeline.admit(6);
    pipeline.passUuid = "u";
    ASSERT_EQ(pipeline.doProcessEnter(), 0);
    EXPECT_EQ(pipeline.processVehicleFrame(VPC_ENTER), -4) << row.text;
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + row.text + ") => -9"))
        << row.text;
  }
}

TEST(PassEnterTest, StashKeepsEverySecondOfTheLastFramesAndReplaysThem) {
  Modules modules;
  modules.passDetector->script = {{17, 1}, {18, 2}};
  PassStageHarness pipeline(modules);
  pipeline.prePassFrameStashSize = 3;
  pipeline.prePassFrameStashStep = 2;
  pipeline.registerFrameBuffer();
  ASSERT_EQ(pipeline.run(10, 16), 0);
  // With a step of 2 the odd frames are passed over, and a size of 3 leaves the newest three of
  // the even ones.
  EXPECT_EQ(KeptFrames(pipeline), (std::vector<int>{12, 14, 16}));

  ASSERT_EQ(pipeline.run(17, 18), 0);
  // The exit at frame 18 has replayed the kept frames and emptied the queue, and the two frames of
  // the pass were not added to it.
  EXPECT_TRUE(pipeline.prePassFrameStash.empty());
  EXPECT_EQ(ReplayedFrames(pipeline), (std::vector<int>{12, 14, 16}));
}

// Each vehicle frame has the wheel module detect one kept frame ahead, oldest first, after its own
// work; the exit still replays every kept frame, those not reached (a short pass) and those whose
// detection ahead failed included. What was detected ahead is dropped at the next enter.
TEST(PassEnterTest, KeptFramesAreDetectedAheadOneAVehicleFrame) {
  // One pass entered at frame 17, with the frames whose detection ahead is expected. Attempts that
  // fail are listed too.
  struct Case {
    const char* name;
    int exitFrame;
    int aheadStatus;
    std::vector<int> ahead;
  };
  // Frame 17 takes 12, frame 18 takes 14 and frame 19 takes 16, after which a longer pass finds
  // nothing left. A pass ending at 18 never reaches 16, which is then only replayed.
  const std::vector<Case> cases = {
      {"a pass longer than the queue", 21, 0, {12, 14, 16}},
      {"a pass of two frames", 18, 0, {12, 14}},
      {"detection ahead failing", 21, -3, {12, 14, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modules modules;
    const auto trace = modules.traceAll();
    modules.wheelModule->detectAheadStatus = c.aheadStatus;
    // The entry at frame 30 starts a second pass, needed to see that detections left over from the
    // first are dropped.
    modules.passDetector->script = {{17, 1}, {c.exitFrame, 2}, {30, 1}};
    PassStageHarness pipeline(modules);
    pipeline.prePassFrameStashSize = 3;
    pipeline.prePassFrameStashStep = 2;
    ASSERT_EQ(pipeline.run(10, 16), 0);
    EXPECT_EQ(modules.wheelModule->aheadDrops, 0);
    ASSERT_EQ(pipeline.run(17, c.exitFrame), 0);
    EXPECT_EQ(modules.wheelModule->detectedAhead, c.ahead);
    // Still one drop after the exit, so the exit itself does not drop what was detected ahead.
    EXPECT_EQ(modules.wheelModule->aheadDrops, 1);
    // Detection ahead follows the frame's own wheel work.
    const auto own = std::find(trace->begin(), trace->end(), "wheelModule.pushFrame 17");
    ASSERT_NE(own, trace->end());
    // Three other traced calls lie between the two, so a traced call added or removed in the
    // vehicle frame's work changes this distance.
    EXPECT_EQ(std::find(trace->begin(), trace->end(), "wheelModule.detectAhead 12") - own, 4);
    EXPECT_EQ(ReplayedFrames(pipeline), (std::vector<int>{12, 14, 16}));
    // The next pass drops what is left from this one and detects the frames kept since, in its two
    // vehicle frames.
    ASSERT_EQ(pipeline.run(c.exitFrame + 1, 29), 0);
    // Read before frame 30, while the pipeline is still outside a pass and the queue holds what
    // the next pass will work on.
    const std::vector<int> keptSince = KeptFrames(pipeline);
    ASSERT_EQ(keptSince.size(), 3u);
    ASSERT_EQ(pipeline.run(30, 31), 0);
    EXPECT_EQ(modules.wheelModule->aheadDrops, 2);
    // The double's list runs on over both passes, so the entries of the first are skipped to leave
    // those of the second.
    const std::vector<int> next(modules.wheelModule->detectedAhead.begin() + static_cast<long>(c.ahead.size()),
                                modules.wheelModule->detectedAhead.end());
    // Frames 30 and 31 have time for only two of the three kept frames, and the oldest go first.
    EXPECT_EQ(next, (std::vector<int>{keptSince[0], keptSince[1]}));
  }
}

// The stash settings are left as the harness has them, so frames 10 to 16 are not kept. A replay
// with nothing to replay counts as success and does not touch the wheel module.
TEST(PassEnterTest, NoStashReplaysNothing) {
  Modules modules;
  PassStageHarness pipeline(modules);
  ASSERT_EQ(pipeline.run(10, 16), 0);
  EXPECT_TRUE(pipeline.prePassFrameStash.empty());
  EXPECT_EQ(pipeline.processPreEnterFrames(), 0);
  EXPECT_TRUE(modules.wheelModule->pushes.empty());
}

// Frame 12 goes through, frame 14 fails and ends the replay, and 16 is not tried. The queue is
// emptied all the same, since frames left in it would otherwise be replayed into a later pass.
TEST(PassEnterTest, FailingReplayStillEmptiesTheQueue) {
  Modules modules;
  modules.wheelModule->failAt = {{14, -3}};
  PassStageHarness pipeline(modules);
  pipeline.prePassFrameStashSize = 3;
  pipeline.prePassFrameStashStep = 2;
  ASSERT_EQ(pipeline.run(10, 16), 0);
  EXPECT_EQ(pipeline.processPreEnterFrames(), -4);
  EXPECT_TRUE(pipeline.prePassFrameStash.empty());
  std::vector<int> pushed;
  for (const auto& push : modules.wheelModule->pushes) pushed.push_back(push.frameNo);
  EXPECT_EQ(pushed, (std::vector<int>{12, 14}));
}

TEST(PassEnterTest, WheelRecordsCappedWithOneWarningPerProgramRun) {
  Modules modules;
  // Two passes of five frames each, both well over the cap of 2.
  modules.passDetector->script = {{1, 1}, {5, 2}, {11, 1}, {15, 2}};
  PassStageHarness pipeline(modules);
  pipeline.maxFramesInWheelsFile = 2;
  const auto output = pipeline.registerOutput();
  tro_test::ScopedLogCapture log("rovadezazada");
  ASSERT_EQ(pipeline.run(1, 15), 0);
  const auto warnings = log.messages(mxlog::WARNING);
  // The second pass is cut as well but adds no warning, so the note that the warning was given has
  // to outlive the pass, unlike the records themselves.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                       "Number of frames in wheels file reached maximum (2) and will be truncated"),
            1);
  std::vector<Json::ArrayIndex> sizes;
  for (const auto& [name, object] : output->savedObjects)
    if (name == "wheels") sizes.push_back(object.size());
  // Each pass saves its own two records, which shows that the count against the cap starts afresh
  // with every pass.
  EXPECT_EQ(sizes, (std::vector<Json::ArrayIndex>{2, 2}));
}

}  // namespace
