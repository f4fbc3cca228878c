// The core's assembly: what init chooses and publishes for each form of the settings, how it
// fails, and the order in which the listeners it wires hear a pass.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/videorecorder.h"
#include "rerazud/test/core-rig.h"
#include "test-support/log-capture.h"
#include "tro_axis_core_bridge/axis-core-bridge.h"
#include "utils/iddefs.h"
#include "variable-protocol/client.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace core_assembly_test {

using core_test::CoreRig;
using tro::rerazud::RecorderKind;

// The induction loop provider expected after init: the ENCP adapter itself or a reader of a
// recorded file.
enum class Loop { adapter, reader };
enum class Sensors { echo, reader, bridge };
enum class Vis { none, made };

// A settings value naming a file that the case writes into the rig's scratch directory.
constexpr const char* kLoopFile = "@loop";
constexpr const char* kSensorsFile = "@sensors";
// Stands for a path in the scratch directory at which the test creates nothing, so that loading it
// fails.
constexpr const char* kMissingFile = "@missing";

// One row of the table: settings with their keys relative to "core.", the status init must return
// and what the core must then hold. The defaults describe a core without special settings, so a
// row needs to spell out only what differs.
struct AssemblyCase {
  const char* name;
  std::map<std::string, std::string> settings;
  int status;
  // What init logs under "TROCore" (a part of the message at that priority); empty: nothing asked.
  mxlog::Priority priority = mxlog::TRACE;
  std::string logged;
  Loop loop = Loop::adapter;
  Sensors sensors = Sensors::echo;
  // Compared with the kinds the rig noted. It is empty in rows where init fails before a recorder
  // is chosen; the refused raw slit recorder keeps the default, as that failure comes later.
  std::vector<RecorderKind> recorder = {RecorderKind::empty};
  Vis visualizer = Vis::none;
  // 0 a visualizer that is made, 1 a creator that gives nothing, 2 one whose init fails.
  int visualizerMaker = 0;
  // The reconnect delay factor expected after init: "2" gives 2.0, while "2x" is not taken as 2
  // and leaves 1.3.
  float factor = 1.3F;
};

// Can be created but fails its init, which must cost the core only the visualizer: the row using
// it still expects status 0 and a warning.
class RefusingVisualizer : public pass_stage_test::RecordingVisualizer {
 public:
  int init(const tbf::PSubsystemServices&) override { return -1; }
};

// Some rows pin down precedence and fallback. With external sensors switched on but no path, the
// echo is used even though the bridge is enabled too; an external loop without a path, in
// contrast, makes init fail. A failed step is logged with its own status while init returns -4, as
// with the missing sensors file, whose load gives -5.
const AssemblyCase kCases[] = {
    {"defaults", {}, 0, mxlog::TRACE, "Using PassSensorsEcho"},
    {"external_sensors_without_path",
     {{"use-external-pass-sensors", "true"}, {"axis-core-bridge-enabled", "true"}},
     0,
     mxlog::TRACE,
     "Using PassSensorsEcho"},
    {"external_sensors_file",
     {{"use-external-pass-sensors", "true"}, {"pass-sensors-log-path", kSensorsFile}},
     0,
     mxlog::TRACE,
     "Using external pass sensors file: ",
     Loop::adapter,
     Sensors::reader},
    {"external_sensors_file_missing",
     {{"use-external-pass-sensors", "true"}, {"pass-sensors-log-path", kMissingFile}},
     -4,
     mxlog::CRITICAL,
     "QEL_LOGGED_GUARDED_CALL(psReader->load(*sensorsPath)) => -5",
     Loop::adapter,
     Sensors::reader,
     {}},
    {"axis_core_bridge", {{"axis-core-bridge-enabled", "true"}}, 0, mxlog::TRACE, "AxisCoreBridge enabled",
     Loop::adapter, Sensors::bridge},
    {"external_loop_without_path", {{"use-external-induction-loop", "true"}}, -4, mxlog::CRITICAL,
     "Caught exception: ", Loop::reader, Sensors::echo, {}},
    {"external_loop_file_missing",
     {{"use-external-induction-loop", "true"}, {"induction-loop-log-path", kMissingFile}},
     -4,
     mxlog::ERROR,
     "Failed to load external induction loop file (-5)",
     Loop::reader,
     Sensors::echo,
     {}},
    {"external_loop_file",
     {{"use-external-induction-loop", "true"}, {"induction-loop-log-path", kLoopFile}},
     0,
     mxlog::TRACE,
     "Using external induction loop file: ",
     Loop::reader},
    {"recorder_without_kind", {{"wheel-camera-recorder-enabled", "true"}}, -4, mxlog::CRITICAL,
     "Caught exception: ", Loop::adapter, Sensors::echo, {}},
    {"buffered_recorder", {{"wheel-camera-recorder-enabled", "true"}, {"use-buffered-recorder", "true"}}, 0,
     mxlog::DEBUG, "Using BufferedVideoRecorder", Loop::adapter, Sensors::echo, {RecorderKind::buffered}},
    {"plain_recorder", {{"wheel-camera-recorder-enabled", "true"}, {"use-buffered-recorder", "false"}}, 0,
     mxlog::DEBUG, "Using plain VideoRecorder", Loop::adapter, Sensors::echo, {RecorderKind::plain}},
    {"visualizer", {{"visualizer-enabled", "true"}}, 0, mxlog::TRACE, "", Loop::adapter, Sensors::echo,
     {RecorderKind::empty}, Vis::made},
    {"visualizer_not_made", {{"visualizer-enabled", "true"}}, 0, mxlog::WARNING, "Could not create visualizer",
     Loop::adapter, Sensors::echo, {RecorderKind::empty}, Vis::none, 1},
    {"visualizer_init_refused", {{"visualizer-enabled", "true"}}, 0, mxlog::WARNING, "Could not create visualizer",
     Loop::adapter, Sensors::echo, {RecorderKind::empty}, Vis::none, 2},
    {"raw_slit_recorder", {{"raw-slit-recorder-enabled", "true"}}, 0, mxlog::TRACE, ""},
    {"raw_slit_recorder_refused",
     {{"raw-slit-recorder-enabled", "true"}, {"raw-slit-recorder.segment-size", "0"}},
     -4,
     mxlog::CRITICAL,
     "QEL_LOGGED_GUARDED_CALL(rawSlitRecorder->init(services().getForSubId(\"raw-slit-recorder\", "
     "\"raw-slit-recorder\"))) => -4"},
    {"factor_2x", {{"reconnect-delay-factor", "2x"}}, 0, mxlog::TRACE, "", Loop::adapter, Sensors::echo,
     {RecorderKind::empty}, Vis::none, 0, 1.3F},
    {"factor_2", {{"reconnect-delay-factor", "2"}}, 0, mxlog::TRACE, "", Loop::adapter, Sensors::echo,
     {RecorderKind::empty}, Vis::none, 0, 2.0F},
};

class AssemblyTest : public ::testing::TestWithParam<AssemblyCase> {};

// Runs one row from settings to a working or refusing core. After a successful init it checks the
// chosen providers, the published services and the consumers attached by turnOn; after a failed
// one, only that the core refuses to work.
TEST_P(AssemblyTest, InitChoosesPublishesAndFails) {
  const AssemblyCase& c = GetParam();
  // The bridge's shared object is named after the lane: one of this process alone.
  const std::string location = "coreasm" + std::to_string(::getpid());
  CoreRig rig;
  rig.set("lane.location-id", location);
  const std::string scratch = rig.scratch.path().string();
  std::ofstream(scratch + "/loop.log") << "10 1\n20 0\n";
  std::ofstream(scratch + "/sensors.ldj") << "{\"frame\":1,\"sensors\":null}\n";
  const std::map<std::string, std::string> files = {
      {kLoopFile, scratch + "/loop.log"}, {kSensorsFile, scratch + "/sensors.ldj"}, {kMissingFile, scratch + "/none"}};
  // A value that equals a placeholder is replaced by the real path, and any other is passed on as
  // it stands: "use-external-pass-sensors" = "true" becomes "core.use-external-pass-sensors" =
  // "true", while "@loop" becomes the path of loop.log.
  for (const auto& [key, value] : c.settings) {
    const auto file = files.find(value);
    rig.set("core." + key, file == files.end() ? value : file->second);
  }
  // Made in every row and shared with the creator, so the test can still read its calls after
  // init, including the rows in which it must have received none.
  auto visualizer = std::make_shared<pass_stage_test::RecordingVisualizer>();
  if (c.visualizerMaker == 0) rig.visualizerCreator = [visualizer] { return visualizer; };
  if (c.visualizerMaker == 1) rig.visualizerCreator = [] { return tro::PRovadezazadaVisualizer(); };
  if (c.visualizerMaker == 2) rig.visualizerCreator = [] { return std::make_shared<RefusingVisualizer>(); };

  // Has to exist before init runs, since the messages looked for below are logged during that
  // call.
  const tro_test::ScopedLogCapture log("TROCore");
  ASSERT_EQ(rig.init(), c.status);
  tro::rerazud::Core& core = *rig.core;
  if (!c.logged.empty()) {
    EXPECT_TRUE(log.contains(c.priority, c.logged)) << c.logged;
  }
  EXPECT_EQ(rig.recorderKinds, c.recorder);
  if (c.status == 0) {
    EXPECT_FALSE(core.isFailed());
    if (c.loop == Loop::adapter) {
      // The cast turns the adapter's address into that of its loop provider interface; with
      // several base classes the two can differ, so both sides must be of the same pointer type.
      EXPECT_EQ(core.inductionLoopProvider().get(), static_cast<tro::IInductionLoopProvider*>(rig.adapter.get()));
    } else {
      EXPECT_NE(std::dynamic_pointer_cast<tro::InductionLoopReader>(core.inductionLoopProvider()), nullptr);
    }
    const auto& sensors = core.passSensorsProvider();
    // Each cast is compared with the expectation instead of testing only the wanted one, so a
    // provider that also passed for another kind would be noticed.
    EXPECT_EQ(std::dynamic_pointer_cast<tro::PassSensorsEcho>(sensors) != nullptr, c.sensors == Sensors::echo);
    EXPECT_EQ(std::dynamic_pointer_cast<tro::PassSensorsReader>(sensors) != nullptr, c.sensors == Sensors::reader);
    EXPECT_EQ(std::dynamic_pointer_cast<tro::AxisCoreBridge>(sensors) != nullptr, c.sensors == Sensors::bridge);
    // These must be published whatever the row's settings, the recorder included when its kind is
    // the empty one.
    for (const char* name :
         {"core-monitoring-service", "vp", "encp-adapter", "output-director", "video-recorder", "frame-buffer"}) {
      EXPECT_NE(rig.published(name), nullptr) << name;
    }
    EXPECT_EQ(rig.published("visualizer") != nullptr, c.visualizer == Vis::made);
    EXPECT_EQ(core.debugVisualizer() != nullptr, c.visualizer == Vis::made);
    // Exactly one call, with true, is expected when the visualizer is in use; a refused or
    // disabled one must not have been called at all.
    EXPECT_EQ(visualizer->trovpCalls, c.visualizer == Vis::made ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(core.currentReconnectDelayFactor(), c.factor);
    EXPECT_EQ(core.currentReconnectDelayMs(), 250);
    // The source's consumers in delivery order: the pipeline, the adapter's and the frame buffer's
    // blockers, and the raw slit recorder's when there is one.
    ASSERT_EQ(core.turnOn(), 0);
    // Looks only at whether the key is present, which is enough here because no row sets it to
    // "false".
    const bool slits = c.settings.count("raw-slit-recorder-enabled") != 0;
    ASSERT_EQ(rig.source.consumers.size(), slits ? 4U : 3U);
    EXPECT_EQ(rig.source.consumers[0], static_cast<VideoConsumer*>(core.pipeline().get()));
    ASSERT_EQ(core.turnOff(), 0);
    // Initialised once: a second init is refused without a change.
    EXPECT_EQ(core.init(rig.coreServices()), -4);
  } else {
    // A failed core answers -6, unlike the -4 with which an initialised one refuses a second init.
    EXPECT_EQ(core.run(), -6);
    EXPECT_EQ(core.turnOn(), -6);
  }
  // A POSIX shared memory object outlives its process until it is unlinked, so each run would
  // leave one behind. The name is put together from the same location as in the settings.
  if (c.sensors == Sensors::bridge) {
    ::shm_unlink(("/" + tro::utils::getAppId(location, 7, std::string("forward"), std::string("pre"))).c_str());
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, AssemblyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AssemblyCase>& param) { return std::string(param.param.name); });

// A variable of the core's ENCP server read as an anonymous peer; nothing when the read failed.
std::optional<std::string> encpGet(int port, const char* name) {
  char buffer[64] = {};
  int resCode = 0;
  // Two things can go wrong: the exchange itself, told by the return value, and the request, told
  // by the result code. Either gives nullopt, which equals no expected string, so a failed read
  // also fails the test that compares it.
  if (encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name, buffer, sizeof buffer,
                                   &resCode) != 0 || resCode != 0)
    return std::nullopt;
  return std::string(buffer);
}

// The recorder is given as a function so that each rig gets a new object; initialRecording is the
// director's starting switch and answer the text a peer must read.
struct RecordingReadCase {
  const char* name;
  std::function<std::shared_ptr<tro::IVideoRecorder>()> recorder;
  const char* initialRecording;
  const char* answer;
};

// "recordingEnabled" answers from the recorder that the core published: on only for a recorder
// that writes video while the director lets it record. Read by any allowed peer, it must neither
// take the program down nor answer for another kind of object.
TEST(RecordingReadTest, RecordingEnabledAnswersForThePublishedRecorder) {
  const RecordingReadCase cases[] = {
      {"no video", [] { return std::make_shared<tro::EmptyVideoRecorder>(); }, "true", "false"},
      {"continuous", [] { return std::make_shared<tro::VideoRecorder>(); }, "true", "true"},
      {"around passes", [] { return std::make_shared<tro::BufferedVideoRecorder>(); }, "true", "true"},
      {"continuous, recording off", [] { return std::make_shared<tro::VideoRecorder>(); }, "false", "false"},
  };
  for (const RecordingReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CoreRig rig({{"wheel-camera-recorder-enabled", "true"}, {"use-buffered-recorder", "false"}}, true);
    rig.set("core.output.initial-recording-enabled", c.initialRecording);
    // Ignores the kind the core asks for and returns the row's recorder. The settings name the
    // plain recorder throughout, so the answer has to come from the published object and not from
    // them.
    rig.recorderCreator = [&c](RecorderKind) { return c.recorder(); };
    ASSERT_EQ(rig.init(), 0);
    // Repeated to show that reading does not alter the answer.
    for (int read = 0; read < 3; ++read) EXPECT_EQ(encpGet(rig.port, "recordingEnabled"), std::string(c.answer));
  }
}

// The frame number plays no part: before anything is published frame 3 gives default sensors, and
// afterwards frame 99 gives the published ones, the same on both sides.
TEST(PassSensorsEchoTest, GivesWhatWasPublishedOnBothSides) {
  tro::PassSensorsEcho echo;
  EXPECT_EQ(echo.get_both_sensors(3), tro::BiPassDetectorSensors{});
  const tro::PassDetectorSensors mine{true, false, true, false, true};
  echo.publish_my_sensors(mine);
  EXPECT_EQ(echo.get_both_sensors(99), (tro::BiPassDetectorSensors{mine, mine}));
}

// Compares a core whose init failed with one never initialised: both refuse with -6. The
// director's own -5 appears to the caller as -4, and a failed init cannot be repeated on the same
// core.
TEST(CoreStateTest, FailedStepsLeaveTheCoreRefusing) {
  CoreRig rig;
  rig.directorInitStatus = -5;
  EXPECT_EQ(rig.init(), -4);
  EXPECT_TRUE(rig.core->isFailed());
  EXPECT_EQ(rig.core->init(rig.coreServices()), -6);
  // The list makes all three calls, in this order, before the loop compares the first status.
  for (int status : {rig.core->run(), rig.core->turnOn(), rig.core->turnOff()}) EXPECT_EQ(status, -6);

  CoreRig fresh;
  tro::rerazud::Core& core = fresh.make();
  EXPECT_EQ(core.run(), -6);  // not initialised: at once, without waiting for turn-on
  EXPECT_EQ(core.turnOn(), -6);
  EXPECT_EQ(core.turnOff(), -6);
}

// Every listener the core wires, and the pipeline's own hooks, in the order they hear one pass;
// attaching twice changes nothing.
TEST(ListenerOrderTest, OnePassReachesEveryListenerOnceInOrder) {
  CoreRig rig({{"wheel-camera-recorder-enabled", "true"}, {"use-buffered-recorder", "false"}});
  ASSERT_EQ(rig.init(), 0);
  tro::rerazud::Core& core = *rig.core;
  // The scripted pass begins at frame 2 and ends at frame 4, so delivering frames 1 to 4 covers it
  // whole and leaves 5 and 6 for after the exit.
  rig.passDetector->script = {{2, 1}, {4, 2}};
  ASSERT_EQ(core.turnOn(), 0);
  EXPECT_EQ(core.attachEventListeners(), 0);
  ASSERT_EQ(rig.passDetector->listeners.size(), 1U);
  EXPECT_EQ(rig.passDetector->listeners[0], static_cast<tro::IPassSensorsTrigListerner*>(rig.adapter.get()));
  // Drops what init and turn-on recorded, so that the comparison starts with the first frame.
  rig.trace->clear();
  // The result comes from the pipeline's exit worker: heard before the frames after the exit.
  ASSERT_EQ(rig.source.deliver(1, 4), 0);
  core.pipeline()->waitForExitWork();
  ASSERT_EQ(rig.source.deliver(5, 6), 0);
  std::vector<std::string> heard;
  for (const std::string& line : *rig.trace) {
    // Keeps the pass events and leaves out other trace entries. The pipeline needs the prefix test
    // because names such as "pipeline.last_v_enter" contain none of the three fragments.
    if (line.rfind("pipeline.", 0) == 0 || line.find(".enter") != std::string::npos ||
        line.find(".exit") != std::string::npos || line.find(".v-") != std::string::npos)
      heard.push_back(line);
  }
  // On entry and exit the camera comes first, then the pipeline's hook, the director and the
  // recorder. The vehicle events follow, with the adapter ahead of the director and without the
  // recorder; the result comes last, after the exit work.
  const std::vector<std::string> expected = {
      "camera.enter",          "pipeline.last_enter", "director.enter",  "recorder.enter",
      "pipeline.last_v_enter", "adapter.v-enter",     "director.v-enter",
      "camera.exit",           "pipeline.last_exit",  "director.exit",   "recorder.exit",
      "pipeline.last_v_exit",  "adapter.v-exit",      "director.v-exit",
      "pipeline.last_v_result", "adapter.v-result",   "director.v-result"};
  EXPECT_EQ(heard, expected);

  // Off: consumers removed in reverse order, the recorder's file closed, nobody hears a pass.
  const std::vector<VideoConsumer*> attached = rig.source.consumers;
  // Three, as this rig has no raw slit recorder: the pipeline and the two blockers.
  ASSERT_EQ(attached.size(), 3U);
  EXPECT_EQ(attached[0], static_cast<VideoConsumer*>(core.pipeline().get()));
  rig.trace->clear();
  ASSERT_EQ(core.turnOff(), 0);
  EXPECT_TRUE(rig.source.consumers.empty());
  EXPECT_TRUE(rig.passDetector->listeners.empty());
  // Comparing the whole trace also proves that turning off sends no late pass event to a listener.
  EXPECT_EQ(*rig.trace, std::vector<std::string>{"recorder.ensureFileClosed"});
  EXPECT_EQ(core.turnOff(), 0);  // already off: nothing to do
}

}  // namespace core_assembly_test
