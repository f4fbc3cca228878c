// Video recording at the camera's size (752x480), one thread, on 200 generated lane frames:
// - BM_FfmpegProgram: FFmpeg's program encoding the same grey frames from raw through rgb24 with
//   bicubic scaling into the recorder's format (MPEG-4 Part 2 in AVI, 4 Mbit/s, GOP 220) on one
//   thread; its time is the user time it reports;
// - BM_OVStreamPushFrame: the video file writer, every frame pushed as RGB;
// - BM_VideoRecorderPushFrame: the continuous recorder with all six writers and the real output
//   director (grey to RGB, encoding, the logs);
// - BM_EmptyRecorderPushFrame: the recorder without video when nothing changed from frame to frame.
// Times are the user time of the calling thread per frame (ms_per_frame; us_per_frame of processor
// time for the recorder without video, whose call is too short for user-time ticks), and
// vs_ffmpeg is that over the program's. Goals: the writer at most 1.2 times the program, the
// recorder at most 1.3 times and 5 ms, the recorder without video at most 20 us.
#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "rerazud-output/videorecorder.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/frame-part.h"
#include "program-timing.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"
#include "vstream/ovstream.h"

namespace {

constexpr int kFrames = 200;
constexpr int kWidth = 752;
constexpr int kHeight = 480;

// The lane frames, grey, as frame parts, and as one raw file for the program.
struct LaneFrames {
  std::vector<tbf::PFramePart> grey;
  std::vector<std::shared_ptr<Scoped_DizImg>> rgb;
  tro_test::TempDir dir;
  std::string raw;

  LaneFrames() {
    lane_scene::Scenario s;
    s.frames = kFrames;
    s.seed = 93;
    s.noiseSigma = 2;
    lane_scene::TrafficSpec traffic;
    traffic.count = 2;
    traffic.seed = 93;
    lane_scene::addTraffic(s, traffic);
    const lane_scene::LaneWorld world(s);
    lane_scene::Renderer renderer(world);
    Scoped_DizImg frame;
    if (NewDizImagePrototype(frame.get(), kWidth, kHeight, 1, TYP_UINT8) != 0) std::abort();
    raw = dir.file("lane.gray");
    std::ofstream out(raw, std::ios::binary);
    ruvo::ImgGrey2RGB toRgb;
    for (int k = 0; k < kFrames; ++k) {
      if (renderer.renderGrey(k, frame.get()) != 0) std::abort();
      for (int y = 0; y < kHeight; ++y)
        out.write(reinterpret_cast<const char*>(frame.get()->data + y * frame.get()->stride), kWidth);
      grey.push_back(tbf::FramePart::createByCopy(frame.get(), k, ruvo::TRect<int>{0, 0, kWidth, kHeight}, false));
      if (toRgb.pushFrame(frame.get()) != 0) std::abort();
      auto copy = std::make_shared<Scoped_DizImg>(toRgb.getValue(), true);
      CopyDizImage(copy->get(), toRgb.getValue());
      rgb.push_back(copy);
    }
  }
};

LaneFrames& frames() {
  static LaneFrames f;
  return f;
}

// The thread's processor time to the nanosecond: the user-time ticks are too coarse for a call
// of microseconds.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The program's user seconds per frame, measured once.
double ffmpegSecondsPerFrame() {
  static const double perFrame = [] {
    const std::string out = frames().dir.file("program.avi");
    return tro_bench::ProgramUserSeconds(
               {"ffmpeg", "-nostdin", "-y", "-benchmark", "-threads", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
                std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "40", "-i", frames().raw, "-sws_flags",
                "bicubic", "-vf", "format=rgb24,format=yuv420p", "-c:v", "mpeg4", "-b:v", "4000000", "-g", "220",
                "-threads", "1", "-f", "avi", out}) /
           kFrames;
  }();
  return perFrame;
}

void report(benchmark::State& state, double seconds, bool micro = false, int calls = kFrames) {
  const double perFrame = seconds / calls;
  if (micro) {
    state.counters["us_per_frame"] = perFrame * 1e6;
  } else {
    state.counters["ms_per_frame"] = perFrame * 1e3;
    if (ffmpegSecondsPerFrame() > 0) state.counters["vs_ffmpeg"] = perFrame / ffmpegSecondsPerFrame();
  }
  state.SetIterationTime(seconds);
}

void BM_FfmpegProgram(benchmark::State& state) {
  tro_bench::ReportProgram(state, ffmpegSecondsPerFrame(), kFrames);
}

void BM_OVStreamPushFrame(benchmark::State& state) {
  LaneFrames& f = frames();
  int run = 0;
  for (auto _ : state) {
    const std::string file = f.dir.file("writer" + std::to_string(run++) + ".avi");
    OVStream stream(file.c_str(), f.rgb[0]->get(), OVSettings{4000000, 40});
    const double start = tro_bench::ThreadUserSeconds();
    for (const auto& image : f.rgb) stream.pushFrame(image->get());
    const double seconds = tro_bench::ThreadUserSeconds() - start;
    stream.close();
    report(state, seconds);
  }
}

// The continuous recorder's last measured user seconds per frame, the pass-triggered one's yardstick.
double& continuousSecondsPerFrame() {
  static double perFrame = 0;
  return perFrame;
}

// A fresh output director and a recorder of the given kind on it, per iteration; `measure` gets
// the started recorder and answers the seconds it measured.
template <class Recorder, class Measure>
void runRecorder(benchmark::State& state, Measure measure) {
  mxlog::setLogPriority(mxlog::WARNING);
  for (auto _ : state) {
    output_director_test::DirectorRun run;
    mxlog::setLogPriority(mxlog::WARNING);
    if (run.init() != 0) {
      state.SkipWithError("the director did not start");
      return;
    }
    Recorder recorder;
    if (recorder.init(run.servicesFor("recorder", "recorder"), run.shared(), 'u') != 0) {
      state.SkipWithError("the recorder did not start");
      return;
    }
    measure(recorder);
  }
}

void BM_VideoRecorderPushFrame(benchmark::State& state) {
  LaneFrames& f = frames();
  runRecorder<tro::VideoRecorder>(state, [&](tro::VideoRecorder& recorder) {
    const double start = tro_bench::ThreadUserSeconds();
    for (const auto& frame : f.grey) recorder.pushFrame(nullptr, frame);
    const double seconds = tro_bench::ThreadUserSeconds() - start;
    recorder.ensureFileClosed();
    report(state, seconds);
    continuousSecondsPerFrame() = seconds / kFrames;
  });
}

// Between passes the pass-triggered recorder only buffers: budget 5 us per frame.
void BM_BufferedRecorderBetweenPasses(benchmark::State& state) {
  LaneFrames& f = frames();
  runRecorder<tro::BufferedVideoRecorder>(state, [&](tro::BufferedVideoRecorder& recorder) {
    constexpr int kCalls = 20000;
    const double start = threadCpuSeconds();
    for (int k = 0; k < kCalls; ++k) recorder.pushFrame(nullptr, f.grey[k % kFrames]);
    const double seconds = threadCpuSeconds() - start;
    report(state, seconds, true, kCalls);
  });
}

// During a pass it writes one buffered frame per frame: budget 1.2 times the continuous recorder
// measured above in the same run ("vs_continuous").
void BM_BufferedRecorderDuringAPass(benchmark::State& state) {
  LaneFrames& f = frames();
  runRecorder<tro::BufferedVideoRecorder>(state, [&](tro::BufferedVideoRecorder& recorder) {
    for (const auto& frame : f.grey) recorder.pushFrame(nullptr, frame);
    recorder.processEnter();
    const double start = tro_bench::ThreadUserSeconds();
    for (const auto& frame : f.grey) recorder.pushFrame(nullptr, frame);
    const double seconds = tro_bench::ThreadUserSeconds() - start;
    recorder.ensureFileClosed();
    report(state, seconds);
    if (continuousSecondsPerFrame() > 0) state.counters["vs_continuous"] = seconds / kFrames / continuousSecondsPerFrame();
  });
}

void BM_EmptyRecorderPushFrame(benchmark::State& state) {
  LaneFrames& f = frames();
  runRecorder<tro::EmptyVideoRecorder>(state, [&](tro::EmptyVideoRecorder& recorder) {
    recorder.streamStarted();
    // Every frame the same: nothing to write after the first.
    const tbf::PFramePart& frame = f.grey[0];
    recorder.pushFrame(nullptr, frame);
    constexpr int kCalls = 20000;
    const double start = threadCpuSeconds();
    for (int k = 0; k < kCalls; ++k) recorder.pushFrame(nullptr, frame);
    const double seconds = threadCpuSeconds() - start;
    recorder.streamStopped();
    report(state, seconds, true, kCalls);
  });
}

BENCHMARK(BM_FfmpegProgram)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OVStreamPushFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoRecorderPushFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyRecorderPushFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedRecorderBetweenPasses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedRecorderDuringAPass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
