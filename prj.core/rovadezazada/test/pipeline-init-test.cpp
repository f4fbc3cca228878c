// The pipeline's initialisation: settings into members, the frame-drop simulator, the recognition
// switch at start-up and the refusals, over the recording doubles and the real property tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace pipeline_init_test {

using pass_stage_test::Modules;
using pass_stage_test::RecordingSender;
using pass_stage_test::ServicesTree;

// A pipeline as the core makes it, before init; the members init fills are visible.
class InitProbe : public tro::Rovadezazada {
 public:
  explicit InitProbe(const tro::RovadezazadaModules& m) : tro::Rovadezazada(m) {}

  // Asks the simulator directly, so a frame's fate can be checked by its number alone, without
  // running frames through the pipeline. The tests call it only in cases where init is expected to
  // return 0.
  bool allows(int n) const { return frameDropSimulator->frameAllowed(n); }
  bool isInitialised() const { return initialized; }

  using tro::Rovadezazada::backgroundModeler;
  using tro::Rovadezazada::backgroundModelerRoi;
  using tro::Rovadezazada::bikeDetector;
  using tro::Rovadezazada::dirAnalyzer;
  using tro::Rovadezazada::extendedShapshotModeInterval;
  using tro::Rovadezazada::hardBreakAtFrame;
  using tro::Rovadezazada::heartbeatPeriodS;
  using tro::Rovadezazada::heightMeter;
  using tro::Rovadezazada::isPostAxis;
  using tro::Rovadezazada::minstopwatchSnapshotPeriod;
  using tro::Rovadezazada::prePassFrameStashSize;
  using tro::Rovadezazada::prePassFrameStashStep;
  using tro::Rovadezazada::recognitionEnabled;
  using tro::Rovadezazada::setupDurationFrames;
  using tro::Rovadezazada::tailgaterSumMinWheelCount;
};

using Settings = std::map<std::string, std::string>;

// The core's configuration with the root keys init needs and the given pipeline settings
// (relative to "core"), the modules of the pass-stage doubles and a recording sending service.
struct InitRig {
  // Everything init reads is put in place here, but init itself is not called. A test can
  // therefore still change a double's status, start the trace or swap the pipeline before calling
  // init().
  explicit InitRig(const Settings& settings, const std::vector<std::string>& rootKeysLeftOut = {}) {
    // The two arguments use different key forms: settings are relative to "core"
    // ("setup-duration-frames"), while the keys to leave out are full paths
    // ("core.wheel-roi-y-top").
    pass_stage_test::ConfigurePipeline(tree, settings, rootKeysLeftOut);
    // The sender must be in the registry before init, because init itself sends an event when
    // recognition starts switched off.
    tree.root()->registerObject(tro::kSendingServiceObjectName, sender);
    tro::RovadezazadaModules creators = modules.creators();
    // A copy of the pointer is captured rather than the rig, so the creator does not depend on the
    // rig's address.
    auto heightMeterDouble = modules.heightMeter;
    // Only "CORR" yields the double; another type yields a null pointer, which is how the "LASER"
    // case makes init answer -4. The cases that leave the type unset get the double, so "CORR" is
    // what reaches the creator there.
    creators.createHeightMeter = [heightMeterDouble](const std::string& type) {
      return type == "CORR" ? tro::heightmeter::PHeightMeter(heightMeterDouble) : tro::heightmeter::PHeightMeter();
    };
    pipeline = std::make_unique<InitProbe>(creators);
  }

  // The three trailing arguments are null throughout these tests. Init accepts that: the first
  // table case expects 0 together with the "Null passSensorsProvider" warning.
  int init() { return pipeline->init(tree.vp(), nullptr, nullptr, nullptr); }

  // Members are destroyed in reverse order, so the pipeline goes first, while the sender, the
  // doubles and the tree it was set up with still exist. Keep the pipeline last.
  ServicesTree tree;
  Modules modules;
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::unique_ptr<InitProbe> pipeline;
};

// Asks about frames 0 to count - 1 in ascending order and lists those let through. With every 3rd
// frame skipped and a count of 6 the result is 0, 1, 3, 4.
std::vector<int> allowedFrames(const InitProbe& p, int count) {
  std::vector<int> out;
  for (int n = 0; n < count; ++n)
    if (p.allows(n)) out.push_back(n);
  return out;
}

// Builds the expected list for allowedFrames from the dropped numbers, in the same ascending order
// so that the two vectors compare equal. framesExcept(5, {2}) gives 0, 1, 3, 4, and an empty list
// of drops gives all the frames.
std::vector<int> framesExcept(int count, const std::vector<int>& dropped) {
  std::vector<int> out;
  for (int n = 0; n < count; ++n)
    if (std::find(dropped.begin(), dropped.end(), n) == dropped.end()) out.push_back(n);
  return out;
}

// The process id in the name keeps test processes running at the same time from overwriting each
// other's file. A second call in one process reuses the same path, and the caller has to remove
// the file.
std::string writeIntervals(const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("pipeline-init-intervals-" + std::to_string(::getpid()) + ".txt");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the path is handed out for reading.
  std::ofstream(path) << text;
  return path.string();
}

// One row of the table: the configuration to start from, the status init must return, and a check
// of the state and the log left behind. The check runs after a refused init too, so it must not
// rely on members that a failed init may leave unset.
struct InitCase {
  std::string name;
  Settings settings;
  // Full paths, unlike the keys in settings.
  std::vector<std::string> rootKeysLeftOut;
  int expected;
  std::function<void(const InitRig&, const tro_test::ScopedLogCapture&)> check;
};

// Each row gets its own rig, so no setting or event carries over from one row to the next. Where a
// limit matters, rows stand on both sides of it, such as tailgater counts 2 and 3.
TEST(PipelineInit, EdgeCases) {
  // The file has to exist before the table is built, as its path is part of two rows. Each line is
  // a start and an end with the end not included: "10 20" drops 10 to 19 and lets 20 through.
  const std::string intervalsPath = writeIntervals("10 20\n30 35\n");
  const std::vector<InitCase> cases = {
      {"no pipeline settings", {}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         const InitProbe& p = *r.pipeline;
         EXPECT_TRUE(p.isInitialised());
         EXPECT_EQ(p.heightMeter, r.modules.heightMeter);
         EXPECT_EQ(p.bikeDetector, r.modules.bikeDetector);
         EXPECT_EQ(p.dirAnalyzer, r.modules.dirAnalyzer);
         // The background modeler is optional and stays null unless a setting enables one, while
         // the bike detector and direction analyzer are on by default.
         EXPECT_FALSE(p.backgroundModeler);
         EXPECT_EQ(allowedFrames(p, 50), framesExcept(50, {}));
         EXPECT_TRUE(p.recognitionEnabled);
         EXPECT_EQ(p.setupDurationFrames, 800);
         EXPECT_EQ(p.heartbeatPeriodS, 60.0);
         EXPECT_EQ(p.prePassFrameStashStep, 1);
         EXPECT_EQ(p.minstopwatchSnapshotPeriod, 50);
         EXPECT_FALSE(p.isPostAxis);
         EXPECT_EQ(p.backgroundModelerRoi, ruvo::TRect<int>(0, 10, 64, 30));
         // Init itself puts the camera controller into the registry; the rig registers only the
         // sender.
         EXPECT_TRUE(r.tree.root()->lookupObject("vp.camera-controller"));
         // Recognition starts enabled here, which counts as no change, so no event is sent.
         EXPECT_TRUE(r.sender->events().empty());
         EXPECT_TRUE(log.contains(mxlog::WARNING, "Null passSensorsProvider"));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "DelayedBikeDetector enabled"));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "DirectionAnalyzer enabled"));
         EXPECT_FALSE(log.contains(mxlog::TRACE, "pre-pass-frame-stash-size="));
       }},
      {"stash step 0", {{"pre-pass-frame-stash-size", "4"}, {"pre-pass-frame-stash-step", "0"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_EQ(r.pipeline->prePassFrameStashSize, 4);
         // A step of 0 is raised to 1 rather than refused, and the size is left as given. The log
         // line below shows the corrected step, not the configured one.
         EXPECT_EQ(r.pipeline->prePassFrameStashStep, 1);
         EXPECT_TRUE(log.contains(mxlog::TRACE, "pre-pass-frame-stash-size=4, step=1"));
       }},
      {"stash step -3 without a stash", {{"pre-pass-frame-stash-step", "-3"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // The step is corrected even when no stash is configured; only the log line depends on
         // the stash size.
         EXPECT_EQ(r.pipeline->prePassFrameStashStep, 1);
         EXPECT_FALSE(log.contains(mxlog::TRACE, "pre-pass-frame-stash-size="));
       }},
      {"heartbeat abc", {{"heartbeat-period-s", "abc"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) { EXPECT_EQ(r.pipeline->heartbeatPeriodS, 60.0); }},
      {"heartbeat 2.5", {{"heartbeat-period-s", "2.5"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) { EXPECT_EQ(r.pipeline->heartbeatPeriodS, 2.5); }},
      {"skip every 3rd frame", {{"simulate-frame-drops", "true"}, {"skip-every-kth-frame", "3"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // Counting starts at one, so frame n is dropped when n + 1 is divisible by 3: 2, 5, 8 and
         // 11, not 0, 3, 6 and 9.
         EXPECT_EQ(allowedFrames(*r.pipeline, 12), framesExcept(12, {2, 5, 8, 11}));
         EXPECT_TRUE(log.contains(mxlog::INFO, "simulateFrameDrops=true"));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "dropping frames using period"));
         EXPECT_TRUE(log.contains(mxlog::DEBUG, "skipEveryKThFrame=3"));
       }},
      {"process every 3rd frame", {{"simulate-frame-drops", "true"}, {"process-every-kth-frame", "3"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // The exact complement of the skipping row: the same numbers 2, 5, 8 and 11 are now the
         // only ones let through.
         EXPECT_EQ(allowedFrames(*r.pipeline, 12), (std::vector<int>{2, 5, 8, 11}));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "processing frames using period"));
         EXPECT_TRUE(log.contains(mxlog::DEBUG, "processEveryKThFrame=3"));
       }},
      {"frame drops without a choice", {{"simulate-frame-drops", "true"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // With neither period given, the processing period is 0, and that means all frames pass
         // rather than none.
         EXPECT_EQ(allowedFrames(*r.pipeline, 12), framesExcept(12, {}));
         EXPECT_TRUE(log.contains(mxlog::DEBUG, "processEveryKThFrame=0"));
       }},
      {"frame drops off ignores the choices", {{"skip-every-kth-frame", "3"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) {
         // Without simulate-frame-drops the period is not applied, although it is configured.
         EXPECT_EQ(allowedFrames(*r.pipeline, 12), framesExcept(12, {}));
       }},
      {"intervals 10 20 30 35",
       {{"simulate-frame-drops", "true"}, {"intervals-to-drop-path", intervalsPath}, {"skip-every-kth-frame", "3"}},
       {}, 0,
       [intervalsPath](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // The intervals win over the skip period set in the same row: were both applied, frames
         // 2, 5 and 8 would be missing as well. Frames 20 and 35 pass, since the ends are not
         // included.
         EXPECT_EQ(allowedFrames(*r.pipeline, 40),
                   framesExcept(40, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 30, 31, 32, 33, 34}));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "dropping frames using intervals from file " + intervalsPath));
       }},
      {"intervals file missing",
       {{"simulate-frame-drops", "true"}, {"intervals-to-drop-path", intervalsPath + ".absent"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         // The loader's own status, -5, appears only in the log; init's caller sees -4.
         EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                                  "QEL_LOGGED_GUARDED_CALL(ifds->loadFromFile(intervalsToDropPath)) => -5"));
       }},
      {"recognition off at start", {{"initial-recognition-enabled", "false"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->recognitionEnabled);
         EXPECT_TRUE(log.contains(mxlog::INFO, "Recognition NOT enabled"));
         // The switch is also published in the pipeline's data node, so the node and the member
         // have to agree.
         EXPECT_EQ(r.tree.vp()->getMyData().get<bool>("recognition-enabled"), false);
         const auto events = r.sender->eventsOf("recognition_enabled_changed");
         // A failed ASSERT leaves only this lambda, and the loop goes on with the next row. It is
         // needed here because events[0] is read below.
         ASSERT_EQ(events.size(), 1U);
         EXPECT_FALSE(events[0]["recognition_enabled"].asBool());
         EXPECT_TRUE(events[0]["frame_shapshot"].isString());
         // Init runs before there is a frame, so the snapshot is present as a string but empty.
         EXPECT_EQ(events[0]["frame_shapshot"].asString(), "");
         EXPECT_TRUE(events[0]["camera_controller"].isObject());
       }},
      {"post axis and other settings",
       {{"instance.axis", "post"}, {"hard-break-at-frame", "100"}, {"setup-duration-frames", "10"},
        {"extended-shapshot-mode-enabled", "true"}, {"extended-shapshot-mode-interval", "7"},
        {"simulate-permanent-pass", "true"}},
       {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_TRUE(r.pipeline->isPostAxis);
         EXPECT_EQ(r.pipeline->hardBreakAtFrame, 100);
         EXPECT_EQ(r.pipeline->setupDurationFrames, 10);
         EXPECT_EQ(r.pipeline->extendedShapshotModeInterval, 7);
         EXPECT_TRUE(log.contains(mxlog::INFO, "hardBreakAtFrame=100"));
         EXPECT_TRUE(log.contains(mxlog::TRACE, "Extended pass shapshot mode: interval = 7"));
         EXPECT_TRUE(log.contains(mxlog::DEBUG, "Permanent pass mode"));
       }},
      {"hole background modeler", {{"background-modeler-hole-enabled", "true"}, {"background-modeler-hole.hole", "1 2 3 4"}},
       {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) {
         // The cast succeeds only for this class, so the line checks both that a modeler was made
         // and which one.
         EXPECT_TRUE(std::dynamic_pointer_cast<tro::bgm::ExcludedRectBackgroundModeler>(r.pipeline->backgroundModeler));
         // The same rectangle as without a modeler: the hole does not alter the region.
         EXPECT_EQ(r.pipeline->backgroundModelerRoi, ruvo::TRect<int>(0, 10, 64, 30));
       }},
      {"hole background modeler without its hole", {{"background-modeler-hole-enabled", "true"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         // The missing hole surfaces as an exception that init catches, logs and turns into -4; it
         // does not reach the caller.
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Caught exception: "));
       }},
      {"optional modules off", {{"delayed-bike-detector-enabled", "false"}, {"direction-analyzer-enabled", "false"}},
       {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) {
         // A module that is switched off leaves a null pointer, so code using these two must test
         // them first.
         EXPECT_FALSE(r.pipeline->bikeDetector);
         EXPECT_FALSE(r.pipeline->dirAnalyzer);
       }},
      {"missing root key", {}, {"core.wheel-roi-y-top"}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Caught exception: "));
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "core.wheel-roi-y-top"));
       }},
      {"missing intrinsic parameter", {}, {"core.intrinsic-camera-params.f"}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Caught exception: "));
       }},
      {"setting of the wrong form", {{"max-frames-in-wheels-file", "many"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // Bad text is not treated alike for all settings: "abc" as the heartbeat period falls
         // back to 60.0, whereas "many" here makes init fail and name the key.
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Caught exception: "));
         EXPECT_TRUE(log.contains(mxlog::CRITICAL, "max-frames-in-wheels-file"));
       }},
      {"unknown height meter", {{"height-meter.type", "LASER"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::ERROR, "height-meter.type=LASER"));
       }},
      {"snapshot period 0", {{"minstopwatch-snapshot-period", "0"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // Zero is refused outright, unlike the stash step, which is corrected to 1. The next row
         // shows that 1 is accepted.
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::ERROR, "minstopwatch-snapshot-period=0"));
       }},
      {"snapshot period 1", {{"minstopwatch-snapshot-period", "1"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) {
         EXPECT_EQ(r.pipeline->minstopwatchSnapshotPeriod, 1);
       }},
      {"tailgater count 2", {{"tailgater-sum-min-wheel-count", "2"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         // 2 is just below the limit; the next row shows 3 accepted.
         EXPECT_FALSE(r.pipeline->isInitialised());
         EXPECT_TRUE(log.contains(mxlog::ERROR, "tailgater-sum-min-wheel-count=2"));
       }},
      {"tailgater count 3", {{"tailgater-sum-min-wheel-count", "3"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) {
         EXPECT_EQ(r.pipeline->tailgaterSumMinWheelCount, 3);
       }},
      {"set-up -1 frames", {{"setup-duration-frames", "-1"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         // Both ends belong to the range: the last two rows initialise with 144000 and with 0.
         EXPECT_TRUE(log.contains(mxlog::ERROR, "setup-duration-frames=-1 is out of range 0..144000"));
       }},
      {"set-up of 2e9 frames", {{"setup-duration-frames", "2000000000"}}, {}, -4,
       [](const InitRig& r, const tro_test::ScopedLogCapture& log) {
         EXPECT_FALSE(r.pipeline->isInitialised());
         // The value still fits a 32-bit int (largest 2147483647), so it is the range check that
         // refuses it, not the parsing.
         EXPECT_TRUE(log.contains(mxlog::ERROR, "setup-duration-frames=2000000000 is out of range"));
       }},
      {"set-up of an hour", {{"setup-duration-frames", "144000"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) { EXPECT_TRUE(r.pipeline->isInitialised()); }},
      {"no set-up", {{"setup-duration-frames", "0"}}, {}, 0,
       [](const InitRig& r, const tro_test::ScopedLogCapture&) { EXPECT_TRUE(r.pipeline->isInitialised()); }},
  };
  // Many rows look for TRACE and DEBUG lines, so the priority is lowered before the first init. It
  // is not put back at the end of the test.
  mxlog::setLogPriority(mxlog::TRACE);
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    InitRig rig(c.settings, c.rootKeysLeftOut);
    // Made after the rig, so that it covers init and not the building of the configuration.
    const tro_test::ScopedLogCapture log("rovadezazada");
    // EXPECT rather than ASSERT: a wrong status in one row does not stop its check or the rows
    // that follow.
    EXPECT_EQ(rig.init(), c.expected);
    c.check(rig, log);
  }
  // Only after the loop, because the file is read during the init of the intervals row.
  std::filesystem::remove(intervalsPath);
}

TEST(PipelineInit, SecondInitAnswersMinusFourAndChangesNothing) {
  InitRig rig(Settings{{"setup-duration-frames", "10"}});
  ASSERT_EQ(rig.init(), 0);
  // Both settings are changed so that a second reading would show: the duration would turn from 10
  // to 20, and recognition would go off and send an event.
  rig.tree.config().set("core.setup-duration-frames", "20");
  rig.tree.config().set("core.initial-recognition-enabled", "false");
  const tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(rig.init(), -4);
  // The refusal comes from the base class's init, and the unchanged members below show that it
  // takes effect before the settings are applied.
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(subsystemServices)) => -4"));
  EXPECT_EQ(rig.pipeline->setupDurationFrames, 10);
  EXPECT_TRUE(rig.pipeline->recognitionEnabled);
  EXPECT_TRUE(rig.sender->events().empty());
}

TEST(PipelineInit, RecognitionSwitchSendsOnlyChanges) {
  InitRig rig(Settings{});
  ASSERT_EQ(rig.init(), 0);
  // Already on after init, so this call must send nothing.
  rig.pipeline->setRecognitionEnabled(true);
  EXPECT_TRUE(rig.sender->events().empty());
  rig.pipeline->setRecognitionEnabled(false);
  rig.pipeline->setRecognitionEnabled(false);
  rig.pipeline->setRecognitionEnabled(true);
  // Four calls, true, false, false, true, on a switch that starts on make two changes: off at the
  // second call and on again at the fourth.
  const auto events = rig.sender->eventsOf("recognition_enabled_changed");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_FALSE(events[0]["recognition_enabled"].asBool());
  EXPECT_TRUE(events[1]["recognition_enabled"].asBool());
  EXPECT_TRUE(rig.tree.vp()->getMyData().get<bool>("recognition-enabled"));
}

// The module initialisations in order, as the doubles record them (the normaliser and the camera
// controller are real and sit between the shield controller and the pass detector).
TEST(PipelineInit, ModulesInitialiseInOrderWithTheirServices) {
  InitRig rig(Settings{});
  // Tracing has to start before init, or the entries would be missed.
  const auto trace = rig.modules.traceAll();
  ASSERT_EQ(rig.init(), 0);
  // Each entry shows the id, configuration node and data node a module was given. An empty
  // configuration id leaves the module on "config.core", as with the wheel module. The two ids may
  // differ: the slit recorder is "vp.slit-recorder" but reads "config.core.vp-slit-recorder". The
  // comparison is exact, so an added, lost or moved call fails it.
  EXPECT_EQ(*trace, (std::vector<std::string>{
                        "init vp.delayed-bike-detector config.core data.vp.delayed-bike-detector",
                        "init vp.direction-analyzer config.core.direction-analyzer data.vp.direction-analyzer",
                        "init vp.shield-controller config.core.shield-controller data.vp.shield-controller",
                        "init vp.pass-detector config.core.pass-detector data.vp.pass-detector",
                        "init vp.height-meter config.core.height-meter data.vp.height-meter",
                        "init vp.wheelmodule config.core data.vp.wheelmodule",
                        "init vp.wheel-integrator config.core.wheel-integrator data.vp.wheel-integrator",
                        "init vp.classification-subsystem config.core data.vp.classification-subsystem",
                        "init vp.slit-recorder config.core.vp-slit-recorder data.vp.slit-recorder",
                        // the frame geometry of the configured raw frame size, before any frame
                        "integrator.setFrameGeometry",
                        "heightMeter.prepare",
                        "wheelModule.prepare",
                    }));
  // A single element in each list also proves that each module is told the frame size once during
  // init.
  EXPECT_EQ(rig.modules.integrator->geometryWidths, std::vector<int>{752});
  EXPECT_EQ(rig.modules.heightMeter->prepared, (std::vector<std::pair<int, int>>{{752, 480}}));
  EXPECT_EQ(rig.modules.wheelModule->preparedWidths, std::vector<int>{752});
}

// A height meter or wheel module that cannot prepare leaves its set-up to its first frame: init
// still succeeds, with a WARNING naming the status, and the other is prepared all the same.
TEST(PipelineInit, FailedPreparationIsLeftToTheFirstFrame) {
  struct Case {
    const char* name;
    int heightMeterStatus;
    int wheelModuleStatus;
    const char* warning;
  };
  const Case cases[] = {
      {"height meter", -1, 0, "Height meter not prepared (-1); the first frame sets it up"},
      {"wheel module", 0, -4, "Wheel module not prepared (-4); the first vehicle frame sets it up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tro_test::ScopedLogCapture log("rovadezazada");
    InitRig rig(Settings{});
    // The statuses are set between building the rig and init, since init is what calls prepare.
    rig.modules.heightMeter->prepareStatus = c.heightMeterStatus;
    rig.modules.wheelModule->prepareStatus = c.wheelModuleStatus;
    ASSERT_EQ(rig.init(), 0);
    EXPECT_TRUE(log.contains(mxlog::WARNING, c.warning));
    const auto warnings = log.messages(mxlog::WARNING);
    // Other warnings are expected in the same log, such as the one about the null sensors
    // provider, so only those with "not prepared" are counted. Exactly one means that the module
    // that succeeded is not reported.
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("not prepared") != std::string::npos; }),
              1);
    // One call each: the failed module is not retried within init, and its failure does not keep
    // the other from being prepared.
    EXPECT_EQ(rig.modules.heightMeter->prepared.size(), 1u);
    EXPECT_EQ(rig.modules.wheelModule->preparedWidths.size(), 1u);
  }
}

// Each module's failing initialisation: its call text in the CRITICAL line, -4, and no module
// after it is initialised.
TEST(PipelineInit, FailingModuleInitialisationNamesItsCall) {
  // The double is picked by a function because each case builds new modules; a reference taken
  // here would not belong to the rig under test.
  struct Failing {
    std::function<pass_stage_test::Traced&(const Modules&)> module;
    std::string callText;
  };
  // The rows must stay in the order in which init calls the modules, because the loop derives the
  // expected trace length from the row's index.
  const std::vector<Failing> cases = {
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.bikeDetector; },
       "bikeDetector->init(services().getForSubId(\"delayed-bike-detector\", \"\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.dirAnalyzer; },
       "dirAnalyzer->init(services().getForSubId(\"direction-analyzer\", \"direction-analyzer\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.shield; },
       "shieldController->init(services().getForSubId(\"shield-controller\", \"shield-controller\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.passDetector; },
       "passDetectorAssembly->init(services().getForSubId(\"pass-detector\", \"pass-detector\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.heightMeter; },
       "heightMeter->init(services().getForSubId(\"height-meter\", \"height-meter\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.wheelModule; },
       "wheelModule.init(services().getForSubId(\"wheelmodule\", \"\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.integrator; },
       "wheelIntegrator.init(services().getForSubId(\"wheel-integrator\", \"wheel-integrator\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.classification; },
       "classifier.init(services().getForSubId(\"classification-subsystem\", \"\"))"},
      {[](const Modules& m) -> pass_stage_test::Traced& { return *m.slitRecorder; },
       "slitRecorder.init(services().getForSubId(\"slit-recorder\", \"vp-slit-recorder\"))"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].callText);
    InitRig rig(Settings{});
    const auto trace = rig.modules.traceAll();
    // -7 differs from init's own -4, so the checks can tell the module's status in the log from
    // the status returned to the caller.
    cases[i].module(rig.modules).initStatus = -7;
    const tro_test::ScopedLogCapture log("rovadezazada");
    EXPECT_EQ(rig.init(), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(" + cases[i].callText + ") => -7"));
    // The failing module still records its own call, hence i + 1: for the shield controller, at
    // index 2, the trace holds the bike detector, the direction analyzer and the shield itself.
    EXPECT_EQ(trace->size(), i + 1);
    EXPECT_FALSE(rig.pipeline->isInitialised());
  }
}

// A shield controller that is a registry object is published under its services' id; the camera
// controller and the pipeline itself hear the pass events, the pipeline the vehicle events.
class PublishedShield : public pass_stage_test::RecordingShieldController, public tbf::Object {};

TEST(PipelineInit, PublishesTheShieldControllerAndRegistersItsListeners) {
  InitRig rig(Settings{});
  auto shield = std::make_shared<PublishedShield>();
  tro::RovadezazadaModules creators = rig.modules.creators();
  creators.createShieldController = [shield] { return shield; };
  // The creators are taken afresh from the doubles, without the rig's own height meter creator, so
  // one is set again here. It ignores the type.
  creators.createHeightMeter = [&rig](const std::string&) { return rig.modules.heightMeter; };
  // Replaces the pipeline the rig built, which was never initialised; the tree and sender stay the
  // same.
  rig.pipeline = std::make_unique<InitProbe>(creators);
  ASSERT_EQ(rig.init(), 0);
  // The registry hands out tbf::Object pointers, so the shield is cast to that base for the
  // comparison, which then shows that the very same object was published.
  EXPECT_EQ(rig.tree.root()->lookupObject("vp.shield-controller"), std::static_pointer_cast<tbf::Object>(shield));
  // Both are already registered: adding them again changes nothing.
  EXPECT_FALSE(rig.pipeline->addPassEventListener(rig.pipeline.get()));
  EXPECT_FALSE(rig.pipeline->addVehicleEventListener(rig.pipeline.get()));
  // Removal succeeds only because init had registered the pipeline, and after it adding succeeds
  // again. This shows that the false answers above meant "already there" rather than a general
  // refusal.
  EXPECT_TRUE(rig.pipeline->removePassEventListener(rig.pipeline.get()));
  EXPECT_TRUE(rig.pipeline->addPassEventListener(rig.pipeline.get()));
}

}  // namespace pipeline_init_test
