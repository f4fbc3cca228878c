// The lane world's frame sources through the simulated camera: a movie's grey frames and the lane
// scene's pictures reach the image memory as reflectance, looped; sources that cannot be made.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "camera-sim/lane-sources/lane-sources.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "ruvoimgprc/frame-filters.h"
#include "test-support/log-capture.h"
#include "test-support/movies.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"
#include "videosources/video-reader.h"

namespace {

using camera_sim::CameraConfig;

// A real-time camera's next frame: due within a period, but a busy machine may hold the decoding
// thread off its core for a while; the bound only ends a hang.
constexpr int kFrameWaitMs = 5000;

// A lock-step camera whose model maps a reflectance level onto the same grey level: exposure
// 10 ms (the power-up value) x sensitivity 0.1, gain 0, no boost, the iris open, no noise.
CameraConfig IdentityCamera(const char* kind, const std::string& path) {
  camera_sim::registerLaneSources();
  CameraConfig config = tro_test::lockStepCamera();
  config.indexInRow0 = false;
  config.model.sensitivity = 0.1;
  config.model.minTransmission = 0;
  config.source.kind = kind;
  config.source.path = path;
  return config;
}


std::vector<uint8_t> Bytes(const DizImg* image) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = image->data + static_cast<ptrdiff_t>(y) * image->stride;
    bytes.insert(bytes.end(), row, row + image->width);
  }
  return bytes;
}

TEST(LaneSources, AMoviesGreyFramesAreTheReflectanceAndLoop) {
  const std::string path = movie_test::moviePath("mpeg4.avi");
  const auto frames = tro_test::captureFrames(IdentityCamera("movie", path), movie_test::kFrames + 2);
  VideoReader* reader = createVideoReader(VideoReader::TYPE_FFMPEG, false);
  ASSERT_TRUE(reader->open(path.c_str()));
  ruvo::ImgRGB2Grey grey;
  for (int k = 0; k < movie_test::kFrames; ++k) {
    ASSERT_EQ(grey.pushFrame(reader->readNextFrame()), NO_ERRORS);
    EXPECT_TRUE(frames[static_cast<size_t>(k)] == Bytes(grey.getValue())) << "frame " << k;
  }
  deleteVideoReader(reader);
  EXPECT_TRUE(frames[movie_test::kFrames] == frames[0]);
  EXPECT_TRUE(frames[movie_test::kFrames + 1] == frames[1]);
  EXPECT_FALSE(frames[0] == frames[1]);
}

// Played once, a movie follows camera time from the first capture (the frames the camera drops
// are passed over in the movie too), then holds the frame the setup names; the frame log tells
// which movie frame each capture showed.
TEST(LaneSources, AMoviePlayedOnceThenHoldsItsEmptyRoadAndTheFrameLogSaysWhich) {
  const std::string path = movie_test::moviePath("mpeg4.avi");
  std::vector<std::vector<uint8_t>> movie;
  VideoReader* reader = createVideoReader(VideoReader::TYPE_FFMPEG, false);
  ASSERT_TRUE(reader->open(path.c_str()));
  ruvo::ImgRGB2Grey grey;
  for (const DizImg* frame = reader->readNextFrame(); frame != nullptr; frame = reader->readNextFrame()) {
    ASSERT_EQ(grey.pushFrame(frame), NO_ERRORS);
    movie.push_back(Bytes(grey.getValue()));
  }
  deleteVideoReader(reader);
  ASSERT_EQ(movie.size(), static_cast<size_t>(movie_test::kFrames));
  for (const int64_t hold : {int64_t{0}, int64_t{7}}) {
    SCOPED_TRACE(hold);
    tro_test::TempDir directory;
    CameraConfig config = IdentityCamera("movie", path);
    config.source.once = true;
    config.source.holdFrame = hold;
    config.frameLog = directory.file("frames.txt");
    config.faults.drops.push_back({10, 3});
    const int delivered = movie_test::kFrames + 2;  // frames 1 to 9 and 13 to kFrames + 5
    const auto frames = tro_test::captureFrames(config, delivered);
    const std::vector<std::string> lines = tro_test::readLines(config.frameLog);
    ASSERT_EQ(lines.size(), static_cast<size_t>(delivered));
    for (int k = 0; k < delivered; ++k) {
      const long long frameNo = k < 9 ? k + 1 : k + 4;
      const long long index = frameNo - 1 < movie_test::kFrames ? frameNo - 1 : -1;
      unsigned long long loggedNo = 0;
      long long loggedIndex = 0;
      long long ns = 0;
      ASSERT_EQ(std::sscanf(lines[static_cast<size_t>(k)].c_str(), "%llu %lld %lld", &loggedNo, &loggedIndex, &ns), 3);
      EXPECT_EQ(static_cast<long long>(loggedNo), frameNo);
      EXPECT_EQ(loggedIndex, index) << "frame " << frameNo;
      EXPECT_TRUE(frames[static_cast<size_t>(k)] == movie[static_cast<size_t>(index >= 0 ? index : hold)])
          << "frame " << frameNo;
    }
  }
}

// The movie's grey frames as the reader gives them.
std::vector<std::vector<uint8_t>> GreyMovie(const std::string& path) {
  std::vector<std::vector<uint8_t>> movie;
  VideoReader* reader = createVideoReader(VideoReader::TYPE_FFMPEG, false);
  EXPECT_TRUE(reader->open(path.c_str()));
  for (const DizImg* frame = reader->readNextGreyFrame(); frame != nullptr; frame = reader->readNextGreyFrame())
    movie.push_back(Bytes(frame));
  deleteVideoReader(reader);
  return movie;
}

// A camera made again mid-movie goes on from the frame its setup names: the first capture shows
// that frame, the next ones the frames after it, then the held road; a start past the movie's end
// holds the road at once.
TEST(LaneSources, AMoviePlayedOnceFromAStartFrameShowsThatFrameFirst) {
  const std::string path = movie_test::moviePath("mpeg4.avi");
  const std::vector<std::vector<uint8_t>> movie = GreyMovie(path);
  ASSERT_EQ(movie.size(), static_cast<size_t>(movie_test::kFrames));
  for (const int64_t start : {int64_t{1}, int64_t{movie_test::kFrames - 2}, int64_t{movie_test::kFrames + 3}}) {
    SCOPED_TRACE(start);
    tro_test::TempDir directory;
    CameraConfig config = IdentityCamera("movie", path);
    config.source.once = true;
    config.source.startFrame = start;
    config.frameLog = directory.file("frames.txt");
    const auto frames = tro_test::captureFrames(config, 4);
    const std::vector<std::string> lines = tro_test::readLines(config.frameLog);
    ASSERT_EQ(lines.size(), frames.size());
    for (size_t k = 0; k < lines.size(); ++k) {
      const long long shown = start + static_cast<long long>(k);
      const long long expected = shown < movie_test::kFrames ? shown : -1;
      unsigned long long frameNo = 0;
      long long index = 0, ns = 0;
      ASSERT_EQ(std::sscanf(lines[k].c_str(), "%llu %lld %lld", &frameNo, &index, &ns), 3);
      EXPECT_EQ(frameNo, k + 1);
      EXPECT_EQ(index, expected);
      EXPECT_TRUE(frames[k] == movie[static_cast<size_t>(expected >= 0 ? expected : 0)]) << lines[k];
    }
  }
}

// The threads of this process that run at the nice value.
int ThreadsAt(int nice) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string()))) == nice) ++count;
  return count;
}

// The threads of this process that run at nice 10, below the program's own.
int LowThreads() { return ThreadsAt(10); }

// In real time a movie played once is decoded ahead on a thread that gives way (nice 10), so the
// capture only copies; each capture still shows the movie frame of its capture time, the one its
// frame log line names, also after a client that slept past every frame decoded ahead (the
// decoding keeps to the camera's time meanwhile), and then the empty road. The thread ends with the camera. In lock-step the capture decodes as
// before, with no thread of its own.
TEST(LaneSources, InRealTimeAMoviePlayedOnceIsDecodedAheadAndEachCaptureShowsTheFrameItsLogNames) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  const std::vector<std::vector<uint8_t>> movie = GreyMovie(path);
  ASSERT_EQ(movie.size(), static_cast<size_t>(movie_test::kFrames));
  const int lowBefore = LowThreads();
  tro_test::TempDir directory;
  CameraConfig config = IdentityCamera("movie", path);
  config.clock.mode = camera_sim::ClockMode::RealTime;
  config.fps = 20;  // the movie's 60 frames in 3 s
  config.source.once = true;
  config.frameLog = directory.file("frames.txt");
  std::vector<std::vector<uint8_t>> frames;
  {
    tro_test::OpenSimCamera open(config);
    // The thread gives way before the camera takes its first frame.
    for (int k = 0; k < 1000 && LowThreads() == lowBefore; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(LowThreads(), lowBefore + 1);
    open.capture();
    for (int k = 0; k < 200; ++k) {
      ASSERT_EQ(open.wait(kFrameWaitMs), UEYE_OK);
      frames.push_back(open.bytes());
      // Far longer than the frames decoded ahead last: the next capture wants a frame long after
      // them.
      if (frames.size() == 5) std::this_thread::sleep_for(std::chrono::milliseconds(2200));
      if (frames.size() > 5 && tro_test::readLines(config.frameLog).back().find(" -1 ") != std::string::npos) break;
    }
  }
  camera_sim::installCameras({});
  EXPECT_EQ(LowThreads(), lowBefore);
  const std::vector<std::string> lines = tro_test::readLines(config.frameLog);
  ASSERT_EQ(lines.size(), frames.size());
  long long lastIndex = -1;
  for (size_t k = 0; k < lines.size(); ++k) {
    unsigned long long frameNo = 0;
    long long index = 0, ns = 0;
    ASSERT_EQ(std::sscanf(lines[k].c_str(), "%llu %lld %lld", &frameNo, &index, &ns), 3);
    ASSERT_GE(index, -1);
    ASSERT_LT(index, movie_test::kFrames);
    EXPECT_TRUE(frames[k] == movie[static_cast<size_t>(index >= 0 ? index : 0)]) << lines[k];
    // The capture after the sleep: the frame of its time, beyond every frame decoded ahead (or
    // the empty road, on processors so busy that the movie ended meanwhile).
    if (k == 5) {
      EXPECT_TRUE(index < 0 || index - lastIndex >= 40) << lines[k - 1] << " then " << lines[k];
    }
    if (index < 0) {
      lastIndex = movie_test::kFrames;
      continue;
    }
    EXPECT_GT(index, lastIndex) << "after the movie's end only the empty road: " << lines[k];
    lastIndex = index;
  }
  EXPECT_NE(lines.back().find(" -1 "), std::string::npos) << "the movie played to its end";

  CameraConfig lockStep = IdentityCamera("movie", path);
  lockStep.source.once = true;
  tro_test::OpenSimCamera open(lockStep);
  EXPECT_EQ(LowThreads(), lowBefore);
}

// The frames ahead are decoded when the camera is made, before its first capture, and the thread
// that keeps them filled runs at nice 10 from then on: a program's first frames never share
// the processor with the decoding at their own priority.
TEST(LaneSources, InRealTimeAMoviePlayedOnceHasItsFramesAheadDecodedBeforeTheFirstCapture) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  const int lowBefore = LowThreads();
  CameraConfig config = IdentityCamera("movie", path);
  config.clock.mode = camera_sim::ClockMode::RealTime;
  config.fps = 20;
  config.source.once = true;
  {
    tro_test::OpenSimCamera open(config);
    EXPECT_EQ(LowThreads(), lowBefore + 1) << "the decoding thread still at the program's priority";
    // The first capture, however late, is the movie's first frame, already decoded.
    open.capture();
    ASSERT_EQ(open.wait(kFrameWaitMs), UEYE_OK);
    EXPECT_TRUE(open.bytes() == GreyMovie(path).front());
  }
  camera_sim::installCameras({});
  EXPECT_EQ(LowThreads(), lowBefore);
  // Started mid-movie, the frames ahead are decoded from the start frame on.
  config.source.startFrame = 30;
  {
    tro_test::OpenSimCamera open(config);
    open.capture();
    ASSERT_EQ(open.wait(kFrameWaitMs), UEYE_OK);
    EXPECT_TRUE(open.bytes() == GreyMovie(path)[30]);
  }
  camera_sim::installCameras({});
}

// In real time a looped movie is decoded ahead as well, and shows the frames the capture decoding
// them itself shows in lock-step: the movie's frames in order, from its start again after its end.
TEST(LaneSources, InRealTimeALoopedMovieIsDecodedAheadAndShowsTheFramesOfLockStepInOrder) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  const std::vector<std::vector<uint8_t>> movie = GreyMovie(path);
  ASSERT_EQ(movie.size(), static_cast<size_t>(movie_test::kFrames));
  const int count = movie_test::kFrames + 10;
  CameraConfig config = IdentityCamera("movie", path);
  const auto lockStep = tro_test::captureFrames(config, count);
  const int lowBefore = LowThreads();
  tro_test::TempDir directory;
  config.clock.mode = camera_sim::ClockMode::RealTime;
  config.frameLog = directory.file("frames.txt");
  std::vector<std::vector<uint8_t>> frames;
  camera_sim::FrameCounts counts;
  {
    tro_test::OpenSimCamera open(config);
    EXPECT_EQ(LowThreads(), lowBefore + 1);
    open.capture();
    for (int k = 0; k < count; ++k) {
      ASSERT_EQ(open.wait(kFrameWaitMs), UEYE_OK);
      frames.push_back(open.bytes());
    }
    counts = open.camera->frameCounts();
  }
  camera_sim::installCameras({});
  EXPECT_EQ(LowThreads(), lowBefore);
  EXPECT_EQ(counts.taken, static_cast<uint64_t>(count));
  const std::vector<std::string> lines = tro_test::readLines(config.frameLog);
  ASSERT_EQ(lines.size(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    const size_t index = k % movie.size();
    EXPECT_TRUE(lockStep[k] == movie[index]) << "frame " << k;
    EXPECT_TRUE(frames[k] == lockStep[k]) << "frame " << k;
    long long no = 0, logged = 0, ns = 0;
    ASSERT_EQ(std::sscanf(lines[k].c_str(), "%lld %lld %lld", &no, &logged, &ns), 3);
    EXPECT_EQ(logged, static_cast<long long>(index)) << lines[k];
  }
}

// A decoder slower than the camera: the frames whose picture was not ready at their time are
// dropped and counted as the decoder's (the frame numbers add up), the first of them is logged,
// and the frames that come are still the movie's in order: looped, each the one after the last
// shown; played once, the one of its time, the indices rising, then the empty road.
TEST(LaneSources, ADecoderSlowerThanTheCameraCostsFramesCountedAsItsOwnAndNeverTheOrder) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  const std::vector<std::vector<uint8_t>> movie = GreyMovie(path);
  ASSERT_EQ(movie.size(), static_cast<size_t>(movie_test::kFrames));
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "played once" : "looped");
    const tro_test::ScopedLogCapture log("camera-sim");
    tro_test::TempDir directory;
    CameraConfig config = IdentityCamera("movie", path);
    config.clock.mode = camera_sim::ClockMode::RealTime;
    config.source.once = once;
    config.frameLog = directory.file("frames.txt");
    config.faults.decoderDelayMs = 60;  // a frame every 60 ms and more, for a camera taking one every 25
    std::vector<std::vector<uint8_t>> frames;
    camera_sim::FrameCounts counts;
    uint64_t last = 0;
    {
      tro_test::OpenSimCamera open(config);
      open.capture();
      // Looped: past the frames decoded ahead. Once: until the movie has ended.
      for (int k = 0; k < 200 && frames.size() < 30; ++k) {
        if (open.wait(1000) != UEYE_OK) continue;
        frames.push_back(open.bytes());
        if (once && frames.size() > 1 && frames.back() == movie[0]) break;
      }
      counts = open.camera->frameCounts();
      last = open.camera->framesTaken();
    }
    camera_sim::installCameras({});
    EXPECT_GT(counts.decoderBehind, 0u);
    EXPECT_EQ(counts.taken, frames.size());
    EXPECT_EQ(counts.taken + counts.notTakenInTime + counts.decoderBehind + counts.droppedByFault, last);
    EXPECT_TRUE(log.contains(mxlog::WARNING, "dropped: the decoder was behind"));
    const std::vector<std::string> lines = tro_test::readLines(config.frameLog);
    ASSERT_EQ(lines.size(), frames.size());
    long long lastIndex = -1;
    for (size_t k = 0; k < lines.size(); ++k) {
      long long no = 0, index = 0, ns = 0;
      ASSERT_EQ(std::sscanf(lines[k].c_str(), "%lld %lld %lld", &no, &index, &ns), 3);
      if (!once) {
        EXPECT_EQ(index, static_cast<long long>(k % movie.size())) << lines[k];
      } else if (index >= 0) {
        EXPECT_GT(index, lastIndex) << lines[k];
        lastIndex = index;
      } else {
        lastIndex = movie_test::kFrames;
      }
      EXPECT_TRUE(frames[k] == movie[static_cast<size_t>(std::max(index, 0LL))]) << lines[k];
    }
  }
}

// A decoder falling behind goes back to the priority of the program that made the camera, here a
// thread at nice 3, not to another one.
TEST(LaneSources, ADecoderFallingBehindGoesBackToTheProgramsNiceValue) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  camera_sim::installCameras({});
  const int lowBefore = LowThreads();
  const int programBefore = ThreadsAt(3);
  CameraConfig config = IdentityCamera("movie", path);
  config.clock.mode = camera_sim::ClockMode::RealTime;
  config.faults.decoderDelayMs = 60;
  std::optional<tro_test::OpenSimCamera> open;
  bool mayLower = false;
  std::thread program([&] {
    const auto self = static_cast<id_t>(gettid());
    mayLower = setpriority(PRIO_PROCESS, self, 4) == 0 && setpriority(PRIO_PROCESS, self, 3) == 0;
    if (mayLower) open.emplace(config);
  });
  program.join();
  if (!mayLower) GTEST_SKIP() << "lowering a nice value needs a privilege this process lacks";
  EXPECT_EQ(LowThreads(), lowBefore + 1);
  open->capture();
  // The frames taken drain the ring ahead, a frame every 25 ms against one decoded every 60 ms.
  int atProgram = programBefore;
  for (int k = 0; k < 400 && atProgram == programBefore; ++k) {
    open->wait(1000);
    atProgram = ThreadsAt(3);
  }
  EXPECT_EQ(atProgram, programBefore + 1) << "the decoding thread did not go back to nice 3";
  open.reset();
  camera_sim::installCameras({});
  EXPECT_EQ(ThreadsAt(3), programBefore);
}

// The camera goes whatever its decoding thread is at: waiting with every slot filled, or, with the
// slots empty, in the middle of a frame that takes it ten minutes.
TEST(LaneSources, TheDecodingThreadEndsWithTheCameraWithItsSlotsFullOrEmpty) {
  const std::string path = movie_test::moviePath("ffv1.avi");
  camera_sim::installCameras({});
  const int lowBefore = LowThreads();
  CameraConfig config = IdentityCamera("movie", path);
  config.clock.mode = camera_sim::ClockMode::RealTime;
  for (const bool once : {false, true}) {
    config.source.once = once;
    camera_sim::installCameras({config});
    EXPECT_EQ(LowThreads(), lowBefore + 1);
    camera_sim::installCameras({});
    EXPECT_EQ(LowThreads(), lowBefore);
  }
  config.faults.decoderDelayMs = 600000;
  const auto started = std::chrono::steady_clock::now();
  {
    tro_test::OpenSimCamera open(config);
    open.capture();
    int taken = 0;
    while (open.wait(500) == UEYE_OK) ++taken;
    EXPECT_GT(taken, 0);
    EXPECT_GT(open.camera->frameCounts().decoderBehind, 0u);
  }
  camera_sim::installCameras({});
  EXPECT_EQ(LowThreads(), lowBefore);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2));
}

TEST(LaneSources, TheLaneScenesPicturesAreTheReflectanceAndLoop) {
  tro_test::TempDir directory;
  const std::string path = directory.write("scene.json", R"({"frames": 4, "seed": 3, "vehicles": [{"kind": "car", "enter-frame": 0}]})");
  const auto frames = tro_test::captureFrames(IdentityCamera("scene", path), 5);
  Json::Value document;
  std::ifstream(path) >> document;
  const lane_scene::LaneWorld world(lane_scene::readScenario(document));
  lane_scene::Renderer renderer(world);
  DizImg grey{};
  ASSERT_EQ(NewDizImagePrototype(&grey, 752, 480, 1, TYP_UINT8), NO_ERRORS);
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(renderer.renderGrey(k, &grey), NO_ERRORS);
    EXPECT_TRUE(frames[static_cast<size_t>(k)] == Bytes(&grey)) << "frame " << k;
  }
  FreeDizImage(&grey);
  EXPECT_TRUE(frames[4] == frames[0]);
}

struct BadSourceCase {
  const char* name;
  const char* kind;
  const char* file;     // written into a scratch directory, or null for a file that is not there
  const char* content;
  int width;
  const char* message;  // the start of what() after the path
  int64_t holdFrame = -1;  // played once, holding this frame
};

class LaneSourcesBad : public testing::TestWithParam<BadSourceCase> {};

TEST_P(LaneSourcesBad, ASourceThatCannotBeMadeNamesItsFileAndMakesNoCamera) {
  tro_test::TempDir directory;
  std::string path = directory.file("none.avi");
  if (GetParam().file != nullptr)
    path = std::string(GetParam().file) == "standard" ? movie_test::moviePath("mpeg4.avi")
                                                      : directory.write(GetParam().file, GetParam().content);
  CameraConfig config = IdentityCamera(GetParam().kind, path);
  config.width = GetParam().width;
  if (GetParam().holdFrame >= 0) {
    config.source.once = true;
    config.source.holdFrame = GetParam().holdFrame;
  }
  try {
    camera_sim::installCameras({config});
    FAIL() << "made";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()).rfind(std::string(GetParam().kind == std::string("movie") ? "movie " : "scenario ") +
                                                  path + GetParam().message, 0),
              0u)
        << error.what();
  }
}

const BadSourceCase kBadSourceCases[] = {
    {"MovieMissing", "movie", nullptr, nullptr, 752, " cannot be opened"},
    {"MovieOfAnotherSize", "movie", "standard", nullptr, 640, " is not of the camera's size"},
    {"HeldFrameBeyondTheMovie", "movie", "standard", nullptr, 752, " has no frame 60 to hold", 60},
    {"ScenarioNotJson", "scene", "scene.json", "{", 752, " cannot be read"},
    {"ScenarioUnknownKey", "scene", "scene.json", R"({"framez": 3})", 752, ": "},
    {"ScenarioOfAnotherSize", "scene", "scene.json", R"({"width": 320, "height": 240, "frames": 2})", 752,
     " is not of the camera's size"},
};

INSTANTIATE_TEST_SUITE_P(Table, LaneSourcesBad, testing::ValuesIn(kBadSourceCases),
                         [](const testing::TestParamInfo<BadSourceCase>& param) { return param.param.name; });

TEST(LaneSources, ASetupNamesTheKindsOnceTheyAreRegistered) {
  camera_sim::registerLaneSources();
  const auto configs = camera_sim::parseSetup(R"({"cameras": [{"source": {"kind": "movie", "path": "/m.avi"}}]})", "s.json");
  EXPECT_EQ(configs[0].source.kind, "movie");
  EXPECT_EQ(configs[0].source.path, "/m.avi");
  EXPECT_FALSE(configs[0].source.once);
  const auto once = camera_sim::parseSetup(
      R"({"cameras": [{"source": {"kind": "movie", "path": "/m.avi", "once": true, "holdFrame": 12}}]})", "s.json");
  EXPECT_TRUE(once[0].source.once);
  EXPECT_EQ(once[0].source.holdFrame, 12);
  EXPECT_THROW(camera_sim::parseSetup(R"({"cameras": [{"source": {"kind": "movie", "holdFrame": 12}}]})", "s.json"),
               camera_sim::SetupError);
  const auto started = camera_sim::parseSetup(
      R"({"cameras": [{"source": {"kind": "movie", "path": "/m.avi", "once": true, "startFrame": 900}}]})", "s.json");
  EXPECT_EQ(started[0].source.startFrame, 900);
  EXPECT_THROW(camera_sim::parseSetup(R"({"cameras": [{"source": {"kind": "movie", "startFrame": 9}}]})", "s.json"),
               camera_sim::SetupError);
  EXPECT_THROW(camera_sim::parseSetup(
                   R"({"cameras": [{"source": {"kind": "movie", "once": true, "startFrame": -1}}]})", "s.json"),
               camera_sim::SetupError);
}

}  // namespace
