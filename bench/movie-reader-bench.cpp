// Movie reading on a 60 s lane movie in the recorder's format (MPEG-4 Part 2 in an AVI, 752x480,
// 40 fps, a key frame every 220 frames), one run each:
// - BM_FfmpegProgram: FFmpeg's own program decoding on one thread and converting every frame to
//   RGB, `ffmpeg -threads 1 -benchmark -i M -pix_fmt rgb24 -sws_flags bicubic -f null -`; its
//   time is the user time the program reports;
// - BM_VideoReaderFFMpeg: our reader, every frame read and converted to RGB; its time is the user
//   time of the reading thread.
// Read fps (frames per second of that time), x_camera (fps / 40, the camera's rate) and, for the
// reader, vs_ffmpeg (its fps / the program's; the goal is at least 0.8). The movie is made once
// by the lane scene (seeded traffic, noise) and kept in the build directory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "lane-scene/lane-world.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/run-program.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

constexpr double kCameraFps = 40;
constexpr int kSeconds = 60;

const std::string& laneMovie() {
  static const std::string path = [] {
    const std::string file = std::string(BENCH_DATA_DIR) + "/lane-60s.avi";
    if (std::filesystem::exists(file)) return file;
    std::filesystem::create_directories(BENCH_DATA_DIR);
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
    const lane_scene::LaneWorld world(s);
    lane_scene::Renderer renderer(world);
    const std::string partial = std::string(BENCH_DATA_DIR) + "/lane-60s.part.avi";
    lane_scene::MovieWriter writer(partial, s.width, s.height, s.fps, lane_scene::MovieOptions{});
    Scoped_DizImg frame;
    if (NewDizImagePrototype(frame.get(), s.width, s.height, 3, TYP_UINT8) != 0) std::abort();
    for (int k = 0; k < s.frames; ++k) {
      if (renderer.render(k, frame.get()) != 0) std::abort();
      writer.write(frame.get());
    }
    writer.finish();
    std::filesystem::rename(partial, file);
    return file;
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

void BM_VideoReaderFFMpeg(benchmark::State& state) {
  const ProgramResult& program = ffmpegProgram();
  for (auto _ : state) {
    VideoReaderFFMpeg reader(false);
    if (!reader.open(laneMovie().c_str())) {
      state.SkipWithError("the reader cannot open the movie");
      return;
    }
    const double start = threadUserSeconds();
    int frames = 0;
    while (const DizImg* frame = reader.readNextFrame()) {
      benchmark::DoNotOptimize(frame->data);
      ++frames;
    }
    const double seconds = threadUserSeconds() - start;
    if (frames != kSeconds * 40) {
      state.SkipWithError("the reader gave another frame count");
      return;
    }
    state.SetIterationTime(seconds);
    report(state, frames, seconds);
    if (program.userSeconds > 0) state.counters["vs_ffmpeg"] = (frames / seconds) / (program.frames / program.userSeconds);
  }
}

BENCHMARK(BM_FfmpegProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoReaderFFMpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
