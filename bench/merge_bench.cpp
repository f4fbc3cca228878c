// MergeImage beside the OpenCV call that computes the same thing (add, subtract, absdiff, min,
// max, multiply, bitwise_and), on camera frames (752x480, 1920x1080) of 8-bit, 16-bit signed
// and float pixels, into a separate destination and in place. OpenCV runs single-threaded on
// the same frames within the same iterations; "vs_opencv" is our time over OpenCV's (below 1:
// faster). Each benchmark checks that both produce the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <string>

#include <opencv2/core.hpp>

#include "nyrimgprc/merge.h"
#include "bench-support.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

struct Operation {
  const char* name;
  int op;
  void (*run_opencv)(const cv::Mat& a, const cv::Mat& b, cv::Mat& d);
  bool integer_only;
};

const Operation kOperations[] = {
    {"Add", BIOP_ADD, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); }, false},
    {"Dif", BIOP_DIF, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::subtract(a, b, d); }, false},
    {"Adf", BIOP_ADF, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::absdiff(a, b, d); }, false},
    {"Min", BIOP_MIN, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::min(a, b, d); }, false},
    {"Max", BIOP_MAX, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::max(a, b, d); }, false},
    {"Mul", BIOP_MUL, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::multiply(a, b, d); }, false},
    {"And", BIOP_AND, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::bitwise_and(a, b, d); }, true},
};

// Real products in place grow toward infinity rather than into subnormals, whose slow
// arithmetic would time something else.
void FillOperands(cv::Mat& a, cv::Mat& b, const Operation& op) {
  cv::RNG rng(1);
  if (a.depth() == CV_32F) {
    rng.fill(a, cv::RNG::UNIFORM, -1000.0, 1000.0);
    rng.fill(b, cv::RNG::UNIFORM, op.op == BIOP_MUL ? 1.0 : -1000.0, op.op == BIOP_MUL ? 2.0 : 1000.0);
  } else {
    const bool bytes = a.depth() == CV_8U;
    rng.fill(a, cv::RNG::UNIFORM, bytes ? 0 : -32768, bytes ? 256 : 32768);
    rng.fill(b, cv::RNG::UNIFORM, bytes ? 0 : -32768, bytes ? 256 : 32768);
  }
}

void BM_Merge(benchmark::State& state, const Operation& op, int cv_type, int width, int height, bool in_place) {
  cv::setNumThreads(1);
  cv::Mat a(height, width, cv_type), b(height, width, cv_type);
  FillOperands(a, b, op);
  // In place both sides start from the same first operand and keep their own results.
  cv::Mat ours = a.clone(), theirs = a.clone();
  DizImg da = Wrap(a), db = Wrap(b), dd = Wrap(ours);
  const DizImg* first = in_place ? &dd : &da;
  const cv::Mat& cv_first = in_place ? theirs : a;

  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(MergeImage(&dd, first, &db, op.op)); },
      [&] { op.run_opencv(cv_first, b, theirs); });
  if (!SameBytes(ours, theirs)) {
    state.SkipWithError("result differs from OpenCV");
    return;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(3 * a.total() * a.elemSize()));
}

const bool kRegistered = [] {
  const struct {
    const char* name;
    int cv_type;
  } pixels[] = {{"8U", CV_8UC1}, {"16S", CV_16SC1}, {"32F", CV_32FC1}};
  for (const Operation& op : kOperations)
    for (const auto& pixel : pixels) {
      if (op.integer_only && pixel.cv_type == CV_32FC1) continue;
      for (const auto& frame : tro_bench::kFrames)
        for (const bool in_place : {false, true}) {
          const std::string name = std::string(op.name) + "/" + pixel.name + "/" + std::to_string(frame.width) + "x" +
                                   std::to_string(frame.height) + (in_place ? "/in_place" : "");
          benchmark::RegisterBenchmark(name.c_str(), BM_Merge, op, pixel.cv_type, frame.width, frame.height, in_place)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
    }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
