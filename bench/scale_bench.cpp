// ScaleImage and GeneralTransformImage beside the OpenCV calls that compute the same thing, on
// camera frames (752x480, 1920x1080): 2:1 and 3:1 box-average shrinking against
// cv::resize(INTER_AREA) (3:1 also of the columns alone, as an RGB frame's grey is taken), 2x enlargement against INTER_NEAREST_EXACT and INTER_LINEAR, and the
// remap of a frame through an offset map against cv::remap(INTER_NEAREST) with the equivalent
// converted map. OpenCV runs single-threaded on the same frames; "vs_opencv" is our time over
// OpenCV's, both timed in the same iterations (below 1: faster). Each benchmark first
// checks that the results agree: exactly, except bilinear enlargement (OpenCV's fixed-point
// weights: at most 1 for bytes, 1e-4 for floats).
//
// Uneven shrinking, as the wheel detector's scale pyramid asks it (every level from the frame,
// scales 1.2^k up to 5): the whole pyramid against cv::resize(INTER_AREA) at the same sizes, by
// time only (for uneven ratios INTER_AREA weighs partial pixels, the box average does not), and
// the 8-bit narrowing of rows by a table of bins on its own: the planned vector kernel
// against the scalar one it replaces, same rows, same iterations, same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/remap.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/src/resampling/shrink-kernels.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

// Small integers, equal within each block of `factor` rows and with block sums off halves, so
// that the one rounding of INTER_AREA and the two of the row-then-column box average agree.
cv::Mat AreaFrame(int width, int height, int cv_type, int factor) {
  const int channels = CV_MAT_CN(cv_type), elements = width * channels;
  cv::Mat bytes(height, elements, CV_8U);
  cv::RNG(7).fill(bytes, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bytes.ptr(y);
    if (y % factor != 0) {
      std::memcpy(row, bytes.ptr(y - 1), static_cast<size_t>(elements));
      continue;
    }
    for (int x = 0; x + factor <= width; x += factor)
      for (int k = 0; k < channels; ++k) {
        int sum = 0;
        for (int j = 0; j < factor; ++j) sum += row[(x + j) * channels + k];
        if (factor % 2 == 0 && sum % factor == factor / 2) row[x * channels + k] ^= 1;
      }
  }
  cv::Mat frame;
  bytes.reshape(channels).convertTo(frame, CV_MAT_DEPTH(cv_type));
  return frame;
}

bool Agree(const cv::Mat& ours, const cv::Mat& theirs, double tolerance) {
  if (tolerance == 0) return SameBytes(ours, theirs);
  return ours.size() == theirs.size() && ours.type() == theirs.type() &&
         cv::norm(ours, theirs, cv::NORM_INF) <= tolerance;
}

void BM_Resize(benchmark::State& state, int cv_type, int width, int height, double scale, int quality,
               int interpolation) {
  cv::setNumThreads(1);
  // Shrinking by a whole factor: the frame is cropped to a multiple of it.
  const int factor = scale < 1 ? static_cast<int>(std::lround(1 / scale)) : 1;
  const cv::Mat src = AreaFrame(width / factor * factor, height / factor * factor, cv_type, factor);
  const cv::Size size = scale < 1 ? cv::Size(width / factor, height / factor)
                                  : cv::Size(static_cast<int>(width * scale), static_cast<int>(height * scale));
  cv::Mat ours(size, cv_type), theirs(size, cv_type);
  cv::Mat src_copy = src;
  DizImg d_src = Wrap(src_copy), d_dst = Wrap(ours);
  const auto run_ours = [&] { benchmark::DoNotOptimize(ScaleImage(&d_dst, &d_src, quality)); };
  const auto run_theirs = [&] { cv::resize(src, theirs, size, 0, 0, interpolation); };
  run_ours();
  run_theirs();
  const bool bilinear = interpolation == cv::INTER_LINEAR;
  if (!Agree(ours, theirs, bilinear ? (CV_MAT_DEPTH(cv_type) == CV_8U ? 1 : 1e-4) : 0)) {
    state.SkipWithError("result differs from OpenCV");
    return;
  }
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ours.total() * ours.elemSize()));
}

// The colour decoder's grey: an RGB frame read as one channel of three times its width, each
// pixel's three bytes averaged (the columns shrunk 3:1, the rows kept), beside the same area
// resize in OpenCV.
void BM_ShrinkColumns3(benchmark::State& state, int width, int height) {
  cv::setNumThreads(1);
  const cv::Mat src = AreaFrame(3 * width, height, CV_8UC1, 3);
  cv::Mat ours(height, width, CV_8UC1), theirs(height, width, CV_8UC1);
  cv::Mat src_copy = src;
  DizImg d_src = Wrap(src_copy), d_dst = Wrap(ours);
  const auto run_ours = [&] { benchmark::DoNotOptimize(ScaleImage(&d_dst, &d_src, QO_PIXEL)); };
  const auto run_theirs = [&] { cv::resize(src, theirs, theirs.size(), 0, 0, cv::INTER_AREA); };
  run_ours();
  run_theirs();
  if (!SameBytes(ours, theirs)) return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ours.total()));
}

// A mild rotation about the frame's centre; points that leave the frame take the fill value.
void BM_Remap(benchmark::State& state, int cv_type, int width, int height) {
  cv::setNumThreads(1);
  cv::Mat src(height, width, cv_type);
  cv::RNG(11).fill(src, cv::RNG::UNIFORM, 0, 256);
  cv::Mat map_x(height, width, CV_32F), map_y(height, width, CV_32F);
  cv::Mat offsets(height, width, CV_32S);
  const double angle = 0.05, cx = width / 2.0, cy = height / 2.0;
  const int element = static_cast<int>(src.elemSize());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(std::floor(cx + (x - cx) * std::cos(angle) - (y - cy) * std::sin(angle)));
      const int sy = static_cast<int>(std::floor(cy + (x - cx) * std::sin(angle) + (y - cy) * std::cos(angle)));
      const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
      map_x.at<float>(y, x) = static_cast<float>(sx);
      map_y.at<float>(y, x) = static_cast<float>(sy);
      offsets.at<int32_t>(y, x) = inside ? static_cast<int32_t>(sy * src.step + sx * element)
                                         : static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL);
    }
  cv::Mat map1, map2;
  cv::convertMaps(map_x, map_y, map1, map2, CV_16SC2, true);
  cv::Mat ours(height, width, cv_type), theirs(height, width, cv_type);
  DizImg d_src = Wrap(src), d_dst = Wrap(ours), d_map = Wrap(offsets);
  const uint64_t fill = 0;
  const auto run_ours = [&] { benchmark::DoNotOptimize(GeneralTransformImage(&d_dst, &d_src, &d_map, &fill, 0)); };
  const auto run_theirs = [&] {
    cv::remap(src, theirs, map1, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  };
  run_ours();
  run_theirs();
  if (!SameBytes(ours, theirs)) {
    state.SkipWithError("result differs from OpenCV");
    return;
  }
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ours.total() * ours.elemSize()));
}

// The level sizes of a pyramid with scales 1.2, 1.44, ... below 5.
std::vector<cv::Size> PyramidSizes(int width, int height) {
  std::vector<cv::Size> sizes;
  for (double s = 1.2; s < 5.0; s *= 1.2)
    sizes.emplace_back(static_cast<int>(width / s), static_cast<int>(height / s));
  return sizes;
}

void BM_ShrinkPyramid(benchmark::State& state, int width, int height) {
  cv::setNumThreads(1);
  cv::Mat src(height, width, CV_8UC1);
  cv::RNG(5).fill(src, cv::RNG::UNIFORM, 0, 256);
  const std::vector<cv::Size> sizes = PyramidSizes(width, height);
  std::vector<cv::Mat> ours, theirs;
  for (const cv::Size& size : sizes) ours.emplace_back(size, CV_8UC1), theirs.emplace_back(size, CV_8UC1);
  DizImg d_src = Wrap(src);
  const auto run_ours = [&] {
    for (cv::Mat& level : ours) {
      DizImg d_dst = Wrap(level);
      benchmark::DoNotOptimize(ScaleImage(&d_dst, &d_src, QO_PIXEL));
    }
  };
  const auto run_theirs = [&] {
    for (size_t k = 0; k < sizes.size(); ++k) cv::resize(src, theirs[k], sizes[k], 0, 0, cv::INTER_AREA);
  };
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// The narrowing kernels alone over the rows of a frame: "after_vs_before" is the vector
// kernel's time over the scalar one's (below 1: faster).
void BM_NarrowByTable(benchmark::State& state, int width, int height, double scale) {
  using nyrimgprc::shrink::Divisor;
  const int narrow = static_cast<int>(width / scale);
  cv::Mat src(height, width, CV_8UC1), before(height, narrow, CV_8UC1), after(height, narrow, CV_8UC1);
  cv::RNG(9).fill(src, cv::RNG::UNIFORM, 0, 256);
  std::vector<int32_t> start(static_cast<size_t>(narrow) + 1);
  for (int k = 0, x = -1; k < width; ++k) {
    const int owner = static_cast<int>((2 * int64_t{k} + 1) * narrow / (2 * int64_t{width}));
    while (x < owner) start[static_cast<size_t>(++x)] = k;
  }
  start.back() = width;
  std::vector<Divisor> divisors;
  for (int x = 0; x < narrow; ++x) divisors.push_back(nyrimgprc::shrink::MakeDivisor(start[x + 1] - start[x]));
  std::vector<nyrimgprc::shrink::ByteBinStep> steps(static_cast<size_t>(narrow / 8));
  std::vector<nyrimgprc::shrink::ByteBinControl> controls(
      static_cast<size_t>(nyrimgprc::shrink::ByteBinControls(narrow, (width + narrow - 1) / narrow)));
  const ptrdiff_t step_count = nyrimgprc::shrink::PlanByteBins(steps.data(), controls.data(), start.data(), narrow);
  const auto run_before = [&] {
    for (int y = 0; y < height; ++y)
      nyrimgprc::shrink::ShrinkLineByTable<uint8_t, uint16_t>(before.ptr(y), src.ptr(y), narrow, 1, start.data(),
                                                              divisors.data());
  };
  const auto run_after = [&] {
    for (int y = 0; y < height; ++y)
      nyrimgprc::shrink::ShrinkBytesByPlan(after.ptr(y), src.ptr(y), narrow, start.data(), divisors.data(),
                                           steps.data(), step_count, controls.data());
  };
  run_before();
  run_after();
  if (!SameBytes(after, before)) {
    state.SkipWithError("the vector narrowing differs from the scalar one");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double before_seconds = 0, after_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    run_after();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    run_before();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    after_seconds += std::chrono::duration<double>(t1 - t0).count();
    before_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["before_us"] = before_seconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["after_vs_before"] = after_seconds / before_seconds;
}

const bool kRegistered = [] {
  const struct {
    const char* name;
    int cv_type;
  } pixels[] = {{"8UC1", CV_8UC1}, {"8UC3", CV_8UC3}, {"32FC1", CV_32FC1}};
  const struct {
    const char* name;
    double scale;
    int quality;
    int interpolation;
  } resizes[] = {{"Shrink2_Area", 0.5, QO_PIXEL, cv::INTER_AREA},
                 {"Shrink3_Area", 1 / 3.0, QO_PIXEL, cv::INTER_AREA},
                 {"Enlarge2_Nearest", 2.0, QO_PIXEL, cv::INTER_NEAREST_EXACT},
                 {"Enlarge2_Linear", 2.0, QO_SUBPIXEL, cv::INTER_LINEAR}};
  const auto add = [](const std::string& name, auto&& run) {
    benchmark::RegisterBenchmark(name.c_str(), run)->UseManualTime()->Unit(benchmark::kMicrosecond);
  };
  for (const auto& resize : resizes)
    for (const auto& pixel : pixels)
      for (const auto& frame : tro_bench::kFrames) {
        const std::string name = std::string(resize.name) + "/" + pixel.name + "/" + std::to_string(frame.width) + "x" +
                                 std::to_string(frame.height);
        add(name, [=](benchmark::State& state) {
          BM_Resize(state, pixel.cv_type, frame.width, frame.height, resize.scale, resize.quality,
                    resize.interpolation);
        });
      }
  for (const auto& pixel : {pixels[0], pixels[2]})
    add(std::string("Remap/") + pixel.name + "/752x480",
        [=](benchmark::State& state) { BM_Remap(state, pixel.cv_type, 752, 480); });
  for (const auto& frame : tro_bench::kFrames) {
    const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
    add("ShrinkColumns3_Area/8UC1/" + size,
        [=](benchmark::State& state) { BM_ShrinkColumns3(state, frame.width, frame.height); });
    add("ShrinkPyramid_Area/8UC1/" + size,
        [=](benchmark::State& state) { BM_ShrinkPyramid(state, frame.width, frame.height); });
    for (const double scale : {1.2, 2.0736, 4.2998})
      add("NarrowByTable/8UC1/" + size + "/" + std::to_string(scale).substr(0, 4),
          [=](benchmark::State& state) { BM_NarrowByTable(state, frame.width, frame.height, scale); });
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
