// Blending and value bounds beside OpenCV on camera frames (752x480, 1920x1080), OpenCV
// single-threaded: the running average of frame preparation (BlendImage in place with one
// TYP_REAL32 weight) against cv::accumulateWeighted, and GetImageValueBounds against
// cv::minMaxIdx on 8-bit and float frames. Each benchmark first checks that both agree, then
// reports "vs_opencv", our time over OpenCV's (below 1: ours is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgprc/blend.h"
#include "nyrimgprc/bounds.h"
#include "bench-support.h"

namespace {

using tro_bench::Wrap;

// average = a frame + (1 - a) average, in place, against accumulateWeighted on its own copy.
void BM_RunningAverage(benchmark::State& state, int width, int height, int channels) {
  cv::setNumThreads(1);
  cv::RNG rng(1);
  cv::Mat frame(height, width, CV_32FC(channels)), average(height, width, CV_32FC(channels));
  rng.fill(frame, cv::RNG::UNIFORM, 0.0, 255.0);
  rng.fill(average, cv::RNG::UNIFORM, 0.0, 255.0);
  cv::Mat theirs = average.clone();
  float a = 0.125f;
  DizImg d_average = Wrap(average), d_frame = Wrap(frame), d_weight{};
  WrapScalarWithDizImage(&d_weight, &a, TYP_REAL32);
  if (BlendImage(&d_average, &d_frame, &d_average, &d_weight) != NO_ERRORS)
    return state.SkipWithError("BlendImage failed");
  cv::accumulateWeighted(frame, theirs, a);
  if (cv::norm(average, theirs, cv::NORM_INF) > 4 * 255.0 * std::numeric_limits<float>::epsilon())
    return state.SkipWithError("result differs from OpenCV");

  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(BlendImage(&d_average, &d_frame, &d_average, &d_weight)); },
      [&] { cv::accumulateWeighted(frame, theirs, a); });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(3 * frame.total() * frame.elemSize()));
}

void BM_ValueBounds(benchmark::State& state, int width, int height, int cv_type) {
  cv::setNumThreads(1);
  cv::RNG rng(2);
  cv::Mat frame(height, width, cv_type);
  rng.fill(frame, cv::RNG::UNIFORM, 1.0, 250.0);
  // The extremes somewhere in the middle, so that neither scan can stop early.
  if (CV_MAT_DEPTH(cv_type) == CV_8U) {
    frame.at<uchar>(height / 2, width / 3) = 0;
    frame.at<uchar>(height / 3, width / 2) = 255;
  } else {
    frame.at<float>(height / 2, width / 3) = -5.0f;
    frame.at<float>(height / 3, width / 2) = 300.0f;
  }
  const DizImg image = Wrap(frame);
  alignas(8) unsigned char low[8], high[8];
  double cv_low = 0, cv_high = 0;
  cv::minMaxIdx(frame, &cv_low, &cv_high);
  if (GetImageValueBounds(low, high, &image) != NO_ERRORS) return state.SkipWithError("GetImageValueBounds failed");
  const auto as_double = [&](const unsigned char* bytes) {
    if (CV_MAT_DEPTH(cv_type) == CV_8U) return static_cast<double>(bytes[0]);
    float value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
  };
  if (as_double(low) != cv_low || as_double(high) != cv_high) return state.SkipWithError("bounds differ from OpenCV");

  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(GetImageValueBounds(low, high, &image)); },
      [&] { cv::minMaxIdx(frame, &cv_low, &cv_high); });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.total() * frame.elemSize()));
}

const bool kRegistered = [] {
  for (const auto& f : tro_bench::kFrames) {
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    for (const int channels : {1, 3}) {
      benchmark::RegisterBenchmark(("RunningAverage/32FC" + std::to_string(channels) + "/" + size).c_str(),
                                   BM_RunningAverage, f.width, f.height, channels)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    for (const auto& [name, cv_type] : {std::pair{"8U", CV_8UC1}, std::pair{"32F", CV_32FC1}}) {
      benchmark::RegisterBenchmark(("ValueBounds/" + std::string(name) + "/" + size).c_str(), BM_ValueBounds, f.width,
                                   f.height, cv_type)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
