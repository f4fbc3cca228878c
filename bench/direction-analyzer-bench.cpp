// The direction analyzers' per-frame costs on 752x480 frames (wheel band 752x200, defaults):
// - the old analyzer's pushFrame on a side moving 8 px per frame, so that every frame after the
//   second runs the confirmation against the frame two back; "of_40ms" is the share of a frame
//   period at 25 frames per second (the goal is at most 0.3 ms, 0.75 %);
// - AverageImage::push of the facade's input (the 672x480 margin region as floats, transposed),
//   a pass at 10 px per frame from its first frame until the buffer reaches its row limit (1,572
//   frames, after a pass that has sized the block); "vs_copy" is the mean push over one
//   CopyDizImage of such an image measured in the same run (the goal is at most 3: a push must not
//   copy the growing buffer);
// - the edge analyzer's pushFrame on a side moving 8 px per frame at its defaults (region 752x260,
//   half scale); "of_40ms" as above (the goal is at most 1 ms, 2.5 %); its line per frame goes to
//   /dev/null while it runs;
// - the facade with the old analyzer over passes of 128 frames at 8 px per frame, without and with
//   the averaged image (the exit's scaled save included, to an output service that keeps it);
//   "extra_ms" is what the averaged image adds per frame (the goal is at most 0.5 ms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench-support.h"
#include "direction-analyzer/average-image.h"
#include "direction-analyzer/direction-analyzer.h"
#include "direction-analyzer/test/da-test-support.h"
#include "direction-analyzer/test/edge-analyzer-probe.h"
#include "direction-analyzer/test/lane-texture.h"
#include "direction-analyzer/test/old-analyzer-probe.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "ruvoimgprc/frame-filters.h"
#include "test-support/recording-output.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 752, kHeight = 480;

void BM_OldDirectionAnalyzerPushFrame(benchmark::State& state) {
  da_test::Settings settings(kWidth, 280, 480);
  da_test::OldProbe analyzer;
  if (analyzer.init(settings.services()) != 0) return state.SkipWithError("init failed");
  constexpr int kFrames = 64, kShift = 8;
  da_test::LaneTexture texture(kWidth + kFrames * kShift + 64, kHeight, 7);
  std::vector<std::vector<std::uint8_t>> pixels(kFrames);
  std::vector<DizImg> frames(kFrames);
  for (int k = 0; k < kFrames; ++k) texture.cut(pixels[k], frames[k], kWidth, kShift * k, kFrames * kShift);
  if (analyzer.pushFrame(&frames[0], nullptr, VPC_ENTER, true) != 0) return state.SkipWithError("push failed");
  int k = 1, confirmed = 0, measured = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = analyzer.pushFrame(&frames[k], nullptr, VPC_NONE, true);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (status != 0) return state.SkipWithError("push failed");
    // A speed of this frame means the confirmation ran and kept it.
    confirmed += analyzer.getCurrOffset() != 0.0 ? 1 : 0;
    ++measured;
    k = k + 1 == kFrames ? 1 : k + 1;
    if (k == 1) {
      state.PauseTiming();
      analyzer.pushFrame(&frames[0], nullptr, VPC_ENTER, true);
      state.ResumeTiming();
    }
  }
  state.counters["confirmed_share"] = static_cast<double>(confirmed) / measured;
  state.counters["of_40ms_%"] = 100.0 * seconds / static_cast<double>(measured) / 0.040;
}

void BM_AverageImagePush(benchmark::State& state) {
  da_test::LaneTexture texture(kWidth, kHeight, 9);
  std::vector<std::uint8_t> pixels;
  DizImg frame{};
  texture.cut(pixels, frame, kWidth, 0, 0);
  DizImg margin{};
  if (GetDizImageRegion(&margin, &frame, 40, 0, kWidth - 80, kHeight) != 0) return state.SkipWithError("region");
  ruvo::ImgConverter8uTo32f converter;
  if (converter.pushFrame(&margin) != 0) return state.SkipWithError("conversion");
  Scoped_DizImg input, copy;
  if (CloneTransposedDizImagePrototype(input, converter.getValue()) != 0 ||
      TransposeDizImage(input, converter.getValue()) != 0 || CloneDizImagePrototype(copy, input) != 0)
    return state.SkipWithError("input");
  // The facade keeps its averaged image for the life of the program: the pass before has sized
  // the block, as in a running lane.
  tro::diranalyzer::AverageImage average;
  for (int i = 0; i < 2000 && average.push(input, i == 0 ? 0.0 : 10.0) == 0; ++i) {
  }
  double pushSeconds = 0, copySeconds = 0;
  std::int64_t pushes = 0, copies = 0;
  for (auto _ : state) {
    average.reset();
    const auto passStart = Clock::now();
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      const int status = average.push(input, i == 0 ? 0.0 : 10.0);
      if (status != 0) break;  // the row limit
      pushSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      ++pushes;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - passStart).count());
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(CopyDizImage(copy, input));
      copySeconds += std::chrono::duration<double>(Clock::now() - start).count();
      ++copies;
    }
  }
  const double meanPush = pushSeconds / static_cast<double>(pushes);
  const double meanCopy = copySeconds / static_cast<double>(copies);
  state.counters["frames_per_pass"] = static_cast<double>(pushes) / static_cast<double>(state.iterations());
  state.counters["push_us"] = meanPush * 1e6;
  state.counters["copy_us"] = meanCopy * 1e6;
  state.counters["vs_copy"] = meanPush / meanCopy;
}

// Standard output to /dev/null for the life of the object (the edge analyzer's line per frame).
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// Frames of a side moving kShift px per frame, kFrames of them.
struct MovingSide {
  static constexpr int kFrames = 128, kShift = 8;
  MovingSide() : pixels(kFrames), frames(kFrames) {
    da_test::LaneTexture texture(kWidth + kFrames * kShift + 64, kHeight, 7);
    for (int k = 0; k < kFrames; ++k) texture.cut(pixels[k], frames[k], kWidth, kShift * k, kFrames * kShift);
  }
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<DizImg> frames;
};

void BM_EdgeDirAnalyzerPushFrame(benchmark::State& state) {
  da_test::Settings settings(kWidth, 280, 480);
  da_test::EdgeProbe analyzer;
  if (analyzer.init(settings.servicesOf("new-direction-analyzer")) != 0) return state.SkipWithError("init failed");
  const MovingSide side;
  QuietStdout quiet;
  if (analyzer.pushFrame(&side.frames[0], nullptr, VPC_ENTER, true) != 0) return state.SkipWithError("push failed");
  int k = 1, measured = 0, exact = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = analyzer.pushFrame(&side.frames[k], nullptr, VPC_NONE, true);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    if (status != 0) return state.SkipWithError("push failed");
    exact += analyzer.getCurrOffset() == MovingSide::kShift ? 1 : 0;
    ++measured;
    k = k + 1 == MovingSide::kFrames ? 1 : k + 1;
    if (k == 1) {
      state.PauseTiming();
      analyzer.pushFrame(&side.frames[0], nullptr, VPC_ENTER, true);
      state.ResumeTiming();
    }
  }
  state.counters["exact_share"] = static_cast<double>(exact) / measured;
  state.counters["of_40ms_%"] = 100.0 * seconds / static_cast<double>(measured) / 0.040;
}

// Seconds per frame of one pass through the facade.
double FacadePass(tro::diranalyzer::DirectionAnalyzer& facade, const MovingSide& side) {
  const auto start = Clock::now();
  for (int k = 0; k < MovingSide::kFrames; ++k) {
    const VPControl control = k == 0 ? VPC_ENTER : k + 1 == MovingSide::kFrames ? VPC_EXIT : VPC_NONE;
    if (facade.pushFrame(&side.frames[k], nullptr, control, true) != 0) return -1.0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / MovingSide::kFrames;
}

void BM_FacadeAveragedImage(benchmark::State& state) {
  da_test::Settings plain(kWidth, 280, 480), saving(kWidth, 280, 480);
  saving.setAt("", "save-old-diranalyzer-images", "true");
  auto output = std::make_shared<tro_test::RecordingOutput>();
  saving.publish("output-director", output);
  tro::diranalyzer::DirectionAnalyzer without, with;
  if (without.init(plain.servicesOf("")) != 0 || with.init(saving.servicesOf("")) != 0)
    return state.SkipWithError("init failed");
  const MovingSide side;
  // A pass each first: the working images and the averaged image's block are sized.
  if (FacadePass(without, side) < 0 || FacadePass(with, side) < 0) return state.SkipWithError("push failed");
  double withoutSum = 0, withSum = 0;
  for (auto _ : state) {
    const double a = FacadePass(without, side), b = FacadePass(with, side);
    if (a < 0 || b < 0) return state.SkipWithError("push failed");
    withoutSum += a;
    withSum += b;
    state.SetIterationTime((a + b) * MovingSide::kFrames);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["without_ms"] = 1e3 * withoutSum / n;
  state.counters["with_ms"] = 1e3 * withSum / n;
  state.counters["extra_ms"] = 1e3 * (withSum - withoutSum) / n;
  state.counters["saved"] = static_cast<double>(output->images.size());
}

const bool kRegistered = [] {
  mxlog::setConsoleLogEnabled(false);
  benchmark::RegisterBenchmark("OldDirectionAnalyzerPushFrame/752x480", BM_OldDirectionAnalyzerPushFrame)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("AverageImagePush/672x480T", BM_AverageImagePush)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EdgeDirAnalyzerPushFrame/752x480", BM_EdgeDirAnalyzerPushFrame)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DirectionAnalyzerFacade/OLD/averaged-image", BM_FacadeAveragedImage)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
