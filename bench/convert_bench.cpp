// ConvertImage on whole camera frames (752 x 480 and 1920 x 1080) beside OpenCV's
// Mat::convertTo, single-threaded: 8U to 32F, 32F to 8U and 16U to 8U. Each benchmark first
// checks that both give the same bytes (the float frames hold no halves, where OpenCV rounds
// ties to even and ConvertImage away from zero), then reports its time relative to OpenCV's as
// the counter "vs_opencv" (below 1: ours is faster), both timed in the same iterations.
#include <cstring>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "nyrimgprc/convert.h"
#include "bench-support.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

using Frame = tro_bench::FrameSize;
using tro_bench::kFrames;

struct Pair {
  const char* name;
  int cv_dst;
  int cv_src;
  int dst_type;
  int src_type;
};

constexpr Pair kPairs[] = {
    {"8U->32F", CV_32F, CV_8U, TYP_REAL32, TYP_UINT8},
    {"32F->8U", CV_8U, CV_32F, TYP_UINT8, TYP_REAL32},
    {"16U->8U", CV_8U, CV_16U, TYP_UINT8, TYP_UINT16},
};

DizImg HeaderOf(cv::Mat& mat, int type) {
  DizImg image{};
  WrapAlignedBufferWithDizImage(&image, mat.data, mat.cols, mat.rows, 1, type, static_cast<int>(mat.step));
  return image;
}

// Source pixels over the whole range of the source type, saturating ones included.
cv::Mat MakeSource(const Pair& pair, const Frame& frame) {
  cv::Mat source(frame.height, frame.width, pair.cv_src);
  cv::RNG random(5);
  if (pair.cv_src == CV_32F) {
    // Integers plus a quarter or three quarters, from below 0 to above 255: no halves.
    cv::Mat whole(frame.height, frame.width, CV_32S);
    random.fill(whole, cv::RNG::UNIFORM, -20, 280);
    cv::Mat odd(frame.height, frame.width, CV_8U);
    random.fill(odd, cv::RNG::UNIFORM, 0, 2);
    whole.convertTo(source, CV_32F, 1.0, 0.25);
    cv::add(source, cv::Scalar::all(0.5), source, odd);
  } else {
    random.fill(source, cv::RNG::UNIFORM, 0, pair.cv_src == CV_8U ? 256 : 65536);
  }
  return source;
}

void SetLabel(benchmark::State& state, const Pair& pair, const Frame& frame) {
  state.SetLabel(std::string(pair.name) + " " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.width) * frame.height);
}

void BM_ConvertImage(benchmark::State& state) {
  cv::setNumThreads(1);
  const Pair& pair = kPairs[state.range(0)];
  const Frame& frame = kFrames[state.range(1)];
  cv::Mat source = MakeSource(pair, frame);
  cv::Mat ours(frame.height, frame.width, pair.cv_dst);
  cv::Mat theirs;
  source.convertTo(theirs, pair.cv_dst);
  DizImg dst = HeaderOf(ours, pair.dst_type);
  const DizImg src = HeaderOf(source, pair.src_type);
  if (ConvertImage(&dst, &src) != NO_ERRORS || !SameBytes(ours, theirs))
    return state.SkipWithError("conversion differs from OpenCV");
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(ConvertImage(&dst, &src)); },
      [&] { source.convertTo(theirs, pair.cv_dst); });
  SetLabel(state, pair, frame);
}

void PairAndFrameArguments(benchmark::internal::Benchmark* benchmark) {
  for (int pair = 0; pair < static_cast<int>(std::size(kPairs)); ++pair)
    for (int frame = 0; frame < static_cast<int>(std::size(kFrames)); ++frame) benchmark->Args({pair, frame});
}

}  // namespace

BENCHMARK(BM_ConvertImage)->Apply(PairAndFrameArguments)->UseManualTime();

TRO_BENCHMARK_MAIN()
