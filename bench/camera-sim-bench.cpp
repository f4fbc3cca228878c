// The camera road over the simulated camera, at 752x480:
// - BM_StandInFrame: one frame of the stand-in SDK in lock-step (is_WaitEvent: the moving pattern,
//   the brightness model with noise, the frame number in row 0). Goal: at most 5 ms.
// - BM_CameraDeviceStepFourStreams: ddWaitForNextFrame of the camera device with four realtime
//   streams, less the time the camera spent making the frame (the device's own share: the wait,
//   the copies into the streams and their signals). Goal: at most 0.5 ms.
// - BM_StandInMovieFrame: one frame of the stand-in in lock-step playing a lane movie as the
//   demo lane does (FFV1 grey, looped, the model without noise): the frame decoded and drawn
//   through the model; `draw_ms` is the camera's drawing time a frame, of which FFV1 decoding is
//   nearly all. The movie (seeded traffic, noise 2, 200 frames) is made once in the build directory.
// - BM_StandInMovieFrameThread/once: the same movie on a camera of real time at 40 fps (looped,
//   or played once as the real-time lane plays it), 400 frames: `thread_cpu_ms` is the processor
//   time of the thread that waits for the frames (a program's grab thread) per frame; the frames
//   the camera dropped: `decoder_behind` (the movie decoded ahead on the camera's own thread had
//   not the picture ready at the frame's time) and `not_taken_in_time` (the waiting thread late).
// - BM_CaptureToCallbackLatency: the camera in real time at 40 fps, four streams; the time from a
//   frame's capture (the moment it is complete in the camera's image memory) to the start of each
//   stream's callback; p50, p99 and the largest as counters. Goal: p99 at most 2 ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera-sim/lane-sources/lane-sources.h"
#include "camera-sim/sim-camera.h"
#include "dd/dd.h"
#include "lane-movie-file.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/scenario.h"
#include "test-support/sim-cameras.h"
#include "test-support/temp-dir.h"

namespace {

using Clock = std::chrono::steady_clock;

camera_sim::CameraConfig BenchCamera(camera_sim::ClockMode mode) {
  camera_sim::CameraConfig config;
  config.indexInRow0 = true;
  config.clock.mode = mode;
  return config;
}

// The stand-in opened as a program opens its camera: memory for a 752x480 grey frame, capture
// started, the frame event on.
bool openBenchCamera(UeyeHandle& handle, char*& memory) {
  int memoryId = 0;
  return is_InitCamera(&handle, nullptr) == UEYE_OK && is_AllocImageMem(handle, 752, 480, 8, &memory, &memoryId) == UEYE_OK &&
         is_SetImageMem(handle, memory, memoryId) == UEYE_OK && is_CaptureVideo(handle, UEYE_DONT_WAIT) == UEYE_OK &&
         is_EnableEvent(handle, UEYE_EVENT_FRAME) == UEYE_OK;
}

void BM_StandInFrame(benchmark::State& state) {
  const auto camera = camera_sim::installCameras({BenchCamera(camera_sim::ClockMode::LockStep)}).front();
  UeyeHandle handle = 0;
  char* memory = nullptr;
  if (!openBenchCamera(handle, memory)) return state.SkipWithError("camera set-up");
  for (auto _ : state) {
    if (is_WaitEvent(handle, UEYE_EVENT_FRAME, 300) != UEYE_OK) return state.SkipWithError("no frame");
    benchmark::DoNotOptimize(memory[0]);
  }
  if (static_cast<uint64_t>(state.iterations()) != camera->framesTaken()) state.SkipWithError("frames lost");
  is_ExitCamera(handle);
}

BENCHMARK(BM_StandInFrame)->Unit(benchmark::kMillisecond);

const std::string& greyLaneMovie() {
  static const std::string path = [] {
    lane_scene::Scenario s;
    s.frames = 200;
    s.seed = 7;
    s.noiseSigma = 2;
    lane_scene::TrafficSpec traffic;
    traffic.count = 3;
    traffic.seed = 7;
    lane_scene::addTraffic(s, traffic);
    lane_scene::MovieOptions options;
    options.codec = lane_scene::MovieCodec::Ffv1Gray;
    return tro_bench::laneMovieFile("stand-in-ffv1", s, options);
  }();
  return path;
}

// The stand-in playing the grey lane movie, its model passing the movie's grey through.
camera_sim::CameraConfig MovieCamera(camera_sim::ClockMode mode) {
  camera_sim::registerLaneSources();
  camera_sim::CameraConfig config = BenchCamera(mode);
  config.model.sensitivity = 0.1;
  config.model.noiseSigma = 0;
  config.source.kind = "movie";
  config.source.path = greyLaneMovie();
  return config;
}

void BM_StandInMovieFrame(benchmark::State& state) {
  const auto camera = camera_sim::installCameras({MovieCamera(camera_sim::ClockMode::LockStep)}).front();
  UeyeHandle handle = 0;
  char* memory = nullptr;
  if (!openBenchCamera(handle, memory)) return state.SkipWithError("camera set-up");
  const auto drawnBefore = camera->drawTime();
  for (auto _ : state) {
    if (is_WaitEvent(handle, UEYE_EVENT_FRAME, 300) != UEYE_OK) return state.SkipWithError("no frame");
    benchmark::DoNotOptimize(memory[0]);
  }
  state.counters["draw_ms"] =
      std::chrono::duration<double, std::milli>(camera->drawTime() - drawnBefore).count() / static_cast<double>(state.iterations());
  is_ExitCamera(handle);
}

BENCHMARK(BM_StandInMovieFrame)->Unit(benchmark::kMillisecond);

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// What the grab thread of a program pays for a frame in real time: the wait sleeps, so its
// processor time is the camera's work done on that thread.
void BM_StandInMovieFrameThread(benchmark::State& state) {
  camera_sim::CameraConfig config = MovieCamera(camera_sim::ClockMode::RealTime);
  config.source.once = state.range(0) != 0;
  const auto camera = camera_sim::installCameras({config}).front();
  UeyeHandle handle = 0;
  char* memory = nullptr;
  if (!openBenchCamera(handle, memory)) return state.SkipWithError("camera set-up");
  const double cpuBefore = threadCpuMs();
  for (auto _ : state) {
    if (is_WaitEvent(handle, UEYE_EVENT_FRAME, 300) != UEYE_OK) return state.SkipWithError("no frame");
    benchmark::DoNotOptimize(memory[0]);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["thread_cpu_ms"] = (threadCpuMs() - cpuBefore) / frames;
  const camera_sim::FrameCounts counts = camera->frameCounts();
  state.counters["decoder_behind"] = static_cast<double>(counts.decoderBehind);
  state.counters["not_taken_in_time"] = static_cast<double>(counts.notTakenInTime);
  is_ExitCamera(handle);
  camera_sim::installCameras({});
}

// 400 frames: ten seconds of camera time (the once movie ends after five: then the held road).
BENCHMARK(BM_StandInMovieFrameThread)->ArgName("once")->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

int CountingCallback(const DizImg*, ddStreamHandle, void* user) {
  static_cast<std::atomic<int64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void BM_CameraDeviceStepFourStreams(benchmark::State& state) {
  // The camera device traces its disconnects into the working directory.
  const tro_test::TempDir scratch;
  const tro_test::ScopedWorkingDirectory inside(scratch.path());
  const auto camera = camera_sim::installCameras({BenchCamera(camera_sim::ClockMode::LockStep)}).front();
  ddHandle dd = nullptr;
  if (ddConnect(&dd, DD_UEYE_CAMERA, "0") != DD_OK) return state.SkipWithError("connect");
  std::atomic<int64_t> delivered{0};
  for (int i = 0; i < 4; ++i) {
    ddStreamHandle stream = nullptr;
    if (ddOpenStream(&stream, dd) != DD_OK || ddSetStreamBuffers(stream, nullptr, nullptr) != DD_OK ||
        ddSetStreamCallback(stream, &CountingCallback, &delivered) != DD_OK)
      return state.SkipWithError("stream");
  }
  if (ddRun(dd) != DD_OK) return state.SkipWithError("run");
  for (auto _ : state) {
    const auto drawnBefore = camera->drawTime();
    const auto started = Clock::now();
    if (ddWaitForNextFrame(dd) != DD_OK) return state.SkipWithError("frame step");
    const auto took = Clock::now() - started - (camera->drawTime() - drawnBefore);
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  ddPause(dd);
  state.counters["delivered"] = static_cast<double>(delivered.load()) / (4.0 * static_cast<double>(state.iterations()));
  ddDisconnect(&dd);
}

BENCHMARK(BM_CameraDeviceStepFourStreams)->UseManualTime()->Unit(benchmark::kMicrosecond);

struct LatencyLog {
  std::shared_ptr<camera_sim::SimCamera> camera;
  std::mutex mutex;
  std::vector<double> microseconds;
};

int LatencyCallback(const DizImg* frame, ddStreamHandle, void* user) {
  const auto now = Clock::now();
  auto& log = *static_cast<LatencyLog*>(user);
  const uint32_t frameNo = static_cast<uint32_t>(frame->data[0]) | static_cast<uint32_t>(frame->data[1]) << 8 |
                           static_cast<uint32_t>(frame->data[2]) << 16 | static_cast<uint32_t>(frame->data[3]) << 24;
  const auto record = log.camera->frameRecord(frameNo);
  if (!record) return 0;
  const std::lock_guard<std::mutex> lock(log.mutex);
  log.microseconds.push_back(std::chrono::duration<double, std::micro>(now - record->steadyTime).count());
  return 0;
}

void BM_CaptureToCallbackLatency(benchmark::State& state) {
  const tro_test::TempDir scratch;
  const tro_test::ScopedWorkingDirectory inside(scratch.path());
  LatencyLog log;
  log.camera = camera_sim::installCameras({BenchCamera(camera_sim::ClockMode::RealTime)}).front();
  ddHandle dd = nullptr;
  if (ddConnect(&dd, DD_UEYE_CAMERA, "0") != DD_OK) return state.SkipWithError("connect");
  for (int i = 0; i < 4; ++i) {
    ddStreamHandle stream = nullptr;
    if (ddOpenStream(&stream, dd) != DD_OK || ddSetStreamBuffers(stream, nullptr, nullptr) != DD_OK ||
        ddSetStreamCallback(stream, &LatencyCallback, &log) != DD_OK)
      return state.SkipWithError("stream");
  }
  if (ddRun(dd) != DD_OK) return state.SkipWithError("run");
  for (auto _ : state)
    if (ddWaitForNextFrame(dd) != DD_OK) return state.SkipWithError("frame step");
  ddPause(dd);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ddDisconnect(&dd);
  std::vector<double> values;
  {
    const std::lock_guard<std::mutex> lock(log.mutex);
    values = log.microseconds;
  }
  if (values.empty()) return state.SkipWithError("no callbacks");
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = values.back();
  state.counters["callbacks"] = static_cast<double>(values.size());
}

// 400 frames: ten seconds of camera time.
BENCHMARK(BM_CaptureToCallbackLatency)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
