// IntegrateImage (IM_FULL, 8-bit into 32-bit sums) beside cv::integral, and AffineTransformImage
// (nearest and bilinear, 8-bit and float) beside cv::warpAffine with the half-pixel-corrected
// matrix, on camera frames (752x480, 1920x1080), OpenCV single-threaded. "vs_opencv" is our
// time over OpenCV's (below 1: ours is faster), both timed in the same iterations.
// Each benchmark first checks the results: the integral images byte for byte (ours is the inside
// of a zero-bordered image, as the object detector prepares it); nearest warps agree except
// where a position lies within fixed-point error of a pixel edge (OpenCV rounds 1/1024 pixel, we
// truncate 1/256), bilinear warps within the quantisation of OpenCV's 1/32-pixel positions.
// The integral images also report "floor_us": a plain widening copy of the frame into the sums,
// the memory traffic every integral image needs, and "vs_floor", our time over it.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/integrate.h"
#include "nyrimgprc/warp.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

using tro_bench::FrameSize;
using tro_bench::kFrames;

std::string FrameName(const FrameSize& frame) {
  return std::to_string(frame.width) + "x" + std::to_string(frame.height);
}

// A camera-like frame: smooth shading with a little noise.
cv::Mat Scene(const FrameSize& frame, int cv_type) {
  cv::Mat scene(frame.height, frame.width, CV_32F);
  cv::Mat noise(frame.height, frame.width, CV_32F);
  cv::randu(noise, 0, 4);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      scene.at<float>(y, x) = static_cast<float>(120 + 100 * std::sin(x / 23.0) * std::cos(y / 17.0)) +
                              noise.at<float>(y, x);
  cv::Mat converted;
  scene.convertTo(converted, cv_type);
  return converted;
}

void BM_IntegrateFull(benchmark::State& state, FrameSize frame) {
  cv::setNumThreads(1);
  const cv::Mat src = Scene(frame, CV_8UC1);
  cv::Mat source = src;
  cv::Mat theirs;
  cv::integral(src, theirs, CV_32S);
  cv::Mat ours = cv::Mat::zeros(frame.height + 1, frame.width + 1, CV_32SC1);
  DizImg whole = Wrap(ours);
  whole.element_type = TYP_UINT32;
  DizImg inside{};
  DizImg dsrc = Wrap(source);
  if (GetDizImageRegion(&inside, &whole, 1, 1, frame.width, frame.height) != NO_ERRORS ||
      IntegrateImage(&inside, &dsrc, IM_FULL) != NO_ERRORS)
    return state.SkipWithError("IntegrateImage failed");
  if (!SameBytes(ours, theirs)) return state.SkipWithError("differs from cv::integral");
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(IntegrateImage(&inside, &dsrc, IM_FULL)); },
      [&] { cv::integral(src, theirs, CV_32S); });
  // What any integral image costs at least: every source byte read and every 32-bit sum written
  // once, here as a plain widening copy into the same destination. At 1920x1080 that is 2 MB in
  // and 8.3 MB out (plus the reads the stores cause), so both libraries end up bound by memory.
  using Clock = std::chrono::steady_clock;
  const auto widen = [&] {
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t* in = src.ptr<uint8_t>(y);
      uint32_t* out = ours.ptr<uint32_t>(y + 1) + 1;
      int x = 0;
      for (; x + 8 <= frame.width; x += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_cvtepu8_epi32(bytes));
      }
      for (; x < frame.width; ++x) out[x] = in[x];
    }
    benchmark::ClobberMemory();
  };
  widen();
  const auto t0 = Clock::now();
  const int64_t calls = std::max<int64_t>(state.iterations(), 1);
  for (int64_t i = 0; i < calls; ++i) widen();
  const double floor_us = std::chrono::duration<double>(Clock::now() - t0).count() / calls * 1e6;
  const double ours_us = state.counters["vs_opencv"].value * state.counters["opencv_us"].value;
  state.counters["floor_us"] = floor_us;
  state.counters["vs_floor"] = ours_us / floor_us;
}

// Rotation by 10 degrees and scaling by 0.9 about the frame's centre, destination to source.
struct AffineSetup {
  double ours[6];
  cv::Mat opencv;
};

AffineSetup RotationAboutCentre(const FrameSize& frame) {
  const double a = 10 * M_PI / 180, s = 1 / 0.9;
  const double cx = frame.width / 2.0, cy = frame.height / 2.0;
  const double m0 = s * std::cos(a), m1 = -s * std::sin(a), m3 = s * std::sin(a), m4 = s * std::cos(a);
  AffineSetup setup{{m0, m1, cx - m0 * cx - m1 * cy, m3, m4, cy - m3 * cx - m4 * cy}, cv::Mat()};
  // OpenCV measures pixel centres at integers, we at +0.5.
  const double* m = setup.ours;
  setup.opencv = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2] + (m[0] + m[1]) / 2 - 0.5, m[3], m[4],
                  m[5] + (m[3] + m[4]) / 2 - 0.5);
  return setup;
}

// Share of pixels that differ by more than the tolerance.
double Disagreement(const cv::Mat& ours, const cv::Mat& theirs, double tolerance) {
  cv::Mat difference;
  cv::absdiff(ours, theirs, difference);
  return static_cast<double>(cv::countNonZero(difference > tolerance)) / static_cast<double>(difference.total());
}

void BM_AffineWarp(benchmark::State& state, FrameSize frame, int cv_type, int quality) {
  cv::setNumThreads(1);
  const AffineSetup setup = RotationAboutCentre(frame);
  const cv::Mat src = Scene(frame, cv_type);
  cv::Mat source = src;
  const int flags = (quality == QO_PIXEL ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
  const cv::Scalar fill_value(16);
  cv::Mat theirs;
  cv::warpAffine(src, theirs, setup.opencv, src.size(), flags, cv::BORDER_CONSTANT, fill_value);
  cv::Mat ours(src.size(), cv_type, cv::Scalar(0));
  cv::Mat fill(1, 1, cv_type, fill_value);
  DizImg dsrc = Wrap(source), ddst = Wrap(ours);
  if (AffineTransformImage(&ddst, &dsrc, setup.ours, fill.data, quality) != NO_ERRORS)
    return state.SkipWithError("AffineTransformImage failed");
  // Nearest: only positions at pixel edges may differ. Bilinear: the position quantisation
  // (1/64 pixel on a slope of a few levels per pixel) stays within 2 levels.
  const double share = Disagreement(ours, theirs, quality == QO_PIXEL ? 0.0 : 2.0);
  if (share > (quality == QO_PIXEL ? 0.01 : 0.001))
    return state.SkipWithError(("differs from cv::warpAffine at " + std::to_string(share * 100) + "% of pixels").c_str());
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(AffineTransformImage(&ddst, &dsrc, setup.ours, fill.data, quality)); },
      [&] { cv::warpAffine(src, theirs, setup.opencv, src.size(), flags, cv::BORDER_CONSTANT, fill_value); });
}

const bool kRegistered = [] {
  for (const FrameSize& frame : kFrames) {
    benchmark::RegisterBenchmark(("IntegrateFull/8U_to_32U/" + FrameName(frame)).c_str(), BM_IntegrateFull, frame)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  const struct {
    const char* name;
    int cv_type;
  } pixels[] = {{"8U", CV_8UC1}, {"32F", CV_32FC1}};
  for (const auto& pixel : pixels)
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL})
      for (const FrameSize& frame : kFrames) {
        const std::string name = std::string("AffineWarp/") + pixel.name +
                                 (quality == QO_PIXEL ? "/nearest/" : "/bilinear/") + FrameName(frame);
        benchmark::RegisterBenchmark(name.c_str(), BM_AffineWarp, frame, pixel.cv_type, quality)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
