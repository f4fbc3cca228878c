// Feeding the debug visualizer: the per-frame keys, the zones once per visualizer, the frame's
// answer passed back, and nothing at all without a visualizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace {

using pass_stage_test::Modules;
using pass_stage_test::PassStageHarness;
using pass_stage_test::RecordingVisualizer;

TEST(VisualizerFeedingTest, PerFrameKeysAndValues) {
  Modules modules;
  // The points are keyed by frame number, and 7 is also the frame admitted below; 44 here and 33
  // in the height profile are the y values expected back.
  modules.shield->signal.points[7] = {7, 44, false, false};
  modules.heightMeter->profile.zoneCenterX = 61;
  modules.heightMeter->profile.points[7] = {7, 33, false, false};
  PassStageHarness pipeline(modules);
  auto vis = std::make_shared<RecordingVisualizer>();
  pipeline.setVisualizer(vis);
  pipeline.admit(7);
  pipeline.visualizeShieldPoint();
  EXPECT_EQ(pipeline.visualizeFrame(), 0);

  // The whole list is compared in order, so an extra, missing or moved update fails as well.
  EXPECT_EQ(vis->keys(), (std::vector<std::string>{"y-top-shield", "setup-mode", "y-top", "shield-features"}));
  const Json::Value shieldTop = vis->valuesOf("y-top-shield").at(0);
  EXPECT_EQ(shieldTop["x"].asInt(), 25);  // the shield rectangle 10 + 30 / 2
  EXPECT_EQ(shieldTop["y"].asInt(), 44);
  EXPECT_EQ(vis->valuesOf("setup-mode").at(0).asString(), "");
  EXPECT_EQ(vis->valuesOf("y-top").at(0)["x"].asInt(), 61);
  EXPECT_EQ(vis->valuesOf("y-top").at(0)["y"].asInt(), 33);
  EXPECT_TRUE(vis->valuesOf("shield-features").at(0).isObject());
  EXPECT_EQ(vis->timeSeries, (std::vector<int>{7}));
  EXPECT_EQ(vis->frames, (std::vector<int>{7}));
  EXPECT_EQ(vis->masks, 0);  // no background modeler

  // Empty signals give 0; setup mode shows.
  modules.shield->signal.points.clear();
  modules.heightMeter->profile.points.clear();
  pipeline.setupMode = true;
  // Forgets the first round, so that index 0 below means the update made after the signals were
  // emptied.
  vis->updates.clear();
  pipeline.visualizeShieldPoint();
  EXPECT_EQ(pipeline.visualizeFrame(), 0);
  EXPECT_EQ(vis->valuesOf("y-top-shield").at(0)["y"].asInt(), 0);
  EXPECT_EQ(vis->valuesOf("y-top").at(0)["y"].asInt(), 0);
  EXPECT_EQ(vis->valuesOf("setup-mode").at(0).asString(), "SETUP");
}

TEST(VisualizerFeedingTest, ZonesOncePerVisualizer) {
  Modules modules;
  // Each pair is a frame and its event, 1 for enter and 2 for exit, which makes passes at frames 3
  // to 8, 10 to 12 and 14 to 16. The first covers six frames, counting both ends, and the "wheels"
  // count below is six as well.
  modules.passDetector->script = {{3, 1}, {8, 2}, {10, 1}, {12, 2}, {14, 1}, {16, 2}};
  modules.passDetector->corrZones = {{5, 6, 7, 8}};
  modules.wheelModule->zones = {{0, 30, 64, 18}, {10, 31, 20, 10}};
  PassStageHarness pipeline(modules);
  auto first = std::make_shared<RecordingVisualizer>();
  pipeline.setVisualizer(first);
  ASSERT_EQ(pipeline.run(1, 8), 0);
  // "wheels-roi" appears twice because the wheel module has two zones, and they come in the
  // module's order: index 1 below is the one with x 10, width 20 and height 10.
  const std::vector<std::string> zones{"wheels-roi", "wheels-roi", "hor-pass-roi", "shield-roi", "link-roi"};
  std::vector<std::string> zoneKeys;
  for (const auto& key : first->keys())
    if (key.find("-roi") != std::string::npos) zoneKeys.push_back(key);
  EXPECT_EQ(zoneKeys, zones);  // one correlation zone: no "ver-pass-roi"
  const Json::Value wheelsRoi = first->valuesOf("wheels-roi").at(1);
  EXPECT_EQ(wheelsRoi["x"].asInt(), 10);
  EXPECT_EQ(wheelsRoi["w"].asInt(), 20);
  EXPECT_EQ(wheelsRoi["h"].asInt(), 10);
  EXPECT_EQ(first->valuesOf("link-roi").at(0)["y"].asInt(), 2);
  EXPECT_EQ(first->valuesOf("shield-roi").at(0)["w"].asInt(), 30);
  // The vehicle frames also showed their wheels.
  EXPECT_EQ(first->valuesOf("wheels").size(), 6u);

  // The same visualizer again: no new zones. A different one: zones on its next vehicle frame.
  pipeline.setVisualizer(first);
  // Runs through the whole second pass, so its vehicle frames would have sent the zones again had
  // re-attaching the same visualizer reset them.
  ASSERT_EQ(pipeline.run(9, 12), 0);
  EXPECT_EQ(first->valuesOf("shield-roi").size(), 1u);
  auto second = std::make_shared<RecordingVisualizer>();
  pipeline.setVisualizer(second);
  EXPECT_EQ(first->trovpCalls, (std::vector<bool>{false, false}));  // detached each time it was replaced
  // Frame 13 lies between two passes, so the new visualizer is fed but must not have its zones
  // yet; they come with the pass that starts at 14.
  ASSERT_EQ(pipeline.run(13, 13), 0);
  EXPECT_TRUE(second->valuesOf("shield-roi").empty());
  ASSERT_EQ(pipeline.run(14, 16), 0);
  EXPECT_EQ(second->valuesOf("shield-roi").size(), 1u);

  // Two correlation zones: the second is "ver-pass-roi".
  modules.passDetector->corrZones.push_back({9, 9, 9, 9});
  // This one is never attached: the zones are sent to it by a direct call, so no frame has to run.
  auto third = std::make_shared<RecordingVisualizer>();
  pipeline.initVisualizerZones(third);
  EXPECT_EQ(third->valuesOf("ver-pass-roi").size(), 1u);
}

// One answer of the visualizer to a frame, the result visualizeFrame must turn it into, and
// whether that must be logged as an error.
struct AnswerCase {
  const char* name;
  int visualizerAnswer;
  int frameAnswer;
  bool errorLogged;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// -23 and -20 come back unchanged and without an error, while -5 is logged and turned into -4.
const AnswerCase kAnswerCases[] = {
    {"stop_key", -23, -23, false},
    {"disabled", -20, -20, false},
    {"other_failure", -5, -4, true},
    {"ok", 0, 0, false},
};

class VisualizerAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(VisualizerAnswer, PassedBackOrGuarded) {
  const AnswerCase& c = GetParam();
  Modules modules;
  PassStageHarness pipeline(modules);
  auto vis = std::make_shared<RecordingVisualizer>();
  vis->frameAnswer = c.visualizerAnswer;
  pipeline.setVisualizer(vis);
  // Has to exist before visualizeFrame runs, since the messages checked below are written during
  // that call.
  tro_test::ScopedLogCapture log("rovadezazada");
  pipeline.admit(4);
  EXPECT_EQ(pipeline.visualizeFrame(), c.frameAnswer);
  // Comparing with the flag checks both directions: the -5 case needs this message and the next
  // one, and the other three cases must have neither.
  EXPECT_EQ(log.contains(mxlog::ERROR, "Unknown error (-5) in visualizer->pushWheelCameraFrame"), c.errorLogged);
  EXPECT_EQ(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(visRet) => -5"), c.errorLogged);
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VisualizerAnswer, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase>& param) { return std::string(param.param.name); });

TEST(VisualizerFeedingTest, NothingWithoutAVisualizerAndTheSameResults) {
  // Runs the same ten frames on fresh modules each time, so the two runs share nothing. The
  // visualizer is handed out through the reference even when it is not attached, so the test can
  // show that it received nothing.
  auto runPasses = [](bool withVisualizer, std::shared_ptr<RecordingVisualizer>& vis) {
    Modules modules;
    modules.passDetector->script = {{3, 1}, {8, 2}};
    modules.classification->nextVehicle.type = 2;
    modules.integrator->xtImage = nullptr;
    PassStageHarness pipeline(modules);
    vis = std::make_shared<RecordingVisualizer>();
    if (withVisualizer) pipeline.setVisualizer(vis);
    for (int n = 1; n <= 10; ++n) {
      // EXPECT rather than ASSERT, as a fatal assertion returns without a value and this lambda
      // returns the event lines.
      EXPECT_EQ(pipeline.step(n), 0);
      pipeline.visualizeShieldPoint();
      EXPECT_EQ(pipeline.visualizeFrame(), 0);
    }
    return pipeline.events.lines;
  };
  std::shared_ptr<RecordingVisualizer> attached;
  std::shared_ptr<RecordingVisualizer> detached;
  EXPECT_EQ(runPasses(true, attached), runPasses(false, detached));
  EXPECT_FALSE(attached->updates.empty());
  // The script holds a single pass, from frame 3 to 8, hence one last vehicle.
  EXPECT_EQ(attached->lastVehicles.size(), 1u);
  EXPECT_TRUE(detached->updates.empty());
  EXPECT_TRUE(detached->frames.empty());
  EXPECT_TRUE(detached->lastVehicles.empty());
}

TEST(VisualizerFeedingTest, AVisualizerThatIsGoneIsSkipped) {
  Modules modules;
  PassStageHarness pipeline(modules);
  auto vis = std::make_shared<RecordingVisualizer>();
  pipeline.setVisualizer(vis);
  // Drops the test's reference after attaching. The calls that follow must still return 0, and a
  // later visualizer must start with its zones not yet sent.
  vis.reset();
  pipeline.admit(2);
  pipeline.visualizeShieldPoint();
  EXPECT_EQ(pipeline.visualizeFrame(), 0);
  auto next = std::make_shared<RecordingVisualizer>();
  pipeline.setVisualizer(next);
  EXPECT_FALSE(pipeline.visualizerZonesInitialised);
}

}  // namespace

namespace {

// The core may attach a visualizer while the frame thread feeds the current one.
TEST(VisualizerFeedingThreadsTest, AttachingWhileFramesRun) {
  pass_stage_test::Modules modules;
  // The exit at 400 lies beyond the 300 frames run, so the pass stays open from frame 3 on and
  // visualizers are swapped while a vehicle is present.
  modules.passDetector->script = {{3, 1}, {400, 2}};
  pass_stage_test::PassStageHarness pipeline(modules);
  std::vector<std::shared_ptr<RecordingVisualizer>> visualizers;
  for (int i = 0; i < 4; ++i) visualizers.push_back(std::make_shared<RecordingVisualizer>());
  // Attached before the thread starts, so frame 1 already has a receiver; otherwise the total at
  // the end could fall short of 300.
  pipeline.setVisualizer(visualizers[3]);
  std::atomic<bool> done{false};
  std::thread core([&] {
    for (int i = 0; !done.load(); ++i) pipeline.setVisualizer(visualizers[static_cast<std::size_t>(i % 4)]);
  });
  for (int n = 1; n <= 300; ++n) {
    // A fatal assertion would leave the function with the thread still joinable, and destroying
    // such a std::thread ends the program. With EXPECT the loop always reaches the join.
    EXPECT_EQ(pipeline.step(n), 0);
    EXPECT_EQ(pipeline.visualizeFrame(), 0);
  }
  done = true;
  // Joining first matters twice: the thread uses this function's locals by reference, and the
  // frame lists are read below without a lock.
  core.join();
  std::size_t frames = 0;
  for (const auto& vis : visualizers) frames += vis->frames.size();
  // Which visualizer gets which frame depends on timing, but the sum does not: each frame must
  // reach exactly one of the four, neither lost nor doubled during a swap.
  EXPECT_EQ(frames, 300u);
}

}  // namespace
