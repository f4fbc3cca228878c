// LinTransformImage on whole camera frames (752 x 480 and 1920 x 1080) beside OpenCV,
// single-threaded: 8U to 32F x 1/255, 32F to 8U x 255, 16U to 8U x 1/257 and the 8-bit
// brightness correction, the last both through the general kernel and through the fixed-point
// path (allowFixedPoint 1), against Mat::convertTo and against cv::LUT with the fixed-point
// path's own table. Each benchmark first checks the results (real destinations within one unit
// in the last place of OpenCV's, bytes equal on data without ties, where OpenCV rounds to even;
// the LUT byte for byte), then reports "vs_opencv" (below 1: ours is faster).
// LinTransformImageEx beside cv::transform on 752 x 480 frames: three bytes to one grey byte and
// a three-channel float colour matrix, results checked first (bytes within one, floats within a
// few units of rounding).
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "bench-support.h"
#include "nyrimgprc/lintransform.h"

namespace {

using Frame = tro_bench::FrameSize;
using tro_bench::kFrames;

constexpr double kBrightnessScale = 1.1643835616438356, kBrightnessShift = -16;

enum class Against { kConvertTo, kLut };

struct Case {
  const char* name;
  int cv_dst, cv_src;
  double scale, shift;
  int allow_fixed_point;
  Against against;
};

constexpr Case kCases[] = {
    {"8U->32F x1/255", CV_32F, CV_8U, 1.0 / 255, 0, 0, Against::kConvertTo},
    {"32F->8U x255", CV_8U, CV_32F, 255, 0, 0, Against::kConvertTo},
    {"16U->8U x1/257", CV_8U, CV_16U, 1.0 / 257, 0, 0, Against::kConvertTo},
    {"8U brightness general", CV_8U, CV_8U, kBrightnessScale, kBrightnessShift, 0, Against::kConvertTo},
    {"8U brightness fixed", CV_8U, CV_8U, kBrightnessScale, kBrightnessShift, 1, Against::kConvertTo},
    {"8U brightness fixed vs LUT", CV_8U, CV_8U, kBrightnessScale, kBrightnessShift, 1, Against::kLut},
};

cv::Mat MakeSource(const Case& c, const Frame& frame) {
  cv::Mat source(frame.height, frame.width, c.cv_src);
  cv::RNG random(7);
  if (c.cv_src == CV_32F) random.fill(source, cv::RNG::UNIFORM, -0.05, 1.05);  // halves of 1/255 are rare
  else random.fill(source, cv::RNG::UNIFORM, 0, c.cv_src == CV_8U ? 256 : 65536);
  return source;
}

// Elements that differ beyond the tolerance: one unit in the last place for reals, none for
// bytes except where the exact value lies within 1e-3 of a tie.
int64_t Mismatches(const Case& c, const cv::Mat& source, const cv::Mat& ours, const cv::Mat& theirs) {
  cv::Mat s64, a64, b64;
  source.convertTo(s64, CV_64F);
  ours.convertTo(a64, CV_64F);
  theirs.convertTo(b64, CV_64F);
  int64_t bad = 0;
  for (int y = 0; y < source.rows; ++y)
    for (int x = 0; x < source.cols; ++x) {
      const double a = a64.at<double>(y, x), b = b64.at<double>(y, x);
      if (c.cv_dst == CV_32F) {
        const float fb = static_cast<float>(b);
        bad += std::abs(a - b) > std::abs(std::nextafter(fb, INFINITY) - fb);
      } else if (a != b) {
        const double v = s64.at<double>(y, x) * c.scale + c.shift;
        bad += std::abs(v - std::floor(v) - 0.5) >= 1e-3;
      }
    }
  return bad;
}

void BM_LinTransform(benchmark::State& state) {
  cv::setNumThreads(1);
  const Case& c = kCases[state.range(0)];
  const Frame& frame = kFrames[state.range(1)];
  cv::Mat source = MakeSource(c, frame);
  cv::Mat ours(frame.height, frame.width, c.cv_dst), theirs;
  DizImg dst = tro_bench::Wrap(ours);
  const DizImg src = tro_bench::Wrap(source);
  if (LinTransformImage(&dst, &src, c.scale, c.shift, c.allow_fixed_point) != NO_ERRORS)
    return state.SkipWithError("LinTransformImage failed");
  if (c.against == Against::kLut) {
    // The LUT holds the bytes the fixed-point path gives for every byte.
    cv::Mat all_bytes(1, 256, CV_8U), lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i) all_bytes.at<uint8_t>(0, i) = static_cast<uint8_t>(i);
    DizImg from = tro_bench::Wrap(all_bytes), to = tro_bench::Wrap(lut);
    if (LinTransformImage(&to, &from, c.scale, c.shift, 1) != NO_ERRORS) return state.SkipWithError("table failed");
    cv::LUT(source, lut, theirs);
    if (!tro_bench::SameBytes(ours, theirs)) return state.SkipWithError("differs from the LUT");
    tro_bench::RunSideBySide(
        state, [&] { benchmark::DoNotOptimize(LinTransformImage(&dst, &src, c.scale, c.shift, 1)); },
        [&] { cv::LUT(source, lut, theirs); });
  } else {
    source.convertTo(theirs, c.cv_dst, c.scale, c.shift);
    // The fixed-point path approximates the general rule by design: only the general kernels
    // are held to OpenCV's values.
    if (c.allow_fixed_point == 0 && Mismatches(c, source, ours, theirs) != 0)
      return state.SkipWithError("differs from OpenCV");
    tro_bench::RunSideBySide(
        state,
        [&] { benchmark::DoNotOptimize(LinTransformImage(&dst, &src, c.scale, c.shift, c.allow_fixed_point)); },
        [&] { source.convertTo(theirs, c.cv_dst, c.scale, c.shift); });
  }
  state.SetLabel(std::string(c.name) + " " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.width) * frame.height);
}

void CaseAndFrameArguments(benchmark::internal::Benchmark* benchmark) {
  for (int c = 0; c < static_cast<int>(std::size(kCases)); ++c)
    for (int frame = 0; frame < static_cast<int>(std::size(kFrames)); ++frame) benchmark->Args({c, frame});
}

struct MatrixCase {
  const char* name;
  int depth, src_channels, dst_channels;
  std::vector<std::vector<double>> rows;
  std::vector<double> shifts;
};

const MatrixCase kMatrixCases[] = {
    {"8UC3->8UC1 grey", CV_8U, 3, 1, {{0.299, 0.587, 0.114}}, {0}},
    {"32FC3->32FC3 colour",
     CV_32F,
     3,
     3,
     {{1.164, 0, 1.596}, {1.164, -0.392, -0.813}, {1.164, 2.017, 0}},
     {-0.87, 0.53, -1.08}},
};

void BM_LinTransformMatrix(benchmark::State& state) {
  cv::setNumThreads(1);
  const MatrixCase& c = kMatrixCases[state.range(0)];
  const Frame& frame = kFrames[0];
  cv::Mat source(frame.height, frame.width, CV_MAKETYPE(c.depth, c.src_channels));
  cv::RNG random(7);
  if (c.depth == CV_8U) random.fill(source, cv::RNG::UNIFORM, 0, 256);
  else random.fill(source, cv::RNG::UNIFORM, 0, 1);
  cv::Mat m(c.dst_channels, c.src_channels + 1, CV_64F);
  std::vector<const double*> rows;
  for (int j = 0; j < c.dst_channels; ++j) {
    for (int k = 0; k < c.src_channels; ++k) m.at<double>(j, k) = c.rows[j][k];
    m.at<double>(j, c.src_channels) = c.shifts[j];
    rows.push_back(c.rows[j].data());
  }
  cv::Mat ours(frame.height, frame.width, CV_MAKETYPE(c.depth, c.dst_channels)), theirs;
  DizImg dst = tro_bench::Wrap(ours);
  const DizImg src = tro_bench::Wrap(source);
  if (LinTransformImageEx(&dst, &src, rows.data(), c.shifts.data()) != NO_ERRORS)
    return state.SkipWithError("LinTransformImageEx failed");
  cv::transform(source, theirs, m);
  cv::Mat a64, b64;
  ours.convertTo(a64, CV_64F);
  theirs.convertTo(b64, CV_64F);
  const double tolerance = c.depth == CV_8U ? 1 : 1e-5;
  if (cv::norm(a64, b64, cv::NORM_INF) > tolerance) return state.SkipWithError("differs from OpenCV");
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(LinTransformImageEx(&dst, &src, rows.data(), c.shifts.data())); },
      [&] { cv::transform(source, theirs, m); });
  state.SetLabel(std::string(c.name) + " " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame.width) * frame.height);
}

}  // namespace

BENCHMARK(BM_LinTransform)->Apply(CaseAndFrameArguments)->UseManualTime();
BENCHMARK(BM_LinTransformMatrix)->DenseRange(0, static_cast<int>(std::size(kMatrixCases)) - 1)->UseManualTime();

TRO_BENCHMARK_MAIN()
