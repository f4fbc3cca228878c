// Camera control against the camera stand-in in lock-step: the calls of connect and quit, the
// camera number, zones, zone means and the read-back checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "camera-sim/sim-camera.h"
#include "iris-test/camera-dude.h"
#include "bench-fixtures.h"
#include "test-support/run-program.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"

namespace {

using camera_sim::CameraConfig;

// Formats each logged SDK call as "call(arguments) = answer", oldest first, so a test can compare
// the whole log with one list of strings. Because the vectors are compared whole, an extra,
// dropped or reordered call fails the test just as a wrong argument does.
std::vector<std::string> callLines(const camera_sim::SimCamera& camera) {
  std::vector<std::string> lines;
  for (const auto& record : camera.callLog())
    lines.push_back(record.call + "(" + record.arguments + ") = " + std::to_string(record.answer));
  return lines;
}

TEST(CameraDudeConnect, ConnectAndQuitCallTheSdkInOrder) {
  auto camera = camera_sim::installCameras({tro_test::lockStepCamera(3)}).front();
  {
    // The inner block destroys the dude before the log is read. No disconnect is called here, so
    // the closing calls at the end of the list, from is_DisableEvent to is_ExitCamera, have to
    // come from the destructor.
    CameraDude dude;
    testing::internal::CaptureStdout();
    ASSERT_EQ(dude.connectToCamera("3"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "connecting to camera '3'\n");
    EXPECT_TRUE(dude.isConnected());
    EXPECT_EQ(dude.getFrame()->width, 752);
    EXPECT_EQ(dude.getFrame()->height, 480);
  }
  // Answers are compared too: the second is_SetHardwareGain call must return the 50 that the call
  // before it set. A change to the connect sequence, even a harmless reordering, means updating
  // this list.
  const std::vector<std::string> expected = {
      "is_InitCamera(3) = 0",
      "is_GetCameraInfo() = 0",
      "is_GetSensorInfo() = 0",
      "is_AllocImageMem(752, 480, 8) = 0",
      "is_SetImageMem(1) = 0",
      "is_SetColorMode(6) = 0",
      "is_GetImageMemPitch() = 0",
      "is_PixelClock(6, 32, 4) = 0",
      "is_SetFrameRate(40) = 0",
      "is_SetAutoParameter(0x8808, 0, null) = 0",
      "is_SetAutoParameter(0x8810, 0, null) = 0",
      "is_Gamma(1, 160, 4) = 0",
      "is_SetHardwareGain(50, -1, -1, -1) = 0",
      "is_SetHardwareGain(32768, -1, -1, -1) = 50",
      "is_SetGainBoost(0x0) = 0",
      "is_SetGainBoost(0x8008) = 0",
      "is_Exposure(12, 10.000000, 8) = 0",
      "is_Exposure(7, 8) = 0",
      "is_CaptureVideo(0) = 0",
      "is_EnableEvent(2) = 0",
      "is_IO(28, 0x8000, 4) = 0",
      "is_IO(26, 500.000000, 0.000000, 16) = 0",
      "is_IO(25, 16) = 0",
      "is_DisableEvent(2) = 0",
      "is_StopLiveVideo(1) = 0",
      "is_FreeImageMem(1) = 0",
      "is_ExitCamera() = 0",
  };
  EXPECT_EQ(callLines(*camera), expected);
  EXPECT_FALSE(camera->isOpen());
}

TEST(CameraDudeConnect, FirmwareUploadNeededIsReportedAndNothingStaysOpen) {
  CameraConfig config = tro_test::lockStepCamera(1);
  auto camera = camera_sim::installCameras({config}).front();
  camera_sim::CameraConfig firmware = config;
  firmware.faults.refusals.push_back({"is_InitCamera", 1, UEYE_ERR_FIRMWARE_UPLOAD_NEEDED, std::nullopt});
  camera = camera_sim::installCameras({firmware}).front();
  CameraDude dude;
  testing::internal::CaptureStderr();
  // The "connecting to camera" line is captured only to keep it out of the test output. Each
  // capture must be ended by its GetCaptured call before the same stream can be captured again.
  testing::internal::CaptureStdout();
  EXPECT_EQ(dude.connectToCamera("1"), -4);
  testing::internal::GetCapturedStdout();
  // Two lines are expected, the specific cause first and then the general failure, while the
  // caller only sees -4.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: can't init camera, firmware upload needed\nERROR: can't open camera\n");
  EXPECT_FALSE(dude.isConnected());
  EXPECT_FALSE(camera->isOpen());
}

struct CameraNumberCase {
  const char* id;
  // -1 means the text was refused before any SDK call, 0 means connected, and -4 means the number
  // was well formed but the camera could not be opened.
  int answer;
};

class CameraDudeNumbers : public testing::TestWithParam<CameraNumberCase> {};

// Anything but 1 to 10 decimal digits within 32 bits is refused before the SDK is called.
TEST_P(CameraDudeNumbers, BadNumbersNeverReachTheSdk) {
  auto camera = camera_sim::installCameras({tro_test::lockStepCamera(1)}).front();
  CameraDude dude;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dude.connectToCamera(GetParam().id), GetParam().answer);
  testing::internal::GetCapturedStdout();
  const std::string errors = testing::internal::GetCapturedStderr();
  // The -4 case is checked by its return value alone; the log is only examined for refused text,
  // where it must be empty, and for a successful connect, where it must start with is_InitCamera.
  if (GetParam().answer == -1) {
    EXPECT_TRUE(camera->callLog().empty());
    EXPECT_EQ(errors, "ERROR: can't open camera\n");
  } else if (GetParam().answer == 0) {
    EXPECT_EQ(camera->callLog().front().call, "is_InitCamera");
  }
}

// The entries sit on both sides of each limit. 4294967295 is the largest 32-bit value and gets as
// far as -4 because only camera 1 is installed, while 4294967296 is one too many and gives -1.
// Length counts apart from value: "0000000001" has ten digits and connects, "00000000001" has
// eleven and is refused although both mean 1. "0" connects even though no camera has that number.
INSTANTIATE_TEST_SUITE_P(Table, CameraDudeNumbers,
                         testing::Values(CameraNumberCase{"12abc", -1}, CameraNumberCase{"", -1},
                                         CameraNumberCase{" 1", -1}, CameraNumberCase{"+1", -1},
                                         CameraNumberCase{"-1", -1}, CameraNumberCase{"4294967296", -1},
                                         CameraNumberCase{"00000000001", -1}, CameraNumberCase{"1", 0},
                                         CameraNumberCase{"0", 0}, CameraNumberCase{"0000000001", 0},
                                         CameraNumberCase{"4294967295", -4}));

TEST(CameraDudeConnect, NullIdIsRefused) {
  CameraDude dude;
  EXPECT_EQ(dude.connectToCamera(nullptr), -1);
}

// A connect that fails once the camera is open closes it again.
TEST(CameraDudeConnect, AFailureAfterOpeningClosesTheCamera) {
  // The three calls fail at different depths of the connect sequence: is_SetImageMem early,
  // is_CaptureVideo once everything is configured, and is_EnableEvent after capture has started.
  for (const char* call : {"is_EnableEvent", "is_CaptureVideo", "is_SetImageMem"}) {
    CameraConfig config = tro_test::lockStepCamera(1);
    config.faults.refusals.push_back({call, 1, UEYE_ERR_REFUSED, std::nullopt});
    auto camera = camera_sim::installCameras({config}).front();
    CameraDude dude;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dude.connectToCamera("1"), -4) << call;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The dude is still alive at this point, so the closing has to be done by the failed
    // connectToCamera itself and not by the destructor.
    EXPECT_FALSE(camera->isOpen()) << call;
    EXPECT_EQ(camera->callLog().back().call, "is_ExitCamera") << call;
  }
}

using iris_bench_test::ConnectedDude;

// Only indexInRow0 is changed here; the noise level stays as lockStepCamera sets it. Tests that
// want noise set noiseSigma on the copy they get.
CameraConfig noiseFree() {
  CameraConfig config = tro_test::lockStepCamera(1);
  config.indexInRow0 = false;
  return config;
}

struct ZoneCase {
  ruvo::TRect<int> zone;
  int answer;
};

class CameraDudeZones : public testing::TestWithParam<ZoneCase> {};

TEST_P(CameraDudeZones, OnlyZonesInsideTheFrameAreTaken) {
  ConnectedDude open(noiseFree());
  // A known zone is set first, so that a refused zone has a definite predecessor to fall back to
  // when the mean is checked.
  ASSERT_EQ(open.dude.setTargetZone({10, 20, 30, 40}), 0);
  EXPECT_EQ(open.dude.setTargetZone(GetParam().zone), GetParam().answer);
  // A refused zone leaves the old one measured.
  const ruvo::TRect<int> measured = GetParam().answer == 0 ? GetParam().zone : ruvo::TRect<int>{10, 20, 30, 40};
  // In lock-step the picture changes only inside a frame wait, so the sum below and
  // getTargetZoneAverage read the same pixels. Another wait in between would break the comparison.
  ASSERT_EQ(open.dude.waitForNextFrame(), 0);
  const DizImg* frame = open.dude.getFrame();
  uint64_t sum = 0;
  for (int y = measured.y; y < measured.y + measured.height; ++y)
    for (int x = measured.x; x < measured.x + measured.width; ++x) sum += frame->data[y * frame->stride + x];
  const uint64_t count = uint64_t(measured.width) * uint64_t(measured.height);
  // Integer form of the mean rounded half up: (2 * sum + count) / (2 * count) is the floor of sum
  // / count + 1/2. With sum 10 and count 4 the mean is 2.5 and 24 / 8 gives 3; with sum 9 it is
  // 2.25 and 22 / 8 gives 2.
  EXPECT_EQ(open.dude.getTargetZoneAverage(), int((2 * sum + count) / (2 * count)));
}

// On the 752 x 480 frame x + width may reach 751 and y + height 479: 0 + 751 is taken, 1 + 751 is
// refused. Empty and negative sizes and negative origins are refused too. The entry with x
// 2147483600 and width 100 adds up to more than an int can hold, so a bounds check that simply
// adds the two would overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraDudeZones,
    testing::Values(ZoneCase{{0, 0, 751, 479}, 0}, ZoneCase{{1, 0, 751, 10}, -1}, ZoneCase{{0, 1, 10, 479}, -1},
                    ZoneCase{{5, 5, 0, 10}, -1}, ZoneCase{{5, 5, 10, 0}, -1}, ZoneCase{{5, 5, -3, 10}, -1},
                    ZoneCase{{5, 5, 10, -3}, -1}, ZoneCase{{-1, 5, 10, 10}, -1}, ZoneCase{{5, -1, 10, 10}, -1},
                    ZoneCase{{2147483600, 5, 100, 10}, -1}, ZoneCase{{400, 140, 300, 200}, 0}));

// numpy's mean of the zone, rounded half up, on noisy frames of the moving pattern.
TEST(CameraDudeZoneNumpy, TheZoneMeanIsNumpysMeanRoundedHalfUp) {
  if (::access("/usr/bin/python3", X_OK) != 0 ||
      tro_test::runProgram({"/usr/bin/python3", "-c", "import numpy"}).exitStatus != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  CameraConfig config = noiseFree();
  config.model.noiseSigma = 4;
  ConnectedDude open(config);
  tro_test::TempDir dir;
  // The zones range from nearly the whole frame to a single pixel, whose mean is the pixel itself;
  // 17 x 333 gives an odd count.
  const std::vector<ruvo::TRect<int>> zones = {{400, 140, 300, 200}, {0, 0, 751, 479}, {3, 7, 1, 1}, {100, 50, 17, 333}};
  for (const auto& zone : zones) {
    ASSERT_EQ(open.dude.setTargetZone(zone), 0);
    ASSERT_EQ(open.dude.waitForNextFrame(), 0);
    const DizImg* frame = open.dude.getFrame();
    const std::string path = (dir.path() / "frame.raw").string();
    {
      // The block closes the stream, and so flushes it, before Python opens the file. Rows are
      // written one by one, width bytes from each stride, because padding at the row ends would
      // break the reshape to 480 x 752.
      std::ofstream out(path, std::ios::binary);
      for (int y = 0; y < frame->height; ++y)
        out.write(reinterpret_cast<const char*>(frame->data + y * frame->stride), frame->width);
    }
    // Adding 0.5 and taking the floor rounds half up, so 2.5 becomes 3. numpy.round would give 2,
    // as it rounds halves to the even neighbour.
    const std::string script =
        "import numpy, sys\n"
        "f = numpy.fromfile(sys.argv[1], dtype=numpy.uint8).reshape(480, 752)\n"
        "x, y, w, h = map(int, sys.argv[2:6])\n"
        "print(int(numpy.floor(f[y:y + h, x:x + w].astype(numpy.float64).mean() + 0.5)))\n";
    const auto run = tro_test::runProgram({"/usr/bin/python3", "-c", script, path, std::to_string(zone.x),
                                           std::to_string(zone.y), std::to_string(zone.width),
                                           std::to_string(zone.height)});
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(open.dude.getTargetZoneAverage(), std::stoi(run.out)) << zone.x << " " << zone.y;
  }
}

// The two overloads report a missing connection differently: the one without a count returns the
// error code -7, the one over several frames returns -1.0.
TEST(CameraDudeZonesNotConnected, ZonesAndMeansNeedAConnection) {
  CameraDude dude;
  EXPECT_EQ(dude.setTargetZone({1, 1, 10, 10}), -7);
  EXPECT_EQ(dude.getTargetZoneAverage(), -7);
  EXPECT_EQ(dude.getTargetZoneAverage(5), -1.0);
}

TEST(CameraDudeMeans, CountZeroIsNotANumberAndAFailedWaitIsMinusOne) {
  CameraConfig config = noiseFree();
  config.faults.unplugs.push_back({camera_sim::Trigger{4, std::nullopt}, std::nullopt});
  ConnectedDude open(config);
  // NaN compares unequal to everything, itself included, so isnan is the only usable check here.
  EXPECT_TRUE(std::isnan(open.dude.getTargetZoneAverage(0)));
  testing::internal::CaptureStderr();
  // The unplug has to strike during these five frames. The answer is then -1.0, not a mean of the
  // frames that did arrive.
  EXPECT_EQ(open.dude.getTargetZoneAverage(5), -1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: waitForNextFrame() failed\n");
}

TEST(CameraDudeMeans, TheMeanOverFramesIsTheMeanOfTheZoneMeans) {
  CameraConfig config = noiseFree();
  config.model.noiseSigma = 3;
  // The same setup gives the same frames: measured once frame by frame, once as a mean.
  double expected = 0;
  {
    // The block ends the first connection before the second camera is installed. Both runs must
    // make the same frame waits before measuring, or they would compare different noisy frames.
    ConnectedDude once(config);
    ASSERT_EQ(once.dude.setTargetZone({400, 140, 300, 200}), 0);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(once.dude.waitForNextFrame(), 0);
      // Each zone mean is already rounded to an int, so the expected value is the mean of five
      // rounded numbers, not the mean over all pixels.
      expected += once.dude.getTargetZoneAverage();
    }
  }
  ConnectedDude again(config);
  ASSERT_EQ(again.dude.setTargetZone({400, 140, 300, 200}), 0);
  EXPECT_DOUBLE_EQ(again.dude.getTargetZoneAverage(5), expected / 5);
}

// A read-back within 0.001 of the value set passes; further off fails with the setting's line.
struct ReadBackCase {
  const char* name;
  // The table below fills the offsets in the order exposure, gain, gain boost, iris.
  camera_sim::ReadBackOffsets offsets;
  int (*set)(CameraDude&);
  // The error text expected after "ERROR: ", or null when the setting must succeed silently.
  const char* line;
};

class CameraDudeReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(CameraDudeReadBack, OffsetsBeyondTheToleranceFail) {
  CameraConfig config = noiseFree();
  ConnectedDude open(config);
  config.faults.readBack = GetParam().offsets;
  open.dude.disconnectFromCamera();
  open.camera = camera_sim::installCameras({config}).front();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Connecting sets and reads back gain and exposure itself, so the offsets can already matter
  // here. Its answer is ignored and its output dropped; only the setter called afterwards is
  // judged.
  open.dude.connectToCamera("1");
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const int answer = GetParam().set(open.dude);
  const std::string errors = testing::internal::GetCapturedStderr();
  if (GetParam().line == nullptr) {
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_EQ(answer, -4);
    EXPECT_EQ(errors, std::string("ERROR: ") + GetParam().line + "\n");
  }
}

int setIrisHalf(CameraDude& dude) { return dude.setIris(0.5); }
int setExposure12(CameraDude& dude) { return dude.setExposure(12.0); }
int setGain60(CameraDude& dude) { return dude.setGain(60); }
int setBoostOn(CameraDude& dude) { return dude.setGainBoost(1); }

// For iris and exposure, 0.0005 and 0.002 lie on either side of the 0.001 tolerance. Gain and
// boost are whole numbers, so an offset of 1 is already a failure.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraDudeReadBack,
    testing::Values(ReadBackCase{"iris_close", {0, 0, 0, 0.0005}, setIrisHalf, nullptr},
                    ReadBackCase{"iris_far", {0, 0, 0, 0.002}, setIrisHalf, "iris parameters check is failed"},
                    ReadBackCase{"exposure_close", {0.0005, 0, 0, 0}, setExposure12, nullptr},
                    ReadBackCase{"exposure_far", {0.002, 0, 0, 0}, setExposure12, "exposure value check is failed"},
                    ReadBackCase{"gain_same", {0, 0, 0, 0}, setGain60, nullptr},
                    ReadBackCase{"gain_off", {0, 1, 0, 0}, setGain60, "gain value check is failed"},
                    ReadBackCase{"boost_same", {0, 0, 0, 0}, setBoostOn, nullptr},
                    ReadBackCase{"boost_off", {0, 0, 1, 0}, setBoostOn, "gain boost check is failed"}),
    [](const testing::TestParamInfo<ReadBackCase>& param) { return std::string(param.param.name); });

TEST(CameraDudeIris, TheIrisDrivesTheOutputAndARefusalKeepsTheLastValue) {
  CameraConfig config = noiseFree();
  config.faults.refusals.push_back({"is_IO", 1, UEYE_ERR_REFUSED, std::optional<uint64_t>{1}});
  ConnectedDude open(config);
  EXPECT_TRUE(open.camera->settings().pwmMode);
  ASSERT_EQ(open.dude.waitForNextFrame(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(open.dude.setIris(0.3), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: can't set iris\n");
  // The refused 0.3 must not be remembered: getIris still gives the 1.0 in force since the
  // connect.
  EXPECT_EQ(open.dude.getIris(), 1.0);
  ASSERT_EQ(open.dude.setIris(0.3), 0);
  EXPECT_EQ(open.dude.getIris(), 0.3);
  // The duty runs opposite to the iris, duty = 1 - iris: 0.3 gives 0.7, and the fully open 1.0
  // matches the duty of 0.0 that connect sends.
  EXPECT_DOUBLE_EQ(open.camera->settings().pwmDuty, 0.7);
}

}  // namespace
