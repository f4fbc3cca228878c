// The frame road through pushFrame: the order of the module calls, admission, setup mode, the
// interrupt, the heartbeat, the pass uuids, auxiliary control, the raw frame size, the published
// values and the pass-sensor exchange with the other side of the axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "rovadezazada/test/road-rig.h"
#include "test-support/log-capture.h"

namespace frame_road_test {

using pass_stage_test::CallTrace;
using pass_stage_test::MakeFrame;
using pass_stage_test::Modules;
using pass_stage_test::RecordingVideoSource;
using pass_stage_test::Road;
using pass_stage_test::RoadProbe;
using pass_stage_test::ServicesTree;
using Settings = std::map<std::string, std::string>;

// The calls every admitted frame makes before the pass decision, without providers.
CallTrace regularSteps(int n) {
  const std::string f = std::to_string(n);
  return {"slitRecorder.pushFrame " + f,
          "source.setInductionLoopLastState 0",
          "source.setCameraControllerState",
          "shield.pushFrame " + std::string(n >= 3 && n <= 4 ? "object " : "empty ") + f,
          "source.setShieldControllerState",
          "passDetector.setShieldGood",
          "passDetector.setShieldVisible " + f};
}

CallTrace decision(int n) { return {"passDetector.pushFrame " + std::to_string(n)}; }

CallTrace concat(std::initializer_list<CallTrace> parts) {
  CallTrace out;
  for (const CallTrace& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One trace over an empty frame (the first), an enter, a vehicle frame, an exit and an empty frame
// after a dropped one, against the road's step lists.
TEST(FrameRoad, ModuleCallsInTheRoadsOrder) {
  Road road;
  road.modules.passDetector->script = {{2, 1}, {4, 2}};
  road.pipeline->streamStarted();
  road.trace->clear();
  for (const int n : {1, 2, 3, 4, 6}) ASSERT_EQ(road.push(n), 0) << n;

  const CallTrace vehicleFrame2 = {"wheelModule.pushFrame 2", "integrator.pushWheels 2", "bikeDetector.push_frame",
                                   "dirAnalyzer.pushFrame"};
  const CallTrace expected = concat({
      regularSteps(1),  // the integrator's frame geometry was set at init
      decision(1),
      {"heightMeter.pushFrame vpc=0 1"},
      regularSteps(2),
      decision(2),
      {"wheelModule.openPass", "integrator.reset", "classifier.pushEnterEvent 2"},  // enter
      {"heightMeter.pushFrame vpc=1 2"},
      vehicleFrame2,
      regularSteps(3),
      decision(3),
      {"heightMeter.pushFrame vpc=0 3", "wheelModule.pushFrame 3", "integrator.pushWheels 3", "bikeDetector.push_frame",
       "dirAnalyzer.pushFrame"},
      regularSteps(4),
      decision(4),
      {"heightMeter.pushFrame vpc=2 4", "wheelModule.pushFrame 4", "integrator.pushWheels 4", "bikeDetector.push_frame",
       "dirAnalyzer.pushFrame"},
  });
  ASSERT_GE(road.trace->size(), expected.size());
  EXPECT_EQ(CallTrace(road.trace->begin(), road.trace->begin() + static_cast<long>(expected.size())), expected);
  // The exit's own work ends in classification; the frame after the dropped one is an empty frame.
  const CallTrace tail(road.trace->begin() + static_cast<long>(expected.size()), road.trace->end());
  const CallTrace lastFrame = concat({regularSteps(6), decision(6), {"heightMeter.pushFrame vpc=0 6"}});
  ASSERT_GE(tail.size(), lastFrame.size());
  EXPECT_EQ(CallTrace(tail.end() - static_cast<long>(lastFrame.size()), tail.end()), lastFrame);
  const CallTrace exitWork(tail.begin(), tail.end() - static_cast<long>(lastFrame.size()));
  EXPECT_EQ(exitWork.front(), "wheelModule.closePass");
  EXPECT_EQ(std::count(exitWork.begin(), exitWork.end(), "classifier.pushExitEvent 4"), 1);
  EXPECT_EQ(road.pipeline->outsidePassDroppedFrames, 1);
  EXPECT_EQ(road.pipeline->lastFrameNo, 6);
}

TEST(FrameRoad, FrameBeforeInitTouchesNothing) {
  ServicesTree tree;
  Modules modules;
  const auto trace = modules.traceAll();
  RoadProbe pipeline(modules.creators());
  RecordingVideoSource source;
  source.trace = trace;
  EXPECT_EQ(pipeline.pushFrame(&source, MakeFrame(1)), -4);
  EXPECT_TRUE(trace->empty());
  EXPECT_EQ(pipeline.fpsStatsCollector.stats.frame_count, 0);
}

TEST(FrameRoad, HardBreakStopsAtItsFrame) {
  Road road(Settings{{"hard-break-at-frame", "100"}});
  road.pipeline->streamStarted();
  EXPECT_EQ(road.push(99), 0);
  road.trace->clear();
  const tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(road.push(100), -20);
  EXPECT_EQ(road.push(101), -20);
  EXPECT_TRUE(road.trace->empty());
  EXPECT_TRUE(log.contains(mxlog::INFO, "Breaking due to hardBreakAtFrame=100 >= frameNo=100"));
  EXPECT_EQ(road.pipeline->fpsStatsCollector.stats.frame_count, 1);
}

TEST(FrameRoad, SimulatorDroppedFramesAreSkippedAndCountedLater) {
  Road road(Settings{{"simulate-frame-drops", "true"}, {"skip-every-kth-frame", "3"}});
  road.pipeline->streamStarted();
  EXPECT_EQ(road.push(1), 0);
  road.trace->clear();
  EXPECT_EQ(road.push(2), 0);  // 2 + 1 is a multiple of 3
  EXPECT_TRUE(road.trace->empty());
  EXPECT_EQ(road.pipeline->lastFrameNo, 1);
  EXPECT_EQ(road.pipeline->fpsStatsCollector.stats.frame_count, 1);
  const int droppedBefore = road.pipeline->outsidePassDroppedFrames;
  EXPECT_EQ(road.push(3), 0);
  EXPECT_EQ(road.pipeline->outsidePassDroppedFrames, droppedBefore + 1);
  EXPECT_EQ(road.pipeline->fpsStatsCollector.stats.frame_count, 2);
}

TEST(FrameRoad, SetupModeLastsItsFramesFromTheFirstAdmittedOne) {
  Road road;
  road.pipeline->streamStarted();
  EXPECT_TRUE(road.pipeline->isSetupMode());
  EXPECT_FALSE(road.pipeline->isReady());
  const tro_test::ScopedLogCapture log("rovadezazada");
  for (int n = 10; n < 810; ++n) {
    ASSERT_EQ(road.push(n), 0);
    ASSERT_TRUE(road.pipeline->isSetupMode()) << n;
  }
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "shouldStartSetup: endSetupFrameNo=810, frameNo=10"));
  EXPECT_EQ(road.push(810), 0);
  EXPECT_FALSE(road.pipeline->isSetupMode());
  EXPECT_TRUE(road.pipeline->isReady());
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "setupMode toggled, now OFF"));
  EXPECT_EQ(std::count(road.trace->begin(), road.trace->end(), "passDetector.setSetupMode off"), 1);
}

TEST(FrameRoad, InterruptEndsOneFrameAndIsCleared) {
  struct Case {
    int code;
    int answer;
  };
  for (const Case c : {Case{-20, -20}, Case{-23, -23}, Case{-7, -4}, Case{5, 0}}) {
    SCOPED_TRACE(c.code);
    Road road;
    road.pipeline->streamStarted();
    ASSERT_EQ(road.push(1), 0);
    road.pipeline->interrupt(c.code);
    road.trace->clear();
    const tro_test::ScopedLogCapture log("rovadezazada");
    EXPECT_EQ(road.push(2), c.answer);
    EXPECT_EQ(road.trace->empty(), c.code < 0);
    EXPECT_EQ(log.contains(mxlog::CRITICAL, "processRegularFrame(frame)"), c.answer == -4);
    EXPECT_EQ(road.push(3), 0);
  }
}

TEST(FrameRoad, HeartbeatOnTheFirstFrameThenOncePerPeriod) {
  Road road(Settings{{"heartbeat-period-s", "60"}});
  auto vis = std::make_shared<pass_stage_test::RecordingVisualizer>();
  road.pipeline->streamStarted();
  const auto beats = [&road] { return road.sender->eventsOf("heartbeat").size(); };
  ASSERT_EQ(road.push(1), 0);
  ASSERT_EQ(beats(), 1U);
  const Json::Value first = road.sender->eventsOf("heartbeat")[0];
  EXPECT_EQ(first["frame_no"].asInt(), 1);
  EXPECT_EQ(first["rel_frame_no"].asInt(), 1);
  EXPECT_TRUE(first["recognition_enabled"].asBool());
  EXPECT_FALSE(first["has_object"].asBool());
  EXPECT_TRUE(first["camera_controller"].isObject());
  EXPECT_TRUE(first["shield"].isObject());
  EXPECT_EQ(first["fps_stats"]["frame_count"].asInt(), 0);  // the frame ends after its heartbeat

  road.pipeline->monotonicClock += 59'999'999'999;
  ASSERT_EQ(road.push(2), 0);
  EXPECT_EQ(beats(), 1U);
  road.pipeline->monotonicClock += 1;
  // Due, but the frame fails, then the visualizer stops one: no heartbeat on either.
  road.modules.passDetector->failAt[3] = -9;
  EXPECT_EQ(road.push(3), -4);
  road.pipeline->setVisualizer(vis);
  vis->frameAnswer = -23;
  EXPECT_EQ(road.push(4), -23);
  EXPECT_EQ(beats(), 1U);
  vis->frameAnswer = 0;
  ASSERT_EQ(road.push(5), 0);
  EXPECT_EQ(beats(), 2U);
  EXPECT_EQ(road.sender->eventsOf("heartbeat")[1]["frame_no"].asInt(), 5);
}

TEST(FrameRoad, PassUuidsAreReplacedAtEnterAndExit) {
  Road road;
  road.modules.passDetector->script = {{2, 1}, {4, 2}};
  pass_stage_test::EventLog events;
  road.pipeline->addVehicleEventListener(&events);
  road.pipeline->streamStarted();
  const std::regex version4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  ASSERT_EQ(road.push(1), 0);
  const std::string beforeEnter = road.pipeline->passUuid;
  ASSERT_EQ(road.push(2), 0);
  const std::string atEnter = road.pipeline->passUuid;
  EXPECT_TRUE(std::regex_match(atEnter, version4)) << atEnter;
  EXPECT_NE(atEnter, beforeEnter);
  ASSERT_EQ(road.push(3), 0);
  ASSERT_EQ(road.push(4), 0);
  const std::string afterExit = road.pipeline->passUuid;
  EXPECT_TRUE(std::regex_match(afterExit, version4)) << afterExit;
  EXPECT_NE(afterExit, atEnter);
  ASSERT_EQ(road.push(5), 0);
  EXPECT_EQ(road.pipeline->passUuid, afterExit);
  ASSERT_GE(events.lines.size(), 2U);
  EXPECT_EQ(events.lines[0], "v-enter " + atEnter);
  EXPECT_EQ(events.lines[1], "v-exit " + atEnter);
}

TEST(FrameRoad, AuxControlForcedExitResetsTheDetectorOnTheNextFrame) {
  Road road;
  road.pipeline->streamStarted();
  ASSERT_EQ(road.push(1), 0);
  const tro_test::ScopedLogCapture log("rovadezazada");
  road.trace->clear();
  road.pipeline->pushAuxControl('x');
  ASSERT_EQ(road.push(2), 0);
  EXPECT_EQ(std::count(road.trace->begin(), road.trace->end(), "passDetector.reset"), 0);
  road.pipeline->pushAuxControl('<');
  EXPECT_TRUE(log.contains(mxlog::TRACE, "Enforce exit by auxControlDecoder"));
  EXPECT_EQ(std::count(road.trace->begin(), road.trace->end(), "passDetector.reset"), 0);
  road.trace->clear();
  ASSERT_EQ(road.push(3), 0);
  ASSERT_FALSE(road.trace->empty());
  // Before any module of the frame runs.
  EXPECT_EQ(road.trace->front(), "passDetector.reset");
  road.trace->clear();
  ASSERT_EQ(road.push(4), 0);
  EXPECT_EQ(std::count(road.trace->begin(), road.trace->end(), "passDetector.reset"), 0);
}

TEST(FrameRoad, WrongRawFrameSizeAnswersMinus31UntilTheRightOne) {
  Road road;
  road.pipeline->streamStarted();
  road.trace->clear();
  const tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(road.push(1, 32, 48), -31);
  EXPECT_EQ(road.push(2, 32, 48), -31);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Invalid raw frame size: specified (64, 48), got (32, 48)"));
  EXPECT_FALSE(log.contains(mxlog::CRITICAL, "processFirstFrame(frame)"));
  // No module saw the frames of the wrong size.
  EXPECT_TRUE(road.trace->empty());
  EXPECT_EQ(road.push(3), 0);
  EXPECT_EQ(road.pipeline->lastFrameNo, 3);
  // Once passed, the size is not tested again.
  road.trace->clear();
  EXPECT_EQ(road.push(4), 0);
  // The geometry of the configured size, set at init, was not set again by the frames.
  EXPECT_EQ(road.modules.integrator->geometryWidths, std::vector<int>{64});
}

// The set-up that depends only on the configured raw frame size happens at init, before any
// frame; where init cannot do it the first frame does, as it always did.
TEST(FrameRoad, FrameGeometryIsSetUpAtInit) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<int> widthsAtInit;   // given to the integrator by init
    std::vector<int> widthsAfter;    // after the first frame
    int firstFrame;                  // the first frame's answer
    bool warned;                     // init's WARNING that the first frame prepares
  };
  const std::string fn = "wheel-camera-frame-normalizer.";
  const Case cases[] = {
      {"configured size", {}, {64}, {64}, 0, false},
      {"wider corrected frame", {{fn + "post-correction-width", "80"}}, {80}, {80}, 0, false},
      {"quarter turn", {{fn + "rotate-by", "1"}}, {48}, {48}, 0, false},
      {"stretched", {{fn + "brightness-distorsion-enabled", "true"}}, {64}, {64}, 0, false},
      // The enhancer's output, the corrected frame then, exists from the first frame on.
      {"enhancer", {{fn + "use-LCE", "true"}, {fn + "lce-morph-wing", "3"}, {fn + "lce-aver-wing", "2"}}, {}, {64}, 0,
       false},
      // An empty corrected frame cannot be turned: the first frame fails as it always did.
      {"preparation fails", {{fn + "post-correction-width", "0"}, {fn + "rotate-by", "1"}}, {}, {}, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tro_test::ScopedLogCapture log("rovadezazada");
    Road road(c.settings);
    EXPECT_EQ(road.modules.integrator->geometryWidths, c.widthsAtInit);
    // The height meter and the wheel module were prepared for the same corrected frame.
    EXPECT_EQ(road.modules.wheelModule->preparedWidths, c.widthsAtInit);
    ASSERT_EQ(road.modules.heightMeter->prepared.size(), c.widthsAtInit.size());
    if (!c.widthsAtInit.empty()) {
      EXPECT_EQ(road.modules.heightMeter->prepared[0].first, c.widthsAtInit[0]);
    }
    EXPECT_EQ(log.contains(mxlog::WARNING, "Frames of 64x48 not prepared (-4); the first frame prepares them"), c.warned);
    road.pipeline->streamStarted();
    EXPECT_EQ(road.push(1), c.firstFrame);
    EXPECT_EQ(road.push(2), c.firstFrame);
    EXPECT_EQ(road.modules.integrator->geometryWidths, c.widthsAfter);
    // Neither is prepared again by the frames.
    EXPECT_EQ(road.modules.wheelModule->preparedWidths, c.widthsAtInit);
    EXPECT_EQ(road.modules.heightMeter->prepared.size(), c.widthsAtInit.size());
  }
}

TEST(FrameRoad, PublishedValuesOnEveryFrameAndAfterReset) {
  Road road(Settings{}, true);
  road.loop->on = {2};
  road.modules.passDetector->script = {{2, 1}};
  road.modules.shield->visible = false;
  road.pipeline->streamStarted();
  ASSERT_EQ(road.push(1), 0);
  EXPECT_FALSE(road.published("induction-loop"));
  EXPECT_FALSE(road.published("shield-visible"));
  EXPECT_FALSE(road.published("has-object"));
  EXPECT_FALSE(road.pipeline->isPassInProgress());
  ASSERT_EQ(road.push(2), 0);
  EXPECT_TRUE(road.published("induction-loop"));
  EXPECT_TRUE(road.published("has-object"));
  EXPECT_TRUE(road.pipeline->isPassInProgress());
  road.trace->clear();
  road.pipeline->reset();
  EXPECT_FALSE(road.published("induction-loop"));
  EXPECT_TRUE(road.published("shield-visible"));
  EXPECT_FALSE(road.published("has-object"));
  EXPECT_FALSE(road.pipeline->isPassInProgress());
  EXPECT_EQ(*road.trace, (CallTrace{"classifier.clearEnterPending", "passDetector.reset", "dirAnalyzer.reset",
                                    "shield.reset", "heightMeter.reset", "bikeDetector.reset", "integrator.reset",
                                    "integrator.resetPassData", "wheelModule.reset"}));
}

TEST(FrameRoad, PermanentPassPublishesAnObjectAndRunsVehicleFrames) {
  Road road(Settings{{"simulate-permanent-pass", "true"}});
  road.pipeline->streamStarted();
  ASSERT_EQ(road.push(1), 0);
  EXPECT_TRUE(road.published("has-object"));
  EXPECT_FALSE(road.pipeline->isPassInProgress());
  EXPECT_EQ(std::count(road.trace->begin(), road.trace->end(), "wheelModule.pushFrame 1"), 1);
}

// Both sides' sensors reach the detector and the source before the camera controller runs; this
// side's flags go out after the shield: loop and shield of this frame, cor, link and pass of the
// previous one.
TEST(FrameRoad, SensorExchangeWithARecordingProvider) {
  Road road(Settings{}, true);
  road.loop->on = {3};
  road.modules.passDetector->script = {{2, 1}, {4, 2}};
  tro::BiPassDetectorSensors other;
  other.left = tro::PassDetectorSensors{true, false, true, false, true};
  road.sensors->script[3] = other;
  road.modules.shield->visible = false;
  road.pipeline->streamStarted();
  road.trace->clear();
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(road.push(n), 0) << n;

  ASSERT_EQ(road.modules.passDetector->givenSensors.size(), 5U);
  EXPECT_EQ(road.modules.passDetector->givenSensors[2], other);
  const CallTrace firstSteps(road.trace->begin(), road.trace->begin() + 5);
  EXPECT_EQ(firstSteps, (CallTrace{"slitRecorder.pushFrame 1", "sensors.get_both_sensors 1",
                                   "passDetector.setBiPassDetectorSensors 1", "source.setBiPassDetectorSensorsLastState",
                                   "source.setInductionLoopLastState 0"}));
  const auto shieldVisibleAt = std::find(road.trace->begin(), road.trace->end(), "passDetector.setShieldVisible 2");
  ASSERT_NE(shieldVisibleAt, road.trace->end());
  EXPECT_EQ(*(shieldVisibleAt + 1), "sensors.publish_my_sensors");
  EXPECT_EQ(*(shieldVisibleAt + 2), "passDetector.pushFrame 2");

  using S = tro::PassDetectorSensors;
  EXPECT_EQ(road.sensors->published, (std::vector<S>{S{false, true, false, false, false},
                                                     S{false, true, false, false, false},
                                                     S{true, true, true, false, true},
                                                     S{false, true, true, false, true},
                                                     S{false, true, false, false, false}}));
}

// Frame numbers start again with every stream: the first frame of the next stream counts no gap
// back to the last frame of the one before.
TEST(FrameRoad, NewStreamStartsTheNumberingAgain) {
  Road road;
  road.pipeline->streamStarted();
  for (int n = 1; n <= 50; ++n) ASSERT_EQ(road.push(n), 0);
  road.pipeline->streamStopped();
  road.pipeline->streamStarted();
  EXPECT_EQ(road.pipeline->lastFrameNo, 0);
  ASSERT_EQ(road.push(1), 0);
  ASSERT_EQ(road.push(2), 0);
  EXPECT_EQ(road.pipeline->outsidePassDroppedFrames, 0);
  EXPECT_TRUE(road.monitoring->dropped.empty());
  // A real gap inside the new stream still counts.
  ASSERT_EQ(road.push(5), 0);
  EXPECT_EQ(road.pipeline->outsidePassDroppedFrames, 2);
  ASSERT_EQ(road.monitoring->dropped.size(), 1U);
  EXPECT_EQ(road.monitoring->dropped[0].count, 2);
}

// The slit recorder: a completed segment is logged, a failure is warned and the frame goes on;
// the end of a stream closes the segment and logs it, after the reset.
TEST(FrameRoad, SlitSegmentsAndTheEndOfAStream) {
  Road road;
  const auto output = std::make_shared<pass_stage_test::RecordingOutput>();
  road.tree.root()->registerObject(tro::kOutputServiceObjectName, output);
  road.modules.slitRecorder->answers = {{2, 1}, {3, -3}};
  road.pipeline->streamStarted();
  const tro_test::ScopedLogCapture log("rovadezazada");
  // The camera controller saves its own images beside.
  const auto slitImages = [&output] {
    return std::count_if(output->savedImages.begin(), output->savedImages.end(),
                         [](const auto& saved) { return saved.first == "vp-slit"; });
  };
  ASSERT_EQ(road.push(1), 0);
  EXPECT_EQ(slitImages(), 0);
  ASSERT_EQ(road.push(2), 0);
  EXPECT_EQ(slitImages(), 1);
  EXPECT_EQ(road.push(3), 0);
  EXPECT_TRUE(log.contains(mxlog::WARNING,
                           "QEL_LOGGED_WARNED_CALL(slitRecorderRet = slitRecorder.pushFrame("
                           "normalizer.getBrightDistortCorrectedFrame(), frameNo)) => -3"));
  road.trace->clear();
  road.modules.slitRecorder->forceAnswer = -2;
  road.pipeline->streamStopped();
  EXPECT_FALSE(road.pipeline->isReady());
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "streamStopped"));
  EXPECT_TRUE(log.contains(mxlog::WARNING, "QEL_LOGGED_WARNED_CALL(slitRecorder.forceSegmentChange()) => -2"));
  ASSERT_GE(road.trace->size(), 2U);
  EXPECT_EQ(road.trace->front(), "classifier.clearEnterPending");
  EXPECT_EQ(road.trace->back(), "slitRecorder.forceSegmentChange");
  EXPECT_EQ(slitImages(), 2);
}

// A reset in the middle of a pass forgets it: a later pass whose vehicle enter was not emitted
// (recognition off) ends without vehicle events.
TEST(FrameRoad, ResetForgetsTheOpenPass) {
  Road road;
  road.modules.passDetector->script = {{2, 1}, {5, 1}, {7, 2}};
  pass_stage_test::EventLog events;
  road.pipeline->addVehicleEventListener(&events);
  road.pipeline->streamStarted();
  ASSERT_EQ(road.push(1), 0);
  ASSERT_EQ(road.push(2), 0);
  ASSERT_EQ(events.lines.size(), 1U);  // the vehicle enter
  road.pipeline->reset();
  road.pipeline->setRecognitionEnabled(false);
  for (int n = 3; n <= 8; ++n) ASSERT_EQ(road.push(n), 0) << n;
  EXPECT_EQ(events.lines.size(), 1U);
}

// The frames of a stream stop in the middle of a pass (the camera lost): before the reset the
// pass still ends, for the pass listeners with its exit and for the vehicle listeners with its
// vehicle exit and a phantom result. A stream that stops outside a pass closes nothing.
TEST(FrameRoad, AStreamThatStopsDuringAPassClosesIt) {
  Road road;
  road.modules.passDetector->script = {{2, 1}};
  pass_stage_test::EventLog events;
  road.pipeline->addVehicleEventListener(&events);
  road.pipeline->addPassEventListener(&events);
  road.pipeline->streamStarted();
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(road.push(n), 0) << n;
  const std::string uuid = road.pipeline->passUuid;
  ASSERT_EQ(events.lines, (std::vector<std::string>{"enter", "v-enter " + uuid}));
  road.trace->clear();
  const tro_test::ScopedLogCapture log("rovadezazada");
  road.pipeline->streamStopped();
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"enter", "v-enter " + uuid, "exit", "v-exit " + uuid, "result 1 "}));
  ASSERT_EQ(events.results.size(), 1U);
  EXPECT_EQ(events.results[0][0].type, -1);
  // The fixture never ends its set-up, which the stop also reports; only the cut pass is counted here.
  const auto cutPasses = [&log] {
    std::vector<std::string> out;
    for (const std::string& message : log.messages(mxlog::WARNING))
      if (message.rfind("The frames stopped during pass ", 0) == 0) out.push_back(message);
    return out;
  };
  EXPECT_EQ(cutPasses(), std::vector<std::string>{"The frames stopped during pass " + uuid + ": closed without a result"});
  // The wheel module's pass is closed before the reset.
  const auto closed = std::find(road.trace->begin(), road.trace->end(), "wheelModule.closePass");
  const auto reset = std::find(road.trace->begin(), road.trace->end(), "classifier.clearEnterPending");
  ASSERT_NE(reset, road.trace->end());
  EXPECT_LT(std::distance(road.trace->begin(), closed), std::distance(road.trace->begin(), reset));
  EXPECT_FALSE(road.pipeline->isPassInProgress());

  road.modules.passDetector->script.clear();
  road.pipeline->streamStarted();
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(road.push(n), 0) << n;
  road.pipeline->streamStopped();
  EXPECT_EQ(events.lines.size(), 5U);
  EXPECT_EQ(cutPasses().size(), 1U);
}

}  // namespace frame_road_test
