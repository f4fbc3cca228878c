// The helper library's byte histogram beside OpenCV's calcHist on camera frames (752x480,
// 1920x1080), OpenCV single-threaded; "vs_opencv" is our time over OpenCV's (below 1: faster).
// Each benchmark first checks that both count the same.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "test-support/opencv.h"

namespace {

void BM_ImageHistogram8u1(benchmark::State& state, tro_bench::FrameSize frame) {
  cv::setNumThreads(1);
  cv::Mat image = tro_test::CameraLikeFrame(frame.width, frame.height);
  const DizImg header = tro_bench::Wrap(image);
  int ours[256];
  cv::Mat theirs;
  const int channels[] = {0};
  const int histSize[] = {256};
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  const auto run_ours = [&] { benchmark::DoNotOptimize(ruvo::computeImageHistogram8u1(ours, &header)); };
  const auto run_theirs = [&] { cv::calcHist(&image, 1, channels, cv::Mat(), theirs, 1, histSize, ranges); };
  run_ours();
  run_theirs();
  for (int v = 0; v < 256; ++v)
    if (ours[v] != static_cast<int>(theirs.at<float>(v))) return state.SkipWithError("counts differ from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

const bool kRegistered = [] {
  for (const auto& frame : tro_bench::kFrames)
    benchmark::RegisterBenchmark(
        ("ImageHistogram8u1/" + std::to_string(frame.width) + "x" + std::to_string(frame.height)).c_str(),
        BM_ImageHistogram8u1, frame)
        ->UseManualTime();
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
