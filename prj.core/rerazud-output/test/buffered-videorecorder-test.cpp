// The pass-triggered recorder with the real output director: which frames each video holds (its
// frame codes decoded by ffmpeg), the names after the oldest buffered frame's capture time, the
// relative numbers the logs and the director get, and the refusals.
#include "rerazud-output/buffered-videorecorder.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/vehicle-log.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/video-files.h"
#include "vstream/test/ovstream-frames.h"

namespace {
namespace buffered_test {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;
using recorder_test::lines;

constexpr int kWidth = ovstream_test::kCodeBits * ovstream_test::kBlock;
constexpr int kHeight = 32;
const boost::posix_time::ptime kBase = boost::posix_time::time_from_string("2026-06-01 10:00:00");

// Frame n: a grey frame carrying n as its block code, captured n seconds after kBase (so every
// file has its own name), with signals that change at every frame.
tbf::PFramePart codedFrame(int n, bool withTime = true) {
  DizImg image{};
  NewDizImagePrototype(&image, kWidth, kHeight, 1, TYP_UINT8);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int bit = x / ovstream_test::kBlock;
      const bool one = ((n >> (ovstream_test::kCodeBits - 1 - bit)) & 1) != 0;
      image.data[y * image.stride + x] = y < ovstream_test::kBlock ? (one ? 255 : 0) : uint8_t(64 + x + y);
    }
  tro::BiPassDetectorSensors sensors;
  sensors.left = tro::PassDetectorSensors{};
  sensors.left->loop = n % 2 == 0;
  HeightMeterPoint point;
  point.frameNo = n;
  point.yTop = n;  // the height-meter log then names every written frame
  return tbf::FramePart::createByOwning(image, n, ruvo::TRect<int>{0, 0, kWidth, kHeight}, n % 2 == 0, sensors,
                                        point, point, CameraControllerState{}, Json::Value(Json::objectValue),
                                        withTime ? kBase + boost::posix_time::seconds(n) : boost::posix_time::ptime());
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

struct BufferedRun {
  DirectorRun run;
  tro::BufferedVideoRecorder recorder;

  mxprops::PTree::Ref settings() { return run.config().getSubtree("core.recorder"); }
  int init() {
    if (run.init() != 0) return -99;
    return recorder.init(run.servicesFor("recorder", "recorder"), run.shared(), 'u');
  }
  void pushAll(int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_EQ(recorder.pushFrame(nullptr, codedFrame(n)), 0) << n;
  }
  std::string out() { return run.scratch() + "/output_dir"; }
  std::vector<std::string> videos() { return filesEnding(out(), ".avi"); }
  // The codes of every video, in name (capture time) order.
  std::vector<std::vector<int>> codes() {
    std::vector<std::vector<int>> all;
    for (const auto& v : videos()) {
      std::vector<int> codes;
      for (const auto& f : tro_test::decodeGrey(v, kWidth, kHeight)) codes.push_back(ovstream_test::readCode(f, kWidth));
      const int counted = std::stoi(tro_test::probe(v, "stream=nb_read_frames", true)["nb_read_frames"]);
      EXPECT_EQ(counted, int(codes.size())) << v;
      all.push_back(codes);
    }
    EXPECT_TRUE(filesEnding(out(), ".part").empty());
    return all;
  }
  // The file-name stem a video opened for frame n carries.
  std::string stemFor(int n) {
    return std::filesystem::path(run.director().getHeavyOutputFileNamePrefix(kBase + boost::posix_time::seconds(n)))
        .filename()
        .string();
  }
};

struct Case {
  const char* name;
  std::function<void(BufferedRun&)> check;
};

const Case kCases[] = {
    {"DefaultsFullBuffer",
     [](BufferedRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 300);
       r.recorder.processEnter();
       // 300 opens the file for the oldest buffered frame, 100, which then leaves the buffer unwritten
       r.pushAll(300, 401);
       r.recorder.processExit();  // newest frame 400: the break is 600
       r.pushAll(401, 850);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       ASSERT_EQ(r.videos().size(), 1u);
       EXPECT_EQ(std::filesystem::path(r.videos()[0]).filename().string(), r.stemFor(100) + "u.avi");
       EXPECT_EQ(r.codes(), std::vector<std::vector<int>>{range(101, 600)});
     }},
    {"BufferOfFewerFrames",
     [](BufferedRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 50);
       r.recorder.processEnter();
       r.pushAll(50, 61);
       r.recorder.processExit();  // break 260
       r.pushAll(61, 330);
       ASSERT_EQ(r.videos().size(), 1u);
       EXPECT_EQ(std::filesystem::path(r.videos()[0]).filename().string(), r.stemFor(0) + "u.avi");
       EXPECT_EQ(r.codes(), std::vector<std::vector<int>>{range(0, 260)});
     }},
    {"ExitWithoutFile",
     [](BufferedRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 5);
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       r.recorder.processExit();
       EXPECT_TRUE(log.contains(mxlog::TRACE, "processExit: Not recording"));
       r.pushAll(5, 20);
       EXPECT_TRUE(r.videos().empty());
     }},
    {"EnterWhileRecordingCancelsTheStop",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 5);
       r.settings().set("stop-delay", 10);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 10);
       r.recorder.processEnter();
       r.pushAll(10, 15);
       r.recorder.processExit();  // break 24
       r.pushAll(15, 20);
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       r.recorder.processEnter();
       EXPECT_TRUE(log.contains(mxlog::TRACE, "processEnter: Already recording"));
       r.pushAll(20, 40);  // would have closed at 24
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 39 - 4 - 6);
       r.recorder.processExit();  // break 49
       r.pushAll(40, 70);
       EXPECT_EQ(r.codes(), std::vector<std::vector<int>>{range(6, 49)});
     }},
    {"VideoRefused",
     [](BufferedRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 5);
       r.run.director().setVideoRecordingEnabled(false);
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       r.recorder.processEnter();
       EXPECT_TRUE(log.contains(mxlog::TRACE, "processEnter: OutputDirector tells me not to record"));
       r.pushAll(5, 20);
       EXPECT_TRUE(r.videos().empty());
     }},
    {"EmptyBufferDropsTheRequest",
     [](BufferedRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.recorder.processEnter();
       r.pushAll(0, 20);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       EXPECT_TRUE(r.videos().empty());
     }},
    {"ExitBeforeTheStartWasServed",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 3);
       r.settings().set("stop-delay", 2);
       r.settings().set("max-frames-per-file", 10);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 5);
       r.recorder.processEnter();
       r.recorder.processExit();
       r.pushAll(5, 30);  // no break: across two splits
       EXPECT_GE(r.recorder.getCurrentFrameNo(), 0);
       r.recorder.processExit();  // break 31
       r.pushAll(30, 40);
       EXPECT_EQ(r.codes(), (std::vector<std::vector<int>>{range(3, 12), range(13, 22), range(23, 31)}));
     }},
    {"MaxFramesInsideAPass",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 5);
       r.settings().set("stop-delay", 10);
       r.settings().set("max-frames-per-file", 4);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 10);
       r.recorder.processEnter();
       r.pushAll(10, 15);
       r.recorder.processExit();  // break 24
       r.pushAll(15, 40);
       const auto videos = r.videos();
       ASSERT_EQ(videos.size(), 5u);
       // each next file is named after the frame written last into the one before
       EXPECT_EQ(std::filesystem::path(videos[1]).filename().string(), r.stemFor(9) + "u.avi");
       EXPECT_EQ(r.codes(), (std::vector<std::vector<int>>{range(6, 9), range(10, 13), range(14, 17), range(18, 21),
                                                           range(22, 24)}));
     }},
    {"VideoRefusedAtMaxFrames",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 3);
       r.settings().set("stop-delay", 100);
       r.settings().set("max-frames-per-file", 4);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 5);
       r.recorder.processEnter();
       r.pushAll(5, 8);  // 5 opens for 2 and writes 3; 7 writes 5
       r.run.director().setVideoRecordingEnabled(false);
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       r.pushAll(8, 21);  // 8 writes 6, the fourth: the director refuses the next file
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       EXPECT_TRUE(log.messages(mxlog::ERROR).empty());
       // the vehicle log carried towards the refused file was ended with the file before it
       const std::string prefix = r.run.director().getHeavyOutputFileNamePrefix(kBase + boost::posix_time::seconds(2));
       VehicleLog vehicles;
       EXPECT_TRUE(vehicles.load((prefix + "_vehicles.xml").c_str()));
       EXPECT_EQ(lines(prefix + "_induction.log").size(), 4u);
       // allowed again, the next enter records from its own buffer
       r.run.director().setVideoRecordingEnabled(true);
       r.recorder.processEnter();
       r.pushAll(21, 24);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.codes(), (std::vector<std::vector<int>>{range(3, 6), range(19, 21)}));
     }},
    {"RelativeZeroFirst",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 3);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 10);
       r.recorder.processEnter();
       r.pushAll(10, 11);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 0);
       EXPECT_EQ(r.run.director().translateFrameNo(10), 0);
       r.pushAll(11, 13);
       r.recorder.ensureFileClosed();
       const std::string prefix = r.run.director().getHeavyOutputFileNamePrefix(kBase + boost::posix_time::seconds(7));
       // frames 8, 9, 10: loop on at even frames
       EXPECT_EQ(lines(prefix + "_induction.log"), (std::vector<std::string>{"0 1", "1 0", "2 1"}));
       EXPECT_TRUE(std::filesystem::exists(prefix + "_vehicles.xml"));
       EXPECT_EQ(r.codes(), std::vector<std::vector<int>>{range(8, 10)});
     }},
    {"DecimationCountsRecordedFrames",
     [](BufferedRun& r) {
       r.settings().set("decimation", 2);
       r.settings().set("buffer-size", 3);
       r.settings().set("stop-delay", 4);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 11);
       r.recorder.processEnter();
       r.pushAll(11, 13);  // 11 opens for 6; 12 drops it and writes 8
       r.recorder.processExit();  // break 16
       r.pushAll(13, 30);
       ASSERT_EQ(r.videos().size(), 1u);
       EXPECT_EQ(r.videos()[0].substr(r.videos()[0].size() - 7), "u%2.avi");
       EXPECT_EQ(r.codes(), (std::vector<std::vector<int>>{{8, 10, 12, 14, 16}}));
     }},
    {"BreakAtOrBelowZeroStillCloses",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 2);
       r.settings().set("stop-delay", 0);
       ASSERT_EQ(r.init(), 0);
       ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(-3)), 0);
       r.recorder.processEnter();
       ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(-2)), 0);  // opens for -3, writes it
       r.recorder.processExit();                                       // break -2
       r.pushAll(-1, 5);
       ASSERT_EQ(r.videos().size(), 1u);
       EXPECT_EQ(r.codes()[0].size(), 2u);
     }},
    {"NoCaptureTimeNamesByNow",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 2);
       ASSERT_EQ(r.init(), 0);
       ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(0, false)), 0);
       r.recorder.processEnter();
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(1)), 0);
       EXPECT_TRUE(log.contains(mxlog::WARNING, "no capture time"));
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.videos().size(), 1u);
     }},
    {"ColourFrameIsLostTheFileKept",
     [](BufferedRun& r) {
       r.settings().set("buffer-size", 2);
       ASSERT_EQ(r.init(), 0);
       r.pushAll(0, 2);
       r.recorder.processEnter();
       r.pushAll(2, 3);  // opens for 0, writes 1
       ASSERT_EQ(r.recorder.pushFrame(nullptr, recorder_test::frame(3, 3)), 0);  // buffered; writes 2
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       EXPECT_EQ(r.recorder.pushFrame(nullptr, codedFrame(4)), -4);  // the colour frame 3 is due
       EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(grey2rgb.pushFrame(frame)) => -"));
       r.pushAll(5, 6);
       r.recorder.ensureFileClosed();
       EXPECT_EQ(r.codes(), (std::vector<std::vector<int>>{{1, 2, 4}}));
     }},
    {"BadFramesAndRefusedSettings",
     [](BufferedRun& r) {
       ASSERT_EQ(r.run.init(), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, nullptr), -1);
       tro::BufferedVideoRecorder bare;
       EXPECT_EQ(bare.pushFrame(nullptr, codedFrame(0)), -4);
       for (const auto& [key, value, good] : std::vector<std::tuple<const char*, int, int>>{
                {"buffer-size", 0, 200}, {"stop-delay", -1, 0}, {"decimation", 0, 1}, {"fps", 0, 40}}) {
         r.settings().set(key, value);
         tro::BufferedVideoRecorder recorder;
         const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
         EXPECT_EQ(recorder.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), -1) << key;
         EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + key + "\"")) << key;
         r.settings().set(key, good);
       }
       EXPECT_EQ(r.recorder.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), 0);
       const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
       EXPECT_EQ(r.recorder.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), -4);
       EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
     }},
};

class BufferedVideoRecorderTest : public testing::TestWithParam<Case> {};

TEST_P(BufferedVideoRecorderTest, Case) {
  BufferedRun r;
  GetParam().check(r);
}

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, BufferedVideoRecorderTest, testing::ValuesIn(kCases), caseName);

// Pass events on one thread, frames on another, 10^3 seeded passes, some re-entering before the
// stop: every file begins with its buffer, ends at an exit's break, and no frame is written twice
// or out of order. The
// frame numbers of what was written come from the height-meter logs beside each video, which the
// first videos' decoded codes confirm.
TEST(BufferedVideoRecorderThreads, PassEventsBesideFrames) {
  constexpr int kPasses = 1000, kBuffer = 5, kDelay = 6;
  BufferedRun r;
  r.settings().set("buffer-size", kBuffer);
  r.settings().set("stop-delay", kDelay);
  ASSERT_EQ(r.init(), 0);
  std::atomic<int> latest{-1};    // newest frame pushed
  std::atomic<int> awaited{0};    // the frame the event thread waits for
  std::atomic<bool> eventsDone{false};
  std::atomic<bool> abandoned{false};
  struct Exit {
    int before, after;
  };
  std::vector<Exit> exits;
  // The watchdog: neither thread waits more than 10 s for the other; the run as a whole may take
  // longer on a loaded machine.
  constexpr auto kWatchdog = std::chrono::seconds(10);
  auto waitFor = [&](int frame) {
    awaited = frame;
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (latest.load() < frame) {
      if (std::chrono::steady_clock::now() > deadline) {
        abandoned = true;
        return;
      }
      std::this_thread::yield();
    }
  };
  std::thread events([&] {
    std::mt19937 random(94);
    int next = 10;
    for (int p = 0; p < kPasses && !abandoned; ++p) {
      waitFor(next);
      r.recorder.processEnter();
      waitFor(next + 2 + int(random() % 8));
      const int before = latest.load();
      r.recorder.processExit();
      exits.push_back({before, latest.load()});
      next = latest.load() + int(random() % 16);  // a short gap re-enters before the stop
    }
    eventsDone = true;
  });
  int n = 0;
  for (; !abandoned && !eventsDone; ++n) {
    // kept near the frame the events wait for, so that they interleave with the frames
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!eventsDone && !abandoned && n > awaited.load() + 20) {
      if (std::chrono::steady_clock::now() > deadline) abandoned = true;
      std::this_thread::yield();
    }
    ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(n)), 0) << n;
    latest = n;
  }
  events.join();
  ASSERT_FALSE(abandoned) << "stuck at frame " << n;
  // frames enough for the last stop; a last exit that came before its start was served set none
  for (int k = 0; k < kBuffer + kDelay + 2; ++k, ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, codedFrame(n)), 0);
  r.recorder.ensureFileClosed();

  const auto videos = r.videos();
  ASSERT_GE(videos.size(), 100u);
  int previous = -1;
  for (std::size_t v = 0; v < videos.size(); ++v) {
    SCOPED_TRACE(videos[v]);
    const std::string prefix = videos[v].substr(0, videos[v].size() - 5);
    std::vector<int> written;
    int rel = 0;
    for (const auto& line : lines(prefix + "_height-meter.log")) {
      std::istringstream in(line);
      int relNo = -1, frameNo = -1;
      in >> relNo >> frameNo;
      ASSERT_EQ(relNo, rel++);
      written.push_back(frameNo);
    }
    ASSERT_FALSE(written.empty());
    for (int f : written) {
      ASSERT_GT(f, previous);
      previous = f;
    }
    // named after the oldest buffered frame: dropped unwritten when the buffer was full, written
    // first when a file had just closed and the buffer had not filled again
    const std::string name = std::filesystem::path(videos[v]).filename().string();
    EXPECT_TRUE(name == r.stemFor(written.front() - 1) + "u.avi" || name == r.stemFor(written.front()) + "u.avi");
    // at the break of some exit: the newest frame then (at most one past the one reported) plus
    // the delay; the last file may have been closed at the end instead
    const int last = written.back();
    bool atABreak = v + 1 == videos.size();
    for (const Exit& e : exits) atABreak = atABreak || (e.before + kDelay <= last && last <= e.after + 1 + kDelay);
    EXPECT_TRUE(atABreak) << last;
    if (v < 3) {
      std::vector<int> codes;
      for (const auto& f : tro_test::decodeGrey(videos[v], kWidth, kHeight)) codes.push_back(ovstream_test::readCode(f, kWidth));
      EXPECT_EQ(codes, written);
    }
  }
  EXPECT_TRUE(filesEnding(r.out(), ".part").empty());
}

// Grey noise at 752x480: at 4 Mbit/s every frame takes a few hundred kilobytes of a small disk.
tbf::PFramePart heavyFrame(int n) {
  DizImg image{};
  NewDizImagePrototype(&image, 752, 480, 1, TYP_UINT8);
  std::mt19937 random(static_cast<unsigned>(n) + 11u);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 752; x += 4) {
      const uint32_t bits = random();
      for (int k = 0; k < 4; ++k) image.data[y * image.stride + x + k] = uint8_t(bits >> (8 * k));
    }
  return tbf::FramePart::createByOwning(image, n, ruvo::TRect<int>{0, 0, 752, 480}, n % 2 == 0);
}

// The heavy location fills during a pass: one ERROR, the file given up under its final name and
// playable, every frame answered 0; once space is back and the director has seen it, the next
// pass records again.
TEST(BufferedVideoRecorderFaults, HeavyLocationFillsDuringAPass) {
  const auto refused = tro_test::withPrivateTmpfs(3 << 20, [](const tro_test::PrivateTmpfs& disk) {
    BufferedRun r;
    std::filesystem::create_directories(disk.path() + "/tro_pre_left");
    r.settings().set("buffer-size", 3);
    r.settings().set("stop-delay", 1000);
    r.run.own().set("heavy-output-dir", disk.path());
    r.run.own().set("min-output-check-interval-s", 1);
    ASSERT_EQ(r.init(), 0);
    const tro_test::ScopedLogCapture log("BufferedVideoRecorder");
    int n = 0;
    for (; n < 3; ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, heavyFrame(n)), 0);
    r.recorder.processEnter();
    for (; n < 80 && log.messages(mxlog::ERROR).empty(); ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, heavyFrame(n)), 0);
    ASSERT_EQ(log.messages(mxlog::ERROR).size(), 1u);
    EXPECT_EQ(log.messages(mxlog::ERROR)[0].rfind("recover: VStreamException: ", 0), 0u) << log.messages(mxlog::ERROR)[0];
    EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
    for (int k = 0; k < 5; ++k, ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, heavyFrame(n)), 0);
    const auto first = filesEnding(disk.path(), ".avi");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(filesEnding(disk.path(), ".part").empty());
    EXPECT_GT(std::stoi(tro_test::probe(first[0], "stream=nb_read_frames", true)["nb_read_frames"]), 0);
    // space comes back; the free-space watch lets the director allow video again
    std::filesystem::remove(first[0]);
    ASSERT_EQ(r.run.director().startCheckFreeSpaceThread(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.recorder.getCurrentFrameNo() < 0 && std::chrono::steady_clock::now() < deadline) {
      r.recorder.processEnter();
      ASSERT_EQ(r.recorder.pushFrame(nullptr, heavyFrame(n++)), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(r.recorder.getCurrentFrameNo(), 0);
    r.recorder.ensureFileClosed();
    r.run.director().stopCheckFreeSpaceThread();
    EXPECT_EQ(filesEnding(disk.path(), ".avi").size(), 1u);
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 1u);
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace buffered_test
}  // namespace
