// GetImageEdgesCanny beside cv::GaussianBlur + cv::Canny, and BinarizeOtsuImage beside
// cv::threshold(THRESH_OTSU), on 8-bit camera frames (752x480, 1920x1080), OpenCV
// single-threaded. "vs_opencv" is our time over OpenCV's (below 1: ours is faster), both
// timed in the same iterations.
//
// OpenCV's Canny is another algorithm (Sobel gradients, no thinning), so it serves as a speed
// baseline only: its thresholds are ours in Sobel units (four times our central differences),
// and the check before timing asks that most of our edge pixels lie within one pixel of one of
// its edges. The Otsu binarizations must agree byte for byte (the frames have no tied levels).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "test-support/opencv.h"
#include "nyrimgprc/binarize.h"
#include "nyrimgprc/canny.h"
#include "nyrimgprc/src/edges/canny-internal.h"

namespace {

using tro_bench::FrameSize;
using tro_bench::kFrames;

cv::Mat Frame(const FrameSize& size) { return tro_test::CameraLikeFrame(size.width, size.height); }

constexpr double kSigma = 1.5, kLow = 0.1, kHigh = 0.3, kMinGradient = 20;

// The share of our edge pixels that have an OpenCV edge pixel in their 3x3 neighbourhood.
double ShareNearOpenCV(const cv::Mat& ours, const cv::Mat& theirs) {
  cv::Mat near;
  cv::dilate(theirs, near, cv::Mat::ones(3, 3, CV_8U));
  const int count = cv::countNonZero(ours);
  return count == 0 ? 0.0 : static_cast<double>(cv::countNonZero(ours & near)) / count;
}

// OpenCV's chain on the frame: its Gauss filter on the bytes and its Canny, with our thresholds
// in its units.
struct OpenCVCanny {
  cv::Mat source, blurred, edges;
  int wing = 0;
  double normaliser = 0;

  explicit OpenCVCanny(const cv::Mat& frame) : source(frame), wing(static_cast<int>(std::fma(3.0, kSigma, 0.5))) {
    // The same absolute thresholds: the normaliser is the greatest central-difference magnitude
    // of the smoothed frame, which OpenCV's Sobel operator measures four times as large.
    cv::Mat smooth, dx, dy, magnitude;
    source.convertTo(smooth, CV_32F);
    cv::GaussianBlur(smooth, smooth, cv::Size(2 * wing + 1, 2 * wing + 1), kSigma, kSigma, cv::BORDER_REPLICATE);
    cv::Sobel(smooth, dx, CV_32F, 1, 0, 1);
    cv::Sobel(smooth, dy, CV_32F, 0, 1, 1);
    cv::magnitude(dx, dy, magnitude);
    double greatest = 0;
    cv::minMaxLoc(magnitude, nullptr, &greatest);
    normaliser = std::max(greatest, kMinGradient);
  }
  void operator()() {
    cv::GaussianBlur(source, blurred, cv::Size(2 * wing + 1, 2 * wing + 1), kSigma, kSigma, cv::BORDER_REPLICATE);
    cv::Canny(blurred, edges, 4 * kLow * normaliser, 4 * kHigh * normaliser, 3, true);
  }
};

void BM_GetImageEdgesCanny(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameSize& size = kFrames[state.range(0)];
  cv::Mat source = Frame(size), ours(source.size(), CV_8UC1);
  const DizImg src = tro_bench::Wrap(source);
  DizImg dst = tro_bench::Wrap(ours);
  const auto run_ours = [&] { return GetImageEdgesCanny(&dst, &src, kSigma, kLow, kHigh, kMinGradient); };
  if (run_ours() != NO_ERRORS) return state.SkipWithError("GetImageEdgesCanny failed");
  OpenCVCanny run_theirs(source);
  run_theirs();
  if (const double share = ShareNearOpenCV(ours, run_theirs.edges); share < 0.8)
    return state.SkipWithError(("only " + std::to_string(share) + " of our edges lie near OpenCV's").c_str());

  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " u8 sigma 1.5");
}

// The float steps that our edges cannot go without, alone, as the edges take them, against the
// whole of OpenCV's chain: range(1) = 1 the bytes into floats through the float Gauss filter
// (its taps in their order, one rounding each), 2 that and the central differences with their
// magnitudes (a square root each, since the suppression compares rounded roots). What is left
// of our time beyond the second line is the suppression, the hysteresis and the thinning.
void BM_CannyFloatSteps(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameSize& size = kFrames[state.range(0)];
  const bool gradients = state.range(1) == 2;
  cv::Mat source = Frame(size), converted(source.size(), CV_32F), smooth(source.size(), CV_32F),
          magnitude(source.size(), CV_32F), codes(source.size(), CV_8UC1);
  const DizImg src = tro_bench::Wrap(source);
  DizImg floats = tro_bench::Wrap(converted), smoothed = tro_bench::Wrap(smooth);
  float greatest = 0;
  const auto run_ours = [&] {
    if (nyrimgprc::canny::SmoothBytes(&smoothed, &src, kSigma, &floats) != NO_ERRORS) return false;
    if (!gradients) return true;
    greatest = 0;
    for (int y = 0; y < smooth.rows; ++y) {
      const bool inner = 0 < y && y + 1 < smooth.rows;
      const nyrimgprc::canny::GradientLine line{inner ? smooth.ptr<float>(y - 1) : nullptr, smooth.ptr<float>(y),
                                                inner ? smooth.ptr<float>(y + 1) : nullptr, magnitude.ptr<float>(y),
                                                codes.ptr<uint8_t>(y)};
      greatest = nyrimgprc::canny::GradientRow<true>(line, smooth.cols, greatest);
    }
    return true;
  };
  if (!run_ours()) return state.SkipWithError("smoothing failed");
  OpenCVCanny run_theirs(source);
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                 (gradients ? " convert, Gauss, gradients" : " convert, Gauss"));
}

void BM_BinarizeOtsuImage(benchmark::State& state) {
  cv::setNumThreads(1);
  const FrameSize& size = kFrames[state.range(0)];
  cv::Mat source = Frame(size), ours(source.size(), CV_8UC1), theirs;
  const DizImg src = tro_bench::Wrap(source);
  DizImg dst = tro_bench::Wrap(ours);
  const auto run_ours = [&] { return BinarizeOtsuImage(&dst, &src, false); };
  const auto run_theirs = [&] { cv::threshold(source, theirs, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU); };
  if (run_ours() != NO_ERRORS) return state.SkipWithError("BinarizeOtsuImage failed");
  run_theirs();
  if (!tro_bench::SameBytes(ours, theirs)) return state.SkipWithError("differs from cv::threshold");

  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) + " u8");
}

void FrameSizes(benchmark::internal::Benchmark* benchmark) {
  for (int i = 0; i < static_cast<int>(std::size(kFrames)); ++i) benchmark->Arg(i);
}

}  // namespace

BENCHMARK(BM_GetImageEdgesCanny)->Apply(FrameSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CannyFloatSteps)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BinarizeOtsuImage)->Apply(FrameSizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
TRO_BENCHMARK_MAIN()
