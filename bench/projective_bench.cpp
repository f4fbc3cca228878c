// The projective warp beside cv::warpPerspective (WARP_INVERSE_MAP, BORDER_CONSTANT) on camera
// frames (752x480, 1920x1080), under a mild perspective that keeps most of the frame inside the
// source: nearest sampling (INTER_NEAREST) for Uint8 with 1 and 3 channels and Int32 with 1,
// bilinear (INTER_LINEAR) for Uint8 with 1 and 3 channels, Uint16 and Real32 with 1, and the
// fixed-point bilinear path (mediumPrecision 1) for Uint8 with 1 and 3 channels. OpenCV gets
// the matrix shifted to its integer sample positions, M' = T(-1/2) M T(+1/2).
// OpenCV runs single-threaded; "vs_opencv" is our time over OpenCV's (below 1: faster). Each
// benchmark first checks that all but a few pixels agree (the two round ties and points just
// left of the source differently).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/projective.h"

namespace {

using Frame = tro_bench::FrameSize;
using tro_bench::kFrames;
using tro_bench::Wrap;

std::string FrameName(const Frame& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

cv::Mat RandomFrame(const Frame& f, int type) {
  cv::Mat m(f.height, f.width, type);
  cv::RNG rng(7);
  if (CV_MAT_DEPTH(type) == CV_8U)
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  else if (CV_MAT_DEPTH(type) == CV_16U)
    rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
  else
    rng.fill(m, cv::RNG::UNIFORM, -100000, 100000);
  return m;
}

// Perspective of a camera slightly turned: the frame maps onto itself with a few per cent of
// scale change from one side to the other.
void MildPerspective(const Frame& f, double m[3][3]) {
  const double w = f.width, h = f.height;
  const double rows[3][3] = {{1.01, 0.02, -0.01 * w}, {0.015, 0.99, -0.005 * h}, {0.02 / w, 0.01 / h, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
}

int DifferingPixels(const cv::Mat& a, const cv::Mat& b) {
  int count = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      count += std::memcmp(a.ptr(y) + x * a.elemSize(), b.ptr(y) + x * b.elemSize(), a.elemSize()) != 0;
  return count;
}

// Source, destinations and both matrices of one benchmark.
struct WarpSetup {
  WarpSetup(int cv_type, const Frame& frame)
      : src(RandomFrame(frame, cv_type)), ours(src.size(), cv_type, cv::Scalar::all(0)), s(Wrap(src)), d(Wrap(ours)) {
    cv::setNumThreads(1);
    MildPerspective(frame, m);
    const cv::Matx33d a(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
    opencv_matrix = cv::Matx33d(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1) * a * cv::Matx33d(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
  }
  WarpSetup(const WarpSetup&) = delete;
  WarpSetup& operator=(const WarpSetup&) = delete;

  int RunOurs(int quality, int medium_precision) {
    return ProjectiveTransformImage(&d, &s, m, zero_fill, quality, medium_precision);
  }
  void RunTheirs(int interpolation) {
    cv::warpPerspective(src, theirs, opencv_matrix, src.size(), interpolation | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }

  cv::Mat src, ours, theirs;
  DizImg s, d;
  double m[3][3];
  cv::Matx33d opencv_matrix;
  const int64_t zero_fill[4] = {};
};

void BM_WarpNearest(benchmark::State& state, int cv_type, Frame frame) {
  WarpSetup w(cv_type, frame);
  const auto run_ours = [&] { benchmark::DoNotOptimize(w.RunOurs(QO_PIXEL, 0)); };
  const auto run_theirs = [&] { w.RunTheirs(cv::INTER_NEAREST); };
  run_ours();
  run_theirs();
  if (DifferingPixels(w.ours, w.theirs) > frame.width * frame.height / 100)
    return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// OpenCV quantises positions to 1/32 pixel, so the float path differs by a little everywhere: the
// check is on the mean difference, against the range of the data. The fixed-point path
// (medium_precision 1) quantises as OpenCV does and parts from it only by a 1/32 step here and
// there.
void BM_WarpBilinear(benchmark::State& state, int cv_type, Frame frame, int medium_precision) {
  WarpSetup w(cv_type, frame);
  const auto run_ours = [&] { benchmark::DoNotOptimize(w.RunOurs(QO_SUBPIXEL, medium_precision)); };
  const auto run_theirs = [&] { w.RunTheirs(cv::INTER_LINEAR); };
  run_ours();
  run_theirs();
  const double range = CV_MAT_DEPTH(cv_type) == CV_8U ? 255.0 : CV_MAT_DEPTH(cv_type) == CV_16U ? 65535.0 : 200000.0;
  const double mean_difference =
      cv::norm(w.ours, w.theirs, cv::NORM_L1) / static_cast<double>(w.ours.total() * w.ours.channels());
  if (mean_difference > range / 200) return state.SkipWithError("result differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

void Register() {
  for (const Frame& f : kFrames) {
    for (const auto& [name, type] : {std::pair{"8UC1", CV_8UC1}, std::pair{"8UC3", CV_8UC3}, std::pair{"32SC1", CV_32SC1}})
      benchmark::RegisterBenchmark(("WarpNearest/" + std::string(name) + "/" + FrameName(f)).c_str(), BM_WarpNearest,
                                   type, f)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    for (const auto& [name, type] : {std::pair{"8UC1", CV_8UC1}, std::pair{"8UC3", CV_8UC3}, std::pair{"16UC1", CV_16UC1},
                                     std::pair{"32FC1", CV_32FC1}})
      benchmark::RegisterBenchmark(("WarpBilinear/" + std::string(name) + "/" + FrameName(f)).c_str(),
                                   BM_WarpBilinear, type, f, 0)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    for (const auto& [name, type] : {std::pair{"8UC1", CV_8UC1}, std::pair{"8UC3", CV_8UC3}})
      benchmark::RegisterBenchmark(("WarpBilinearFixed/" + std::string(name) + "/" + FrameName(f)).c_str(),
                                   BM_WarpBilinear, type, f, 1)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  }
}

const int kRegistered = (Register(), 0);

}  // namespace

TRO_BENCHMARK_MAIN()
