// The image pool's update beside OpenCV (single-threaded): gray with its integral against
// cv::integral alone, and {gray, gray|gradient0, canny0} with their three integrals against
// three cv::integral calls, the two cv::filter2D differences and cv::magnitude; on 752x480, on
// the wheel detector's half-scale 376x240 input, and over the nine levels of the default scale
// ladder of that input (1.0 to 5.0, step 1.2), whose whole update should stay under 2.5 ms.
// "vs_opencv" is our time over OpenCV's (below 1: ours is faster). Each benchmark first checks
// the integral images against cv::integral, byte for byte.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "object-detection/image-pool.h"
#include "test-support/opencv.h"

namespace {

struct PoolHolder {
  vesko::ImagePool* pool = vesko::ImagePool::create();
  PoolHolder() = default;
  PoolHolder(const PoolHolder&) = delete;
  PoolHolder& operator=(const PoolHolder&) = delete;
  ~PoolHolder() { vesko::ImagePool::destroy(pool); }
};

const std::vector<std::string> kGraySet = {"gray"};
const std::vector<std::string> kEdgeSet = {"gray", "gray|gradient0", "canny0"};

// The scaled frames of the ladder: 1.0, 1.2, 1.44, ... while the factor stays within 5.0.
std::vector<cv::Mat> Ladder(const cv::Mat& frame) {
  std::vector<cv::Mat> levels;
  for (double factor = 1.0; factor <= 5.0; factor *= 1.2) {
    cv::Mat level;
    cv::resize(frame, level, cv::Size(static_cast<int>(frame.cols / factor), static_cast<int>(frame.rows / factor)), 0,
               0, cv::INTER_AREA);
    levels.push_back(level);
  }
  return levels;
}

// What OpenCV does for the same set: an integral per image, and for the edge set the
// differences and their magnitude.
struct OpenCvSide {
  cv::Mat src32, gx, gy, magnitude, sums[3];
  const cv::Mat along_x = (cv::Mat_<float>(1, 3) << -1, 0, 1), along_y = (cv::Mat_<float>(3, 1) << -1, 0, 1);
  void Run(const cv::Mat& frame, bool edges) {
    cv::integral(frame, sums[0], CV_32S);
    if (!edges) return;
    frame.convertTo(src32, CV_32F);
    cv::filter2D(src32, gx, CV_32F, along_x);
    cv::filter2D(src32, gy, CV_32F, along_y);
    cv::magnitude(gx, gy, magnitude);
    cv::integral(frame, sums[1], CV_32S);
    cv::integral(frame, sums[2], CV_32S);
  }
};

bool IntegralsMatch(vesko::ImagePool* pool, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const DizImg* image = pool->image(name);
    const DizImg* integral = pool->integral(name);
    const cv::Mat plane(image->height, image->width, CV_8UC1, image->data, static_cast<size_t>(image->stride));
    const cv::Mat ours(integral->height, integral->width, CV_32SC1, integral->data,
                       static_cast<size_t>(integral->stride));
    cv::Mat theirs;
    cv::integral(plane, theirs, CV_32S);
    if (!tro_bench::SameBytes(ours, theirs)) return false;
  }
  return true;
}

void BM_PoolUpdate(benchmark::State& state, int width, int height, bool edges, bool ladder) {
  cv::setNumThreads(1);
  const cv::Mat frame = tro_test::CameraLikeFrame(width, height);
  const std::vector<cv::Mat> levels = ladder ? Ladder(frame) : std::vector<cv::Mat>{frame};
  std::vector<DizImg> headers;
  for (const cv::Mat& level : levels) headers.push_back(tro_test::WrapMat(level));
  PoolHolder holder;
  const std::vector<std::string>& names = edges ? kEdgeSet : kGraySet;
  for (const std::string& name : names) holder.pool->integral(name);
  for (const DizImg& header : headers) {
    if (holder.pool->update(&header) != NO_ERRORS) return state.SkipWithError("update failed");
    if (!IntegralsMatch(holder.pool, names)) return state.SkipWithError("integral differs from cv::integral");
  }
  OpenCvSide opencv;
  tro_bench::RunSideBySide(
      state,
      [&] {
        for (const DizImg& header : headers) benchmark::DoNotOptimize(holder.pool->update(&header));
      },
      [&] {
        for (const cv::Mat& level : levels) opencv.Run(level, edges);
      });
  state.counters["levels"] = static_cast<double>(levels.size());
}

BENCHMARK_CAPTURE(BM_PoolUpdate, gray_752x480, 752, 480, false, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PoolUpdate, gray_376x240, 376, 240, false, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PoolUpdate, edges_752x480, 752, 480, true, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PoolUpdate, edges_376x240, 376, 240, true, false)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PoolUpdate, gray_ladder_376x240, 376, 240, false, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PoolUpdate, edges_ladder_376x240, 376, 240, true, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

TRO_BENCHMARK_MAIN()
