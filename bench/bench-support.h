// What the benchmarks share: OpenCV matrices seen as DizImg headers over the same pixels, a byte
// comparison of two results, the frame sizes, the one loop that times our call beside OpenCV's,
// and the main that runs OpenCV at the instruction set of this build.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"
#include "test-support/page-faults.h"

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

// The camera frame sizes every benchmark runs on.
struct FrameSize {
  int width, height;
};
inline constexpr FrameSize kFrames[] = {{752, 480}, {1920, 1080}};

// The first calls after the process gave its free memory back, before a long loop lets glibc
// settle into keeping freed blocks (which a frame loop doing other work between calls does not):
// a call that maps whole-image temporaries shows its page faults here. The allocator keeps its
// default settings, as in the programs.
inline constexpr int kColdCalls = 5;

template <class Call>
double ColdMeanMicroseconds(Call& call) {
  using Clock = std::chrono::steady_clock;
  malloc_trim(0);
  double seconds = 0;
  for (int i = 0; i < kColdCalls; ++i) {
    const auto t0 = Clock::now();
    call();
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return seconds / kColdCalls * 1e6;
}

// The one benchmark loop (register with UseManualTime): first a cold loop of each side alone,
// whose mean times become "cold_us" and "opencv_cold_us"; then both calls in every iteration,
// ours as the manual iteration time, OpenCV's mean ("opencv_us"), the ratio of the two
// ("vs_opencv", below 1: ours is faster) and the minor page faults per call of each ("faults",
// "opencv_faults"), counted outside the timed spans.
template <class Ours, class Theirs>
void RunSideBySide(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
  using Clock = std::chrono::steady_clock;
  const double ours_cold_us = ColdMeanMicroseconds(ours);
  const double theirs_cold_us = ColdMeanMicroseconds(theirs);
  double ours_seconds = 0, theirs_seconds = 0;
  long ours_faults = 0, theirs_faults = 0;
  for (auto _ : state) {
    const long f0 = tro_test::MinorPageFaults();
    const auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    const long f1 = tro_test::MinorPageFaults();
    const auto t2 = Clock::now();
    theirs();
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    const long f2 = tro_test::MinorPageFaults();
    const double ours_step = std::chrono::duration<double>(t1 - t0).count();
    ours_seconds += ours_step;
    theirs_seconds += std::chrono::duration<double>(t3 - t2).count();
    ours_faults += f1 - f0;
    theirs_faults += f2 - f1;
    state.SetIterationTime(ours_step);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["opencv_us"] = theirs_seconds / calls * 1e6;
  state.counters["vs_opencv"] = ours_seconds / theirs_seconds;
  state.counters["faults"] = static_cast<double>(ours_faults) / calls;
  state.counters["opencv_faults"] = static_cast<double>(theirs_faults) / calls;
  state.counters["cold_us"] = ours_cold_us;
  state.counters["opencv_cold_us"] = theirs_cold_us;
}

// OpenCV picks its code at run time, up to AVX-512 where the processor has it; this build targets
// AVX2 processors (-mavx2 -mfma) and uses nothing wider. So that a ratio compares like with like,
// a benchmark started without OPENCV_CPU_DISABLE in its environment starts itself again with
// OpenCV's AVX-512 paths off; OpenCV reads the variable once, before main. Setting the variable
// (empty: nothing off) keeps the choice. Which paths OpenCV took is printed with the context.
inline int Main(int argc, char** argv) {
  constexpr const char* kVariable = "OPENCV_CPU_DISABLE";
  if (std::getenv(kVariable) == nullptr) {
    setenv(kVariable, "AVX512-SKX", 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start again with OpenCV at AVX2; OpenCV keeps its AVX-512 paths");
  }
  benchmark::AddCustomContext("opencv_avx512", cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? "on" : "off");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tro_bench

// The main of every benchmark that runs beside OpenCV.
#define TRO_BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return tro_bench::Main(argc, argv); }
