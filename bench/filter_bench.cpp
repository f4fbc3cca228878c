// GaussFilterImage beside cv::GaussianBlur (sigma 1, 2, 4; kernel size 2r + 1 with our wing r)
// and AverFilterImage beside cv::blur (wings 1, 3, 7), both under BO_REPEAT (BORDER_REPLICATE),
// on camera frames (752x480, 1920x1080) of 8-bit and float pixels, OpenCV single-threaded.
// "vs_opencv" is our time over OpenCV's (below 1: ours is faster), both timed in
// the same iterations. Each benchmark first checks that the two results agree: OpenCV's 8-bit Gauss kernel
// is quantised differently and its 2-D means are rounded once where ours round each pass, so
// 8-bit pixels may differ by a small stated amount and float pixels by float rounding.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/filter.h"

namespace {

struct FrameFormat {
  int width;
  int height;
  int cv_type;
};

constexpr FrameFormat kFormats[] = {
    {752, 480, CV_8UC1},
    {752, 480, CV_32FC1},
    {1920, 1080, CV_8UC1},
    {1920, 1080, CV_32FC1},
};
constexpr double kSigmas[] = {1, 2, 4};
constexpr int kWings[] = {1, 3, 7};

// A camera-like frame: smooth gradients, edges and noise, so that smoothing has work to do.
cv::Mat Scene(const FrameFormat& format) {
  cv::Mat noise(format.height, format.width, CV_32F), scene(format.height, format.width, CV_32F), frame;
  cv::randu(noise, 0, 48);
  for (int y = 0; y < format.height; ++y)
    for (int x = 0; x < format.width; ++x)
      scene.at<float>(y, x) = static_cast<float>(100 + 60 * std::sin(x * 0.05) + 40 * ((x / 37 + y / 23) % 2)) +
                              noise.at<float>(y, x);
  scene.convertTo(frame, format.cv_type);
  return frame;
}

// Largest difference of two frames, relative to the largest magnitude for float frames.
double Disagreement(const cv::Mat& ours, const cv::Mat& theirs) {
  const double difference = cv::norm(ours, theirs, cv::NORM_INF);
  return ours.depth() == CV_8U ? difference : difference / std::max(1.0, cv::norm(theirs, cv::NORM_INF));
}

void Run(benchmark::State& state, const FrameFormat& format, const std::string& label, double tolerance,
         const std::function<int(DizImg*, const DizImg*)>& ours,
         const std::function<void(const cv::Mat&, cv::Mat&)>& theirs) {
  cv::setNumThreads(1);
  cv::Mat source = Scene(format), destination(source.size(), source.type()), reference;
  DizImg src = tro_bench::Wrap(source), dst = tro_bench::Wrap(destination);
  theirs(source, reference);
  if (ours(&dst, &src) != NO_ERRORS) return state.SkipWithError("filter failed");
  if (const double d = Disagreement(destination, reference); d > tolerance)
    return state.SkipWithError(("differs from OpenCV by " + std::to_string(d)).c_str());
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(ours(&dst, &src)); }, [&] { theirs(source, reference); });
  state.SetLabel(std::to_string(format.width) + "x" + std::to_string(format.height) +
                 (source.depth() == CV_8U ? " u8 " : " f32 ") + label);
}

void BM_GaussFilterImage(benchmark::State& state) {
  const FrameFormat& format = kFormats[state.range(0)];
  const double sigma = kSigmas[state.range(1)];
  const int size = 2 * static_cast<int>(std::fma(3.0, sigma, 0.5)) + 1;
  Run(
      state, format, "sigma " + std::to_string(static_cast<int>(sigma)), CV_MAT_DEPTH(format.cv_type) == CV_8U ? 2 : 1e-5,
      [&](DizImg* d, const DizImg* s) { return GaussFilterImage(d, s, sigma, sigma, BO_REPEAT); },
      [&](const cv::Mat& s, cv::Mat& d) {
        cv::GaussianBlur(s, d, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
      });
}

void BM_AverFilterImage(benchmark::State& state) {
  const FrameFormat& format = kFormats[state.range(0)];
  const int wing = kWings[state.range(1)];
  Run(
      state, format, "wing " + std::to_string(wing), CV_MAT_DEPTH(format.cv_type) == CV_8U ? 1 : 1e-5,
      [&](DizImg* d, const DizImg* s) { return AverFilterImage(d, s, wing, wing, BO_REPEAT); },
      [&](const cv::Mat& s, cv::Mat& d) {
        cv::blur(s, d, cv::Size(2 * wing + 1, 2 * wing + 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
      });
}

void FrameAndParameter(benchmark::internal::Benchmark* benchmark) {
  for (int format = 0; format < static_cast<int>(std::size(kFormats)); ++format)
    for (int parameter = 0; parameter < 3; ++parameter) benchmark->Args({format, parameter});
}

}  // namespace

BENCHMARK(BM_GaussFilterImage)->Apply(FrameAndParameter)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AverFilterImage)->Apply(FrameAndParameter)->UseManualTime()->Unit(benchmark::kMicrosecond);

TRO_BENCHMARK_MAIN()
