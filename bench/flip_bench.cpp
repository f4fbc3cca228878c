// Flips, transposition and quarter turns beside cv::flip, cv::transpose and cv::rotate, on camera
// frames (752x480, 1920x1080) of 8-bit and float pixels. OpenCV runs single-threaded on the
// same frame within the same iterations; "vs_opencv" is our time over OpenCV's (below 1: faster).
// Each benchmark first checks that both produce the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg-transform.h"
#include "bench-support.h"

namespace {

using tro_bench::SameBytes;
using tro_bench::Wrap;

// The values index kOperations, so both must keep the same order, and a new operation needs an
// entry in each.
enum class Operation { FlipVertical, FlipHorizontal, FlipBoth, Transpose, RotateClockwise };

struct OperationInfo {
  const char* name;
  int flip_mode;  // ours; -1 when not a flip
  int cv_flip_code;
};

// OpenCV's flip code is 0 for upside down, positive for left to right and negative for both. The
// numbers in the last two rows are never read, as the switches handle those operations before the
// table is used.
constexpr OperationInfo kOperations[] = {{"FlipVertical", FO_VERTICAL, 0},
                                         {"FlipHorizontal", FO_HORIZONTAL, 1},
                                         {"FlipBoth", FO_BOTH, -1},
                                         {"Transpose", -1, 0},
                                         {"RotateClockwise", -1, 0}};

// The three flips share the default branch and differ only in the mode from the table. The status
// is returned so that the caller can check it.
int RunOurs(Operation op, DizImg* dst, const DizImg* src) {
  switch (op) {
    case Operation::Transpose: return TransposeDizImage(dst, src);
    case Operation::RotateClockwise: return RotateDizImageBy90(dst, src, 1);
    default: return FlipDizImage(dst, src, kOperations[static_cast<int>(op)].flip_mode);
  }
}

void RunOpenCv(Operation op, const cv::Mat& src, cv::Mat& dst) {
  switch (op) {
    case Operation::Transpose: cv::transpose(src, dst); break;
    case Operation::RotateClockwise: cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE); break;
    default: cv::flip(src, dst, kOperations[static_cast<int>(op)].cv_flip_code);
  }
}

void BM_Transform(benchmark::State& state, Operation op, int cv_type, int width, int height) {
  cv::setNumThreads(1);
  cv::Mat src(height, width, cv_type);
  // With random pixels, one that lands in the wrong place almost surely shows up in the byte
  // comparison.
  cv::randu(src, 0, 255);
  cv::Mat theirs;
  // OpenCV goes first because its result sets the size of ours: a transposed 752x480 frame is 480
  // wide and 752 high.
  RunOpenCv(op, src, theirs);
  cv::Mat ours(theirs.size(), cv_type, cv::Scalar::all(0));
  DizImg s = Wrap(src), d = Wrap(ours);
  if (RunOurs(op, &d, &s) != NO_ERRORS || !SameBytes(ours, theirs)) {
    state.SkipWithError("result differs from OpenCV");
    return;
  }

  // The output of the check is reused, so cv::Mat finds its size and type unchanged and allocates
  // nothing in the timed runs.
  tro_bench::RunSideBySide(
      state, [&] { benchmark::DoNotOptimize(RunOurs(op, &d, &s)); }, [&] { RunOpenCv(op, src, theirs); });
  // Counts the source frame once per iteration, for example 752 * 480 * 3 = 1,082,880 bytes for
  // 8UC3.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.total() * src.elemSize()));
}

// The initialiser runs before main and registers every operation with every pixel type and frame
// size, under names such as "FlipVertical/8U/752x480".
const bool kRegistered = [] {
  const struct {
    const char* name;
    int cv_type;
  } pixels[] = {{"8U", CV_8UC1}, {"8UC3", CV_8UC3}, {"32F", CV_32FC1}};
  for (int op = 0; op < static_cast<int>(std::size(kOperations)); ++op)
    for (const auto& pixel : pixels)
      for (const auto& frame : tro_bench::kFrames) {
        const std::string name = std::string(kOperations[op].name) + "/" + pixel.name + "/" +
                                 std::to_string(frame.width) + "x" + std::to_string(frame.height);
        benchmark::RegisterBenchmark(name.c_str(), BM_Transform, static_cast<Operation>(op), pixel.cv_type,
                                     frame.width, frame.height)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
  return true;
}();

}  // namespace
