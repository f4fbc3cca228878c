// The pass detector assembly: init and its refusals, calls before init, the null frame, defaults
// without a link detector, setup mode, breaker interrupts, the link detector's publication and
// the forwarding of listeners; services are built as the pipeline builds them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assembly-test-support.h"
#include "test-support/log-capture.h"

namespace {

using assembly_test::AssemblyRig;
using assembly_test::Inputs;
using cor_detector_test::stopwatchActivations;
using tro::passdetector::PassDetectorAssembly;

// The stopwatch is looked up by name alone, not through a rig, so the tests compare counts taken
// before and after a call instead of expecting an absolute number.
constexpr const char* kAssemblyStopwatch = "gsw_passdetector_PassDetectorAssembly";

// Status -31 stands for a refused setting or an assembly that is not initialised, and -4 for a
// nested call whose logged guard saw it fail. The test keeps the two apart: a repeated init ends
// in -4, an unknown detector type in -31.
TEST(PassDetectorAssemblyInit, SecondInitAndRefusedTypes) {
  {
    AssemblyRig rig;
    ASSERT_EQ(rig.init(), 0);
    tro_test::ScopedLogCapture log("PassDetectorAssembly");
    EXPECT_EQ(rig.init(), -4);
    EXPECT_EQ(log.messages(mxlog::CRITICAL),
              (std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"}));
  }
  struct Case {
    assembly_test::KeyValues settings;
    const char* error;
  };
  // Type names must match exactly: "link " with its trailing space is refused, while "link" is
  // accepted in the link test below. The link type is given together with its enabling switch, as
  // that detector is off by default.
  const std::vector<Case> cases = {
      {{{"pass-detector.corr-detector.type", "Two-zone"}}, "Failed to create CorObjectDetector"},
      {{{"pass-detector.corr-detector.type", ""}}, "Failed to create CorObjectDetector"},
      {{{"pass-detector.link-detector-enabled", "true"}, {"pass-detector.link-detector.type", "link "}},
       "Failed to create HorEdgesDetector"},
  };
  for (const Case& c : cases) {
    AssemblyRig rig(c.settings);
    tro_test::ScopedLogCapture log("PassDetectorAssembly");
    EXPECT_EQ(rig.init(), -31) << c.error;
    EXPECT_EQ(log.messages(mxlog::ERROR), (std::vector<std::string>{c.error}));
    // Not initialised: frames are refused, and the trinity detector, initialised before the
    // refusal, refuses a second init.
    EXPECT_EQ(rig.step(0, {}), -31);
    // A failed init cannot be repaired by calling it again on the same object, so each case needs
    // a rig of its own.
    EXPECT_EQ(rig.init(), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "trinityPassDetector.init(")) << c.error;
  }
}

// Before init the assembly has been given no services, so switches and reset must not fail,
// queries must give neutral values and nothing may be published. None of these calls may spoil the
// init that follows at the end.
TEST(PassDetectorAssemblyInit, CallsBeforeInitAreSafe) {
  AssemblyRig rig;
  auto& a = *rig.assembly;
  a.reset();
  a.setSetupMode(true);
  a.setSetupMode(false);
  a.setShieldGood(false);
  a.setDirAnalyzerPassBreak(true, 3);
  EXPECT_FALSE(a.hasObject());
  EXPECT_FALSE(a.hasCorObjSensorObject());
  EXPECT_FALSE(a.hasHorEdgesDetectorObject());
  EXPECT_TRUE(a.getCorrZones().empty());
  EXPECT_EQ(a.getQualityIndicator(), 0.0);
  // Width and height of -1 mark the absence of a link zone; the same rectangle comes back after
  // init when the link detector is disabled.
  EXPECT_EQ(a.getLinkRoi(), (ruvo::TRect<int>{0, 0, -1, -1}));
  EXPECT_FALSE(a.getLinkBgValue());
  const tro::passdetector::PassDetectorInfo info = a.getPassInfo();
  EXPECT_EQ(info.inductionLoopActivation, 0);
  EXPECT_EQ(info.hasShield, false);
  EXPECT_EQ(info.hasGoodShield, false);
  EXPECT_EQ(info.hasInductionLoop, false);
  EXPECT_EQ(rig.step(0, {}), -31);
  EXPECT_EQ(rig.published("cor-obj-sensor"), "<unset>");
  // A later init works.
  EXPECT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.step(1, {}), 0);
}

TEST(PassDetectorAssemblyFrames, NullFrameTouchesNothingAndIsNotTimed) {
  AssemblyRig rig;
  ASSERT_EQ(rig.init(), 0);
  // The fields are loop, foreground, shield visible, shield good. The foreground fills from frame
  // 3 and opens the pass, and the shield vanishes at frame 4, so there is an open pass that the
  // null frame could disturb. Opening returns 1, hence the comparison by size.
  for (int f = 0; f < 5; ++f) ASSERT_GE(rig.step(f, {f == 2, f >= 3, f != 4, true}), 0);
  ASSERT_TRUE(rig.assembly->hasObject());
  const std::string corBefore = rig.published("cor-obj-sensor");
  const std::string goodBefore = rig.published("last-pass-has-good-shield");
  const auto timed = stopwatchActivations(kAssemblyStopwatch);
  tro_test::ScopedLogCapture log("PassDetectorAssembly");
  // pushFrame is called directly because step always wraps a real image. The null frame is
  // answered with -1 before timing and logging, unlike the -31 and -4 failures of the next test,
  // which are timed.
  EXPECT_EQ(rig.assembly->pushFrame(nullptr, 5), -1);
  EXPECT_EQ(stopwatchActivations(kAssemblyStopwatch), timed);
  EXPECT_TRUE(log.records().empty());
  EXPECT_TRUE(rig.assembly->hasObject());
  EXPECT_EQ(rig.published("cor-obj-sensor"), corBefore);
  EXPECT_EQ(rig.published("last-pass-has-good-shield"), goodBefore);
  // The pass goes on as if the null frame had not come.
  EXPECT_EQ(rig.step(6, {false, false, true, true}), 2);
}

TEST(PassDetectorAssemblyFrames, FailedFramesAreTimedToo) {
  AssemblyRig rig;
  auto before = stopwatchActivations(kAssemblyStopwatch);
  EXPECT_EQ(rig.step(0, {}), -31);
  EXPECT_EQ(stopwatchActivations(kAssemblyStopwatch), before + 1);
  ASSERT_EQ(rig.init(), 0);
  // The size equals that of the rig's own frame, 600 rows by 300 columns, so the three channels
  // are what gets it refused.
  const cv::Mat colour(600, 300, CV_8UC3, cv::Scalar(1, 2, 3));
  tro_test::ScopedLogCapture log("PassDetectorAssembly");
  EXPECT_EQ(rig.step(1, {}, &colour), -4);
  EXPECT_EQ(stopwatchActivations(kAssemblyStopwatch), before + 2);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "corrObjDetector->pushFrame(frame, frameNo, updateBgModel)"));
  // The failed frame published nothing.
  EXPECT_EQ(rig.published("cor-obj-sensor"), "<unset>");
}

TEST(PassDetectorAssemblyDefaults, TwoZoneNoLinkAndIdleBreakers) {
  // The breakers' own settings would interrupt at the first loop release, but they are not enabled.
  AssemblyRig rig(assembly_test::KeyValues{{"pass-detector.long-pass-loop-breaker.max-pass-loop-activation-count", "1"},
                   {"pass-detector.long-pass-loop-breaker.min-time-loop-activations-interval", "0"}});
  tro_test::ScopedLogCapture log("PassDetectorAssembly");
  ASSERT_EQ(rig.init(), 0);
  EXPECT_TRUE(log.contains(mxlog::TRACE, "HorEdges Detector DISABLED"));
  auto& a = *rig.assembly;
  EXPECT_EQ(a.getCorrZones().size(), 2u);  // the two-zone kind
  EXPECT_EQ(a.getLinkRoi(), (ruvo::TRect<int>{0, 0, -1, -1}));
  // The foreground zone is full in frames 10 to 24, giving an enter (1) at 10 and an exit (2) at
  // 25. The loop is on in frames 12 to 14, so its release at 15 falls inside the pass, where an
  // enabled loop breaker with these settings would act.
  const auto results = assembly_test::runFrames(rig, 0, 30, [](int f) {
    return Inputs{f >= 12 && f < 15, f >= 10 && f < 25, true, true};
  });
  EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{10, 1}, {25, 2}}));
  EXPECT_FALSE(log.contains(mxlog::DEBUG, "interrupted"));
  EXPECT_EQ(rig.published("cor-obj-sensor"), "false");
  // Frames leave the link value unwritten when there is no link detector; the reset at the end
  // writes "false" all the same.
  EXPECT_EQ(rig.published("link-detector"), "<unset>");
  EXPECT_FALSE(a.hasHorEdgesDetectorObject());
  EXPECT_FALSE(a.getLinkBgValue());
  EXPECT_FALSE(a.getLinkCZFrame());
  EXPECT_FALSE(a.getLinkCleanEdges());
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "10: ENTER"));
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "25: EXIT"));
  a.reset();
  EXPECT_EQ(rig.published("link-detector"), "false");
  EXPECT_EQ(rig.published("cor-obj-sensor"), "false");
}

TEST(PassDetectorAssemblyFrames, SetupModeHandsNoDetectionsAndResetsTheCorrelation) {
  // The background weight drops to its target at once, so a new texture is an object at the next frame.
  AssemblyRig rig(assembly_test::KeyValues{{"pass-detector.corr-detector.bgfilter.beta", "1"}});
  ASSERT_EQ(rig.init(), 0);
  tro_test::ScopedLogCapture log("PassDetectorAssembly");
  rig.assembly->setSetupMode(true);
  // Setting the same mode again must be silent, as the log below may hold one toggle line only.
  rig.assembly->setSetupMode(true);
  EXPECT_TRUE(rig.assembly->isSetupMode());
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"setupMode toggled, now ON"}));
  // Two unrelated textures in turn: each second frame differs from the background the correlation
  // detector restarted from, so it reports an object and is reset.
  const cv::Mat other = cor_detector_test::texture(600, 300, 77);
  std::vector<std::string> corPublished;
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(rig.step(f, {true, true, true, true}, f % 2 ? &other : &rig.still), 0) << f;
    corPublished.push_back(rig.published("cor-obj-sensor"));
  }
  EXPECT_FALSE(rig.assembly->hasObject());
  EXPECT_EQ(corPublished, std::vector<std::string>(6, "false"));
  std::vector<std::string> resets;
  for (const std::string& m : log.messages(mxlog::DEBUG))
    if (m == "Resetting CorObjSensor due to setupMode") resets.push_back(m);
  // Frame 0 supplies a background and frame 1 differs from it, causing a reset; frame 2 then
  // supplies a fresh background and frame 3 differs, and so on. Resets therefore fall on frames 1,
  // 3 and 5.
  EXPECT_EQ(resets.size(), 3u);
  rig.assembly->setSetupMode(false);
  EXPECT_EQ(log.messages(mxlog::DEBUG).back(), "setupMode toggled, now OFF");
  // Out of setup mode the same inputs open a pass.
  EXPECT_EQ(rig.step(6, {true, true, true, true}), 1);
}

TEST(PassDetectorAssemblyFrames, BreakerInterruptKeepsTheSelectorsPass) {
  struct Case {
    bool longBreaker;
    const char* line;
  };
  // Both cases have the break request pending at frame 20, and the loop is released there too.
  // With the long-pass breaker enabled its line alone is logged, so it takes precedence; with it
  // disabled the pending request is what interrupts.
  for (const Case& c : {Case{true, "(20) Pass interrupted by LongPassLoopBreaker"},
                        Case{false, "(20) Pass interrupted by DirAnalyzerPassBreaker"}}) {
    AssemblyRig rig(assembly_test::KeyValues{
                     {"pass-detector.long-pass-loop-breaker-enabled", c.longBreaker ? "true" : "false"},
                     {"pass-detector.diranalyzer-pass-breaker-enabled", "true"},
                     {"pass-detector.long-pass-loop-breaker.max-pass-loop-activation-count", "1"},
                     {"pass-detector.long-pass-loop-breaker.min-time-loop-activations-interval", "0"}});
    ASSERT_EQ(rig.init(), 0);
    tro_test::ScopedLogCapture log("PassDetectorAssembly");
    std::vector<std::pair<int, int>> results;
    for (int f = 0; f <= 20; ++f) {
      // The pass opens at 10 with the foreground; the loop is on from 15 to 19 and drops at 20,
      // which completes its one allowed activation.
      const int r = rig.step(f, {f >= 15 && f < 20, f >= 10, true, true});
      if (r != 0) results.emplace_back(f, r);
      // Set after step 19, the request is first seen by frame 20.
      if (f == 19) rig.assembly->setDirAnalyzerPassBreak(true, 19);
    }
    // On the interrupt frame the result is the selector's own (nothing new) and its pass stays open.
    EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{10, 1}})) << c.line;
    EXPECT_TRUE(rig.assembly->hasObject());
    std::vector<std::string> interrupts;
    for (const std::string& m : log.messages(mxlog::DEBUG))
      if (m.find("interrupted") != std::string::npos) interrupts.push_back(m);
    EXPECT_EQ(interrupts, (std::vector<std::string>{c.line}));
    // The pass summary restarted at the interrupt frame: the next pass end reports from 20.
    tro_test::ScopedLogCapture later("PassDetectorAssembly");
    // The foreground stays on up to frame 29 and clears at 30, ending the pass that the interrupt
    // left open. The bound of 40 makes a missing warning fail the check below instead of looping
    // for ever.
    for (int f = 21; f < 40 && !later.contains(mxlog::WARNING, "checkLoopCoherence"); ++f)
      rig.step(f, {false, f < 30, true, true});
    EXPECT_TRUE(later.contains(mxlog::WARNING, "checkLoopCoherence: pass: 20,")) << c.line;
  }
}

TEST(PassDetectorAssemblyLink, PublishedEveryFrameWithTheDetectorsZone) {
  struct Case {
    const char* type;
    bool images;
  };
  for (const Case& c : {Case{"aligned", false}, Case{"link", true}}) {
    AssemblyRig rig(assembly_test::KeyValues{{"pass-detector.link-detector-enabled", "true"},
                     {"pass-detector.link-detector.type", c.type},
                     {"wheel-roi-y-top", "0"},
                     {"corrected-frame-width", "300"},
                     {"pass-detector.link-detector.roi-width", "40"},
                     {"pass-detector.link-detector.roi-height", "20"},
                     {"pass-detector.link-detector.frame-scale-rate", "1"},
                     {"pass-detector.link-detector.edge-min-length-ratio", "0.5"},
                     {"pass-detector.link-detector.pos-y0", "30"}});
    tro_test::ScopedLogCapture log("PassDetectorAssembly");
    ASSERT_EQ(rig.init(), 0) << c.type;
    EXPECT_TRUE(log.contains(mxlog::TRACE, "HorEdgesDetector ENABLED"));
    // The link kind's zone has the configured size of 40 by 20; the aligned kind's zone does not
    // and measures 121 by 181.
    const ruvo::TRect<int> expected =
        c.images ? ruvo::TRect<int>{100, 220, 40, 20} : ruvo::TRect<int>{80, 210, 121, 181};
    EXPECT_EQ(rig.assembly->getLinkRoi(), expected) << c.type;
    EXPECT_EQ(rig.published("link-detector"), "<unset>");
    ASSERT_EQ(rig.step(0, {}), 0);
    EXPECT_EQ(rig.published("link-detector"), "false") << c.type;
    EXPECT_EQ(static_cast<bool>(rig.assembly->getLinkCZFrame()), c.images) << c.type;
    EXPECT_EQ(static_cast<bool>(rig.assembly->getLinkBgValue()), c.images) << c.type;
    EXPECT_EQ(static_cast<bool>(rig.assembly->getLinkCleanEdges()), c.images) << c.type;
  }
}

TEST(PassDetectorAssemblyListeners, ForwardedToTheTrinityDetector) {
  AssemblyRig rig({}, false);
  ASSERT_EQ(rig.init(), 0);
  std::vector<std::string> calls;
  pass_detector_test::RecordingListener listener(&calls);
  rig.assembly->addPassSensorsTrigListener(&listener);
  rig.step(0, {true, false, false, true});
  EXPECT_FALSE(calls.empty());
  const std::size_t seen = calls.size();
  rig.assembly->removePassSensorsTrigListener(&listener);
  rig.step(1, {false, false, true, true});
  // The inputs of frame 0 come again after frame 1 has released the loop, so a listener still
  // attached would be expected to hear them; the unchanged count shows that it was removed.
  rig.step(2, {true, false, false, true});
  EXPECT_EQ(calls.size(), seen);
}

}  // namespace
