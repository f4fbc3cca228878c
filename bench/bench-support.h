// What the benchmarks share: OpenCV matrices seen as DizImg headers over the same pixels, a byte
// comparison of two results, and the time ratio of our call to OpenCV's.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"

namespace tro_bench {

// The element type that holds an OpenCV depth.
inline int DizTypeOfDepth(int depth) {
  switch (depth) {
    case CV_8U: return TYP_UINT8;
    case CV_8S: return TYP_INT8;
    case CV_16U: return TYP_UINT16;
    case CV_16S: return TYP_INT16;
    case CV_32S: return TYP_INT32;
    case CV_32F: return TYP_REAL32;
    case CV_64F: return TYP_REAL64;
    default: return -1;
  }
}

// A header over the matrix's pixels; the matrix keeps owning them.
inline DizImg Wrap(cv::Mat& mat) {
  DizImg image{};
  WrapAlignedBufferWithDizImage(&image, mat.data, mat.cols, mat.rows, mat.channels(), DizTypeOfDepth(mat.depth()),
                                static_cast<int>(mat.step));
  return image;
}

inline bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  return true;
}

inline double SecondsPerCall(const std::function<void()>& call, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Our time over OpenCV's, the best of alternating rounds so that both see the same machine.
inline double RatioToOpenCV(const std::function<void()>& ours, const std::function<void()>& theirs) {
  double best_ours = 1e300;
  double best_theirs = 1e300;
  for (int round = 0; round < 7; ++round) {
    best_ours = std::min(best_ours, SecondsPerCall(ours, 20));
    best_theirs = std::min(best_theirs, SecondsPerCall(theirs, 20));
  }
  return best_ours / best_theirs;
}

// The camera frame sizes every benchmark runs on.
struct FrameSize {
  int width, height;
};
inline constexpr FrameSize kFrames[] = {{752, 480}, {1920, 1080}};

// The benchmark loop with both calls in every iteration: ours is the manual iteration time, and
// OpenCV's mean time ("opencv_us") and the ratio of the two ("vs_opencv") become counters.
template <class Ours, class Theirs>
void RunSideBySide(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  using Clock = std::chrono::steady_clock;
  double ours_seconds = 0, theirs_seconds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    theirs();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    const double ours_step = std::chrono::duration<double>(t1 - t0).count();
    ours_seconds += ours_step;
    theirs_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(ours_step);
  }
  state.counters["opencv_us"] = theirs_seconds / static_cast<double>(state.iterations()) * 1e6;
  state.counters["vs_opencv"] = ours_seconds / theirs_seconds;
}

}  // namespace tro_bench
