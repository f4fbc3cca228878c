// Setup files: every key read, unknown keys and bad values named with the file, and the rack's
// setup from the environment (a default camera without it, none after a bad file).
#include <gtest/gtest.h>

#include <cstdlib>

#include "camera-sim/sim-camera.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"

namespace {

using camera_sim::parseSetup;
using camera_sim::SetupError;

// The text sets values that differ from the defaults checked in the next test (id 3 not 1, 320 x
// 240 not 752 x 480, latency 3 not 1, thresholds 0.6 and 0.4 not 0.55 and 0.45), so a key that is
// accepted but not stored shows up here as its default. A new key needs both a place in this text
// and an expectation below.
TEST(CameraSetup, EveryKeyIsRead) {
  // A refused key throws SetupError, which nothing here catches, so the test then fails before it
  // reaches the expectations.
  const auto configs = parseSetup(R"({"cameras": [{
      "id": 3, "serial": "AB123", "width": 320, "height": 240, "fps": 25, "indexInRow0": true, "frameLog": "f.txt",
      "source": {"kind": "pattern", "seed": 9},
      "model": {"light": 2, "sensitivity": 0.01, "maxGainFactor": 8, "boostGain": 3, "minTransmission": 0.1,
                "noiseSigma": 0, "noiseSeed": 5, "latencyFrames": 3, "minExposureMs": 0.05},
      "iris": {"openThreshold": 0.6, "closeThreshold": 0.4, "irisSpeed": 1.5, "aperture": 0.25},
      "clock": {"mode": "lock-step", "speed": 2, "releasesPerFrame": 4, "releaseWaitLimitMs": 500},
      "faults": {"unplug": [{"atFrame": 200, "durationMs": 1000}, {"atMs": 50}],
                 "drop": [{"atFrame": 5, "count": 2}], "stall": [{"atMs": 10, "durationMs": 300}],
                 "refuse": [{"call": "is_InitCamera", "times": 2, "code": 184, "fromFrame": 0}],
                 "readBack": {"exposureMs": 0.5, "gain": 1, "boost": 1, "duty": 0.002},
                 "exitDelayMs": 20, "exitAnswer": -1, "exitHold": true, "parameterFileUnreadable": true}}]})",
                                  "setup.json");
  // ASSERT and not EXPECT, because configs[0] on an empty list would be undefined behaviour.
  ASSERT_EQ(configs.size(), 1u);
  const camera_sim::CameraConfig& c = configs[0];
  EXPECT_EQ(c.id, 3);
  EXPECT_EQ(c.serial, "AB123");
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  EXPECT_EQ(c.fps, 25);
  EXPECT_TRUE(c.indexInRow0);
  EXPECT_EQ(c.frameLog, "f.txt");
  EXPECT_EQ(c.source.seed, 9u);
  EXPECT_EQ(c.model.light, 2);
  // Compared exactly, not nearly: 0.01 has no exact binary form, so the match needs a double read
  // from the same decimal text. Narrowing the field to float would break this line, and likewise
  // 0.1, 0.05, 0.6 and 0.4 below.
  EXPECT_EQ(c.model.sensitivity, 0.01);
  EXPECT_EQ(c.model.maxGainFactor, 8);
  EXPECT_EQ(c.model.boostGain, 3);
  EXPECT_EQ(c.model.minTransmission, 0.1);
  EXPECT_EQ(c.model.noiseSigma, 0);
  EXPECT_EQ(c.model.noiseSeed, 5u);
  EXPECT_EQ(c.model.latencyFrames, 3);
  EXPECT_EQ(c.model.minExposureMs, 0.05);
  EXPECT_EQ(c.iris.openThreshold, 0.6);
  EXPECT_EQ(c.iris.closeThreshold, 0.4);
  EXPECT_EQ(c.iris.irisSpeed, 1.5);
  EXPECT_EQ(c.iris.aperture, 0.25);
  EXPECT_EQ(c.clock.mode, camera_sim::ClockMode::LockStep);
  EXPECT_EQ(c.clock.speed, 2);
  EXPECT_EQ(c.clock.releasesPerFrame, 4);
  // The duration's count equals the number in the text, 500 for releaseWaitLimitMs 500, so the
  // field has to keep counting in milliseconds.
  EXPECT_EQ(c.clock.releaseWaitLimit.count(), 500);
  // The two entries cover both ways to say when a fault strikes, by frame and by time, and their
  // order in the list is kept.
  ASSERT_EQ(c.faults.unplugs.size(), 2u);
  EXPECT_EQ(c.faults.unplugs[0].at.atFrame, 200u);
  EXPECT_EQ(c.faults.unplugs[0].durationMs, 1000.0);
  EXPECT_EQ(c.faults.unplugs[1].at.atMs, 50.0);
  // An omitted duration stays empty instead of becoming 0, so code that uses it can tell "not
  // given" from a length of zero.
  EXPECT_FALSE(c.faults.unplugs[1].durationMs.has_value());
  ASSERT_EQ(c.faults.drops.size(), 1u);
  // A drop holds its frame number directly, while unplugs and stalls hold theirs in a trigger
  // named at. That fits the UnknownDropKey case below, where atMs is refused for a drop.
  EXPECT_EQ(c.faults.drops[0].atFrame, 5u);
  EXPECT_EQ(c.faults.drops[0].count, 2u);
  ASSERT_EQ(c.faults.stalls.size(), 1u);
  EXPECT_EQ(c.faults.stalls[0].at.atMs, 10.0);
  EXPECT_EQ(c.faults.stalls[0].durationMs, 300.0);
  ASSERT_EQ(c.faults.refusals.size(), 1u);
  EXPECT_EQ(c.faults.refusals[0].call, "is_InitCamera");
  EXPECT_EQ(c.faults.refusals[0].times, 2);
  EXPECT_EQ(c.faults.refusals[0].code, 184);
  EXPECT_EQ(c.faults.refusals[0].fromFrame, 0u);
  EXPECT_EQ(c.faults.readBack.exposureMs, 0.5);
  EXPECT_EQ(c.faults.readBack.gain, 1);
  EXPECT_EQ(c.faults.readBack.boost, 1);
  EXPECT_EQ(c.faults.readBack.duty, 0.002);
  EXPECT_EQ(c.faults.exitDelayMs, 20);
  EXPECT_EQ(c.faults.exitAnswer, -1);
  EXPECT_TRUE(c.faults.exitHold);
  EXPECT_TRUE(c.faults.parameterFileUnreadable);
}

// An empty object is a complete camera. The second entry brings its own id because two cameras of
// one setup may not share one, as the IdTwice case shows.
TEST(CameraSetup, OmittedKeysTakeTheDefaults) {
  const auto configs = parseSetup(R"({"cameras": [{}, {"id": 2}]})", "s.json");
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].id, 1);
  EXPECT_EQ(configs[0].width, 752);
  EXPECT_EQ(configs[0].height, 480);
  EXPECT_EQ(configs[0].fps, 40);
  EXPECT_EQ(configs[0].clock.mode, camera_sim::ClockMode::RealTime);
  EXPECT_EQ(configs[0].model.latencyFrames, 1);
  // The iris steps of the brightness tests work from these two numbers: a control of 0.70 lies
  // 0.15 above 0.55, and 0.30 lies 0.15 below 0.45. Changing a default here can call for new step
  // values there.
  EXPECT_EQ(configs[0].iris.openThreshold, 0.55);
  EXPECT_EQ(configs[0].iris.closeThreshold, 0.45);
  EXPECT_EQ(configs[1].id, 2);
}

struct BadSetupCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* json;
  const char* message;  // what() in full
};

// Empty because the cases need no shared state; the class ties the parameter type to TEST_P.
class BadSetup : public testing::TestWithParam<BadSetupCase> {};

// The whole message is compared, in the form: camera setup, file name, key path, complaint. The
// path joins section names with dots and counts list entries from 0, so a fault in the second
// camera's fps reads cameras[1].fps. Rewording a complaint in the parser means changing the table
// with it.
TEST_P(BadSetup, TheErrorNamesTheFileAndTheKey) {
  try {
    parseSetup(GetParam().json, "/etc/cams.json");
    // Reached only when parseSetup returns. FAIL records the failure and returns without throwing,
    // so the handler below does not swallow it. An exception of another type passes the handler
    // and fails the test as well.
    FAIL() << "accepted";
  } catch (const SetupError& error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
}

// Several cases sit one step outside a limit: id 256 against 255, a serial of 12 characters
// against 11, splitColumn 16385 against 16384, a wait of 3600001 against 3600000. Most unknown
// keys are valid in some other section, such as light under source or count under unplug, so one
// key list shared by all sections would let them through. A trigger with neither or both of its
// times is reported under atFrame, even where the text holds no such key.
const BadSetupCase kBadSetupCases[] = {
    {"NoCameraList", R"({"camera": []})", "camera setup /etc/cams.json: key 'camera': unknown key"},
    {"CamerasNotAList", R"({"cameras": 3})", "camera setup /etc/cams.json: key 'cameras': must be a list"},
    {"UnknownCameraKey", R"({"cameras": [{"fsp": 40}]})", "camera setup /etc/cams.json: key 'cameras[0].fsp': unknown key"},
    {"IdOutOfRange", R"({"cameras": [{"id": 256}]})",
     "camera setup /etc/cams.json: key 'cameras[0].id': must be a whole number from 1 to 255"},
    {"IdTwice", R"({"cameras": [{"id": 2}, {"id": 2}]})", "camera setup /etc/cams.json: key 'cameras[1].id': given twice"},
    {"FpsAText", R"({"cameras": [{}, {"fps": "40"}]})",
     "camera setup /etc/cams.json: key 'cameras[1].fps': must be a number from 1 to 200"},
    {"LongSerial", R"({"cameras": [{"serial": "123456789012"}]})",
     "camera setup /etc/cams.json: key 'cameras[0].serial': must be 1 to 11 characters"},
    {"ClockMode", R"({"cameras": [{"clock": {"mode": "fast"}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].clock.mode': must be \"real-time\" or \"lock-step\""},
    {"UnknownSource", R"({"cameras": [{"source": {"kind": "webcam"}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.kind': unknown frame source"},
    {"TriggerWithoutTime", R"({"cameras": [{"faults": {"unplug": [{"durationMs": 5}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.unplug[0].atFrame': give atFrame or atMs"},
    {"RefusalOfNoCall", R"({"cameras": [{"faults": {"refuse": [{"call": "exit"}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.refuse[0].call': must name an SDK call (is_...)"},
    {"ThresholdsCrossed", R"({"cameras": [{"iris": {"openThreshold": 0.4, "closeThreshold": 0.6}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].iris.closeThreshold': must not be above openThreshold"},
    {"LevelsWithoutLevels", R"({"cameras": [{"source": {"kind": "levels"}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.levels': must be a list of one or two grey levels"},
    {"ThreeLevels", R"({"cameras": [{"source": {"kind": "levels", "levels": [1, 2, 3]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.levels': must be a list of one or two grey levels"},
    {"LevelAbove255", R"({"cameras": [{"source": {"kind": "levels", "levels": [256]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.levels': must be a list of one or two grey levels"},
    {"OnceOfAPattern", R"({"cameras": [{"source": {"kind": "pattern", "once": true}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.once': only for kind \"movie\""},
    {"FrameLogNotAText", R"({"cameras": [{"frameLog": 1}]})",
     "camera setup /etc/cams.json: key 'cameras[0].frameLog': must be a text"},
    {"ModelNotAnObject", R"({"cameras": [{"model": [1]}]})",
     "camera setup /etc/cams.json: key 'cameras[0].model': must be an object"},
    // Each section and each kind of fault knows its own keys only.
    {"UnknownSourceKey", R"({"cameras": [{"source": {"light": 1}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.light': unknown key"},
    {"UnknownModelKey", R"({"cameras": [{"model": {"kind": "pattern"}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].model.kind': unknown key"},
    {"UnknownIrisKey", R"({"cameras": [{"iris": {"speed": 1}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].iris.speed': unknown key"},
    {"UnknownClockKey", R"({"cameras": [{"clock": {"irisSpeed": 1}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].clock.irisSpeed': unknown key"},
    {"UnknownFaultsKey", R"({"cameras": [{"faults": {"atFrame": 1}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.atFrame': unknown key"},
    {"UnknownUnplugKey", R"({"cameras": [{"faults": {"unplug": [{"atFrame": 1, "count": 2}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.unplug[0].count': unknown key"},
    {"UnknownDropKey", R"({"cameras": [{"faults": {"drop": [{"atFrame": 1, "atMs": 2}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.drop[0].atMs': unknown key"},
    {"UnknownStallKey", R"({"cameras": [{"faults": {"stall": [{"atFrame": 1, "count": 2}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.stall[0].count': unknown key"},
    {"UnknownRefusalKey", R"({"cameras": [{"faults": {"refuse": [{"call": "is_Exit", "atFrame": 2}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.refuse[0].atFrame': unknown key"},
    {"UnknownReadBackKey", R"({"cameras": [{"faults": {"readBack": {"fps": 1}}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.readBack.fps': unknown key"},
    // The checks within a section.
    {"SplitBeyondTheWidest", R"({"cameras": [{"source": {"kind": "levels", "levels": [1], "splitColumn": 16385}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.splitColumn': must be a whole number from 0 to 16384"},
    {"NoiseSigmaAbove255", R"({"cameras": [{"model": {"noiseSigma": 256}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].model.noiseSigma': must be a number from 0 to 255"},
    {"ReleaseWaitBeyondAnHour", R"({"cameras": [{"clock": {"releaseWaitLimitMs": 3600001}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].clock.releaseWaitLimitMs': must be a whole number from 0 to 3600000"},
    {"UnplugsNotAList", R"({"cameras": [{"faults": {"unplug": {"atFrame": 1}}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.unplug': must be a list"},
    {"TriggerTwice", R"({"cameras": [{"faults": {"stall": [{"atFrame": 1, "atMs": 5}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.stall[0].atFrame': give atFrame or atMs"},
    {"DropWithoutFrame", R"({"cameras": [{"faults": {"drop": [{"atFrame": 4}, {"count": 2}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.drop[1].atFrame': missing"},
    {"RefusalOfCodeZero", R"({"cameras": [{"faults": {"refuse": [{"call": "is_Exit", "code": 0}]}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.refuse[0].code': must not be 0"},
    {"ReadBackBoostOfTwo", R"({"cameras": [{"faults": {"readBack": {"boost": 2}}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.readBack.boost': must be a whole number from -1 to 1"},
    {"ExitAnswerNotWhole", R"({"cameras": [{"faults": {"exitAnswer": 1.5}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].faults.exitAnswer': must be a whole number from -2147483648 to 2147483647"},
    // Sections are read in the order source, model, iris, clock, faults; the first fault found is
    // the one told, wherever the keys stand in the text.
    {"SourceBeforeFaults",
     R"({"cameras": [{"faults": {"drop": [{"count": 1}]}, "clock": {"mode": "x"}, "source": {"kind": "webcam"}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].source.kind': unknown frame source"},
    {"ModelBeforeIris", R"({"cameras": [{"iris": {"aperture": 2}, "model": {"boostGain": 0}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].model.boostGain': must be a number from 1 to 1000"},
    {"ClockBeforeFaults", R"({"cameras": [{"faults": {"exitHold": 1}, "clock": {"speed": 0}}]})",
     "camera setup /etc/cams.json: key 'cameras[0].clock.speed': must be a number from 0.001 to 1000"},
};

// The generator replaces the default numeric suffix with the case's name, so a failure reads as
// BadSetup.TheErrorNamesTheFileAndTheKey/IdTwice and one case can be run by filter.
INSTANTIATE_TEST_SUITE_P(Table, BadSetup, testing::ValuesIn(kBadSetupCases),
                         [](const testing::TestParamInfo<BadSetupCase>& param) { return param.param.name; });

TEST(CameraSetup, NotJsonNamesTheFile) {
  try {
    parseSetup("{", "/etc/cams.json");
    FAIL() << "accepted";
  } catch (const SetupError& error) {
    // With start position 0, rfind can match only at the very beginning, which makes this a prefix
    // test. What follows the prefix is left open and is printed on failure.
    EXPECT_EQ(std::string(error.what()).rfind("camera setup /etc/cams.json: not JSON", 0), 0u) << error.what();
  }
}

// Sets or clears the setup variable for the scope, and fills the rack again at its end.
class SetupVariable {
 public:
  // Changes the environment but leaves the rack as it was, so a test must call
  // reloadFromEnvironment itself afterwards. A null path removes the variable, which keeps a value
  // inherited from the shell out of the test. The string is needed only during this call, since
  // setenv copies it.
  explicit SetupVariable(const std::string* path) {
    if (path != nullptr)
      setenv(camera_sim::kSetupEnvironmentVariable, path->c_str(), 1);
    else
      unsetenv(camera_sim::kSetupEnvironmentVariable);
  }
  // The variable has to go before the reload; the other way round the rack would be filled from
  // this test's file again and its cameras would leak into later tests. The variable ends up unset
  // whatever it held before the scope.
  ~SetupVariable() {
    unsetenv(camera_sim::kSetupEnvironmentVariable);
    camera_sim::reloadFromEnvironment();
  }
  // A copy's end would clear the variable and refill the rack while the first object is still in
  // scope.
  SetupVariable(const SetupVariable&) = delete;
  SetupVariable& operator=(const SetupVariable&) = delete;
};

TEST(CameraRack, WithoutASetupOneDefaultCameraIsThere) {
  SetupVariable none(nullptr);
  camera_sim::reloadFromEnvironment();
  const auto camera = camera_sim::findCamera(1);
  // An id that is not in the rack gives null, so this must stop the test before config() is
  // reached through the pointer.
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->config().width, 752);
  EXPECT_EQ(camera->config().clock.mode, camera_sim::ClockMode::RealTime);
  EXPECT_EQ(camera_sim::findCamera(2), nullptr);
}

TEST(CameraRack, TheSetupFileOfTheEnvironmentFillsTheRack) {
  // Declared before the variable and therefore destroyed after it, so the directory outlasts the
  // reload in the SetupVariable destructor.
  tro_test::TempDir directory;
  // The ids stand in falling order, 4 then 2, so that opening by id can be told apart from opening
  // by place in the file.
  const std::string path = directory.write("cams.json", R"({"cameras": [{"id": 4, "serial": "X4"}, {"id": 2}]})");
  SetupVariable variable(&path);
  camera_sim::reloadFromEnvironment();
  ASSERT_NE(camera_sim::findCamera(4), nullptr);
  EXPECT_EQ(camera_sim::findCamera(4)->config().serial, "X4");
  ASSERT_NE(camera_sim::findCamera(2), nullptr);
  // The default camera with id 1 stands in only when no setup is named; it is not added to the
  // cameras of a file.
  EXPECT_EQ(camera_sim::findCamera(1), nullptr);
  // Id 0 opens the first free camera in id order.
  UeyeHandle handle = 0;
  ASSERT_EQ(is_InitCamera(&handle, nullptr), UEYE_OK);
  // The low byte of the handle carries the camera's id. Ids end at 255, so one byte holds each of
  // them; the bits above it are not checked here.
  EXPECT_EQ(handle & 0xff, 2u);
  // The call reads this variable as the id wanted and writes the handle into it, so each opening
  // starts from a fresh 0. Reusing the first handle would not ask for the next free camera.
  UeyeHandle second = 0;
  ASSERT_EQ(is_InitCamera(&second, nullptr), UEYE_OK);
  EXPECT_EQ(second & 0xff, 4u);
  UeyeHandle none = 0;
  // Both cameras exist but are open, and the answer is the same as for an empty rack.
  EXPECT_EQ(is_InitCamera(&none, nullptr), UEYE_ERR_NOT_PRESENT);
  // Both are closed before the scope ends, because the SetupVariable destructor then refills the
  // rack.
  EXPECT_EQ(is_ExitCamera(handle), UEYE_OK);
  EXPECT_EQ(is_ExitCamera(second), UEYE_OK);
}

// The id is valid and only widht is unknown, yet the whole setup is refused. Id 1 is also the
// default camera's id, so its absence shows that no default steps in for a bad file.
TEST(CameraRack, AMalformedSetupFileLeavesNoCameraAndSaysWhy) {
  tro_test::TempDir directory;
  const std::string path = directory.write("cams.json", R"({"cameras": [{"id": 1, "widht": 10}]})");
  SetupVariable variable(&path);
  // Must exist before the reload, which is when the error is logged. Being declared after the
  // variable, it ends first and does not see the reload made by that destructor.
  tro_test::ScopedLogCapture log("camera-sim");
  camera_sim::reloadFromEnvironment();
  EXPECT_EQ(camera_sim::findCamera(1), nullptr);
  UeyeHandle handle = 0;
  EXPECT_EQ(is_InitCamera(&handle, nullptr), UEYE_ERR_NOT_PRESENT);
  // Comparing the full list also proves that the error is logged exactly once. The reload does not
  // throw here: it puts its own opening words before the SetupError text and logs the result.
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"No simulated camera: camera setup " + path + ": key 'cameras[0].widht': unknown key"});
}

// The parent directory is missing too, so the open fails without any file being prepared. A named
// file that cannot be read counts as a bad setup and not as an absent one, so the default camera
// stays away.
TEST(CameraRack, AnUnreadableSetupFileLeavesNoCamera) {
  const std::string path = "/nonexistent/cams.json";
  SetupVariable variable(&path);
  tro_test::ScopedLogCapture log("camera-sim");
  camera_sim::reloadFromEnvironment();
  EXPECT_EQ(camera_sim::findCamera(1), nullptr);
  // No key is named, since the failure comes before there is any text to parse.
  EXPECT_TRUE(log.contains(mxlog::ERROR, "camera setup /nonexistent/cams.json: cannot be read"));
}

}  // namespace
