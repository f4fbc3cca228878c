// The continuous recorder with the real output director: file names, decimation, relative frame
// numbers, periods and the logs beside each video, read back by ffprobe and from the log files.
#include "rerazud-output/videorecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/vehicle-log.h"
#include "rovadezazada/json-forms.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/video-files.h"

namespace {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;
using recorder_test::frame;
using recorder_test::lines;

struct RecorderRun {
  DirectorRun run;
  tro::VideoRecorder recorder;

  mxprops::PTree::Ref settings() { return run.config().getSubtree("core.recorder"); }
  int init(char letter = 'u') {
    if (run.init() != 0) return -99;
    return recorder.init(run.servicesFor("recorder", "recorder"), run.shared(), letter);
  }
  int push(int n) { return recorder.pushFrame(nullptr, frame(n)); }
  void pushAll(int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_EQ(push(n), 0) << n;
  }
  std::string out() { return run.scratch() + "/output_dir"; }
  std::vector<std::string> videos() { return filesEnding(out(), ".avi"); }
  std::vector<std::string> parts() { return filesEnding(out(), ".part"); }
  // The frames per file, in file order.
  std::vector<int> frameCounts() {
    std::vector<int> counts;
    for (const auto& v : videos()) counts.push_back(std::stoi(tro_test::probe(v, "stream=nb_read_frames", true)["nb_read_frames"]));
    return counts;
  }
};

struct RecorderCase {
  const char* name;
  std::function<void(RecorderRun&)> check;
};

const RecorderCase kCases[] = {
    {"LetterNamesTheFile",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 10);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 9);
       r.recorder.ensureFileClosed();
       ASSERT_EQ(r.videos().size(), 1u);
       const std::string v = r.videos()[0];
       EXPECT_EQ(v.substr(v.size() - 5), "u.avi");
       const std::string prefix = r.run.director().getOutputFileNamePrefixAbs();
       EXPECT_TRUE(output_director_test::samePlace(std::filesystem::path(v).parent_path().string(),
                                                   std::filesystem::path(prefix).parent_path().string()));
       EXPECT_EQ(std::filesystem::path(v).filename().string(), std::filesystem::path(prefix).filename().string() + "u.avi");
       EXPECT_EQ(r.frameCounts(), std::vector<int>{10});
       EXPECT_EQ(tro_test::probe(v, "stream=r_frame_rate")["r_frame_rate"], "40/1");
       EXPECT_TRUE(r.parts().empty());
     }},
    {"DecimationThree",
     [](RecorderRun& r) {
       r.settings().set("decimation", 3);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 12);
       r.recorder.ensureFileClosed();
       ASSERT_EQ(r.videos().size(), 1u);
       const std::string v = r.videos()[0];
       EXPECT_EQ(v.substr(v.size() - 7), "u%3.avi");
       EXPECT_EQ(r.frameCounts(), std::vector<int>{4});
       EXPECT_EQ(tro_test::probe(v, "stream=r_frame_rate")["r_frame_rate"], "13/1");
       // frames 0, 3, 6, 9 as relative numbers -1 .. 2
       const auto loop = lines(r.run.director().getOutputFileNamePrefixAbs() + "_induction.log");
       EXPECT_EQ(loop.front(), "-1 1");
     }},
    {"RelativeNumbersFromMinusOne",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       r.pushAll(100, 103);
       EXPECT_EQ(r.run.director().translateFrameNo(102), 1);
       r.recorder.ensureFileClosed();
       const std::string prefix = r.run.director().getOutputFileNamePrefixAbs();
       EXPECT_EQ(lines(prefix + "_induction.log"), (std::vector<std::string>{"-1 1", "0 0", "1 1"}));
       EXPECT_EQ(lines(prefix + "_height-meter.log").size(), 3u);
       EXPECT_EQ(lines(prefix + "_height-meter.log").front().substr(0, 3), "-1 ");
     }},
    {"SkippedFrameChangesNothing",
     [](RecorderRun& r) {
       r.settings().set("decimation", 3);
       ASSERT_EQ(r.init(), 0);
       ASSERT_EQ(r.push(0), 0);
       r.run.clock().advanceSeconds(2);
       r.run.director().newFile();
       ASSERT_EQ(r.push(1), 0);
       ASSERT_EQ(r.push(2), 0);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 0);
       EXPECT_EQ(r.videos().size(), 0u);  // still growing under its ".part" name
       ASSERT_EQ(r.push(3), 0);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.frameCounts(), (std::vector<int>{1, 1}));
     }},
    {"NoPassSignalsVideoOnly",
     [](RecorderRun& r) {
       r.run.own().set("enable-pass-signals-recording", false);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 4);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.videos().size(), 1u);
       EXPECT_TRUE(filesEnding(r.out(), ".ldj").empty());
       EXPECT_TRUE(filesEnding(r.out(), ".xml").empty());
       EXPECT_TRUE(filesEnding(r.out(), "_induction.log").empty());
       EXPECT_TRUE(filesEnding(r.out(), "_height-meter.log").empty());
     }},
    {"VideoRefusedUntilAllowedAndANewPeriod",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 3);
       const std::string prefix = r.run.director().getOutputFileNamePrefixAbs();
       r.run.director().setVideoRecordingEnabled(false);
       r.pushAll(3, 6);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       EXPECT_EQ(r.frameCounts(), std::vector<int>{3});
       // the writers ended: the pass-sensor log has its closing record, the vehicle log is saved
       EXPECT_TRUE(std::filesystem::exists(prefix + "_vehicles.xml"));
       r.run.clock().advanceSeconds(2);
       r.run.director().setVideoRecordingEnabled(true);
       // frame 6 sees the answer change, which starts the period; frame 7 sees the period
       r.pushAll(6, 8);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.frameCounts(), (std::vector<int>{3, 1}));
     }},
    {"MaxFramesReachedInAPass",
     [](RecorderRun& r) {
       r.settings().set("max-frames-per-file", 3);
       ASSERT_EQ(r.init(), 0);
       r.run.director().processEnter();
       r.pushAll(0, 6);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 5);
       r.run.clock().advanceSeconds(2);
       r.run.director().processExit();
       r.pushAll(6, 8);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.frameCounts(), (std::vector<int>{6, 2}));
     }},
    {"ColourFrameFails",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 2);
       const tro_test::ScopedLogCapture log("VideoRecorder");
       EXPECT_EQ(r.recorder.pushFrame(nullptr, frame(2, 3)), -4);
       ASSERT_EQ(log.messages(mxlog::CRITICAL).size(), 1u);
       EXPECT_NE(log.messages(mxlog::CRITICAL)[0].find("QEL_LOGGED_GUARDED_CALL(grey2rgb.pushFrame(frame)) => -"),
                 std::string::npos);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 1);
       r.pushAll(3, 4);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.frameCounts(), std::vector<int>{3});
     }},
    {"AbsentAndInvalidFrames",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, nullptr), -1);
       tro::VideoRecorder bare;
       EXPECT_EQ(bare.pushFrame(nullptr, frame(0)), -4);
     }},
    {"BadLetterAndSecondInit",
     [](RecorderRun& r) {
       EXPECT_EQ(r.init('-'), -1);
       tro::VideoRecorder second;
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), nullptr, 'u'), -1);
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), 0);
       const tro_test::ScopedLogCapture log("VideoRecorder");
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), -4);
       EXPECT_EQ(log.messages(mxlog::CRITICAL),
                 std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
     }},
    {"BadSettingsRefused",
     [](RecorderRun& r) {
       ASSERT_EQ(r.run.init(), 0);
       const std::vector<std::pair<const char*, int>> bad = {
           {"decimation", 0}, {"fps", 0}, {"bitrate", 0}, {"max-frames-per-file", 0}, {"decimation", 41}};
       for (const auto& [key, value] : bad) {
         tro::VideoRecorder recorder;
         r.settings().set(key, value);
         const tro_test::ScopedLogCapture log("VideoRecorder");
         EXPECT_EQ(recorder.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), -1) << key;
         EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + key + "\"")) << key;
         r.settings().set(key, std::string(key) == "bitrate" ? 4000000 : key == std::string("fps") ? 40 : 1);
         if (std::string(key) == "max-frames-per-file") r.settings().set(key, 120000);
       }
     }},
    {"FirstFileHoldsEveryFrame",
     [](RecorderRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 5);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.frameCounts(), std::vector<int>{5});
     }},
};

class VideoRecorderTest : public testing::TestWithParam<RecorderCase> {};

TEST_P(VideoRecorderTest, Case) {
  RecorderRun r;
  GetParam().check(r);
}

std::string recorderCaseName(const testing::TestParamInfo<RecorderCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, VideoRecorderTest, testing::ValuesIn(kCases), recorderCaseName);

// Periods with the real director: every video has the six logs beside it, numbered as its own
// frames from -1; a pass whose exit starts the next period is listed in that period's vehicle log.
TEST(VideoRecorderPeriods, LogsBesideEachVideoAndAPassAcrossTheChange) {
  RecorderRun r;
  r.settings().set("max-frames-per-file", 5);
  ASSERT_EQ(r.init(), 0);
  tro::Vehicle vehicle;
  vehicle.type = 3;
  vehicle.wheels = 2;
  Json::Value meta(Json::objectValue);
  std::vector<std::string> prefixes;
  for (int p = 0; p < 14; ++p) {
    if (p == 3) r.run.director().processEnter();
    if (p == 9) {
      // the pipeline ended the pass on frame 8: the deferred period starts now
      r.run.clock().advanceSeconds(2);
      r.run.director().processExit();
    }
    ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(p, 1, meta)), 0) << p;
    const std::string prefix = r.run.director().getOutputFileNamePrefixAbs();
    if (prefixes.empty() || prefixes.back() != prefix) prefixes.push_back(prefix);
    if (p == 3) meta["last_enter"] = 3;
    if (p == 8) {
      Json::Value exit(Json::objectValue);
      exit["uuid"] = "pass-1";
      exit["f"] = 8;
      meta["last_v_exit"] = exit;
      meta["last_v_result"] = asJsonValue(vehicle);
      meta["last_v_result"]["f"] = 8;
    }
  }
  r.recorder.ensureFileClosed();
  ASSERT_EQ(prefixes.size(), 2u);
  EXPECT_EQ(r.frameCounts(), (std::vector<int>{9, 5}));
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix);
    for (const char* log : {"_induction.log", "_height-meter.log", "_shield.ldj", "_cc_log.ldj", "_sensors.ldj",
                            "_vehicles.xml"})
      EXPECT_TRUE(std::filesystem::exists(prefix + log)) << log;
    EXPECT_EQ(lines(prefix + "_induction.log").front(), "-1 " + std::string(prefix == prefixes[0] ? "1" : "0"));
  }
  EXPECT_EQ(lines(prefixes[1] + "_induction.log").back(), "3 0");  // frame 13, the file's fifth
  VehicleLog first, second;
  ASSERT_TRUE(first.load((prefixes[0] + "_vehicles.xml").c_str()));
  ASSERT_TRUE(second.load((prefixes[1] + "_vehicles.xml").c_str()));
  EXPECT_TRUE(first.vehicles.empty());
  ASSERT_EQ(second.vehicles.size(), 1u);
  EXPECT_EQ(second.vehicles[0].type, 3);
}

// Frames of uniform grey noise at 752x480: at 4 Mbit/s each takes a few hundred kilobytes.
tbf::PFramePart noiseFrame(int n) {
  Scoped_DizImg image;
  NewDizImagePrototype(image.get(), 752, 480, 1, TYP_UINT8);
  uint32_t state = 2654435761u * uint32_t(n + 1);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 752; ++x) {
      state = state * 1664525u + 1013904223u;
      image.get()->data[y * image.get()->stride + x] = uint8_t(state >> 24);
    }
  return tbf::FramePart::createByCopy(image.get(), n, ruvo::TRect<int>{0, 0, 752, 480}, n % 2 == 0);
}

// Recognition switched off ends the set (no video while it is off); switched on, and a reset,
// each start a new one: every set is a video with the six logs beside it, numbered from -1.
TEST(VideoRecorderPeriods, RecognitionOffOnAndResetGiveNewSets) {
  RecorderRun r;
  ASSERT_EQ(r.init(), 0);
  r.pushAll(0, 3);
  r.run.clock().advanceSeconds(2);
  r.run.data().set("vp.recognition-enabled", false);
  r.pushAll(3, 5);
  EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
  r.run.clock().advanceSeconds(2);
  r.run.data().set("vp.recognition-enabled", true);
  // frame 5 sees the answer change, which starts the period; frame 6 sees the period
  r.pushAll(5, 8);
  r.run.clock().advanceSeconds(2);
  r.run.director().reset();
  r.pushAll(8, 11);
  r.recorder.ensureFileClosed();
  const auto videos = r.videos();
  ASSERT_EQ(videos.size(), 3u);
  EXPECT_EQ(r.frameCounts(), (std::vector<int>{3, 2, 3}));
  for (const std::string& video : videos) {
    SCOPED_TRACE(video);
    const std::string prefix = video.substr(0, video.size() - std::string("u.avi").size());
    for (const char* log : {"_induction.log", "_height-meter.log", "_shield.ldj", "_cc_log.ldj", "_sensors.ldj",
                            "_vehicles.xml"})
      EXPECT_TRUE(std::filesystem::exists(prefix + log)) << log;
    EXPECT_EQ(lines(prefix + "_induction.log").front().rfind("-1 ", 0), 0u);
  }
}

// The moment the heavy location's checker takes for now while the disk fills.
std::chrono::steady_clock::time_point g_heavyCheckerNow;

// The heavy location fills within a file: one ERROR, the file finished under its name and
// playable, no video until space is back and the director starts a period, then a new file;
// every frame answered 0; the period's log file in the output directory goes on meanwhile.
TEST(VideoRecorderFaults, HeavyLocationFillsWithinAFile) {
  const auto refused = tro_test::withPrivateTmpfs(3 << 20, [](const tro_test::PrivateTmpfs& disk) {
    RecorderRun r;
    std::filesystem::create_directories(disk.path() + "/tro_pre_left");
    r.run.own().set("heavy-output-dir", disk.path());
    r.run.own().set("min-output-check-interval-s", 1);
    ASSERT_EQ(r.init(), 0);
    // The heavy checker's clock stands still while the disk fills: on a slow machine a check due
    // inside the fill would see the shrinking space and close the file before the failed write
    // this test is about. Forced checks (the recorder's after the failure) still look.
    tro::OutputChecker& heavy = r.run.director().heavyOutputChecker();
    g_heavyCheckerNow = std::chrono::steady_clock::now();
    heavy.setClocks([] { return g_heavyCheckerNow; }, nullptr);
    const tro::OutputChecker::State before = heavy.check(true);
    ASSERT_TRUE(before == tro::OutputChecker::kOk || before == tro::OutputChecker::kLowSpace) << before;
    const tro_test::ScopedLogCapture log("VideoRecorder");
    int n = 0;
    for (; n < 60 && log.messages(mxlog::ERROR).empty(); ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, noiseFrame(n)), 0);
    ASSERT_EQ(log.messages(mxlog::ERROR).size(), 1u);
    EXPECT_EQ(log.messages(mxlog::ERROR)[0].rfind("VStreamException: ", 0), 0u) << log.messages(mxlog::ERROR)[0];
    const auto first = filesEnding(disk.path(), ".avi");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(filesEnding(disk.path(), ".part").empty());
    const int played = std::stoi(tro_test::probe(first[0], "stream=nb_read_frames", true)["nb_read_frames"]);
    EXPECT_GT(played, 0);
    EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
    const std::string periodLog = std::filesystem::absolute(mxlog::getLogFile()).string();
    ASSERT_NE(periodLog.find("/output_dir/"), std::string::npos) << periodLog;
    const auto logged = lines(periodLog);
    const auto failure = std::find_if(logged.begin(), logged.end(), [](const std::string& line) {
      return line.find("VStreamException: ") != std::string::npos;
    });
    ASSERT_NE(failure, logged.end());
    for (int k = 0; k < 5; ++k, ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, noiseFrame(n)), 0);
    EXPECT_EQ(filesEnding(disk.path(), ".avi").size(), 1u);
    EXPECT_TRUE(filesEnding(disk.path(), ".part").empty());
    // Space comes back: the free-space watch sees it and the director starts a period.
    const std::string kept = disk.path() + "/kept.avi";
    std::filesystem::rename(first[0], kept);
    std::filesystem::resize_file(kept, 0);
    heavy.setClocks(nullptr, nullptr);
    ASSERT_EQ(r.run.director().startCheckFreeSpaceThread(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.recorder.getCurrentFrameNo() < 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_EQ(r.recorder.pushFrame(nullptr, noiseFrame(n++)), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(r.recorder.getCurrentFrameNo(), 0);
    // The output directory's log file took in what followed the failure.
    EXPECT_GT(lines(periodLog).size(), logged.size());
    ASSERT_EQ(r.recorder.pushFrame(nullptr, noiseFrame(n++)), 0);
    r.recorder.ensureFileClosed();
    r.run.director().stopCheckFreeSpaceThread();
    const auto second = filesEnding(disk.path() + "/tro_pre_left", ".avi");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GE(std::stoi(tro_test::probe(second[0], "stream=nb_read_frames", true)["nb_read_frames"]), 2);
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 1u);
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace
