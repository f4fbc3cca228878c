// The recording harness when things go wrong: the output location turning read-only or filling up
// in the middle of a pass, and the player killed at seeded frames and started again.
#include "rerazud-output/test/recording-harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rerazud-output/vehicle-log.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"

namespace harness_test {
namespace {

using recorder_test::filesEnding;

// The output location turns read-only in the middle of a pass: the frames go on through the frame
// buffer, nothing is thrown, and each writer reports the loss once, not at every frame.
class RecordingHarnessReadOnly : public testing::TestWithParam<HarnessCase> {};

TEST_P(RecordingHarnessReadOnly, FramesFlowAndEachWriterReportsOnce) {
  const HarnessCase& c = GetParam();
  const int turn = movie().passes().at(1).enter + 10;
  const auto refused = tro_test::withPrivateTmpfs(std::size_t{64} << 20, [&](const tro_test::PrivateTmpfs& disk) {
    HarnessRun run;
    run.placeOutput(disk.path());
    ASSERT_EQ(run.init(c), 0);
    std::vector<std::unique_ptr<tro_test::ScopedLogCapture>> logs;
    const std::vector<std::string> loggers = {"VideoRecorder",    "BufferedVideoRecorder", "EmptyVideoRecorder",
                                              "VehicleLogBuilder", "PassSensorsWriter",     "SignalLogWriter",
                                              "OutputDirector",    "OutputChecker",         "FrameBuffer"};
    bool turned = false;
    run.play([&](int k) {
      if (k != turn) return;
      turned = disk.setReadOnlyView(true);
      for (const auto& name : loggers) logs.push_back(std::make_unique<tro_test::ScopedLogCapture>(name));
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(turned);
    for (int k = 0; k < movie().frames(); ++k) {
      const tbf::PFramePart found = run.buffer().findFrame(k);
      ASSERT_TRUE(found && found->getFrameNo() == k) << k;
    }
    // the recorder gives its video up once; every log writer reports its file once when it cannot
    // open it and once for the records lost, never frame by frame
    const std::string recorderLogger = c.kind == Kind::Continuous      ? "VideoRecorder"
                                       : c.kind == Kind::PassTriggered ? "BufferedVideoRecorder"
                                                                       : "EmptyVideoRecorder";
    std::map<std::string, int> seen;
    std::size_t writerErrors = 0;
    for (std::size_t i = 0; i < loggers.size(); ++i) {
      const auto messages = logs[i]->messages(mxlog::ERROR);
      if (loggers[i] == recorderLogger) {
        EXPECT_EQ(messages.size(), c.kind == Kind::NoVideo ? 0u : 1u);
      }
      if (loggers[i] != "VehicleLogBuilder" && loggers[i] != "PassSensorsWriter" && loggers[i] != "SignalLogWriter")
        continue;
      writerErrors += messages.size();
      for (const auto& m : messages) EXPECT_EQ(++seen[m], 1) << loggers[i] << ": " << m;
    }
    // the vehicle log, the sensor log and the four signal logs of the period
    EXPECT_GE(writerErrors, 6u);
    disk.setReadOnlyView(false);
  });
  if (refused) GTEST_SKIP() << *refused;
}

INSTANTIATE_TEST_SUITE_P(LaneMovie, RecordingHarnessReadOnly,
                         testing::Values(HarnessCase{"Continuous", Kind::Continuous, false},
                                         HarnessCase{"PassTriggered", Kind::PassTriggered, false},
                                         HarnessCase{"NoVideo", Kind::NoVideo, false}),
                         caseName);

// Fills the file system of `dir` to the last byte with a ballast file; its name.
std::string fillDisk(const std::string& dir) {
  const std::string ballast = dir + "/ballast";
  const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  const std::vector<char> chunk(1 << 16, 'b');
  std::size_t size = chunk.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, chunk.data(), size);
    if (n <= 0) size /= 2;
  }
  ::close(fd);
  return ballast;
}

// The heavy location (a 4 MiB disk) fills in the middle of a pass: the continuous recorder reports
// the lost file once, every frame goes on through the frame buffer, the given-up video keeps every
// frame written before the disk filled, and once space is freed and the locations are checked
// again recording resumes in a period of its own. The check interval is long, so only the checks
// the failure and the test ask for look at the disk.
TEST(RecordingHarnessDiskFull, RecorderReportsOnceKeepsWhatItWroteAndResumes) {
  const int fill = movie().passes().at(1).enter + 10;
  const int freed = movie().passes().at(3).enter;
  ASSERT_LT(fill, freed);
  const auto refused = tro_test::withPrivateTmpfs(std::size_t{4} << 20, [&](const tro_test::PrivateTmpfs& disk) {
    HarnessRun run;
    run.placeOutput(disk.path());
    run.directorRun().own().set("min-output-check-interval-s", 3600);
    ASSERT_EQ(run.init(HarnessCase{"Continuous", Kind::Continuous, false}), 0);
    const tro_test::ScopedLogCapture log("VideoRecorder");
    std::string ballast;
    run.play([&](int k) {
      if (k == fill) ballast = fillDisk(disk.path());
      if (k == freed) {
        ASSERT_TRUE(std::filesystem::remove(ballast));
        run.directorRun().director().reCheckOutputLocations();
      }
    });
    if (HasFatalFailure()) return;
    for (int k = 0; k < movie().frames(); ++k) {
      const tbf::PFramePart found = run.buffer().findFrame(k);
      ASSERT_TRUE(found && found->getFrameNo() == k) << k;
    }
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 1u);
    EXPECT_TRUE(filesEnding(disk.path(), ".part").empty());
    // before the fill: every frame from 0; after it, the few small packets that fit in the last
    // page the video already had, the one that failed perhaps cut short;
    // after the check: new files from the next frame to the end of the movie; nothing between
    std::vector<int> before, after;
    for (const Recording& v : run.recordings()) {
      ASSERT_FALSE(v.frames.empty()) << v.prefix;
      ASSERT_TRUE(v.frames.front() < fill || v.frames.front() >= freed) << v.prefix << " starts at " << v.frames.front();
      std::vector<int>& side = v.frames.front() < fill ? before : after;
      side.insert(side.end(), v.frames.begin(), v.frames.end());
    }
    ASSERT_GE(before.size(), static_cast<std::size_t>(fill));
    EXPECT_LE(before.size(), static_cast<std::size_t>(fill) + 16);
    EXPECT_EQ(std::vector<int>(before.begin(), before.begin() + fill), range(0, fill - 1));
    ASSERT_FALSE(after.empty());
    EXPECT_LE(after.front(), freed + 1);
    EXPECT_EQ(after, range(after.front(), movie().frames() - 1));
  });
  if (refused) GTEST_SKIP() << *refused;
}

// What a killed player left below `dir`: every video under its final name whole, the one ".part"
// at most decoding to the frames that follow, all of them the movie's frames in order from 0; every
// vehicle log under its final name loads.
void checkKilledRecording(const std::string& dir) {
  std::vector<std::vector<int>> videos;
  for (const auto& v : filesEnding(dir, ".avi")) videos.push_back(videoCodes(v));
  const auto parts = filesEnding(dir, ".avi.part");
  ASSERT_LE(parts.size(), 1u);
  if (!parts.empty()) videos.push_back(videoCodes(parts[0]));
  std::vector<int> all;
  for (const auto& codes : videos) all.insert(all.end(), codes.begin(), codes.end());
  // a kill before the writer's first flush leaves a ".part" without a whole frame
  if (!all.empty()) {
    EXPECT_EQ(all, range(0, all.back()));
  }
  EXPECT_TRUE(!all.empty() || filesEnding(dir, ".avi").empty());
  for (const auto& log : filesEnding(dir, "_vehicles.xml")) {
    VehicleLog vehicles;
    EXPECT_TRUE(vehicles.load(log.c_str())) << log;
  }
}

// The continuous recorder's player killed at seeded frames, 20 times; every tenth time a restart
// on the same directory records the movie again in periods of its own and leaves the killed run's
// files as they were.
TEST(RecordingHarnessKill, KilledPlayerLeavesWholeFilesAndARestartGoesOn) {
  std::mt19937 random(94);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    tro_test::TempDir dir;
    const int killAt = std::uniform_int_distribution<int>(30, 320)(random);
    {
      tro_test::ChildProcess child({RECORDING_HARNESS_KILL_CHILD, dir.file(""), "0", "100000"});
      std::string line;
      do line = child.readLine(60000);
      while (!line.empty() && line != std::to_string(killAt));
      ASSERT_EQ(line, std::to_string(killAt));
      child.kill();
    }
    checkKilledRecording(dir.file(""));
    if (run % 10 != 0) continue;
    std::map<std::string, std::uintmax_t> before;
    for (const auto& f : filesEnding(dir.file(""), "")) before[f] = std::filesystem::file_size(f);
    tro_test::ChildProcess restart({RECORDING_HARNESS_KILL_CHILD, dir.file(""), "100", "240"});
    std::string line;
    do line = restart.readLine(60000);
    while (!line.empty() && line != "done");
    ASSERT_EQ(line, "done");
    const auto status = restart.waitExit(60000);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::vector<int> again;
    for (const auto& v : filesEnding(dir.file(""), ".avi")) {
      if (before.count(v) != 0) continue;
      const auto codes = videoCodes(v);
      again.insert(again.end(), codes.begin(), codes.end());
    }
    EXPECT_EQ(again, range(0, 239));
    for (const auto& [file, size] : before) {
      if (file.size() > 5 && file.compare(file.size() - 5, 5, ".part") == 0) continue;
      EXPECT_TRUE(std::filesystem::exists(file)) << file;
      if (std::filesystem::exists(file)) {
        EXPECT_EQ(std::filesystem::file_size(file), size) << file;
      }
    }
  }
}

}  // namespace
}  // namespace harness_test
