// Copy and fill of whole camera frames (752 x 480 and 1920 x 1080, 8-bit and float), ours
// beside OpenCV's copyTo and setTo, single-threaded. Each of our benchmarks first checks that it
// produces OpenCV's bytes, then reports its time relative to OpenCV's as the counter
// "vs_opencv" (below 1: ours is faster), both timed in the same iterations.
#include <cstring>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"
#include "bench-support.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

struct FrameFormat {
  int width;
  int height;
  int cv_type;
  int type;
};

constexpr FrameFormat kFormats[] = {
    {752, 480, CV_8UC1, TYP_UINT8},   {752, 480, CV_8UC3, TYP_UINT8},   {752, 480, CV_32FC1, TYP_REAL32},
    {1920, 1080, CV_8UC1, TYP_UINT8}, {1920, 1080, CV_8UC3, TYP_UINT8}, {1920, 1080, CV_32FC1, TYP_REAL32},
};

// A frame allocated by the library and seen by OpenCV over the same pixels.
class Frame {
 public:
  explicit Frame(const FrameFormat& format) {
    ok_ = NewDizImagePrototype(&image_, format.width, format.height, CV_MAT_CN(format.cv_type), format.type) == NO_ERRORS;
    if (ok_) mat_ = cv::Mat(format.height, format.width, format.cv_type, image_.data, static_cast<size_t>(image_.stride));
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { FreeDizImage(&image_); }
  bool ok() const { return ok_; }
  DizImg* image() { return &image_; }
  cv::Mat& mat() { return mat_; }

 private:
  DizImg image_{};
  cv::Mat mat_;
  bool ok_ = false;
};

void SetFrameLabel(benchmark::State& state, const FrameFormat& format) {
  state.SetLabel(std::to_string(format.width) + "x" + std::to_string(format.height) +
                 (format.type == TYP_UINT8 ? " u8" : " f32"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(format.width) * format.height *
                          GetDizTypeBytes(format.type));
}

void BM_CopyDizImage(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameFormat& format = kFormats[state.range(0)];
  Frame source(format), ours(format);
  if (!source.ok() || !ours.ok()) return state.SkipWithError("allocation failed");
  cv::randu(source.mat(), 0, 255);
  cv::Mat theirs;
  source.mat().copyTo(theirs);
  if (CopyDizImage(ours.image(), source.image()) != NO_ERRORS || !SameBytes(ours.mat(), theirs))
    return state.SkipWithError("copy differs from OpenCV");
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(CopyDizImage(ours.image(), source.image())); },
      [&] { source.mat().copyTo(theirs); });
  SetFrameLabel(state, format);
}

void BM_FillDizImage(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameFormat& format = kFormats[state.range(0)];
  Frame ours(format);
  if (!ours.ok()) return state.SkipWithError("allocation failed");
  const cv::Scalar value(format.type == TYP_UINT8 ? 173 : -2.625);
  const cv::Mat pixel(1, 1, format.cv_type, value);
  cv::Mat theirs(format.height, format.width, format.cv_type);
  theirs.setTo(value);
  if (FillDizImage(ours.image(), pixel.data) != NO_ERRORS || !SameBytes(ours.mat(), theirs))
    return state.SkipWithError("fill differs from OpenCV");
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(FillDizImage(ours.image(), pixel.data)); },
      [&] { theirs.setTo(value); });
  SetFrameLabel(state, format);
}

void FrameArguments(benchmark::internal::Benchmark* benchmark) {
  for (int format = 0; format < static_cast<int>(std::size(kFormats)); ++format) benchmark->Arg(format);
}

}  // namespace

BENCHMARK(BM_CopyDizImage)->Apply(FrameArguments)->UseManualTime();
BENCHMARK(BM_FillDizImage)->Apply(FrameArguments)->UseManualTime();

TRO_BENCHMARK_MAIN()
