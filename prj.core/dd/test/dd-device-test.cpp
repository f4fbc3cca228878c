// The device interface through a scripted device: connection, running states, identity, streams
// of the right and the wrong device, frame counting and the codes of every refused call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dd-test-support.h"

namespace {

using dd_test::DeviceHandle;
using dd_test::DeviceScript;
using dd_test::ScriptedDevice;

// One call on a connected scripted device (which the row may prepare first), its expected code
// and what must hold afterwards.
struct DeviceCallCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters GoogleTest allows there, such as letters and digits.
  const char* name;
  // Returns the answer of the call under test; preparing calls in the same function check their
  // own answers with EXPECT_EQ.
  std::function<int(DeviceHandle&)> call;
  int expected;
  // Asked on the same device after the call, to show that a refused call also left the state
  // alone.
  std::function<bool(DeviceHandle&)> after;
};

// For rows in which the code alone is the expectation.
bool Always(DeviceHandle&) { return true; }

ddRunningState RunningStateOf(DeviceHandle& device) {
  // Starts as DD_ABORTED so that a getRunningState that wrote nothing would not pass for running
  // or paused.
  ddRunningState state = DD_ABORTED;
  EXPECT_EQ(device.device().getRunningState(&state), DD_OK);
  return state;
}

// Asks for the identity with a size the row chooses, which may differ from the real 64 bytes. The
// '#' filling and the copy of the whole buffer let a row see exactly which bytes were written, the
// closing zero included.
int UuidInto(DeviceHandle& device, int size, std::string* out) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const int status = ddGetUuid(device.get(), buffer, size);
  *out = std::string(buffer, sizeof buffer);
  return status;
}

// Each row starts from a newly connected, paused device whose identity is "scripted-7". Rows are
// independent, so their order does not matter, and a new one needs only a name of its own.
const DeviceCallCase kDeviceCallCases[] = {
    {"RunTwice", [](DeviceHandle& d) { EXPECT_EQ(ddRun(d.get()), DD_OK); return ddRun(d.get()); },
     DD_BAD_RUNNING_STATE, [](DeviceHandle& d) { return RunningStateOf(d) == DD_RUNNING; }},
    {"PauseWhilePaused", [](DeviceHandle& d) { return ddPause(d.get()); }, DD_BAD_RUNNING_STATE,
     [](DeviceHandle& d) { return RunningStateOf(d) == DD_PAUSED; }},
    {"RunPauseRun", [](DeviceHandle& d) { EXPECT_EQ(ddRun(d.get()), DD_OK); EXPECT_EQ(ddPause(d.get()), DD_OK);
                                          // Allowed again because the pause took the device out of
                                          // the running state; without it the answer is that of
                                          // RunTwice.
                                          return ddRun(d.get()); },
     DD_OK, [](DeviceHandle& d) { return RunningStateOf(d) == DD_RUNNING; }},
    {"RunWhenAborted", [](DeviceHandle& d) { EXPECT_EQ(d.device().abort(), DD_OK); return ddRun(d.get()); },
     DD_BAD_RUNNING_STATE, [](DeviceHandle& d) { return RunningStateOf(d) == DD_ABORTED; }},
    {"PauseWhenAborted",
     [](DeviceHandle& d) { EXPECT_EQ(ddRun(d.get()), DD_OK); EXPECT_EQ(d.device().abort(), DD_OK);
                           // An aborted device is no longer running, so pausing is refused and
                           // must not turn the state back to paused.
                           return ddPause(d.get()); },
     DD_BAD_RUNNING_STATE, [](DeviceHandle& d) { return RunningStateOf(d) == DD_ABORTED; }},
    {"RunWhenNotConnected", [](DeviceHandle& d) { EXPECT_EQ(d.device().disconnect(), DD_OK); return ddRun(d.get()); },
     DD_CONNECT_FAILED, [](DeviceHandle& d) { return RunningStateOf(d) == DD_PAUSED; }},
    {"PauseWhenNotConnected",
     [](DeviceHandle& d) { EXPECT_EQ(d.device().disconnect(), DD_OK); return ddPause(d.get()); }, DD_CONNECT_FAILED,
     Always},
    {"AbortWhenNotConnected",
     [](DeviceHandle& d) { EXPECT_EQ(d.device().disconnect(), DD_OK); return d.device().abort(); }, DD_CONNECT_FAILED,
     [](DeviceHandle& d) { return RunningStateOf(d) == DD_PAUSED; }},
    {"SecondConnect", [](DeviceHandle& d) { return d.device().connect("again"); }, DD_UNEXPECTED_ERROR,
     [](DeviceHandle& d) { return d.device().getUuid() == "scripted-7"; }},
    {"UuidSizeEqualToLength", [](DeviceHandle& d) { std::string s; return UuidInto(d, 10, &s); },
     DD_BUFFER_TOO_SMALL, Always},
    {"UuidOneByteMore",
     [](DeviceHandle& d) { std::string s; const int status = UuidInto(d, 11, &s);
                           // "scripted-7" has 10 characters and needs 11 bytes with its zero,
                           // which is why size 10 is refused in the row above. The twelfth byte
                           // must still be '#': nothing is written beyond the given size.
                           EXPECT_EQ(s.substr(0, 12), std::string("scripted-7\0#", 12)); return status; },
     DD_OK, Always},
    {"UuidNegativeSize", [](DeviceHandle& d) { std::string s; return UuidInto(d, -1, &s); }, DD_BUFFER_TOO_SMALL,
     Always},
    {"UuidNullDestination", [](DeviceHandle& d) { return ddGetUuid(d.get(), nullptr, 64); }, DD_BAD_ARGUMENT, Always},
    {"DeviceType",
     [](DeviceHandle& d) { ddType type = DD_GENICAM_CAMERA; const int status = ddGetDeviceType(d.get(), &type);
                           // The variable starts as a different type, so the comparison also
                           // proves that the call wrote it.
                           EXPECT_EQ(type, DD_NULL_DEVICE); return status; },
     DD_OK, Always},
    {"DeviceTypeNullPointer", [](DeviceHandle& d) { return ddGetDeviceType(d.get(), nullptr); }, DD_BAD_ARGUMENT,
     Always},
    {"RunningStateNullPointer", [](DeviceHandle& d) { return d.device().getRunningState(nullptr); }, DD_BAD_ARGUMENT,
     Always},
    {"OpenStreamIntoOccupiedHandle",
     [](DeviceHandle& d) { ddStreamHandle stream = d.openStreamWithBuffers(); ddStreamHandle kept = stream;
                           // A refused open must leave the handle as it was, or the caller would
                           // lose the stream already in it.
                           const int status = ddOpenStream(&stream, d.get()); EXPECT_EQ(stream, kept); return status; },
     DD_BAD_ARGUMENT, Always},
    {"OpenStreamNullPointer", [](DeviceHandle& d) { return ddOpenStream(nullptr, d.get()); }, DD_BAD_ARGUMENT, Always},
    {"CloseNullStream",
     [](DeviceHandle& d) { ddStreamHandle stream = nullptr; return ddCloseStream(&stream, d.get()); },
     DD_BAD_ARGUMENT, Always},
    {"CloseStreamTwice",
     [](DeviceHandle& d) { ddStreamHandle stream = d.openStreamWithBuffers(); ddStreamHandle copy = stream;
                           // Closing sets the caller's handle to null, but the copy keeps the old
                           // value; the device has to refuse it as a stream it no longer has.
                           EXPECT_EQ(ddCloseStream(&stream, d.get()), DD_OK); EXPECT_EQ(stream, nullptr);
                           return ddCloseStream(&copy, d.get()); },
     DD_BAD_ARGUMENT, Always},
    {"SettingsNotSupported", [](DeviceHandle& d) { return ddSetSetting(d.get(), DD_SETTING_FRAME_RATE, 25, 0); },
     DD_NOT_SUPPORTED, Always},
    {"GetSettingNotSupported",
     [](DeviceHandle& d) { int value = 0, flag = 0; return ddGetSetting(d.get(), DD_SETTING_GAIN, &value, &flag); },
     DD_NOT_SUPPORTED, Always},
    {"SettingRangeNotSupported",
     [](DeviceHandle& d) { int v[5] = {}; return ddGetSettingRange(d.get(), DD_SETTING_AUTO_CONTROL, &v[0], &v[1],
                                                                    &v[2], &v[3], &v[4]); },
     DD_NOT_SUPPORTED, Always},
    {"LoadSettingsNotSupported", [](DeviceHandle& d) { return ddLoadSettings(d.get(), "camera.ini"); },
     DD_NOT_SUPPORTED, Always},
    {"SaveSettingsNotSupported", [](DeviceHandle& d) { return ddSaveSettings(d.get(), "camera.ini"); },
     DD_NOT_SUPPORTED, Always},
    {"PrivateDataNotSupported", [](DeviceHandle& d) { void* data = nullptr; return ddGetPrivateData(d.get(), &data); },
     DD_NOT_SUPPORTED, Always},
    {"FramesNoStreamTookAreCounted",
     [](DeviceHandle& d) { ddStreamHandle stream = nullptr; EXPECT_EQ(ddOpenStream(&stream, d.get()), DD_OK);
                           // The stream has no buffers and refuses each frame, so all three steps
                           // fail, yet the device's count still goes up to 3.
                           for (int i = 0; i < 3; ++i) EXPECT_EQ(ddWaitForNextFrame(d.get()), DD_INTERNAL_ERROR);
                           return ddGetTotalFrames(d.get()); },
     3, Always},
    {"FramesWithoutStreamsAreCounted",
     [](DeviceHandle& d) { EXPECT_EQ(ddWaitForNextFrame(d.get()), DD_OK); EXPECT_EQ(ddWaitForNextFrame(d.get()), DD_OK);
                           // With no stream there is nobody to refuse the frame, so both steps
                           // succeed and count.
                           return ddGetTotalFrames(d.get()); },
     2, Always},
};

class DeviceCalls : public testing::TestWithParam<DeviceCallCase> {};

// Runs once for each row: connect, make the call, compare its code, then ask what must hold
// afterwards.
TEST_P(DeviceCalls, AnswerTheirCodeAndLeaveTheDeviceAsExpected) {
  DeviceHandle device;
  // Stops the row here, since the later expectations mean nothing without a connection.
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(GetParam().call(device), GetParam().expected);
  EXPECT_TRUE(GetParam().after(device));
}

// The row's name replaces the running index, so a failure shows as ".../RunTwice" instead of
// ".../0".
INSTANTIATE_TEST_SUITE_P(Table, DeviceCalls, testing::ValuesIn(kDeviceCallCases),
                         [](const testing::TestParamInfo<DeviceCallCase>& param) { return param.param.name; });

TEST(DeviceConnect, TypesWithoutADeviceAnswerNotSupportedAndLeaveTheHandleNull) {
  // The image directory (1), the movie file (3) and the camera (4) have their devices
  // (dd-dir-test.cpp, dd-movie-test.cpp, dd-ueye-test.cpp).
  for (const int type : {0, 2, 5, 6, 7, -1}) {
    // Adds the type to failure messages, which would otherwise look the same for all six rounds.
    SCOPED_TRACE(type);
    ddHandle handle = nullptr;
    // 7 and -1 lie outside the named types and must get the same answer as the named types without
    // a device.
    EXPECT_EQ(ddConnect(&handle, static_cast<ddType>(type), "cam-1"), DD_NOT_SUPPORTED);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(DeviceConnect, AnOccupiedOrMissingHandleIsRefusedBeforeTheType) {
  DeviceHandle device;
  ddHandle occupied = device.get();
  // The text "cam-1" is no camera id and would give the same code, so the unchanged handle is what
  // shows that nothing was connected.
  EXPECT_EQ(ddConnect(&occupied, DD_UEYE_CAMERA, "cam-1"), DD_BAD_ARGUMENT);
  EXPECT_EQ(occupied, device.get());
  EXPECT_EQ(ddConnect(nullptr, DD_UEYE_CAMERA, "cam-1"), DD_BAD_ARGUMENT);
  // The same rule holds for a device handed over ready-made: the handle keeps its first device,
  // whose identity is checked below.
  EXPECT_EQ(dd::connectDevice(&occupied, std::make_unique<ScriptedDevice>(), "cam-2"), DD_BAD_ARGUMENT);
  EXPECT_EQ(occupied, device.get());
  EXPECT_EQ(device.device().getUuid(), "scripted-7");
}

struct FailedConnectCase {
  const char* name;
  // Empty leaves the scripted device without a prescribed answer, so in the NullText row the
  // refusal has to come from the null text.
  std::optional<int> connectAnswer;
  const char* text;
  int expected;
};

const FailedConnectCase kFailedConnectCases[] = {
    {"DeviceCannotBeOpened", DD_CONNECT_FAILED, "cam-1", DD_CONNECT_FAILED},
    {"NullText", std::nullopt, nullptr, DD_BAD_ARGUMENT},
};

class FailedConnect : public testing::TestWithParam<FailedConnectCase> {};

// A failed connect still fills the handle, so the caller has to disconnect after a failure as
// well. The steps follow that path: not connected, not runnable, but released normally.
TEST_P(FailedConnect, LeavesTheDeviceInTheHandleForDisconnectToRelease) {
  DeviceScript script;
  script.connectAnswer = GetParam().connectAnswer;
  ddHandle handle = nullptr;
  EXPECT_EQ(dd::connectDevice(&handle, std::make_unique<ScriptedDevice>(script), GetParam().text),
            GetParam().expected);
  // Has to stop the test, as the next line uses the device behind the handle.
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(dd::deviceOf(handle)->isConnected());
  EXPECT_EQ(ddRun(handle), DD_CONNECT_FAILED);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
  EXPECT_EQ(handle, nullptr);
  // The first disconnect set the handle to null, and a null handle is refused, so disconnecting
  // twice does not release twice.
  EXPECT_EQ(ddDisconnect(&handle), DD_BAD_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedConnect, testing::ValuesIn(kFailedConnectCases),
                         [](const testing::TestParamInfo<FailedConnectCase>& param) { return param.param.name; });

TEST(DeviceDisconnect, PausesARunningDeviceAndDeletesItsStreams) {
  DeviceHandle device;
  // The returned handles are not kept: the device owns its streams and deletes them when it
  // disconnects.
  device.openStreamWithBuffers();
  device.openStreamWithBuffers();
  ASSERT_EQ(ddRun(device.get()), DD_OK);
  // The method is called instead of ddDisconnect, which would delete the device, so its state can
  // still be asked afterwards.
  EXPECT_EQ(device.device().disconnect(), DD_OK);
  EXPECT_EQ(RunningStateOf(device), DD_PAUSED);
  EXPECT_FALSE(device.device().isConnected());
  // No stream is left to take a frame.
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
}

TEST(DeviceDisconnect, AFailedPauseIsReportedAndTheDeviceStillReleased) {
  DeviceScript script;
  // Makes the pause within the disconnect fail; the device must be running for that pause to
  // happen, hence the ddRun below.
  script.pauseAnswer = DD_INTERNAL_ERROR;
  DeviceHandle device(script);
  device.openStreamWithBuffers();
  ASSERT_EQ(ddRun(device.get()), DD_OK);
  // The caller gets DD_UNEXPECTED_ERROR and not the pause's own DD_INTERNAL_ERROR. The null handle
  // afterwards shows that the failure did not keep the device alive.
  EXPECT_EQ(ddDisconnect(device.address()), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(device.get(), nullptr);
}

TEST(DeviceStreams, AStreamOfAnotherDeviceIsRefusedAndStaysOpen) {
  DeviceHandle first, second;
  ddStreamHandle stream = first.openStreamWithBuffers();
  dd_test::Recorder recorder;
  ASSERT_EQ(ddSetStreamCallback(stream, &dd_test::Recorder::Callback, &recorder), DD_OK);
  // A copy, because a successful close sets the handle it is given to null, while stream is still
  // needed for the comparisons.
  ddStreamHandle asked = stream;
  EXPECT_EQ(ddCloseStream(&asked, second.get()), DD_BAD_ARGUMENT);
  EXPECT_EQ(asked, stream);
  // A frame of the first device that still reaches the callback proves that the refused close
  // neither removed the stream nor moved it.
  ASSERT_EQ(ddWaitForNextFrame(first.get()), DD_OK);
  EXPECT_EQ(recorder.deliveries().size(), 1u);
  EXPECT_EQ(dd_test::StateOf(stream).device, first.get());
  EXPECT_EQ(ddCloseStream(&asked, first.get()), DD_OK);
}

TEST(DeviceStreams, StreamsTakeTheDeviceRunningStateWhenOpenedAndFollowItsChanges) {
  DeviceHandle device;
  ddStreamHandle before = device.openStreamWithBuffers();
  ASSERT_EQ(ddRun(device.get()), DD_OK);
  ddStreamHandle during = nullptr;
  // Opened while the device is running: the stream must take that state at once, without waiting
  // for the next change.
  ASSERT_EQ(ddOpenStream(&during, device.get()), DD_OK);
  EXPECT_EQ(dd_test::StateOf(before).runningState, DD_RUNNING);
  EXPECT_EQ(dd_test::StateOf(during).runningState, DD_RUNNING);
  ASSERT_EQ(ddPause(device.get()), DD_OK);
  EXPECT_EQ(dd_test::StateOf(before).runningState, DD_PAUSED);
  EXPECT_EQ(dd_test::StateOf(during).runningState, DD_PAUSED);
  // Aborting is allowed from the paused state too, and the stream follows that change as well.
  ASSERT_EQ(device.device().abort(), DD_OK);
  EXPECT_EQ(dd_test::StateOf(during).runningState, DD_ABORTED);
}

// Streams get a frame in the order they were opened. The first takes it, the second has no buffers
// and ends the step, and the third is not asked, which gives the counts 1, 0 and 0.
TEST(DeviceStreams, TheFirstStreamThatRefusesAFrameStopsTheFrameStep) {
  DeviceHandle device;
  ddStreamHandle taking = device.openStreamWithBuffers();
  ddStreamHandle refusing = nullptr;  // no buffers
  ASSERT_EQ(ddOpenStream(&refusing, device.get()), DD_OK);
  ddStreamHandle later = device.openStreamWithBuffers();
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_INTERNAL_ERROR);
  EXPECT_EQ(dd_test::StateOf(taking).frameCount, 1);
  EXPECT_EQ(dd_test::StateOf(refusing).frameCount, 0);
  EXPECT_EQ(dd_test::StateOf(later).frameCount, 0);
  // The device counts the frame once, although only one of its three streams took it.
  EXPECT_EQ(ddGetTotalFrames(device.get()), 1);
}

TEST(DeviceTypeNames, EveryTypeHasItsNameAndOthersTheUnknownOne) {
  // Indexed by the type's number, so the order must follow the enumeration. A new type needs its
  // name here, or the loop up to DD_TYPE_COUNT reads past the end of the array.
  const char* const expected[] = {"NullDevice",   "ImageDir",   "MovieFile",        "MovieFileTRO",
                                  "UEyeCamera",   "DirectShowCamera", "GenICamCamera"};
  for (int type = 0; type < DD_TYPE_COUNT; ++type) EXPECT_STREQ(ddTypeToString(static_cast<ddType>(type)), expected[type]);
  // 7 is the first number after the seven names, so it catches a bound that is off by one.
  for (const int type : {7, -1, 1000}) EXPECT_STREQ(ddTypeToString(static_cast<ddType>(type)), "unknown_camera_type");
}

// Every flat function refuses a null handle (or stream) with DD_BAD_ARGUMENT and touches nothing.
TEST(FlatFunctions, NullHandlesAreRefused) {
  int v[5] = {};
  void* data = nullptr;
  // The output arguments are real objects, so in calls such as ddGetUuid the null handle is the
  // only reason to refuse.
  char text[8] = {};
  ddType type = DD_NULL_DEVICE;
  ddStreamHandle stream = nullptr;
  ddCapabilities capabilities{};
  ddStreamState state{};
  DizImg image{};
  // The calls run in the order written, as a braced list is evaluated from left to right.
  const int answers[] = {
      ddDisconnect(nullptr),
      ddGetCapabilities(nullptr, &capabilities),
      ddSetSetting(nullptr, DD_SETTING_GAIN, 1, 1),
      ddGetSetting(nullptr, DD_SETTING_GAIN, &v[0], &v[1]),
      ddGetSettingRange(nullptr, DD_SETTING_GAIN, &v[0], &v[1], &v[2], &v[3], &v[4]),
      ddLoadSettings(nullptr, "x"),
      ddSaveSettings(nullptr, "x"),
      ddRun(nullptr),
      ddPause(nullptr),
      ddOpenStream(&stream, nullptr),
      ddCloseStream(&stream, nullptr),
      ddSetStreamBuffers(nullptr, nullptr, nullptr),
      ddReplaceStreamBuffer(nullptr, &image, &image),
      ddUnsetStreamBuffers(nullptr),
      ddGetStreamState(nullptr, &state),
      ddSetStreamCallback(nullptr, nullptr, nullptr),
      ddWaitForNextFrame(nullptr),
      ddGetTotalFrames(nullptr),
      ddGetPrivateData(nullptr, &data),
      ddGetUuid(nullptr, text, 8),
      ddGetDeviceType(nullptr, &type),
  };
  // The index in the message is the position in the list above, counted from 0: "call 7" is ddRun.
  for (size_t i = 0; i < std::size(answers); ++i) EXPECT_EQ(answers[i], DD_BAD_ARGUMENT) << "call " << i;
  // The outputs must still hold their starting values, which shows that a refused call wrote
  // nothing.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(type, DD_NULL_DEVICE);
}

TEST(FlatFunctions, ADeviceThatThrowsGivesAStatusNotAnException) {
  // Overrides two methods with two kinds of exception and inherits the rest, so connecting,
  // opening a stream and disconnecting work as usual.
  class ThrowingDevice : public ScriptedDevice {
   public:
    int run() override { throw std::runtime_error("library failure"); }
    int getCapabilities(ddCapabilities*) override { throw std::bad_alloc(); }
  };
  ddHandle handle = nullptr;
  ASSERT_EQ(dd::connectDevice(&handle, std::make_unique<ThrowingDevice>(), "cam"), DD_OK);
  // A runtime_error is not an allocation failure and falls to the general case, while the
  // bad_alloc below keeps a code of its own.
  EXPECT_EQ(ddRun(handle), DD_INTERNAL_ERROR);
  ddCapabilities capabilities{};
  EXPECT_EQ(ddGetCapabilities(handle, &capabilities), DD_NO_MEMORY);
  ddStreamHandle stream = nullptr;
  ASSERT_EQ(ddOpenStream(&stream, handle), DD_OK);
  // The only bad_alloc here comes from getCapabilities, so this answer shows that an exception
  // thrown by the device is also turned into a code when the call came through a stream.
  EXPECT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_NO_MEMORY);
  // The device stays usable after the exceptions and can be released normally.
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

}  // namespace
