// The conditional combine beside the OpenCV calls that compute the same thing, on camera frames
// (752x480, 1920x1080), as the programs call it: op 2 on Real32 keys in place (dst = src2 =
// key2, src1 = key1, the feature extractors' element-wise minimum) against cv::min(a, b, b);
// op 5 with Uint8 keys and 8-bit sources of 1 and 3 channels (the object-detection image pool)
// against cv::compare followed by two copyTo. OpenCV runs single-threaded; "vs_opencv" is our
// time over OpenCV's (below 1: faster). Each benchmark first checks that both give the same
// bytes.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "nyrimgprc/combine.h"
#include "test-support/opencv.h"

namespace {

using Frame = tro_bench::FrameSize;
using tro_bench::kFrames;
using tro_bench::SameBytes;
using tro_bench::Wrap;

std::string FrameName(const Frame& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// Real gradients without NaN or zeros, so that the minimum is the same value in both libraries.
void BM_MinimumInPlace(benchmark::State& state, Frame frame) {
  cv::setNumThreads(1);
  cv::RNG rng(3);
  cv::Mat a(frame.height, frame.width, CV_32FC1), b(frame.height, frame.width, CV_32FC1);
  rng.fill(a, cv::RNG::UNIFORM, 0.5, 500.0);
  rng.fill(b, cv::RNG::UNIFORM, 0.5, 500.0);
  cv::Mat ours_b = b.clone(), theirs_b = b.clone();
  DizImg ka = Wrap(a), kb = Wrap(ours_b);
  const auto run_ours = [&] { benchmark::DoNotOptimize(CombineImage(&kb, &ka, &kb, &ka, &kb, COMBINE_LT)); };
  const auto run_theirs = [&] { cv::min(a, theirs_b, theirs_b); };
  run_ours();
  run_theirs();
  if (!SameBytes(ours_b, theirs_b)) return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

void BM_GreaterOrEqualBytes(benchmark::State& state, int channels, Frame frame) {
  cv::setNumThreads(1);
  // A camera frame against a noisy level: long runs of each outcome and mixed stretches.
  const cv::Mat key1 = tro_test::CameraLikeFrame(frame.width, frame.height);
  cv::Mat key2(frame.height, frame.width, CV_8UC1);
  cv::RNG rng(13);
  rng.fill(key2, cv::RNG::UNIFORM, 100, 180);
  cv::Mat src1(frame.height, frame.width, CV_8UC(channels)), src2(frame.height, frame.width, CV_8UC(channels));
  rng.fill(src1, cv::RNG::UNIFORM, 0, 256);
  rng.fill(src2, cv::RNG::UNIFORM, 0, 256);
  cv::Mat ours(src1.size(), src1.type()), theirs(src1.size(), src1.type()), mask;
  cv::Mat k1 = key1, k2 = key2, s1 = src1, s2 = src2;
  DizImg d = Wrap(ours), hs1 = Wrap(s1), hs2 = Wrap(s2), hk1 = Wrap(k1), hk2 = Wrap(k2);
  const auto run_ours = [&] { benchmark::DoNotOptimize(CombineImage(&d, &hs1, &hs2, &hk1, &hk2, COMBINE_GE)); };
  const auto run_theirs = [&] {
    cv::compare(key1, key2, mask, cv::CMP_GE);
    src2.copyTo(theirs);
    src1.copyTo(theirs, mask);
  };
  run_ours();
  run_theirs();
  if (!SameBytes(ours, theirs)) return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

const bool kRegistered = [] {
  for (const Frame& frame : kFrames) {
    benchmark::RegisterBenchmark(("Combine/MinimumInPlace/F32/" + FrameName(frame)).c_str(), BM_MinimumInPlace, frame)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (const int channels : {1, 3})
      benchmark::RegisterBenchmark(
          ("Combine/GreaterOrEqual/U8keys/8UC" + std::to_string(channels) + "/" + FrameName(frame)).c_str(),
          BM_GreaterOrEqualBytes, channels, frame)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
