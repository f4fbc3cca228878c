// LanePipeline: rerazud's frame road on one core, as the program builds it (the core and every
// real module of the product's binding, initialised from config/tro-run-demo.xml with ENCP off and,
// as the two-camera lane sets it, the last ten frames before a pass kept and replayed at its exit),
// over a generated 30 s lane movie at 752x480 and 40 fps with 8 vehicles
// (bench/lane-pipeline-scene.json, made once by lane-movie in build/release/bench-data).
//
// The movie is decoded beforehand by the program's own offline source (FFmpeg, RGB to grey) and
// held in memory (about 430 MB), so decoding is not timed. Each frame is then delivered as a
// camera's source delivers it: a frame part built from the grey image and stamped with the states
// the modules pushed back (one whole-frame copy, which a camera's source makes too), then handed to
// every consumer the core attached (the pipeline, the network adapter, the frame buffer). A frame's
// time is that whole delivery, wall clock.
//
// The process pins itself to the first processor it may use before any module starts a thread, so
// everything runs on one core: `taskset -c 7 tro_bench_lane_pipeline` measures on core 7. The
// movie runs three times (the core turned off and on again between runs, as the program's run loop
// does); every run must report a pass for every vehicle the scene shows.
//
// Frames are sorted by kind: an exit frame (the pass detector's exit fell on it: wheels,
// classification, the vehicle record), a vehicle frame (a pass was in progress), or outside a
// pass. Per kind: mean, p50, p99 and max, each as a share of the 40 ms budget (25 fps) and of the
// camera's 25 ms period (40 fps); cameras per core at 25 and 40 fps (the period over the mean,
// provided p99 stays inside the period). Must: p99 <= 40 ms for every kind and a mean <= 25 ms
// overall; goal: a mean <= 2.5 ms. Beside the wall times: the process's minor page faults and its
// processor time (all threads) per frame, which tell fresh memory and other processes' share of
// the core from the frame's own work, and the exit frames one by one. The table is printed after
// the run; the same figures are the benchmark's counters. The modules' stopwatch table goes to
// build/release/bench-data/lane-pipeline/work/lane-pipeline.timing.txt, what the output director
// saves to ../output_dir beside it (emptied at each start).
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/event-listeners.h"
#include "rerazud/core.h"
#include "rerazud/product-modules.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/page-faults.h"
#include "test-support/run-program.h"
#include "tro-settings-processor/settings-processor.h"
#include "trostart/trostart.h"
#include "videosources/base-video-source.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBudgetMs = 40.0;  // 25 fps
constexpr double kCameraPeriodMs = 25.0;  // the camera's 40 fps
constexpr double kGoalMeanMs = 2.5;
constexpr int kMovieRuns = 3;
constexpr int kSettingsKind =
    tro::SK_CLASSIFIER_PATH | tro::SK_RECOGNITION_INPUT | tro::SK_DISABLE_OUTPUT | tro::SK_RECOGNITION_DERIVED;

const fs::path kDataDir = fs::path(BENCH_DATA_DIR) / "lane-pipeline";

// The movie, made again when the scene is newer. Throws std::runtime_error when lane-movie fails.
fs::path laneMovie() {
  const fs::path movie = kDataDir / "lane-pipeline.avi";
  if (fs::exists(movie) && fs::last_write_time(movie) >= fs::last_write_time(LANE_PIPELINE_SCENE)) return movie;
  fs::create_directories(kDataDir);
  const fs::path partial = kDataDir / "lane-pipeline.part.avi";
  const tro_test::ProgramRun run =
      tro_test::runProgram({LANE_MOVIE, "--scenario", LANE_PIPELINE_SCENE, "--ffv1", partial.string()}, true);
  if (run.exitStatus != 0) throw std::runtime_error("lane-movie failed: " + run.out);
  fs::rename(partial, movie);
  return movie;
}

// The vehicles a pass is expected for: those that cover the shield within the movie.
int expectedPasses() {
  const lane_scene::LaneWorld world(lane_scene::loadScenarioFile(LANE_PIPELINE_SCENE));
  return static_cast<int>(std::count_if(world.vehicles().begin(), world.vehicles().end(),
                                        [](const lane_scene::VehicleTruth& v) { return v.shield.first >= 0; }));
}

// Everything after this runs on the first processor the process may use, the threads the modules
// start included (they inherit the mask). Answers that processor.
int pinToOneCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
  }
  return -1;
}

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The exit work's lines that the pipeline writes to TRO_EXIT_TIMES_FILE, in the order of the
// exits: (processor ms, wall ms).
std::vector<std::pair<double, double>> readExitWork(const fs::path& file) {
  std::vector<std::pair<double, double>> work;
  std::ifstream in(file);
  long long frameNo = 0, cpuNs = 0, wallNs = 0, endNs = 0;
  while (in >> frameNo >> cpuNs >> wallNs >> endNs)
    work.emplace_back(static_cast<double>(cpuNs) / 1e6, static_cast<double>(wallNs) / 1e6);
  return work;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Keeps every frame part a source delivers.
class Keeper : public VideoConsumer {
 public:
  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    frames.push_back(frame);
    return 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}
  std::vector<tbf::PFramePart> frames;
};

// A source over frames in memory, driven by the benchmark one frame at a time.
class MemorySource : public BaseVideoSource {
 public:
  // As a camera's streams: a consumer late for a frame would lose it.
  bool waitsForConsumers() const override { return false; }
  int run() override { return 0; }
  int stop() override { return 0; }
  void startStream() {
    for (VideoConsumer* c : consumers) c->streamStarted();
  }
  void stopStream() {
    for (VideoConsumer* c : consumers) c->streamStopped();
  }
  // As a camera's source delivers a frame: a part of its own with the last pushed-back states.
  // The time spent building the part is added to `copySeconds`.
  int deliver(const tbf::FramePart& image) {
    const auto t0 = Clock::now();
    const tbf::PFramePart part = createFramePart(image, image.getFrameNo());
    copySeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!part) return -4;
    for (VideoConsumer* c : consumers)
      if (const int rc = c->pushFrame(this, part); rc < 0) return rc;
    return 0;
  }
  double copySeconds = 0;
};

class MemoryProvider : public tro::rerazud::ICoreVideoSourceProvider {
 public:
  explicit MemoryProvider(MemorySource* delivering) : source(delivering) {}
  int init(const tbf::PSubsystemServices&) override { return 0; }
  IVideoSource* getVideoSource() const override { return source; }

 private:
  MemorySource* source;
};

// Marks the frames on which a pass exits, and counts the vehicles reported.
class PassWatch : public tro::IPassEventListener, public tro::IVehicleEventListener {
 public:
  void processEnter() override {}
  void processExit() override { exited = true; }
  void processVehicleEnter(const std::string&) override {}
  void processVehicleExit(const tro::DizVehicle&) override {}
  // On the exit worker.
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    reported += static_cast<int>(vehicles.size());
  }
  bool exited = false;
  std::atomic<int> reported{0};
};

struct Stats {
  std::size_t frames = 0;
  double mean = 0, p50 = 0, p99 = 0, max = 0;
  double cpuMean = 0, cpuP99 = 0;  // the process's processor time (all its threads)
  double faults = 0;  // minor page faults of the process per frame, mean
  std::string maxAt;  // the run and frame of the maximum
};

// A frame's time with where it was: the run (from 1) and the movie's frame number.
struct Timed {
  double ms;
  double cpuMs;
  int run;
  int frameNo;
  long faults;
};

Stats statsOf(const std::vector<Timed>& timed) {
  Stats s;
  s.frames = timed.size();
  if (timed.empty()) return s;
  const Timed& longest =
      *std::max_element(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.ms < b.ms; });
  s.maxAt = "run " + std::to_string(longest.run) + " frame " + std::to_string(longest.frameNo);
  std::vector<double> ms, cpu;
  for (const Timed& t : timed) {
    ms.push_back(t.ms);
    cpu.push_back(t.cpuMs);
    s.faults += static_cast<double>(t.faults) / static_cast<double>(timed.size());
  }
  // Sorts; the mean and the value of nearest rank q.
  const auto summary = [](std::vector<double>& v, double& mean) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (const double x : v) sum += x;
    mean = sum / static_cast<double>(v.size());
    return [&v](double q) {
      const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
      return v[std::min(v.size(), std::max<std::size_t>(k, 1)) - 1];
    };
  };
  const auto rank = summary(ms, s.mean);
  s.p50 = rank(0.50);
  s.p99 = rank(0.99);
  s.max = ms.back();
  s.cpuP99 = summary(cpu, s.cpuMean)(0.99);
  return s;
}

// Cameras one core serves at a frame period: the period over the mean, none when p99 is outside it.
int camerasPerCore(const Stats& s, double periodMs) {
  if (s.mean <= 0 || s.p99 > periodMs) return 0;
  return static_cast<int>(periodMs / s.mean);
}

void printTable(const char* const names[], const Stats stats[], int kinds, double copyMeanMs, int cpu, double movieMb) {
  std::printf("\nLanePipeline on cpu %d, the movie held in memory (%.0f MB): ms per frame; shares of the 40 ms budget "
              "(25 fps) / of the camera's 25 ms period (40 fps)\n\n",
              cpu, movieMb);
  std::printf("| kind | frames | mean | p50 | p99 | max (where) | mean share 40 / 25 ms | p99 share 40 / 25 ms | max share 40 / 25 ms | page faults a frame | CPU mean / p99 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  const auto share = [](double ms) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f%% / %.1f%%", 100 * ms / kBudgetMs, 100 * ms / kCameraPeriodMs);
    return std::string(text);
  };
  for (int k = 0; k < kinds; ++k) {
    const Stats& s = stats[k];
    std::printf("| %s | %zu | %.3f | %.3f | %.3f | %.3f (%s) | %s | %s | %s | %.0f | %.3f / %.3f |\n", names[k], s.frames,
                s.mean, s.p50, s.p99, s.max, s.maxAt.c_str(), share(s.mean).c_str(), share(s.p99).c_str(),
                share(s.max).c_str(), s.faults, s.cpuMean, s.cpuP99);
  }
  const Stats& all = stats[0];
  std::printf("(CPU: the process's processor time over the frame, all threads; below the wall time by what other "
              "processes took of the core)\n");
  std::printf("\nframe part built by the source (one whole-frame copy), within every frame: %.3f ms mean\n", copyMeanMs);
  std::printf("cameras per core: %d at 25 fps, %d at 40 fps\n", camerasPerCore(all, kBudgetMs),
              camerasPerCore(all, kCameraPeriodMs));
  bool p99Inside = true;
  for (int k = 0; k < kinds; ++k) p99Inside = p99Inside && stats[k].p99 <= kBudgetMs;
  const bool must = p99Inside && all.mean <= kCameraPeriodMs;
  std::printf("must (p99 <= 40 ms for every kind, mean <= 25 ms): %s\n", must ? "PASS" : "FAIL");
  std::printf("goal (mean <= 2.5 ms, 16 cameras per core at 25 fps): %s\n\n",
              all.mean <= kGoalMeanMs ? "met" : "not met");
  std::fflush(stdout);
}

void BM_LanePipeline(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::ERROR);
  const int cpu = pinToOneCore();
  fs::path movie;
  int expected = 0;
  try {
    movie = laneMovie();
    expected = expectedPasses();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }

  // The program's settings: the demo lane's file and, beside it, the bench's own overrides. The
  // kept frames are the whole lane's (lane_scene::lanePassDetectionSettings), so exit frames carry
  // their replay as they do on the lane.
  const fs::path work = kDataDir / "work";
  fs::remove_all(kDataDir / "output_dir");
  fs::create_directories(work);
  fs::current_path(work);
  // The exit work's own times, one line a pass (opened by the pipeline at its first exit).
  const fs::path exitTimes = work / "exit-times.txt";
  fs::remove(exitTimes);
  setenv("TRO_EXIT_TIMES_FILE", exitTimes.c_str(), 1);
  {
    std::ofstream overrides(work / "bench.xml");
    overrides << "<settings><properties>\n"
                 "<p n=\"core.encp.enabled\" v=\"false\"/>\n"
                 "<p n=\"core.pre-pass-frame-stash-size\" v=\"10\"/>\n"
                 "<p n=\"core.source.wheel-camera-name\" v=\""
              << movie.string() << "\"/>\n</properties></settings>\n";
  }
  mxprops::PTree tree;
  const tbf::PSubsystemServices root = tro::initSubsystemServicesFromConfigsList(
      tree, kSettingsKind, {std::string(CONFIG_DIR) + "/tro-run-demo.xml", (work / "bench.xml").string()}, CONFIG_DIR);
  if (!root) {
    state.SkipWithError("the demo settings do not build the services");
    return;
  }
  const tbf::PSubsystemServices coreServices = root->getForSubId("", "core");

  // The movie into memory, through the program's offline source.
  Keeper decoded;
  {
    const auto provider = tro::rerazud::productCoreModules().createVideoSourceProvider();
    if (provider->init(coreServices->getForSubId("vsp", "")) < 0 || provider->getVideoSource() == nullptr) {
      state.SkipWithError("the movie does not open");
      return;
    }
    provider->getVideoSource()->addConsumer(&decoded);
    provider->getVideoSource()->run();
    provider->getVideoSource()->removeConsumer(&decoded);
  }
  if (decoded.frames.empty()) {
    state.SkipWithError("no frame decoded");
    return;
  }

  MemorySource source;
  tro::rerazud::CoreModules modules = tro::rerazud::productCoreModules();
  modules.createVideoSourceProvider = [&source] { return std::make_unique<MemoryProvider>(&source); };
  tro::rerazud::Core core(modules);
  if (core.init(coreServices) < 0) {
    state.SkipWithError("the core does not initialise");
    return;
  }
  PassWatch watch;
  core.pipeline()->addPassEventListener(&watch);
  core.pipeline()->addVehicleEventListener(&watch);

  enum Kind { kAll, kOutside, kVehicle, kExit, kKinds };
  std::vector<Timed> ms[kKinds];
  // The frame thread's processor time of each exit frame: the exit's part that stays on it.
  std::vector<double> exitFrameThreadCpuMs;
  int run = 0;
  for (auto _ : state) {
    ++run;
    if (core.turnOn() < 0) {
      state.SkipWithError("the core does not turn on");
      return;
    }
    watch.reported = 0;
    source.startStream();
    double seconds = 0;
    for (const tbf::PFramePart& frame : decoded.frames) {
      watch.exited = false;
      const long faults0 = tro_test::MinorPageFaults();
      const double cpu0 = processCpuMs();
      const double threadCpu0 = threadCpuMs();
      const auto t0 = Clock::now();
      const int rc = source.deliver(*frame);
      const auto t1 = Clock::now();
      const double cpuMs = processCpuMs() - cpu0;
      const double threadCpu = threadCpuMs() - threadCpu0;
      const long faults = tro_test::MinorPageFaults() - faults0;
      if (rc < 0) {
        state.SkipWithError(("frame " + std::to_string(frame->getFrameNo()) + " failed").c_str());
        return;
      }
      const double step = std::chrono::duration<double>(t1 - t0).count();
      seconds += step;
      const Kind kind = watch.exited ? kExit : core.pipeline()->isPassInProgress() ? kVehicle : kOutside;
      const Timed timed{step * 1e3, cpuMs, run, frame->getFrameNo(), faults};
      ms[kAll].push_back(timed);
      ms[kind].push_back(timed);
      if (kind == kExit) exitFrameThreadCpuMs.push_back(threadCpu);
    }
    source.stopStream();
    core.turnOff();
    state.SetIterationTime(seconds);
    if (watch.reported != expected) {
      state.SkipWithError(("passes reported " + std::to_string(watch.reported) + " of " + std::to_string(expected)).c_str());
      return;
    }
  }
  core.pipeline()->removePassEventListener(&watch);
  core.pipeline()->removeVehicleEventListener(&watch);

  const char* const names[kKinds] = {"all frames", "outside a pass", "vehicle frame", "exit frame"};
  const char* const keys[kKinds] = {"all", "outside", "vehicle", "exit"};
  Stats stats[kKinds];
  for (int k = 0; k < kKinds; ++k) {
    stats[k] = statsOf(ms[k]);
    const std::string key = keys[k];
    state.counters[key + "_frames"] = static_cast<double>(stats[k].frames);
    state.counters[key + "_mean_ms"] = stats[k].mean;
    state.counters[key + "_p50_ms"] = stats[k].p50;
    state.counters[key + "_p99_ms"] = stats[k].p99;
    state.counters[key + "_max_ms"] = stats[k].max;
    state.counters[key + "_faults"] = stats[k].faults;
    state.counters[key + "_cpu_mean_ms"] = stats[k].cpuMean;
    state.counters[key + "_cpu_p99_ms"] = stats[k].cpuP99;
  }
  state.counters["passes"] = watch.reported.load();
  state.counters["cameras_25fps"] = camerasPerCore(stats[kAll], kBudgetMs);
  state.counters["cameras_40fps"] = camerasPerCore(stats[kAll], kCameraPeriodMs);
  state.counters["cpu"] = cpu;
  const double copyMeanMs = source.copySeconds / static_cast<double>(ms[kAll].size()) * 1e3;
  state.counters["copy_mean_ms"] = copyMeanMs;
  double movieBytes = 0;
  for (const tbf::PFramePart& frame : decoded.frames) {
    const DizImg* image = *frame;
    movieBytes += static_cast<double>(image->stride) * image->height;
  }
  state.counters["movie_mb"] = movieBytes / 1e6;
  printTable(names, stats, kKinds, copyMeanMs, cpu, movieBytes / 1e6);
  std::printf("exit frames (run:frame ms/page faults):");
  for (const Timed& t : ms[kExit]) std::printf(" %d:%d %.1f/%ld", t.run, t.frameNo, t.ms, t.faults);
  std::printf("\n\n");
  // The exit step's processor time per pass: its part on the exit frame (the frame thread) and its
  // part on the exit worker, paired in the order of the exits.
  const std::vector<std::pair<double, double>> exitWork = readExitWork(exitTimes);
  if (exitWork.size() == exitFrameThreadCpuMs.size()) {
    std::vector<double> stepCpu, frameCpu, workCpu, workWall;
    for (std::size_t i = 0; i < exitWork.size(); ++i) {
      frameCpu.push_back(exitFrameThreadCpuMs[i]);
      workCpu.push_back(exitWork[i].first);
      workWall.push_back(exitWork[i].second);
      stepCpu.push_back(exitFrameThreadCpuMs[i] + exitWork[i].first);
    }
    std::printf("exit step processor time per pass (%zu): p50 %.2f, p99 %.2f, max %.2f ms; on the exit frame p99 %.2f "
                "ms, on the exit worker p99 %.2f ms (wall p99 %.2f, max %.2f ms)\n\n",
                stepCpu.size(), percentile(stepCpu, 0.5), percentile(stepCpu, 0.99), percentile(stepCpu, 1.0),
                percentile(frameCpu, 0.99), percentile(workCpu, 0.99), percentile(workWall, 0.99),
                percentile(workWall, 1.0));
    state.counters["exit_step_cpu_p99_ms"] = percentile(stepCpu, 0.99);
    state.counters["exit_work_wall_max_ms"] = percentile(workWall, 1.0);
  } else {
    std::printf("exit work: %zu lines for %zu exit frames, not paired\n\n", exitWork.size(),
                exitFrameThreadCpuMs.size());
  }
  // The modules' own stopwatches over the runs (and the decoding before them), as the program
  // writes them after a run.
  _dumpDizStopwatchStats((work / "lane-pipeline.timing.txt").c_str());
}
BENCHMARK(BM_LanePipeline)->Iterations(kMovieRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
