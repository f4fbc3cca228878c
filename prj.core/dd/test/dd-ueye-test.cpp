// The camera device over the simulated camera: connection texts, the SDK calls in order, frame
// waits and their time-outs, the disconnect trace, parameter files and the camera handle.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "camera-sim/sim-camera.h"
#include "dd/dd.h"
#include "dd/frame-priority.h"
#include "dd/src/ddueye/dd-ueye.h"
#include "dd/test/dd-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"

namespace {

using camera_sim::CallRecord;
using camera_sim::CameraConfig;
using tro_test::lockStepCamera;

// Puts a rack of one simulated camera in place and hands that camera back, so a test can read its
// call log, clock and settings from the far side of the SDK. Tests that drop the result still
// connect to the camera, so it does not depend on the returned pointer.
std::shared_ptr<camera_sim::SimCamera> InstallOne(const CameraConfig& config = lockStepCamera()) {
  return camera_sim::installCameras({config}).front();
}

// A camera device connected through ddConnect, released at the end of the scope.
class CameraDevice {
 public:
  // The answer is stored, not asserted, because several tests expect a failing connect and check
  // its code themselves.
  explicit CameraDevice(const char* text = "0") { connectAnswer = ddConnect(&handle, DD_UEYE_CAMERA, text); }
  // Also releases the device that a failed connect leaves behind the handle.
  ~CameraDevice() {
    if (handle != nullptr) ddDisconnect(&handle);
  }
  // A copy would hold the same handle and disconnect it a second time.
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;
  ddHandle handle = nullptr;
  int connectAnswer = 0;
};

// Flattens each record to text such as "is_WaitEvent(2, 50)", so that a whole call sequence
// compares in one step. The SDK's answers are dropped here; tests that care about them read the
// records.
std::vector<std::string> CallNames(const std::vector<CallRecord>& calls) {
  std::vector<std::string> names;
  for (const CallRecord& call : calls) names.push_back(call.call + "(" + call.arguments + ")");
  return names;
}

// One connection text with the answer ddConnect should give for it.
struct ConnectTextCase {
  const char* name;
  const char* text;
  int expected;
  const char* initArgument;  // what is_InitCamera was given; null: the SDK is not touched
};

class UEyeConnectText : public testing::TestWithParam<ConnectTextCase> {};

// The rack holds just camera 7, so both "0" and "7" can open it, and its log shows the number the
// text was turned into.
TEST_P(UEyeConnectText, OnlyDecimalIdsWithin32BitsReachTheSdk) {
  const auto camera = InstallOne(lockStepCamera(7));
  CameraDevice device(GetParam().text);
  EXPECT_EQ(device.connectAnswer, GetParam().expected);
  ASSERT_NE(device.handle, nullptr);  // a failed connect leaves its device for ddDisconnect
  const auto calls = camera->callLog();
  // Null covers two situations: a text refused before the SDK, and a well-formed id that this
  // camera does not have. In both, camera 7 logs nothing.
  if (GetParam().initArgument == nullptr) {
    EXPECT_TRUE(calls.empty());
  } else {
    // An assertion, because front() on an empty log is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().call, "is_InitCamera");
    EXPECT_EQ(calls.front().arguments, GetParam().initArgument);
  }
}

// The rows sit on both sides of each limit. Ten digits pass and eleven fail, even when the value
// is 7. 4294967296 has ten digits too, so the length check alone would let it through; 4294967295
// is the largest value that gets as far as looking for a camera.
const ConnectTextCase kConnectTextCases[] = {
    {"ZeroOpensTheFirstFreeCamera", "0", DD_OK, "0"},
    {"TheCamerasOwnId", "7", DD_OK, "7"},
    {"LeadingZeros", "0000000007", DD_OK, "7"},
    {"AnotherId", "12", DD_CONNECT_FAILED, nullptr},  // no camera 12: the rack has no camera to log it
    {"LetterAfterDigits", "12abc", DD_BAD_ARGUMENT, nullptr},
    {"HexadecimalPrefix", "0x1", DD_BAD_ARGUMENT, nullptr},
    {"Empty", "", DD_BAD_ARGUMENT, nullptr},
    {"Sign", "+7", DD_BAD_ARGUMENT, nullptr},
    {"Minus", "-1", DD_BAD_ARGUMENT, nullptr},
    {"LeadingBlank", " 7", DD_BAD_ARGUMENT, nullptr},
    {"ElevenDigits", "00000000007", DD_BAD_ARGUMENT, nullptr},
    {"Beyond32Bits", "4294967296", DD_BAD_ARGUMENT, nullptr},
    {"Largest32Bit", "4294967295", DD_CONNECT_FAILED, nullptr},
};

// The row's name becomes part of the test's name, so names must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, UEyeConnectText, testing::ValuesIn(kConnectTextCases),
                         [](const testing::TestParamInfo<ConnectTextCase>& param) { return param.param.name; });

TEST(UEyeDevice, ConnectRunPauseDisconnectCallTheSdkInOrderWithTheirArguments) {
  const auto camera = InstallOne();
  {
    // The inner scope ends before the log is compared, so the calls of the disconnect are in it as
    // well.
    CameraDevice device("0");
    ASSERT_EQ(device.connectAnswer, DD_OK);
    // Starts as another type than the expected one, so the comparison shows that the call wrote
    // it.
    ddType type = DD_NULL_DEVICE;
    EXPECT_EQ(ddGetDeviceType(device.handle, &type), DD_OK);
    EXPECT_EQ(type, DD_UEYE_CAMERA);
    ASSERT_EQ(ddRun(device.handle), DD_OK);
    ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
    ASSERT_EQ(ddPause(device.handle), DD_OK);
  }
  // In order: the connect up to is_GetCameraInfo, the start of capture, one frame wait, the pause,
  // and the disconnect from the second is_GetSensorInfo on. The 50 in is_WaitEvent is two frame
  // periods in milliseconds: at 40 fps a period is 25 ms.
  const std::vector<std::string> expected = {
      "is_InitCamera(0)",      "is_SetColorMode(6)",      "is_GetSensorInfo()",
      "is_AllocImageMem(752, 480, 8)", "is_SetImageMem(1)", "is_GetImageMemPitch()",
      "is_GetCameraInfo()",    "is_CaptureVideo(0)",      "is_EnableEvent(2)",
      "is_SetFrameRate(32768)", "is_WaitEvent(2, 50)",    "is_DisableEvent(2)",
      "is_StopLiveVideo(0)",   "is_GetSensorInfo()",      "is_ExitCamera()"};
  // The whole log is compared, so an added, missing or swapped SDK call fails the test.
  EXPECT_EQ(CallNames(camera->callLog()), expected);
  for (const CallRecord& call : camera->callLog()) EXPECT_EQ(call.answer, UEYE_OK) << call.call;
  EXPECT_FALSE(camera->isOpen());
}

TEST(UEyeDevice, FramesOfTheSensorSizeReachTheStreamsWithTheSerialAsIdentity) {
  InstallOne(lockStepCamera(3, "SER-0042"));
  CameraDevice device("3");
  ASSERT_EQ(device.connectAnswer, DD_OK);
  ddCapabilities caps{};
  ASSERT_EQ(ddGetCapabilities(device.handle, &caps), DD_OK);
  EXPECT_EQ(caps.width, 752);
  EXPECT_EQ(caps.height, 480);
  EXPECT_EQ(caps.channels, 1);
  EXPECT_EQ(caps.element_type, TYP_UINT8);
  // Capabilities describe a frame's format and not an image, so there is neither a row stride nor
  // pixel data.
  EXPECT_EQ(caps.stride, 0);
  EXPECT_EQ(caps.data, nullptr);
  char uuid[16] = {};
  ASSERT_EQ(ddGetUuid(device.handle, uuid, sizeof uuid), DD_OK);
  EXPECT_STREQ(uuid, "SER-0042");

  dd_test::Recorder recorder;
  ddStreamHandle stream = nullptr;
  ASSERT_EQ(ddOpenStream(&stream, device.handle), DD_OK);
  ASSERT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_OK);
  ASSERT_EQ(ddSetStreamCallback(stream, &dd_test::Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddRun(device.handle), DD_OK);
  // One frame at a time, each waited for, so the stream delivers all three.
  for (size_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
    ASSERT_TRUE(recorder.waitFor(n));
  }
  EXPECT_EQ(ddPause(device.handle), DD_OK);
  // Compared as a list, so a lost, repeated or reordered frame shows up, which a bare count would
  // miss.
  std::vector<uint32_t> indexes;  // the camera's frame numbers in row 0
  for (const dd_test::Delivery& delivery : recorder.deliveries()) indexes.push_back(delivery.index);
  EXPECT_EQ(indexes, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ddGetTotalFrames(device.handle), 3);
  // The stream and its thread go before the recorder does.
  EXPECT_EQ(ddDisconnect(&device.handle), DD_OK);
}

// On Linux a nice value belongs to a thread, and PRIO_PROCESS with a thread id reads that thread's
// own. The function must therefore be called on the thread being examined.
int NiceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// While the camera runs, the thread that waits for its frames and the stream's delivery thread
// rank above the program (where the system lets them: otherwise they stay at its priority);
// pausing gives the waiting thread its own priority back.
TEST(UEyeDevice, TheFrameThreadsRankAboveTheProgramWhileTheCameraRuns) {
  // The program runs at nice 2 here (raising a nice value needs no right), so the lift shows
  // whether or not this process may lower one.
  bool mayLift = false;
  // Tries the lift on a throwaway thread, so the changed priority ends with it and the test's own
  // thread keeps its value. The join comes before mayLift is read.
  std::thread([&] { mayLift = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), dd::kFrameThreadNice) == 0; }).join();
  const int programNice = 2;
  // Without the right to lower a nice value the frame threads stay at the program's 2, and the
  // test then expects exactly that.
  const int lifted = mayLift ? dd::kFrameThreadNice : programNice;

  // 100 lies outside the range of nice values (-20 to 19), so a value that was never recorded
  // cannot pass for a real one. This one is atomic because the delivery thread writes it; the two
  // below are written by the program thread and read after its join.
  std::atomic<int> deliveryNice{100};
  int capturingNice = 100;
  int afterPause = 100;
  // Plays the program on a thread of its own, so that its nice value of 2 does not stick to the
  // test runner. A failed ASSERT in here returns from the lambda and not from the test, so the
  // checks after the join still run.
  std::thread program([&] {
    // Must come before the stream is opened: a new thread inherits the nice value of the thread
    // that creates it.
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), programNice), 0);
    InstallOne(lockStepCamera(3, "SER-0042"));
    CameraDevice device("3");
    ASSERT_EQ(device.connectAnswer, DD_OK);
    dd_test::Recorder recorder;
    // Runs on the stream's delivery thread, so the value read is that thread's.
    recorder.during = [&](const DizImg*, ddStreamHandle) { deliveryNice = NiceOfThisThread(); };
    ddStreamHandle stream = nullptr;
    // The stream's thread is made here, by the program's thread.
    ASSERT_EQ(ddOpenStream(&stream, device.handle), DD_OK);
    ASSERT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_OK);
    ASSERT_EQ(ddSetStreamCallback(stream, &dd_test::Recorder::Callback, &recorder), DD_OK);
    ASSERT_EQ(ddRun(device.handle), DD_OK);
    // Read before the first frame wait, so the lift must already have happened inside ddRun, on
    // the calling thread.
    capturingNice = NiceOfThisThread();
    ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(ddPause(device.handle), DD_OK);
    afterPause = NiceOfThisThread();
    // The recorder announces a delivery before it runs `during`, so waitFor(1) can return before
    // deliveryNice is set. Ending the stream and its thread here settles the value before it is
    // compared below.
    EXPECT_EQ(ddDisconnect(&device.handle), DD_OK);
  });
  program.join();
  EXPECT_EQ(capturingNice, lifted);
  EXPECT_EQ(deliveryNice.load(), lifted);
  EXPECT_EQ(afterPause, programNice);
}

// One camera rate, or change of rate, with the waits and the log line that lead to the camera
// being declared lost. `waits` includes the first one, whose time-out may differ from the rest.
struct WatchdogCase {
  const char* name;
  double fps;        // the camera's rate from the start
  double laterFps;   // set after the first frame, as the camera controller does (0: none)
  int sliceMs;       // the first wait's time-out: two periods of the rate known at the start
  int laterSliceMs;  // the time-out of the waits after the first time-out
  int waits;         // waits until the camera is lost
  const char* error;
};

class UEyeWatchdog : public testing::TestWithParam<WatchdogCase> {};

// A camera that stops giving frames is lost after 20 of its frame periods without one, whatever
// its rate: the waits are cut by the camera's own period, asked again at the first time-out.
TEST_P(UEyeWatchdog, ACameraWithoutFramesIsLostAfterTwentyOfItsPeriods) {
  const WatchdogCase& c = GetParam();
  CameraConfig config = lockStepCamera();
  config.fps = c.fps;
  // The stall is in milliseconds and starts at frame 2. 1e9 ms is more than eleven days, so frame
  // 1 arrives and no other does.
  config.faults.stalls.push_back({camera_sim::Trigger{2, std::nullopt}, 1e9});
  const auto camera = InstallOne(config);
  CameraDevice device;
  ASSERT_EQ(ddRun(device.handle), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
  void* data = nullptr;
  ASSERT_EQ(ddGetPrivateData(device.handle, &data), DD_OK);
  if (c.laterFps > 0) {
    // Goes to the SDK directly through the camera's handle, so the device is not told of the new
    // rate and finds it when it asks again after the first time-out. It precedes clearCallLog,
    // which keeps this call out of the compared log.
    ASSERT_EQ(is_SetFrameRate(*static_cast<UeyeHandle*>(data), c.laterFps, nullptr), UEYE_OK);
  }
  // Capture time of frame 1, the start of the silence measured at the end.
  const int64_t lastFrameNs = camera->frameRecord(1)->captureNs;
  tro_test::ScopedLogCapture log("dd");
  camera->clearCallLog();
  // A single ddWaitForNextFrame makes the whole series of short is_WaitEvent calls and returns
  // once the camera counts as lost.
  EXPECT_EQ(ddWaitForNextFrame(device.handle), DD_UNEXPECTED_ERROR);
  EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{c.error});
  // The rate is asked once, between the first time-out and the second wait; the later waits use
  // the slice that follows from the answer. The loop starts at 1 because the first wait is already
  // in the list.
  std::vector<std::string> expected = {"is_WaitEvent(2, " + std::to_string(c.sliceMs) + ")", "is_SetFrameRate(32768)"};
  for (int i = 1; i < c.waits; ++i) expected.push_back("is_WaitEvent(2, " + std::to_string(c.laterSliceMs) + ")");
  EXPECT_EQ(CallNames(camera->callLog()), expected);
  for (const CallRecord& call : camera->callLog()) {
    if (call.call == "is_WaitEvent") {
      EXPECT_EQ(call.answer, UEYE_ERR_TIMED_OUT);
    }
  }
  // Lock-step: the camera's time went on only by the waits that met no frame.
  const int64_t waitedMs = c.sliceMs + int64_t{c.waits - 1} * c.laterSliceMs;
  EXPECT_EQ(camera->nowNs() - lastFrameNs, waitedMs * 1'000'000);
  EXPECT_EQ(camera->framesTaken(), 1u);
}

// A slice is two periods, 2000 / fps milliseconds: 50 at 40 fps, 200 at 10, 10 at 200. Ten slices
// make the twenty periods of the message. In the last row the first slice was still cut for 40
// fps, so the total is 950 ms and not the 1000 ms of ten equal slices.
const WatchdogCase kWatchdogCases[] = {
    {"FortyFps", 40, 0, 50, 50, 10, "no frame for 500 ms (20 frame periods at 40 fps): the camera is lost"},
    {"TenFps", 10, 0, 200, 200, 10, "no frame for 2000 ms (20 frame periods at 10 fps): the camera is lost"},
    {"TwoHundredFps", 200, 0, 10, 10, 10, "no frame for 100 ms (20 frame periods at 200 fps): the camera is lost"},
    {"SlowedAfterTheFirstFrame", 40, 20, 50, 100, 10,
     "no frame for 950 ms (20 frame periods at 20 fps): the camera is lost"},
};

INSTANTIATE_TEST_SUITE_P(Table, UEyeWatchdog, testing::ValuesIn(kWatchdogCases),
                         [](const testing::TestParamInfo<WatchdogCase>& param) { return param.param.name; });

// A camera that cannot tell its rate is watched at the fallback rate.
TEST(UEyeDevice, ARateTheCameraCannotTellIsTakenAsTheFallback) {
  CameraConfig config = lockStepCamera();
  config.faults.refusals.push_back({"is_SetFrameRate", 2, UEYE_ERR_REFUSED, {}});
  config.faults.stalls.push_back({camera_sim::Trigger{2, std::nullopt}, 1e9});
  const auto camera = InstallOne(config);
  CameraDevice device;
  ASSERT_EQ(ddRun(device.handle), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
  tro_test::ScopedLogCapture log("dd");
  camera->clearCallLog();
  EXPECT_EQ(ddWaitForNextFrame(device.handle), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"no frame for 800 ms (20 frame periods at 25 fps): the camera is lost"});
  const std::vector<std::string> calls = CallNames(camera->callLog());
  ASSERT_FALSE(calls.empty());
  // Two periods at 25 fps are 80 ms, so the fallback already applies to the first wait after the
  // frame, and ten such waits give the 800 ms of the message.
  EXPECT_EQ(calls.front(), "is_WaitEvent(2, 80)");
}

// A frame late by less than the watchdog's limit is delivered, with a WARNING of how long it was
// missing: frame 2, due at 50 ms, comes at 350 ms; the waits from 25 ms time out at 75, 125, ...,
// 325 ms (six of two periods each).
TEST(UEyeDevice, ALateFrameLogsHowLongItWasMissingAndIsDelivered) {
  CameraConfig config = lockStepCamera();
  config.faults.stalls.push_back({camera_sim::Trigger{2, std::nullopt}, 300});
  const auto camera = InstallOne(config);
  CameraDevice device;
  // No callback is set: the stream is there for its frame count, which is checked at the end.
  ddStreamHandle stream = nullptr;
  ASSERT_EQ(ddOpenStream(&stream, device.handle), DD_OK);
  ASSERT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_OK);
  ASSERT_EQ(ddRun(device.handle), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
  tro_test::ScopedLogCapture log("dd");
  EXPECT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
  // The logged time is the sum of the waits that timed out, 6 * 50 = 300 ms or 12 periods of 25
  // ms. The last wait, which met the frame at 350 ms, is not counted.
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"a frame after 300 ms without one (12 frame periods at 40 fps)"});
  EXPECT_TRUE(log.messages(mxlog::ERROR).empty());
  EXPECT_EQ(camera->framesTaken(), 2u);
  EXPECT_EQ(dd_test::StateOf(stream).frameCount, 2);
}

TEST(UEyeDevice, WaitsNeedAConnectedRunningDevice) {
  // Made directly and not through ddConnect, so it has no camera at all. The second device is
  // connected but never run, and the different answers tell the two states apart.
  ddUEye device;
  EXPECT_EQ(device.waitForNextFrame(), DD_UNEXPECTED_ERROR);
  InstallOne();
  CameraDevice connected;
  EXPECT_EQ(ddWaitForNextFrame(connected.handle), DD_BAD_RUNNING_STATE);
}

TEST(UEyeDevice, PrivateDataIsTheCameraHandleOnlyWhileConnected) {
  ddUEye unconnected;
  void* data = nullptr;
  EXPECT_EQ(unconnected.getPrivateData(&data), DD_INTERNAL_ERROR);
  const auto camera = InstallOne();
  CameraDevice device;
  ASSERT_EQ(ddGetPrivateData(device.handle, &data), DD_OK);
  // The private data is a pointer to the handle, so it is dereferenced to get the value the SDK
  // calls take.
  const UeyeHandle handle = *static_cast<UeyeHandle*>(data);
  EXPECT_NE(handle, 0u);
  // The camera controller's calls go to the same camera.
  EXPECT_EQ(is_SetHardwareGain(handle, 42, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER),
            UEYE_OK);
  // Read from the simulated camera itself, which proves that the handle leads to the camera the
  // device opened.
  EXPECT_EQ(camera->settings().gain, 42);
}

// A connection text and the answer is_ExitCamera is made to give, with the answer and the trace
// expected from ddDisconnect.
struct TraceCase {
  const char* name;
  const char* text;
  int exitAnswer;
  int disconnectAnswer;
  std::vector<std::string> steps;  // the lines after BEGIN
};

class UEyeDisconnectTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(UEyeDisconnectTrace, StepsAreAppendedToTheTraceFile) {
  tro_test::TempDir directory;
  // The trace goes to the current directory under a fixed name, so each case works in a fresh
  // directory; lines are appended, and a shared one would mix the cases.
  tro_test::ScopedWorkingDirectory inside(directory.path());
  CameraConfig config = lockStepCamera();
  config.faults.exitAnswer = GetParam().exitAnswer;
  InstallOne(config);
  ddHandle handle = nullptr;
  // The answer is ignored on purpose: two rows fail to connect, yet their device is still there to
  // disconnect and still writes a trace.
  ddConnect(&handle, DD_UEYE_CAMERA, GetParam().text);
  EXPECT_EQ(ddDisconnect(&handle), GetParam().disconnectAnswer);
  const auto lines = tro_test::readLines(directory.file("_ueye_disconnect.log"));
  // One line more than the steps, for BEGIN. It is an assertion because the lines are indexed
  // below.
  ASSERT_EQ(lines.size(), GetParam().steps.size() + 1);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ddUEye::disconnect BEGIN)")))
      << lines[0];
  for (size_t i = 0; i < GetParam().steps.size(); ++i) EXPECT_EQ(lines[i + 1], "    " + GetParam().steps[i]);
}

// Without an open camera the disconnect makes no SDK call and succeeds at once. When is_ExitCamera
// fails, the steps are the same as for a good exit; the last line and the answer of ddDisconnect
// differ.
const TraceCase kTraceCases[] = {
    {"CameraNeverOpened", "12abc", UEYE_OK, DD_OK, {"SUCCESS"}},
    {"NoSuchCamera", "9", UEYE_OK, DD_OK, {"SUCCESS"}},
    {"OpenCamera",
     "0",
     UEYE_OK,
     DD_OK,
     {"Will call is_GetSensorInfo", "is_GetSensorInfo succeeded", "Will call is_ExitCamera", "Called is_ExitCamera",
      "SUCCESS"}},
    {"ExitFails",
     "0",
     UEYE_ERR_REFUSED,
     DD_UNEXPECTED_ERROR,
     {"Will call is_GetSensorInfo", "is_GetSensorInfo succeeded", "Will call is_ExitCamera", "Called is_ExitCamera",
      "FAILED"}},
};

INSTANTIATE_TEST_SUITE_P(Table, UEyeDisconnectTrace, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase>& param) { return param.param.name; });

TEST(UEyeDevice, TraceEndsWithWillCallExitCameraWhileExitHangs) {
  tro_test::TempDir directory;
  tro_test::ScopedWorkingDirectory inside(directory.path());
  CameraConfig config = lockStepCamera();
  // Keeps is_ExitCamera from returning until releaseExit is called.
  config.faults.exitHold = true;
  const auto camera = InstallOne(config);
  ddHandle handle = nullptr;
  ASSERT_EQ(ddConnect(&handle, DD_UEYE_CAMERA, "0"), DD_OK);
  camera->unplug();  // the sensor query fails as well
  // On its own thread, because the call blocks in is_ExitCamera while the test reads the trace.
  // DD_OK is expected although the sensor query fails: that failure is traced but does not decide
  // the answer.
  std::thread disconnecting([&] { EXPECT_EQ(ddDisconnect(&handle), DD_OK); });
  const std::string trace = directory.file("_ueye_disconnect.log");
  std::vector<std::string> lines;
  // Polls for up to 2000 * 5 ms, about ten seconds, since the other thread writes the trace at its
  // own pace.
  for (int i = 0; i < 2000; ++i) {
    lines = tro_test::readLines(trace);
    if (!lines.empty() && lines.back() == "    Will call is_ExitCamera") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "    Will call is_ExitCamera");
  // BEGIN, the sensor query, its failure and the announced exit. They can be read while the exit
  // hangs, so each line reaches the file before the next step starts.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "    is_GetSensorInfo failed");
  // Must come before the join, which would otherwise wait for an exit that never returns.
  camera->releaseExit();
  disconnecting.join();
  lines = tro_test::readLines(trace);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "    Called is_ExitCamera");
  EXPECT_EQ(lines[5], "    SUCCESS");
}

TEST(UEyeDevice, ParameterFilesAreSavedAndLoaded) {
  tro_test::TempDir directory;
  const auto camera = InstallOne();
  CameraDevice device;
  void* data = nullptr;
  ASSERT_EQ(ddGetPrivateData(device.handle, &data), DD_OK);
  const UeyeHandle handle = *static_cast<UeyeHandle*>(data);
  double exposure = 7.5;
  ASSERT_EQ(is_Exposure(handle, UEYE_EXPOSURE_SET, &exposure, sizeof exposure), UEYE_OK);
  ASSERT_EQ(is_SetHardwareGain(handle, 33, -1, -1, -1), UEYE_OK);
  ASSERT_EQ(is_SetGainBoost(handle, UEYE_GAIN_BOOST_ON), UEYE_OK);
  const std::string path = directory.file("camera.ini");
  tro_test::ScopedLogCapture log("dd");
  ASSERT_EQ(ddSaveSettings(device.handle, path.c_str()), DD_OK);
  EXPECT_TRUE(log.records().empty());

  // Moves the three settings away from the saved values, so that finding 7.5, 33 and 1 again can
  // only come from the load.
  exposure = 2.0;
  ASSERT_EQ(is_Exposure(handle, UEYE_EXPOSURE_SET, &exposure, sizeof exposure), UEYE_OK);
  ASSERT_EQ(is_SetHardwareGain(handle, 5, -1, -1, -1), UEYE_OK);
  ASSERT_EQ(is_SetGainBoost(handle, UEYE_GAIN_BOOST_OFF), UEYE_OK);
  ASSERT_EQ(ddLoadSettings(device.handle, path.c_str()), DD_OK);
  EXPECT_EQ(log.messages(mxlog::TRACE), std::vector<std::string>{"Loaded camera settings from " + path});
  EXPECT_DOUBLE_EQ(camera->settings().exposureMs, 7.5);
  EXPECT_EQ(camera->settings().gain, 33);
  EXPECT_EQ(camera->settings().gainBoost, 1);
  const auto calls = camera->callLog();
  EXPECT_EQ(calls.back().call, "is_ParameterSet");
  // The path reaches the SDK unchanged, between two fixed numbers.
  EXPECT_EQ(calls.back().arguments, "2, " + path + ", 0");

  const std::string missing = directory.file("missing.ini");
  EXPECT_EQ(ddLoadSettings(device.handle, missing.c_str()), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Failed to load camera settings from " + missing});
  const std::string unwritable = directory.file("no-such-dir/camera.ini");
  EXPECT_EQ(ddSaveSettings(device.handle, unwritable.c_str()), DD_UNEXPECTED_ERROR);
  // Looks for one message and not an equal list, because the capture still holds the error of the
  // failed load above.
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Failed to save camera settings to " + unwritable));
  EXPECT_EQ(ddLoadSettings(device.handle, nullptr), DD_BAD_ARGUMENT);
  // The file at `path` exists by now, so these failures come from the missing connection and not
  // from the file.
  ddUEye unconnected;
  EXPECT_EQ(unconnected.loadSettings(path.c_str()), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(unconnected.saveSettings(path.c_str()), DD_UNEXPECTED_ERROR);
}

TEST(UEyeDevice, AnUnreadableParameterFileFailsTheLoad) {
  tro_test::TempDir directory;
  CameraConfig config = lockStepCamera();
  config.faults.parameterFileUnreadable = true;
  InstallOne(config);
  CameraDevice device;
  const std::string path = directory.file("camera.ini");
  // The save works, so the file is there and the failure below comes from reading it.
  ASSERT_EQ(ddSaveSettings(device.handle, path.c_str()), DD_OK);
  EXPECT_EQ(ddLoadSettings(device.handle, path.c_str()), DD_UNEXPECTED_ERROR);
}

// The SDK call to refuse and the answers then expected from ddConnect and ddRun.
struct FailedCallCase {
  const char* name;
  const char* call;
  int connectAnswer;
  int runAnswer;
};

class UEyeFailedCall : public testing::TestWithParam<FailedCallCase> {};

TEST_P(UEyeFailedCall, AFailingSdkCallEndsTheStepWithItsCode) {
  CameraConfig config = lockStepCamera();
  // `call` is a plain C string, so the std::string is what makes this compare text and not
  // pointers. is_InitCamera is refused with a code of its own, the other calls with -1.
  config.faults.refusals.push_back({GetParam().call, 1, GetParam().call == std::string("is_InitCamera") ? 184 : -1, {}});
  const auto camera = InstallOne(config);
  {
    // Disconnects at the end of the inner scope, before the check that the camera is closed.
    CameraDevice device;
    EXPECT_EQ(device.connectAnswer, GetParam().connectAnswer);
    if (device.connectAnswer == DD_OK) {
      EXPECT_EQ(ddRun(device.handle), GetParam().runAnswer);
    }
    if (device.connectAnswer == DD_OK && GetParam().runAnswer != DD_OK) {
      // Starts as the opposite of what is expected, so DD_PAUSED shows that the state was really
      // reported.
      ddRunningState state = DD_RUNNING;
      ddBase* base = dd::deviceOf(device.handle);
      base->getRunningState(&state);
      EXPECT_EQ(state, DD_PAUSED);
      const auto names = CallNames(camera->callLog());
      // A failed start is undone with both calls, whichever of them had a counterpart that
      // succeeded: even when is_CaptureVideo itself is refused, the event is disabled and the live
      // video stopped. The log holds the connect's calls too, so stepping back two entries stays
      // inside it.
      EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
                (std::vector<std::string>{"is_DisableEvent(2)", "is_StopLiveVideo(0)"}));
    }
  }
  EXPECT_FALSE(camera->isOpen());  // an opened camera is released by the disconnect
}

// In the rows whose connect fails the run answer is a filler that is not read, because the run is
// skipped. A refused is_GetCameraInfo harms neither step.
const FailedCallCase kFailedCallCases[] = {
    {"InitNeedsFirmware", "is_InitCamera", DD_CONNECT_FAILED, 0},
    {"ColorMode", "is_SetColorMode", DD_UNEXPECTED_ERROR, 0},
    {"SensorInfo", "is_GetSensorInfo", DD_UNEXPECTED_ERROR, 0},
    {"AllocImageMem", "is_AllocImageMem", DD_UNEXPECTED_ERROR, 0},
    {"SetImageMem", "is_SetImageMem", DD_UNEXPECTED_ERROR, 0},
    {"Pitch", "is_GetImageMemPitch", DD_UNEXPECTED_ERROR, 0},
    {"CameraInfoIsIgnored", "is_GetCameraInfo", DD_OK, DD_OK},
    {"CaptureVideo", "is_CaptureVideo", DD_OK, DD_UNEXPECTED_ERROR},
    {"EnableEvent", "is_EnableEvent", DD_OK, DD_UNEXPECTED_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Table, UEyeFailedCall,
                         testing::ValuesIn(kFailedCallCases),
                         [](const testing::TestParamInfo<FailedCallCase>& param) { return param.param.name; });

TEST(UEyeDevice, AnUnpluggedCameraTimesOutAndFailsItsCalls) {
  const auto camera = InstallOne();
  CameraDevice device;
  ASSERT_EQ(ddRun(device.handle), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.handle), DD_OK);
  camera->unplug();
  // Frames stop with the unplugging, so this wait ends in the same error as a camera that has gone
  // silent.
  EXPECT_EQ(ddWaitForNextFrame(device.handle), DD_UNEXPECTED_ERROR);
  // Stopping a camera that is gone has nothing left to stop.
  EXPECT_EQ(ddPause(device.handle), DD_OK);
  EXPECT_EQ(ddRun(device.handle), DD_UNEXPECTED_ERROR);
  ddHandle another = nullptr;
  EXPECT_EQ(ddConnect(&another, DD_UEYE_CAMERA, "1"), DD_CONNECT_FAILED);
  // This handle has no CameraDevice around it, so the device left by the failed connect is
  // released by hand.
  ddDisconnect(&another);
}

}  // namespace
