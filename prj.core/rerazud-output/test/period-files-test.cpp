// Two recording periods that start in one second (the director's clock stands still) under every
// kind of recorder: each period has files of its own for every kind of file, the second period's
// all numbered "-2", and each log reads back, through the offline readers where there is one,
// with its frames in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/reader.h>

#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/vehicle-log.h"
#include "rerazud-output/videorecorder.h"
#include "test-support/video-files.h"
#include "utils/file-writing.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {
namespace period_files_test {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;
using recorder_test::lines;

const std::vector<std::string> kLogSuffixes = {"_induction.log", "_height-meter.log", "_shield.ldj",
                                               "_cc_log.ldj", "_sensors.ldj", "_vehicles.xml"};

// The frame numbers of a log's records in file order; a line that does not read fails the test.
std::vector<int> loggedFrames(const std::string& file, const std::string& suffix) {
  std::vector<int> frames;
  if (suffix == "_induction.log") {
    tro::InductionLoopReader reader;
    EXPECT_EQ(reader.load(file), 0) << file;
    for (const auto& record : reader.records()) frames.push_back(record.frame);
  } else if (suffix == "_sensors.ldj") {
    tro::PassSensorsReader reader;
    EXPECT_EQ(reader.load(file), 0) << file;
    for (const auto& record : reader.records()) frames.push_back(record.first);
  } else if (suffix == "_height-meter.log") {
    for (const std::string& line : lines(file)) frames.push_back(std::stoi(line));
  } else {
    for (const std::string& line : lines(file)) {
      Json::Value record;
      EXPECT_TRUE(Json::Reader().parse(line, record)) << file << ": " << line;
      frames.push_back(record["frame"].asInt());
    }
  }
  return frames;
}

bool ascending(const std::vector<int>& frames) {
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i] < frames[i - 1]) return false;
  return true;
}

// One recorder under a director whose clock does not move: `first` records the first period,
// `second` starts the next period and records it, `close` ends it.
struct PeriodRun {
  DirectorRun director;
  std::shared_ptr<tro::IVideoRecorder> recorder;
  // Capture times of the frames: all in the director's one second.
  boost::posix_time::ptime time = output_director_test::kStartTime;

  void push(int from, int to) {
    for (int n = from; n < to; ++n)
      ASSERT_EQ(recorder->pushFrame(nullptr, recorder_test::frame(n, 1, Json::Value(Json::objectValue), time)), 0)
          << n;
  }
};

struct PeriodCase {
  const char* name;
  std::function<std::shared_ptr<tro::IVideoRecorder>(PeriodRun&)> make;
  std::function<void(PeriodRun&)> first, second, close;
  const char* videoSuffix;  // nullptr: no video
};

const PeriodCase kPeriodCases[] = {
    {"Continuous", [](PeriodRun&) { return std::make_shared<tro::VideoRecorder>(); },
     [](PeriodRun& r) { r.push(0, 6); },
     [](PeriodRun& r) {
       r.director.director().newFile();
       r.push(6, 12);
     },
     [](PeriodRun& r) { r.recorder->ensureFileClosed(); }, "u.avi"},
    {"AroundPasses",
     [](PeriodRun& r) {
       r.director.config().set("core.recorder.buffer-size", 2);
       r.director.config().set("core.recorder.stop-delay", 2);
       return std::make_shared<tro::BufferedVideoRecorder>();
     },
     [](PeriodRun& r) {
       r.push(0, 2);
       r.recorder->processEnter();
       r.push(2, 4);
       r.recorder->processExit();  // closes once frame 5 is written
       r.push(4, 10);
     },
     [](PeriodRun& r) {
       r.recorder->processEnter();
       r.push(10, 14);
     },
     [](PeriodRun& r) { r.recorder->ensureFileClosed(); }, "u.avi"},
    {"WithoutVideo", [](PeriodRun&) { return std::make_shared<tro::EmptyVideoRecorder>(); },
     [](PeriodRun& r) {
       r.recorder->streamStarted();
       r.push(0, 6);
     },
     [](PeriodRun& r) {
       r.director.director().newFile();
       r.push(6, 12);
     },
     [](PeriodRun& r) { r.recorder->streamStopped(); }, nullptr},
};

class PeriodFilesTest : public testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodFilesTest, TwoPeriodsInOneSecondKeepTheirOwnFiles) {
  const PeriodCase& c = GetParam();
  PeriodRun r;
  r.recorder = c.make(r);
  ASSERT_EQ(r.director.init(), 0);
  ASSERT_EQ(r.recorder->init(r.director.servicesFor("recorder", "recorder"), r.director.shared(), 'u'), 0);
  // The same text as the listing's paths: the director's holds "..", "//".
  const std::string prefix = std::filesystem::weakly_canonical(r.director.director().getHeavyOutputFileNamePrefix()).string();
  const std::string out = std::filesystem::weakly_canonical(r.director.scratch() + "/output_dir").string();
  ASSERT_NO_FATAL_FAILURE(c.first(r));
  ASSERT_NO_FATAL_FAILURE(c.second(r));
  EXPECT_EQ(std::filesystem::weakly_canonical(r.director.director().getHeavyOutputFileNamePrefix()).string(),
            prefix);  // still the same second
  c.close(r);

  std::vector<std::string> suffixes = kLogSuffixes;
  if (c.videoSuffix != nullptr) suffixes.emplace_back(c.videoSuffix);
  for (const std::string& suffix : suffixes) {
    SCOPED_TRACE(suffix);
    const std::string firstFile = prefix + suffix;
    const std::string secondFile = tro::utils::numberedName(firstFile, 2);
    // Every file of this kind that the prefix names, numbered or not.
    const std::string extension = suffix.substr(suffix.rfind('.'));
    const std::string stem = firstFile.substr(0, firstFile.size() - extension.size());
    std::vector<std::string> named;
    for (const std::string& file : filesEnding(out, extension))
      if (file == firstFile || file.rfind(stem + "-", 0) == 0) named.push_back(file);
    EXPECT_EQ(named, (std::vector<std::string>{secondFile, firstFile}));
    if (c.videoSuffix != nullptr && suffix == c.videoSuffix) {
      for (const std::string& video : {firstFile, secondFile})
        EXPECT_GT(std::stoi(tro_test::probe(video, "stream=nb_read_frames", true)["nb_read_frames"]), 0) << video;
      continue;
    }
    if (suffix == "_vehicles.xml") {
      for (const std::string& log : {firstFile, secondFile}) {
        VehicleLog read;
        EXPECT_TRUE(read.load(log.c_str())) << log;
      }
      continue;
    }
    for (const std::string& log : {firstFile, secondFile}) {
      const std::vector<int> frames = loggedFrames(log, suffix);
      EXPECT_FALSE(frames.empty()) << log;
      EXPECT_TRUE(ascending(frames)) << log << testing::PrintToString(frames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recorders, PeriodFilesTest, testing::ValuesIn(kPeriodCases),
                         [](const testing::TestParamInfo<PeriodCase>& param) { return std::string(param.param.name); });

}  // namespace period_files_test
}  // namespace
