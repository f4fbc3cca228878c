// The simulated camera's clocks, frames and faults through the SDK calls.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "camera-sim/sim-camera.h"
#include "test-support/log-capture.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"

namespace {

using camera_sim::CameraConfig;

using OpenCamera = tro_test::OpenSimCamera;


// Checks a simulated camera by calling the SDK functions as a client would and comparing their
// answers with the camera's own frame records, counts and logs. A test adjusts a CameraConfig,
// installs the camera from it, starts capture, then takes frames with waits. In lock step a wait
// moves camera time forward itself, so frame times and time-outs are exact numbers; the real-time
// tests compare against bounds instead. Faults are set in the config before the camera is
// installed. The SDK calls find cameras through global state, so a handle variable holds a camera
// id before is_InitCamera and the handle after it.
TEST(SimCamera, LockStepRunsAreRepeatableToTheByte) {
  CameraConfig config = tro_test::lockStepCamera();
  config.model.noiseSigma = 2.5;
  config.model.noiseSeed = 77;
  const auto first = tro_test::captureFrames(config, 30);
  const auto second = tro_test::captureFrames(config, 30);
  EXPECT_TRUE(first == second);
  EXPECT_NE(first[3], first[4]);  // the pattern moves
  config.model.noiseSeed = 78;
  // Two frames are enough to show that the seed reaches the noise, so they are compared with the
  // first two of the earlier run.
  EXPECT_FALSE(tro_test::captureFrames(config, 2) == std::vector<std::vector<uint8_t>>(first.begin(), first.begin() + 2));
}

// The level scene from a setup: reflectance 255 at exposure 10 ms, gain 0, gamma 1.00 and a light
// of 1/0.32 is s = 1 (255); 51 is s = 0.2 (51); with one level the split is ignored.
TEST(SimCamera, ALevelSceneShowsItsTwoLevelsAtTheirSplit) {
  // The expected pixel values on either side of the split; with a single level both sides are the
  // same.
  struct LevelCase {
    const char* source;
    int left;
    int right;
  };
  const LevelCase cases[] = {{R"({"kind": "levels", "levels": [255, 51], "splitColumn": 100})", 255, 51},
                             {R"({"kind": "levels", "levels": [51], "splitColumn": 100})", 51, 51}};
  for (const LevelCase& c : cases) {
    CameraConfig config = camera_sim::parseSetup(std::string(R"({"cameras": [{"source": )") + c.source +
                                                     R"(, "model": {"noiseSigma": 0, "light": 3.125}}]})",
                                                 "levels.json")
                              .front();
    // Lock step makes the capture independent of how fast the test machine runs.
    config.clock.mode = camera_sim::ClockMode::LockStep;
    const auto frames = tro_test::captureFrames(config, 1);
    const std::vector<uint8_t>& frame = frames.front();
    // The first and last rows are both checked, so a split that holds in only part of the picture
    // would fail.
    for (int y : {0, 479}) {
      // Frames are packed 752 bytes to a row. With splitColumn 100 the left level covers columns 0
      // to 99 and the right one starts at column 100, so these two neighbours pin the edge to the
      // pixel.
      EXPECT_EQ(frame[size_t(y) * 752 + 99], c.left) << c.source;
      EXPECT_EQ(frame[size_t(y) * 752 + 100], c.right) << c.source;
      EXPECT_EQ(frame[size_t(y) * 752 + 751], c.right) << c.source;
    }
    EXPECT_EQ(frame[0], c.left);
  }
}

// A program under test leaves its calls in the file named by the environment, as they answer.
TEST(SimCamera, TheCallLogFileHoldsEveryCallLine) {
  tro_test::TempDir dir;
  const std::string path = (dir.path() / "calls.txt").string();
  // The variable must be set before the camera is made and holds the path for the camera's whole
  // life here.
  setenv(camera_sim::kCallLogEnvironmentVariable, path.c_str(), 1);
  {
    // The inner scope ends before the file is read, because the expected is_ExitCamera line comes
    // from this object's destructor.
    tro_test::OpenSimCamera open(tro_test::lockStepCamera(4));
    open.capture();
    EXPECT_EQ(open.wait(), UEYE_OK);
  }
  unsetenv(camera_sim::kCallLogEnvironmentVariable);
  // The lines leave the handle out. is_InitCamera shows the camera id 4, the 2 in the event calls
  // is UEYE_EVENT_FRAME, and 300 is the time-out in milliseconds that wait() uses when given none.
  const std::vector<std::string> expected = {
      "is_InitCamera(4) = 0",  "is_AllocImageMem(752, 480, 8) = 0", "is_SetImageMem(1) = 0",
      "is_GetImageMemPitch() = 0", "is_CaptureVideo(0) = 0", "is_EnableEvent(2) = 0",
      "is_WaitEvent(2, 300) = 0", "is_ExitCamera() = 0"};
  EXPECT_EQ(tro_test::readLines(path), expected);
}

// The frame log, named by the setup or by the environment: a line per frame taken, numbers
// skipped with the frames, the capture time on CLOCK_MONOTONIC (so that other processes can compare
// their own times with it) at the camera's clock in real time.
TEST(SimCamera, TheFrameLogHasALinePerFrameTakenWithItsMonotonicCaptureTime) {
  for (const bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "environment" : "setup");
    tro_test::TempDir dir;
    const std::string path = (dir.path() / "frames.txt").string();
    CameraConfig config = tro_test::lockStepCamera();
    config.clock.mode = camera_sim::ClockMode::RealTime;
    config.fps = 200;
    // Two frames are dropped from number 3 on, so 3 and 4 never reach the client.
    config.faults.drops.push_back({3, 2});
    if (fromEnvironment)
      setenv(camera_sim::kFrameLogEnvironmentVariable, path.c_str(), 1);
    else
      config.frameLog = path;
    timespec before{};
    timespec after{};
    std::vector<camera_sim::FrameRecord> records;
    {
      OpenCamera open(config);
      // The path has been taken up by the time the camera is open, so the variable can go.
      // Clearing it ahead of the first ASSERT matters: a failed ASSERT returns from the test and
      // would leave it set for later tests.
      unsetenv(camera_sim::kFrameLogEnvironmentVariable);
      // Read before capture starts and again after the last wait, so the two times enclose every
      // capture time in the log.
      clock_gettime(CLOCK_MONOTONIC, &before);
      open.capture();
      for (int i = 0; i < 4; ++i) ASSERT_EQ(open.wait(1000), UEYE_OK);
      clock_gettime(CLOCK_MONOTONIC, &after);
      // Copied out while the camera still exists; the log is compared with these records after it
      // has gone.
      records = open.camera->frameRecords();
    }
    const std::vector<std::string> lines = tro_test::readLines(path);
    // An ASSERT, since the loop below indexes records by the line number.
    ASSERT_EQ(lines.size(), records.size());
    // Starting from the time before capture lets the first line go through the same comparison as
    // the later ones.
    int64_t previous = before.tv_sec * 1'000'000'000LL + before.tv_nsec;
    for (size_t i = 0; i < lines.size(); ++i) {
      unsigned long long frameNo = 0;
      long long index = 0;
      long long ns = 0;
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "%llu %lld %lld", &frameNo, &index, &ns), 3) << lines[i];
      EXPECT_EQ(frameNo, records[i].frameNo);
      // The second column counts from 0 while frame numbers count from 1, and it skips with them:
      // frame 5 has index 4.
      EXPECT_EQ(index, static_cast<long long>(frameNo) - 1);
      // Strictly greater, so two lines with the same capture time fail as well.
      EXPECT_GT(ns, previous);
      EXPECT_LE(ns, after.tv_sec * 1'000'000'000LL + after.tv_nsec);
      previous = ns;
    }
    // Only the dropped numbers are ruled out. In real time a late client may miss further frames,
    // so an exact list such as 1, 2, 5, 6 could fail on a busy machine.
    for (const camera_sim::FrameRecord& record : records) EXPECT_TRUE(record.frameNo < 3 || record.frameNo > 4);
  }
}

// The path is checked when the cameras are installed, so a bad frame log shows up as an exception
// there and not as a missing file after a run. The test relies on the directory not existing.
TEST(SimCamera, AFrameLogThatCannotBeWrittenMakesNoCamera) {
  CameraConfig config = tro_test::lockStepCamera();
  config.frameLog = "/nonexistent-tro-dir/frames.txt";
  EXPECT_THROW(camera_sim::installCameras({config}), std::invalid_argument);
}

TEST(SimCamera, LockStepFramesComeOnePeriodApartAndTimeOutsAtOnce) {
  OpenCamera open(tro_test::lockStepCamera());
  EXPECT_EQ(open.wait(), UEYE_ERR_TIMED_OUT);  // not capturing: the wait only moves the time
  // The default time-out of 300 ms has passed in full on the camera's clock, and capture starts
  // from there.
  EXPECT_EQ(open.camera->nowNs(), 300'000'000);
  open.capture();
  for (uint32_t n = 1; n <= 5; ++n) {
    ASSERT_EQ(open.wait(), UEYE_OK);
    EXPECT_EQ(open.index(), n);
  }
  const auto records = open.camera->frameRecords();
  ASSERT_EQ(records.size(), 5u);
  // Capture starts at 300 ms and 40 frames a second gives 25 ms each, so the five frames fall at
  // 325, 350, 375, 400 and 425 ms.
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].captureNs, 300'000'000 + 25'000'000 * int64_t(i + 1));
  EXPECT_EQ(open.wait(10), UEYE_ERR_TIMED_OUT);  // the next frame is 25 ms away
  // The failed wait moved the time from 425 to 435 ms; 15 ms more reaches 450 ms, exactly when
  // frame 6 is due. A frame due at the very end of a wait therefore counts as in time.
  EXPECT_EQ(open.wait(15), UEYE_OK);
  EXPECT_EQ(open.index(), 6u);
}

TEST(SimCamera, DroppedFramesSkipTheirNumbersAndStallsDelayTheNext) {
  CameraConfig config = tro_test::lockStepCamera();
  config.faults.drops.push_back({3, 2});
  // The trigger is a frame number or a camera time in milliseconds, and the unused one stays
  // empty. This stall begins at 500 ms and lasts 1000 ms.
  config.faults.stalls.push_back({camera_sim::Trigger{std::nullopt, 500.0}, 1000});
  OpenCamera open(config);
  open.capture();
  std::vector<uint32_t> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(open.wait(), UEYE_OK);
    seen.push_back(open.index());
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 5, 6}));
  // Frame 20 would be due at 500 ms: the stall holds it back to 1500 ms.
  for (int i = 0; i < 13; ++i) ASSERT_EQ(open.wait(), UEYE_OK);
  // Frame n is due at n times 25 ms, so frame 19 leaves the camera time at 475 ms, just short of
  // the stall.
  EXPECT_EQ(open.index(), 19u);
  int timeouts = 0;
  while (open.wait() == UEYE_ERR_TIMED_OUT) ++timeouts;
  // From 475 ms the waits of 300 ms end at 775, 1075 and 1375 ms; the fourth would run to 1675 ms
  // and meets frame 20 at 1500 ms.
  EXPECT_EQ(timeouts, 3);
  EXPECT_EQ(open.index(), 20u);
  EXPECT_EQ(open.camera->frameRecord(20)->captureNs, 1'500'000'000);
  const camera_sim::FrameCounts counts = open.camera->frameCounts();
  // Twenty numbers less the two dropped. The stall loses no frame, it only makes one late.
  EXPECT_EQ(counts.taken, 18u);
  EXPECT_EQ(counts.droppedByFault, 2u);
  // The waits that timed out during the stall must not be counted as lost frames.
  EXPECT_EQ(counts.decoderBehind + counts.notTakenInTime, 0u);
}

// A source whose pictures are not ready for some frames (its decoder behind) or that has gone on
// past others: it draws a level of the frame's number, so a frame shows which picture it got.
class LateSource : public camera_sim::FrameSource {
 public:
  // The first set holds the numbers answered as decoder behind, the second those answered as
  // passed.
  LateSource(std::set<uint64_t> behind, std::set<uint64_t> passed) : behind_(std::move(behind)), passed_(std::move(passed)) {}
  // Fills the picture with ten times the frame number. memset keeps the low byte, so levels stay
  // distinct up to frame 25 (250); frame 26 would wrap to 4.
  void draw(uint64_t frameNo, DizImg& out) override {
    // Row by row, because the stride may be larger than the width and the bytes between rows are
    // not part of the picture.
    for (int y = 0; y < out.height; ++y)
      std::memset(out.data + static_cast<ptrdiff_t>(y) * out.stride, static_cast<int>(frameNo * 10), static_cast<size_t>(out.width));
  }
  // Answers the two kinds of loss without touching the picture. Other frames go on to the base
  // class, which draws them through draw() above. A number in both sets would count as decoder
  // behind, since that set is asked first.
  camera_sim::FrameDraw drawInTime(uint64_t frameNo, int64_t captureNs, std::chrono::steady_clock::time_point due,
                                   DizImg& out) override {
    if (behind_.count(frameNo) != 0) return camera_sim::FrameDraw::DecoderBehind;
    if (passed_.count(frameNo) != 0) return camera_sim::FrameDraw::Passed;
    return FrameSource::drawInTime(frameNo, captureNs, due, out);
  }

 private:
  const std::set<uint64_t> behind_;
  const std::set<uint64_t> passed_;
};

// A frame without its picture is dropped: its number skipped, no line in the frame log, the memory
// showing the next picture; the counts keep the decoder's losses apart from the client's and the
// faults', the first frame of each run of them is logged, and the exit logs the counts.
TEST(SimCamera, AFrameWhosePictureWasNotReadyIsDroppedAndCountedWithItsCause) {
  tro_test::TempDir dir;
  const tro_test::ScopedLogCapture log("camera-sim");
  CameraConfig config = tro_test::lockStepCamera();
  // The test reads pixel 0 of each frame as its level, so row 0 has to show the picture and not
  // the index.
  config.indexInRow0 = false;
  config.model.sensitivity = 0.1;
  config.model.minTransmission = 0;
  config.frameLog = (dir.path() / "frames.txt").string();
  config.faults.drops.push_back({11, 1});
  // Together with the dropped frame 11, numbers 3, 4, 7 and 9 are lost, which leaves 1, 2, 5, 6,
  // 8, 10 and 12: seven frames for the seven waits below.
  config.customSource = std::make_shared<LateSource>(std::set<uint64_t>{3, 4, 7}, std::set<uint64_t>{9});
  std::vector<int> levels;
  camera_sim::FrameCounts counts;
  {
    OpenCamera open(config);
    open.capture();
    for (int i = 0; i < 7; ++i) {
      ASSERT_EQ(open.wait(), UEYE_OK);
      levels.push_back(open.bytes()[0]);
    }
    counts = open.camera->frameCounts();
    // framesTaken() goes by the frame number reached, lost frames included, while counts.taken
    // holds just the seven handed over.
    EXPECT_EQ(open.camera->framesTaken(), 12u);
  }
  // Each level divided by ten is the number of the frame shown, so a lost frame leaves no stale or
  // borrowed picture behind.
  EXPECT_EQ(levels, (std::vector<int>{10, 20, 50, 60, 80, 100, 120}));
  EXPECT_EQ(counts.taken, 7u);
  EXPECT_EQ(counts.decoderBehind, 3u);
  EXPECT_EQ(counts.notTakenInTime, 1u);
  EXPECT_EQ(counts.droppedByFault, 1u);
  std::vector<unsigned long long> logged;
  // stoull stops at the first space, which leaves the frame number at the head of the line.
  for (const std::string& line : tro_test::readLines(config.frameLog)) logged.push_back(std::stoull(line));
  EXPECT_EQ(logged, (std::vector<unsigned long long>{1, 2, 5, 6, 8, 10, 12}));
  // Frames 3 and 4 form one run, so 4 gets no line of its own but is counted: the next run, at 7,
  // reports 3 so far. Frame 9, passed, and frame 11, dropped by fault, give no warning.
  EXPECT_EQ(log.messages(mxlog::WARNING),
            (std::vector<std::string>{
                "camera 1: frame 3 dropped: the decoder was behind, its picture not ready at the frame's time (1 frames so far)",
                "camera 1: frame 7 dropped: the decoder was behind, its picture not ready at the frame's time (3 frames so far)"}));
  // Written on exit, hence the check after the scope that held the camera.
  EXPECT_TRUE(log.contains(mxlog::INFO, "camera 1: frames taken 7, not taken in time by the program 1, dropped with the "
                                        "decoder behind 3, dropped by faults 1"));
  // A camera that lost no frame of its own leaves a program's output alone.
  const tro_test::ScopedLogCapture quiet("camera-sim");
  config.frameLog.clear();
  // Frame 2 is passed but the decoder is never behind, so the loss is the client's and neither a
  // warning nor the closing counts may appear.
  config.customSource = std::make_shared<LateSource>(std::set<uint64_t>{}, std::set<uint64_t>{2});
  tro_test::captureFrames(config, 3);
  EXPECT_TRUE(quiet.records().empty());
}

TEST(SimCamera, AnUnplugKillsTheHandleUntilExitAndReplugLetsInitOpenAgain) {
  CameraConfig config = tro_test::lockStepCamera();
  // Goes away at frame 4, due at 100 ms, and comes back 2000 ms later, at 2100 ms.
  config.faults.unplugs.push_back({camera_sim::Trigger{4, std::nullopt}, 2000.0});
  OpenCamera open(config);
  open.capture();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(open.wait(), UEYE_OK);
  // The wait for frame 4 runs its full 300 ms from 75 ms, which leaves the camera time at 375 ms.
  EXPECT_EQ(open.wait(), UEYE_ERR_TIMED_OUT);
  EXPECT_FALSE(open.camera->plugged());
  int gain = 10;
  // The gain is in range, so the answer can only come from the missing camera.
  EXPECT_EQ(is_SetHardwareGain(open.handle, gain, -1, -1, -1), UEYE_ERR_NOT_PRESENT);
  UeyeHandle other = 1;
  EXPECT_EQ(is_InitCamera(&other, nullptr), UEYE_ERR_NOT_PRESENT);
  // Waits time out, moving the camera time to the replug.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(open.wait(), UEYE_ERR_TIMED_OUT);
  // Seven waits of 300 ms move the time from 375 to 2475 ms, past the replug at 2100 ms.
  EXPECT_TRUE(open.camera->plugged());
  EXPECT_EQ(open.wait(), UEYE_ERR_TIMED_OUT);  // the old handle stays dead
  // A dead handle is reported before the parameters are looked at: the null pointer does not turn
  // the answer into UEYE_ERR_INVALID_PARAMETER.
  EXPECT_EQ(is_GetSensorInfo(open.handle, nullptr), UEYE_ERR_NOT_PRESENT);
  // The camera is back, but the dead handle still holds it until is_ExitCamera.
  EXPECT_EQ(is_InitCamera(&other, nullptr), UEYE_ERR_IN_USE);
  EXPECT_EQ(is_ExitCamera(open.handle), UEYE_OK);
  const UeyeHandle dead = open.handle;
  open.handle = 1;
  ASSERT_EQ(is_InitCamera(&open.handle, nullptr), UEYE_OK);
  // A reopened camera gets a new handle, so a caller still holding the old one cannot act on the
  // new session.
  EXPECT_NE(open.handle, dead);
  EXPECT_EQ(is_ExitCamera(dead), UEYE_ERR_INVALID_HANDLE);
  // The exit released the image memory along with the camera, so a new buffer has to be allocated
  // and selected before capture.
  ASSERT_EQ(is_AllocImageMem(open.handle, 752, 480, 8, &open.memory, &open.memoryId), UEYE_OK);
  ASSERT_EQ(is_SetImageMem(open.handle, open.memory, open.memoryId), UEYE_OK);
  open.capture();
  ASSERT_EQ(open.wait(), UEYE_OK);
  EXPECT_EQ(open.index(), 4u);  // the camera's count goes on
}

// The frame rate's read form answers the rate the camera runs at and changes nothing: not the
// frames' period, nor the exposure a shorter period would hold back; a camera that is gone answers
// that it is gone.
TEST(SimCamera, TheFrameRateReadFormAnswersTheRateAndChangesNothing) {
  CameraConfig config = tro_test::lockStepCamera();
  config.fps = 25.0;
  OpenCamera open(config);
  // 30 ms fits the 40 ms period of 25 frames a second but not a much shorter one. Were
  // UEYE_GET_FRAMERATE (0x8000) taken as a rate, the exposure would show it.
  double exposure = 30.0;
  ASSERT_EQ(is_Exposure(open.handle, UEYE_EXPOSURE_SET, &exposure, sizeof exposure), UEYE_OK);
  double fps = 0;
  ASSERT_EQ(is_SetFrameRate(open.handle, UEYE_GET_FRAMERATE, &fps), UEYE_OK);
  EXPECT_EQ(fps, 25.0);
  // The setting form allows a null newFps, but the read form has nowhere else to put its answer.
  EXPECT_EQ(is_SetFrameRate(open.handle, UEYE_GET_FRAMERATE, nullptr), UEYE_ERR_INVALID_PARAMETER);
  open.capture();
  ASSERT_EQ(open.wait(), UEYE_OK);
  ASSERT_EQ(open.wait(), UEYE_OK);
  const auto records = open.camera->frameRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].captureNs - records[0].captureNs, 40'000'000);
  EXPECT_EQ(open.camera->settings().fps, 25.0);
  EXPECT_EQ(open.camera->settings().exposureMs, 30.0);
  ASSERT_EQ(is_SetFrameRate(open.handle, 50.0, &fps), UEYE_OK);
  // Cleared so that the 50 below must come from the read form and not from the call before it.
  fps = 0;
  ASSERT_EQ(is_SetFrameRate(open.handle, UEYE_GET_FRAMERATE, &fps), UEYE_OK);
  EXPECT_EQ(fps, 50.0);
  open.camera->unplug();
  EXPECT_EQ(is_SetFrameRate(open.handle, UEYE_GET_FRAMERATE, &fps), UEYE_ERR_NOT_PRESENT);
}

TEST(SimCamera, RefusalsAnswerTheirCodeTheGivenNumberOfTimes) {
  CameraConfig config = tro_test::lockStepCamera();
  // Each refusal names the call, how many times it fails and the answer it gives.
  config.faults.refusals.push_back({"is_InitCamera", 2, UEYE_ERR_FIRMWARE_UPLOAD_NEEDED, {}});
  config.faults.refusals.push_back({"is_SetGainBoost", 1, UEYE_ERR_REFUSED, {}});
  const auto camera = camera_sim::installCameras({config}).front();
  UeyeHandle handle = 0;
  // The bare number is used on purpose, since callers test for 184 by value.
  EXPECT_EQ(is_InitCamera(&handle, nullptr), 184);
  // The variable is both input and output, so it is set back to 0, the first free camera, before
  // each new try.
  handle = 0;
  EXPECT_EQ(is_InitCamera(&handle, nullptr), 184);
  handle = 0;
  ASSERT_EQ(is_InitCamera(&handle, nullptr), UEYE_OK);
  EXPECT_EQ(is_SetGainBoost(handle, 1), UEYE_ERR_REFUSED);
  // The read form goes through the same function, but the single refusal is used up by now. It
  // answers 0, so the refused call did not switch the boost on.
  EXPECT_EQ(is_SetGainBoost(handle, UEYE_GET_GAIN_BOOST), 0);
  EXPECT_EQ(is_SetGainBoost(handle, 1), UEYE_OK);
  EXPECT_EQ(is_SetGainBoost(handle, UEYE_GET_GAIN_BOOST), 1);
  EXPECT_EQ(is_ExitCamera(handle), UEYE_OK);
}

TEST(SimCamera, ReadBackOffsetsShowInEveryReadBack) {
  CameraConfig config = tro_test::lockStepCamera();
  // The offsets apply in order to exposure in milliseconds, master gain, gain boost and duty
  // cycle.
  config.faults.readBack = {0.5, 2, 1, 0.002};
  OpenCamera open(config);
  double exposure = 10;
  ASSERT_EQ(is_Exposure(open.handle, UEYE_EXPOSURE_SET, &exposure, 8), UEYE_OK);
  double read = 0;
  ASSERT_EQ(is_Exposure(open.handle, UEYE_EXPOSURE_GET, &read, 8), UEYE_OK);
  EXPECT_DOUBLE_EQ(read, 10.5);
  ASSERT_EQ(is_SetHardwareGain(open.handle, 40, -1, -1, -1), UEYE_OK);
  EXPECT_EQ(is_SetHardwareGain(open.handle, UEYE_GET_MASTER_GAIN, -1, -1, -1), 42);
  // The boost was never switched on, so the 1 is the offset alone.
  EXPECT_EQ(is_SetGainBoost(open.handle, UEYE_GET_GAIN_BOOST), 1);
  UeyePwmParams pwm{500, 0.2};
  ASSERT_EQ(is_IO(open.handle, UEYE_IO_SET_PWM_PARAMS, &pwm, sizeof pwm), UEYE_OK);
  // Starts from values that no valid answer has, so a field left unwritten would show.
  UeyePwmParams back{-1, -1};
  ASSERT_EQ(is_IO(open.handle, UEYE_IO_GET_PWM_PARAMS, &back, sizeof back), UEYE_OK);
  // The frequency has no offset and comes back as set.
  EXPECT_EQ(back.frequency, 500);
  EXPECT_DOUBLE_EQ(back.dutyCycle, 0.202);
}

// One wrong call. The plain function pointer takes lambdas without captures, so each case brings
// its own arguments; the name becomes part of the test's name and must be unique and made of
// letters, digits or underscores.
struct BadCallCase {
  const char* name;
  int (*call)(UeyeHandle handle);
};

class SimCameraBadCall : public testing::TestWithParam<BadCallCase> {};

// Each case gets a freshly opened camera, so the handle is good and the answer comes from the bad
// argument.
TEST_P(SimCameraBadCall, AnswersInvalidParameter) {
  OpenCamera open(tro_test::lockStepCamera());
  EXPECT_EQ(GetParam().call(open.handle), UEYE_ERR_INVALID_PARAMETER);
}

// Each entry aims at one wrong argument and keeps the others acceptable, so that another check
// does not answer in its place. A new entry should do the same.
const BadCallCase kBadCallCases[] = {
    {"ColorMode", [](UeyeHandle h) { return is_SetColorMode(h, 1); }},
    {"Binning", [](UeyeHandle h) { return is_SetBinning(h, 5); }},
    {"GainAbove100", [](UeyeHandle h) { return is_SetHardwareGain(h, 101, -1, -1, -1); }},
    {"BoostMode", [](UeyeHandle h) { return is_SetGainBoost(h, 2); }},
    {"ExposureSize", [](UeyeHandle h) {
       double ms = 1;
       return is_Exposure(h, UEYE_EXPOSURE_SET, &ms, 4);
     }},
    {"ExposureCommand", [](UeyeHandle h) {
       double ms = 1;
       return is_Exposure(h, 99, &ms, 8);
     }},
    {"DutyAboveOne", [](UeyeHandle h) {
       UeyePwmParams p{500, 1.5};
       return is_IO(h, UEYE_IO_SET_PWM_PARAMS, &p, sizeof p);
     }},
    {"IoCommand", [](UeyeHandle h) {
       // 27 lies between two known commands, and the size of 4 is one that is_IO accepts for the
       // output mode.
       uint32_t v = 0;
       return is_IO(h, 27, &v, 4);
     }},
    {"PixelClockCommand", [](UeyeHandle h) {
       int v = 32;
       return is_PixelClock(h, 5, &v, 4);
     }},
    {"GammaSize", [](UeyeHandle h) {
       int v = 160;
       return is_Gamma(h, UEYE_GAMMA_SET, &v, 8);
     }},
    {"AutoCommand", [](UeyeHandle h) {
       double v = 0;
       return is_SetAutoParameter(h, 0x1234, &v, nullptr);
     }},
    {"WaitOtherEvent", [](UeyeHandle h) { return is_WaitEvent(h, 3, 10); }},
    {"AllocBitsPerPixel", [](UeyeHandle h) {
       char* m = nullptr;
       int id = 0;
       return is_AllocImageMem(h, 752, 480, 24, &m, &id);
     }},
    {"SetUnknownMemory", [](UeyeHandle h) {
       // A real address that is_AllocImageMem never gave out, with an id that was not given out
       // either.
       char dummy = 0;
       return is_SetImageMem(h, &dummy, 99);
     }},
    {"ParameterSetSize", [](UeyeHandle h) {
       // The path is well formed; the size is what is wrong, as file commands take 0.
       wchar_t path[] = L"/tmp/x";
       return is_ParameterSet(h, UEYE_PARAMETERSET_SAVE_FILE, path, 4);
     }},
};

// The generator puts the case's name in place of its position, so a failure names the case and
// reordering the table renames nothing.
INSTANTIATE_TEST_SUITE_P(Table, SimCameraBadCall, testing::ValuesIn(kBadCallCases),
                         [](const testing::TestParamInfo<BadCallCase>& param) { return param.param.name; });

TEST(SimCamera, CallsOnAClosedOrUnknownHandleAnswerInvalidHandle) {
  // Installed but not opened: the 1 used next is a valid camera id, yet not a handle.
  camera_sim::installCameras({tro_test::lockStepCamera()});
  EXPECT_EQ(is_SetColorMode(1, UEYE_COLOR_MONO8), UEYE_ERR_INVALID_HANDLE);
  EXPECT_EQ(is_WaitEvent(0, UEYE_EVENT_FRAME, 10), UEYE_ERR_INVALID_HANDLE);
  EXPECT_EQ(is_ExitCamera(0x0105), UEYE_ERR_INVALID_HANDLE);
  UeyeHandle handle = 0;
  // The id 0 would open a camera, so it is the window, which must be null, that gets refused.
  EXPECT_EQ(is_InitCamera(&handle, reinterpret_cast<void*>(1)), UEYE_ERR_INVALID_PARAMETER);
  EXPECT_EQ(is_InitCamera(nullptr, nullptr), UEYE_ERR_INVALID_PARAMETER);
}

TEST(SimCamera, ALockStepGateWaitsUntilThePreviousFrameWasReleased) {
  CameraConfig config = tro_test::lockStepCamera();
  // Each frame after the first waits for two releaseFrame() calls, as if two readers had to finish
  // with the previous one.
  config.clock.releasesPerFrame = 2;
  OpenCamera open(config);
  open.capture();
  ASSERT_EQ(open.wait(), UEYE_OK);
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open.camera->releaseFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the second release. In the other order the wait could return before the flag was
    // set, and the check below would fail now and then.
    released = true;
    open.camera->releaseFrame();
  });
  ASSERT_EQ(open.wait(), UEYE_OK);
  EXPECT_TRUE(released.load());
  releaser.join();
  EXPECT_EQ(open.index(), 2u);
  // Releases given ahead are kept as credit.
  open.camera->releaseFrame();
  open.camera->releaseFrame();
  ASSERT_EQ(open.wait(), UEYE_OK);
  EXPECT_EQ(open.index(), 3u);
}

TEST(SimCamera, InRealTimeASlowClientIsHandedTheNewestFrame) {
  CameraConfig config = tro_test::lockStepCamera();
  config.clock.mode = camera_sim::ClockMode::RealTime;
  // The period of 25 ms of camera time passes in 6.25 ms of real time.
  config.clock.speed = 4.0;  // 160 frames a second of real time
  OpenCamera open(config);
  open.capture();
  ASSERT_EQ(open.wait(1000), UEYE_OK);
  const uint32_t first = open.index();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // about ten frame periods
  ASSERT_EQ(open.wait(1000), UEYE_OK);
  // 60 ms holds nine full periods; asking for five leaves room for scheduling.
  EXPECT_GE(open.index(), first + 5);
  const camera_sim::FrameCounts counts = open.camera->frameCounts();
  EXPECT_EQ(counts.taken, 2u);
  // Numbers reached less the two taken: had the client got frames 1 and 10, eight would have been
  // missed.
  EXPECT_EQ(counts.notTakenInTime, open.index() - 2);
  EXPECT_EQ(counts.decoderBehind, 0u);
  const auto records = open.camera->frameRecords();
  ASSERT_EQ(records.size(), 2u);
  // Skipping frames must not shift the rest, so capture times stay whole periods of camera time
  // apart at whatever speed the clock runs.
  EXPECT_EQ((records[1].captureNs - records[0].captureNs) % 25'000'000, 0);
}

TEST(SimCamera, AWaitInProgressEndsWithinItsTimeOutWhenTheCameraGoesAndAtOnceWhenItIsReleased) {
  CameraConfig config = tro_test::lockStepCamera();
  config.clock.mode = camera_sim::ClockMode::RealTime;
  config.fps = 1;  // no frame within the waits below
  OpenCamera open(config);
  open.capture();
  std::thread unplugger([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    open.camera->unplug();
  });
  const auto started = std::chrono::steady_clock::now();
  // The unplug comes about 20 ms into the wait, which still answers as timed out; that the camera
  // has gone shows in the next call that is not a wait.
  EXPECT_EQ(open.wait(200), UEYE_ERR_TIMED_OUT);
  unplugger.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(is_SetHardwareGain(open.handle, 1, -1, -1, -1), UEYE_ERR_NOT_PRESENT);
  // Released while another thread waits: the wait ends without its time-out.
  std::atomic<int> answer{UEYE_OK};
  std::thread waiter([&] { answer = open.wait(60000); });
  // Gives the waiter time to enter its wait. Should it start late, it finds the handle closed and
  // gets the same answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(is_ExitCamera(open.handle), UEYE_OK);
  waiter.join();
  EXPECT_EQ(answer.load(), UEYE_ERR_INVALID_HANDLE);
  open.handle = 0;
}

TEST(SimCamera, TheCallLogKeepsEveryCallOfConcurrentThreads) {
  OpenCamera open(tro_test::lockStepCamera());
  // Removes the calls made while opening, so that the total is exactly 4 threads times 250 calls.
  open.camera->clearCallLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // t is captured by value, since the loop variable changes while the threads run.
      for (int i = 0; i < 250; ++i) is_SetHardwareGain(open.handle, t * 10, -1, -1, -1);
    });
  for (auto& thread : threads) thread.join();
  const auto calls = open.camera->callLog();
  EXPECT_EQ(calls.size(), 1000u);
  for (const auto& call : calls) EXPECT_EQ(call.call, "is_SetHardwareGain");
}

// A program on the camera for hours makes a call a frame: the log keeps the newest calls in a
// bounded amount of memory.
TEST(SimCamera, TheCallLogOfALongRunHoldsItsNewestCallsInLittleMemory) {
  OpenCamera open(tro_test::lockStepCamera());
  for (int i = 0; i < 100000; ++i) is_SetHardwareGain(open.handle, i % 100, -1, -1, -1);
  const auto calls = open.camera->callLog();
  ASSERT_FALSE(calls.empty());
  std::size_t bytes = 0;
  // Counts each entry with the capacity of its strings, which also adds short strings kept inside
  // the string object, so the sum errs on the high side.
  for (const auto& call : calls) bytes += sizeof call + call.call.capacity() + call.arguments.capacity();
  EXPECT_LE(bytes, std::size_t{512} * 1024) << calls.size() << " calls held";
  // The last call has i = 99999, which gives a gain of 99, so the newest entry survives the
  // trimming.
  EXPECT_EQ(calls.back().arguments, "99, -1, -1, -1");
  EXPECT_EQ(calls.back().call, "is_SetHardwareGain");
}

TEST(SimCamera, ExitWaitsForItsDelayAndReleasesTheCameraEvenWhenItFails) {
  CameraConfig config = tro_test::lockStepCamera();
  config.faults.exitDelayMs = 50;
  config.faults.exitAnswer = UEYE_ERR_REFUSED;
  OpenCamera open(config);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(is_ExitCamera(open.handle), UEYE_ERR_REFUSED);
  // The delay is real time even though the camera runs in lock step.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_FALSE(open.camera->isOpen());
  // The id again, to show that the camera can be opened after an exit that answered with an error.
  open.handle = 1;
  EXPECT_EQ(is_InitCamera(&open.handle, nullptr), UEYE_OK);
}

}  // namespace
