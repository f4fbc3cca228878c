// Movie reading on a 60 s lane movie in the recorder's format (MPEG-4 Part 2 in an AVI, 752x480,
// 40 fps, a key frame every 220 frames), one run each:
// - BM_FfmpegProgram: FFmpeg's own program decoding on one thread and converting every frame to
//   RGB, `ffmpeg -threads 1 -benchmark -i M -pix_fmt rgb24 -sws_flags bicubic -f null -`; its
//   time is the user time the program reports;
// - BM_VideoReaderFFMpeg: our reader, every frame read and converted to RGB; its time is the user
//   time of the reading thread;
// - BM_DdMovie: the movie file device through the flat functions, every frame decoded, converted
//   to RGB and copied into one stream whose callback does nothing; the user time of the thread
//   that waits for the frames;
// - BM_OfflineProvider: the offline video source provider replaying the movie to one consumer
//   that does nothing (every frame decoded, converted, reduced to one channel and copied into a
//   frame part); the user time of the thread that runs it.
// Read fps (frames per second of that time), x_camera (fps / 40, the camera's rate) and
// vs_ffmpeg (fps / the program's). Goals: the reader and the device at least 0.8 of FFmpeg's
// rate, the provider at least 10 times the camera's. The movie is made once by the lane scene
// (seeded traffic, noise) and kept in the build directory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "dd/dd.h"
#include "lane-movie-file.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/run-program.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-consumer.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

constexpr double kCameraFps = 40;
constexpr int kSeconds = 60;

const std::string& laneMovie() {
  static const std::string path = [] {
    lane_scene::Scenario s;
    s.frames = kSeconds * 40;
    s.seed = 60;
    s.noiseSigma = 2;
    lane_scene::TrafficSpec traffic;
    traffic.count = 16;
    traffic.seed = 60;
    traffic.minSpeedKmh = 15;
    traffic.maxSpeedKmh = 50;
    traffic.maxGapM = 8;
    lane_scene::addTraffic(s, traffic);
    return tro_bench::laneMovieFile("lane-60s", s, lane_scene::MovieOptions{});
  }();
  return path;
}

struct ProgramResult {
  double userSeconds = 0;
  int frames = 0;
};

const ProgramResult& ffmpegProgram() {
  static const ProgramResult result = [] {
    const tro_test::ProgramRun run = tro_test::runProgram({"ffmpeg", "-nostdin", "-threads", "1", "-benchmark", "-i", laneMovie(),
                                                           "-pix_fmt", "rgb24", "-sws_flags", "bicubic", "-f", "null", "-"},
                                                          true);
    ProgramResult r;
    std::smatch m;
    if (std::regex_search(run.out, m, std::regex("bench: utime=([0-9.]+)s"))) r.userSeconds = std::stod(m[1]);
    // The progress line is rewritten in place; the last count is the total.
    const std::regex progress("frame= *([0-9]+)");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), progress), end; it != end; ++it)
      r.frames = std::stoi((*it)[1]);
    return r;
  }();
  return result;
}

double threadUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

void report(benchmark::State& state, int frames, double seconds) {
  const double fps = frames / seconds;
  state.counters["frames"] = frames;
  state.counters["fps"] = fps;
  state.counters["x_camera"] = fps / kCameraFps;
}

void BM_FfmpegProgram(benchmark::State& state) {
  laneMovie();
  for (auto _ : state) {
    const ProgramResult& r = ffmpegProgram();
    if (r.userSeconds <= 0 || r.frames != kSeconds * 40) {
      state.SkipWithError("ffmpeg gave no user time or another frame count");
      return;
    }
    state.SetIterationTime(r.userSeconds);
    report(state, r.frames, r.userSeconds);
  }
}

// One measured pass: `play` answers the frames it took; reported against the program's rate.
template <class Play>
void measure(benchmark::State& state, const char* what, Play&& play) {
  const ProgramResult& program = ffmpegProgram();
  for (auto _ : state) {
    const double start = threadUserSeconds();
    const int frames = play();
    const double seconds = threadUserSeconds() - start;
    if (frames != kSeconds * 40) {
      state.SkipWithError((std::string(what) + " gave another frame count").c_str());
      return;
    }
    state.SetIterationTime(seconds);
    report(state, frames, seconds);
    if (program.userSeconds > 0) state.counters["vs_ffmpeg"] = (frames / seconds) / (program.frames / program.userSeconds);
  }
}

void BM_VideoReaderFFMpeg(benchmark::State& state) {
  measure(state, "the reader", [] {
    VideoReaderFFMpeg reader(false);
    if (!reader.open(laneMovie().c_str())) return -1;
    int frames = 0;
    while (const DizImg* frame = reader.readNextFrame()) {
      benchmark::DoNotOptimize(frame->data);
      ++frames;
    }
    return frames;
  });
}

int countFrame(const DizImg* frame, ddStreamHandle, void* user) {
  benchmark::DoNotOptimize(frame->data);
  ++*static_cast<int*>(user);
  return 0;
}

void BM_DdMovie(benchmark::State& state) {
  measure(state, "the movie device", [] {
    int frames = 0;
    ddHandle device = nullptr;
    ddStreamHandle stream = nullptr;
    if (ddConnect(&device, DD_MOVIE_FILE_TRO, laneMovie().c_str()) == DD_OK && ddOpenStream(&stream, device) == DD_OK &&
        ddSetStreamBuffers(stream, nullptr, nullptr) == DD_OK && ddSetStreamCallback(stream, countFrame, &frames) == DD_OK &&
        ddRun(device) == DD_OK) {
      while (ddWaitForNextFrame(device) == DD_OK) {
      }
    }
    ddDisconnect(&device);
    return frames;
  });
}

class EmptyConsumer : public VideoConsumer {
 public:
  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    benchmark::DoNotOptimize(frame.get());
    ++frames;
    return 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}
  int frames = 0;
};

void BM_OfflineProvider(benchmark::State& state) {
  // The provider's start-up lines are not part of the report.
  mxlog::setConsoleLogEnabled(false);
  measure(state, "the offline provider", [] {
    mxprops::PTree tree;
    const auto root = std::make_shared<tbf::SubsystemServicesProvider>(
        "", tree.root("bench").getSubtree("config"), tree.root("bench").getSubtree("config"),
        tree.root("bench").getSubtree("data"), tree.root("bench").getSubtree("data"), std::make_shared<tbf::ObjectRegistry>());
    tree.root("bench").set("config.core.source.brightness-correction-enabled", "false");
    tree.root("bench").set("config.core.source.wheel-camera-name", laneMovie());
    OfflineVideoSourceProvider provider;
    EmptyConsumer consumer;
    if (provider.init(root->getForSubId("", "core")->getForSubId("offline-vsp", "source")) != 0) return -1;
    provider.getVideoSource()->addConsumer(&consumer);
    provider.getVideoSource()->run();
    return consumer.frames;
  });
}

BENCHMARK(BM_FfmpegProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReaderFFMpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdMovie)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfflineProvider)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
