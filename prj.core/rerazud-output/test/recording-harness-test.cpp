// End to end on a lane movie: seeded traffic delivered to a scripted first consumer (the pass
// events of the director and the recorder at the truth's enters and exits) and to the frame buffer
// with the recorder chained, for the continuous, the pass-triggered and the no-video recorder, with
// and without "record-only-passes". The files must explain every pass: the videos hold exactly the
// frames the rules select (their codes decoded by ffmpeg), the loop and sensor logs replay the truth
// at every recorded frame, and every vehicle log lists each pass once with its result, at frame
// numbers that place its enter and exit in that period's recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qelvpsubsystems/frame-buffer-impl.h"
#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/vehicle-log.h"
#include "rerazud-output/videorecorder.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/recording-movie.h"
#include "test-support/video-files.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"
#include "vstream/test/ovstream-frames.h"

namespace {
namespace harness_test {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;

constexpr int kSeconds = 40;
constexpr int kBuffer = 40;
constexpr int kDelay = 40;
// Small enough that a pass of the continuous recording meets a file change.
constexpr int kMaxFrames = 500;

tro_test::RecordingMovie& movie() {
  static tro_test::RecordingMovie m(tro_test::recordingTraffic(kSeconds, 94), output_director_test::kStartTime);
  return m;
}

void stampCode(DizImg& image, int k) {
  for (int bit = 0; bit < ovstream_test::kCodeBits; ++bit) {
    const uint8_t value = ((k >> (ovstream_test::kCodeBits - 1 - bit)) & 1) ? 255 : 0;
    for (int y = 0; y < ovstream_test::kBlock; ++y)
      for (int x = 0; x < ovstream_test::kBlock; ++x) image.data[y * image.stride + bit * ovstream_test::kBlock + x] = value;
  }
}

enum class Kind { Continuous, PassTriggered, NoVideo };

struct HarnessCase {
  const char* name;
  Kind kind;
  bool onlyPasses;
};

// One recording: where each period's files start (their prefix) and which movie frames each holds.
struct Recording {
  std::string prefix;
  std::vector<int> frames;  // decoded codes; without video the frames the period saw
};

class HarnessRun {
 public:
  int init(const HarnessCase& c) {
    kind_ = c.kind;
    run_.own().set("record-only-passes", c.onlyPasses);
    run_.config().set("core.frame-buffer.max-frames", movie().frames());
    auto settings = run_.config().getSubtree("core.recorder");
    settings.set("buffer-size", kBuffer);
    settings.set("stop-delay", kDelay);
    settings.set("max-frames-per-file", kMaxFrames);
    if (run_.init() != 0) return -1;
    if (c.kind == Kind::Continuous) recorder_ = std::make_unique<tro::VideoRecorder>();
    if (c.kind == Kind::PassTriggered) recorder_ = std::make_unique<tro::BufferedVideoRecorder>();
    if (c.kind == Kind::NoVideo) recorder_ = std::make_unique<tro::EmptyVideoRecorder>();
    if (recorder_->init(run_.servicesFor("recorder", "recorder"), run_.shared(), 'u') != 0) return -2;
    buffer_.setChainedConsumer(recorder_.get());
    return buffer_.init(run_.servicesFor("frame-buffer", "frame-buffer"));
  }

  // The movie through the scripted first consumer and the frame buffer; the director's clock
  // keeps pace with the capture times.
  void play(const std::function<void(int)>& beforeFrame = {}) {
    buffer_.streamStarted();
    int seconds = 0;
    for (int k = 0; k < movie().frames(); ++k) {
      for (; seconds < k / 40; ++seconds) run_.clock().advanceSeconds(1);
      for (const auto& p : movie().passes()) {
        if (p.enter == k) {
          run_.director().processEnter();
          recorder_->processEnter();
        }
        if (p.exit == k) {
          run_.director().processExit();
          recorder_->processExit();
        }
      }
      if (beforeFrame) beforeFrame(k);
      const tbf::PFramePart frame = movie().frame(k, [k](DizImg& image) { stampCode(image, k); });
      ASSERT_TRUE(frame) << k;
      ASSERT_EQ(buffer_.pushFrame(nullptr, frame), 0) << k;
    }
    buffer_.streamStopped();
    recorder_->ensureFileClosed();
  }

  std::string out() { return outRoot_.empty() ? run_.scratch() + "/output_dir" : outRoot_; }
  // Periods and videos on `root` instead of the scratch directory.
  void placeOutput(const std::string& root) {
    outRoot_ = root;
    std::filesystem::create_directories(root + "/tro_pre_left");
    run_.own().set("prefix", root + "/output_dir/");
    run_.own().set("heavy-output-dir", root);
  }
  tro::FrameBufferImpl& buffer() { return buffer_; }

  // Every recording in time order.
  std::vector<Recording> recordings() {
    std::vector<Recording> all;
    if (kind_ == Kind::NoVideo) {
      for (const auto& log : filesEnding(out(), "_induction.log"))
        all.push_back({log.substr(0, log.size() - std::string("_induction.log").size()), {}});
      sortByName(all);
      return all;
    }
    const int width = movie().world().scenario().width, height = movie().world().scenario().height;
    for (const auto& video : filesEnding(out(), ".avi")) {
      Recording r{video.substr(0, video.size() - 5), {}};
      for (const auto& f : tro_test::decodeGrey(video, width, height)) r.frames.push_back(ovstream_test::readCode(f, width));
      all.push_back(r);
    }
    sortByName(all);
    return all;
  }

  // The movie frame a recording's relative number r stands for.
  int absolute(const Recording& r, int rel) const {
    if (kind_ == Kind::NoVideo) return rel;
    return r.frames.front() + rel + (kind_ == Kind::Continuous ? 1 : 0);
  }

 private:
  static void sortByName(std::vector<Recording>& all) {
    std::sort(all.begin(), all.end(), [](const Recording& a, const Recording& b) {
      return std::filesystem::path(a.prefix).filename() < std::filesystem::path(b.prefix).filename();
    });
  }

  Kind kind_ = Kind::Continuous;
  std::string outRoot_;
  DirectorRun run_;
  tro::FrameBufferImpl buffer_;
  std::unique_ptr<tro::IVideoRecorder> recorder_;
};

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

// The pass-triggered files: each opens at an enter with the buffer before it (the oldest buffered
// frame dropped unwritten once the buffer is full) and ends at the newest frame at its exit plus the
// delay, unless the next enter comes before that frame is written.
std::vector<std::vector<int>> passTriggeredFiles(const std::vector<tro_test::ScriptedPass>& passes) {
  std::vector<std::vector<int>> files;
  int first = -1, last = -1;
  for (const auto& p : passes) {
    if (first >= 0 && p.enter <= last + kBuffer) {
      last = p.exit - 1 + kDelay;
      continue;
    }
    if (first >= 0) files.push_back(range(first, last));
    first = p.enter >= kBuffer ? p.enter - kBuffer + 1 : 0;
    last = p.exit - 1 + kDelay;
  }
  if (first >= 0) files.push_back(range(first, last));
  return files;
}

class RecordingHarness : public testing::TestWithParam<HarnessCase> {};

TEST_P(RecordingHarness, FilesExplainEveryPass) {
  const HarnessCase& c = GetParam();
  const auto& passes = movie().passes();
  ASSERT_GE(passes.size(), 5u);
  ASSERT_LT(passes.back().exit + kDelay + kBuffer, movie().frames());
  HarnessRun run;
  ASSERT_EQ(run.init(c), 0);
  run.play();
  if (HasFatalFailure()) return;

  for (int k = 0; k < movie().frames(); ++k) {
    const tbf::PFramePart found = run.buffer().findFrame(k);
    ASSERT_TRUE(found && found->getFrameNo() == k) << k;
  }
  EXPECT_TRUE(filesEnding(run.out(), ".part").empty());

  const std::vector<Recording> recordings = run.recordings();
  ASSERT_FALSE(recordings.empty());
  std::vector<std::vector<int>> frames;
  for (const auto& r : recordings) frames.push_back(r.frames);
  if (c.kind == Kind::Continuous) {
    std::vector<int> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    EXPECT_EQ(all, range(0, movie().frames() - 1));
    // a change requested during a pass waits for its exit, so a pass spans two files
    const auto holder = [&](int frame) {
      return std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.back() >= frame; }) - frames.begin();
    };
    const bool split = std::any_of(passes.begin(), passes.end(), [&](const auto& p) { return holder(p.enter) != holder(p.exit); });
    // with a file at every enter no pass reaches a file's end
    EXPECT_EQ(split, !c.onlyPasses);
    if (c.onlyPasses) {
      for (const auto& p : passes) {
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const auto& f) { return f.front() == p.enter; }))
            << p.enter;
      }
    }
  }
  if (c.kind == Kind::PassTriggered) {
    EXPECT_EQ(frames, passTriggeredFiles(passes));
  }
  if (c.kind == Kind::NoVideo) {
    EXPECT_TRUE(filesEnding(run.out(), ".avi").empty());
  }

  // The loop and sensor logs replayed: the truth at every recorded frame. Without video a period
  // holds the frames from its first record to the next period's.
  std::vector<tro::InductionLoopReader> loops(recordings.size());
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    ASSERT_EQ(loops[i].load(recordings[i].prefix + "_induction.log"), 0) << recordings[i].prefix;
    ASSERT_FALSE(loops[i].records().empty()) << recordings[i].prefix;
  }
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const Recording& r = recordings[i];
    SCOPED_TRACE(r.prefix);
    tro::PassSensorsReader sensors;
    ASSERT_EQ(sensors.load(r.prefix + "_sensors.ldj"), 0);
    std::vector<std::pair<int, int>> checked;  // (relative number, movie frame)
    if (c.kind == Kind::NoVideo) {
      const int to = i + 1 < recordings.size() ? loops[i + 1].records().front().frame : movie().frames();
      for (int f = loops[i].records().front().frame; f < to; ++f) checked.push_back({f, f});
    } else {
      for (std::size_t v = 0; v < r.frames.size(); ++v)
        checked.push_back({int(v) - (c.kind == Kind::Continuous ? 1 : 0), r.frames[v]});
    }
    for (const auto& [rel, f] : checked) {
      ASSERT_EQ(loops[i].getInductionLoopValue(rel), movie().loop(f)) << f;
      const tro::BiPassDetectorSensors got = sensors.get_both_sensors(rel);
      ASSERT_EQ(got, movie().sensors(f)) << f;
    }
  }

  // Each pass listed once, with its result, where its enter and exit are in the recording.
  std::map<std::string, int> listed;
  for (const auto& r : recordings) {
    SCOPED_TRACE(r.prefix);
    VehicleLog log;
    ASSERT_TRUE(log.load((r.prefix + "_vehicles.xml").c_str()));
    for (const auto& v : log.vehicles) {
      ++listed[v.uuid];
      const auto pass = std::find_if(passes.begin(), passes.end(), [&](const auto& p) { return p.uuid == v.uuid; });
      ASSERT_NE(pass, passes.end()) << v.uuid;
      EXPECT_EQ(v.type, pass->result.type) << v.uuid;
      EXPECT_EQ(v.wheels, pass->result.wheels) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.frameIn), pass->enter) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.framePreOut), pass->exit) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.frameOut), pass->exit) << v.uuid;
    }
  }
  for (const auto& p : passes) EXPECT_EQ(listed[p.uuid], 1) << p.uuid;
}

const HarnessCase kCases[] = {
    {"Continuous", Kind::Continuous, false},       {"ContinuousOnlyPasses", Kind::Continuous, true},
    {"PassTriggered", Kind::PassTriggered, false}, {"PassTriggeredOnlyPasses", Kind::PassTriggered, true},
    {"NoVideo", Kind::NoVideo, false},             {"NoVideoOnlyPasses", Kind::NoVideo, true},
};

std::string caseName(const testing::TestParamInfo<HarnessCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(LaneMovie, RecordingHarness, testing::ValuesIn(kCases), caseName);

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

}  // namespace harness_test
}  // namespace
