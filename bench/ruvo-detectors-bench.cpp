// The detector helpers beside OpenCV, single-threaded, on camera-like frames: whole-image
// correlation against OpenCV's means and dot products, the best-window search against template
// matching, labelling against connectedComponents, and the horizontal boundary tracks and the
// symmetry centre against the OpenCV filters that do the same amount of smoothing and
// differencing (no equal operation exists there: those ratios only place our times). "vs_opencv" is our time over OpenCV's.
// Each benchmark first checks its result against OpenCV's where they compute the same thing.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/gradient/vote-runs.h"
#include "ruvoimgprc/structure-tensor.h"
#include "test-support/opencv.h"

namespace {

cv::Mat RealFrame(int width, int height) {
  cv::Mat frame;
  tro_test::CameraLikeFrame(width, height).convertTo(frame, CV_32F, 1.0 / 255);
  return frame;
}

void BM_CorrelateImages32f(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat a = RealFrame(752, 480), b;
  cv::GaussianBlur(a, b, cv::Size(3, 3), 0.8);
  const DizImg ia = tro_bench::Wrap(a), ib = tro_bench::Wrap(b);
  float ours = 0;
  double theirs = 0;
  cv::Mat da, db;
  // OpenCV's template matching of a template as large as the image takes its general path
  // (hundreds of milliseconds); the same coefficient from its means, differences and dot products.
  const auto run_ours = [&] { benchmark::DoNotOptimize(ruvo::correlateImages32f(&ia, &ib, &ours)); };
  const auto run_theirs = [&] {
    cv::subtract(a, cv::mean(a), da);
    cv::subtract(b, cv::mean(b), db);
    theirs = da.dot(db) / std::sqrt(da.dot(da) * db.dot(db));
  };
  run_ours();
  run_theirs();
  if (std::fabs(ours - theirs) > 1e-4) return state.SkipWithError("correlation differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// Brute force over every window of the grid (steps 1 and the wheel tracker's 2) against
// OpenCV's transform-based matching, which scores every window whatever the step and takes the
// best of the grid: no goal, the ratio is reported.
void BM_FindMaxCorrelation(benchmark::State& state, int step) {
  cv::setNumThreads(1);
  cv::Mat img = RealFrame(752, 480)(cv::Rect(100, 150, 200, 120)).clone();
  cv::Mat pattern = img(cv::Rect(90, 50, 32, 24)).clone();
  const DizImg ii = tro_bench::Wrap(img), ip = tro_bench::Wrap(pattern);
  ruvo::TPoint<int> best{};
  float corr = 0;
  cv::Mat scores;
  cv::Point at;
  const auto run_ours = [&] { benchmark::DoNotOptimize(ruvo::findMaxCorrelation(best, corr, &ii, &ip, step, step)); };
  const auto run_theirs = [&] {
    cv::matchTemplate(img, pattern, scores, cv::TM_CCOEFF_NORMED);
    if (step == 1) {
      cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &at);
      return;
    }
    float top = -2;
    for (int y = 0; y < scores.rows; y += step)
      for (int x = 0; x < scores.cols; x += step)
        if (scores.at<float>(y, x) > top) {
          top = scores.at<float>(y, x);
          at = {x, y};
        }
  };
  run_ours();
  run_theirs();
  if (best.x != at.x || best.y != at.y) return state.SkipWithError("best window differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// The arithmetic each window's correlation cannot do without, alone: for every pixel of every
// window at step 1, the difference from the window's mean, the product with the pattern, the
// square and the two sums, each rounded on its own (a fused multiply-add would round once where
// the sums round twice), eight windows to a vector as the search takes them (the last eight of
// a row end at the last window), the differences split between the adders and the multipliers.
// No means, no combining of slots, no division, no search: what that arithmetic costs on this
// processor one vector step at a time, each step loading its own pattern values (the search
// shares them between two steps), reported against the same OpenCV matching.
float ForcedWindowArithmetic(const cv::Mat& img, const cv::Mat& pattern) {
  const int nx = img.cols - pattern.cols + 1, ny = img.rows - pattern.rows + 1;
  const __m256 mean = _mm256_set1_ps(0.5f), neg_mean = _mm256_set1_ps(-0.5f), one = _mm256_set1_ps(1.0f);
  __m256 total = _mm256_setzero_ps();
  for (int y = 0; y < ny; ++y)
    for (int group = 0; group * 8 < nx; ++group) {
      const int x = std::min(group * 8, nx - 8);
      __m256 ab0 = _mm256_setzero_ps(), ab1 = ab0, ab2 = ab0, ab3 = ab0, bb0 = ab0, bb1 = ab0, bb2 = ab0, bb3 = ab0;
      const auto column = [&](__m256& ab, __m256& bb, const float* b, float d, bool on_multiplier) {
        const __m256 db = on_multiplier ? _mm256_fmadd_ps(_mm256_loadu_ps(b), one, neg_mean)
                                        : _mm256_sub_ps(_mm256_loadu_ps(b), mean);
        ab = _mm256_add_ps(ab, _mm256_mul_ps(_mm256_set1_ps(d), db));
        bb = _mm256_add_ps(bb, _mm256_mul_ps(db, db));
      };
      for (int r = 0; r < pattern.rows; ++r) {
        const float* row = img.ptr<float>(y + r) + x;
        const float* d = pattern.ptr<float>(r);
        for (int c = 0; c + 4 <= pattern.cols; c += 4) {
          column(ab0, bb0, row + c, d[c], false);
          column(ab1, bb1, row + c + 1, d[c + 1], true);
          column(ab2, bb2, row + c + 2, d[c + 2], false);
          column(ab3, bb3, row + c + 3, d[c + 3], true);
        }
      }
      const __m256 sums = _mm256_add_ps(_mm256_add_ps(ab0, ab1), _mm256_add_ps(ab2, ab3));
      total = _mm256_add_ps(total, _mm256_add_ps(sums, _mm256_add_ps(_mm256_add_ps(bb0, bb1), _mm256_add_ps(bb2, bb3))));
    }
  return _mm256_cvtss_f32(total);
}

void BM_FindMaxCorrelationFloor(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat img = RealFrame(752, 480)(cv::Rect(100, 150, 200, 120)).clone();
  cv::Mat pattern = img(cv::Rect(90, 50, 32, 24)).clone();
  if (pattern.cols % 4 != 0) return state.SkipWithError("the reference takes four columns at a time");
  cv::Mat scores;
  cv::Point at;
  const auto run_floor = [&] { benchmark::DoNotOptimize(ForcedWindowArithmetic(img, pattern)); };
  const auto run_theirs = [&] {
    cv::matchTemplate(img, pattern, scores, cv::TM_CCOEFF_NORMED);
    cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &at);
  };
  tro_bench::RunSideBySide(state, run_floor, run_theirs);
}

// Goal: at most OpenCV's time.
void BM_Label8ConnectedComponents(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat edges;
  cv::Canny(tro_test::CameraLikeFrame(752, 480), edges, 20, 30);
  cv::rectangle(edges, cv::Rect(0, 0, edges.cols, edges.rows), cv::Scalar(0), 1);
  cv::Mat ours(edges.size(), CV_32S), theirs;
  const DizImg is = tro_bench::Wrap(edges), il = tro_bench::Wrap(ours);
  int count = 0, theirCount = 0;
  const auto run_ours = [&] { count = ruvo::label8ConnectedComponents(&il, &is); };
  const auto run_theirs = [&] { theirCount = cv::connectedComponents(edges, theirs, 8, CV_32S); };
  run_ours();
  run_theirs();
  if (count != theirCount) return state.SkipWithError("component count differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.counters["components"] = count - 1;
}

// Goal: at most 3 ms. OpenCV's side transposes, box-filters and differences the frame the same way.
void BM_HorizontalBoundaryTracks(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src = RealFrame(752, 480), tracks(src.size(), CV_8UC4);
  const DizImg is = tro_bench::Wrap(src), it = tro_bench::Wrap(tracks);
  cv::Mat transposed, smooth, grad;
  const auto run_ours = [&] {
    benchmark::DoNotOptimize(ruvo::getOneDimensionalBoundaryTracks(&it, &is, ruvo::BoundaryTracksType::HORISONTAL, 5,
                                                                   1, 2, 0.01, 0.001));
  };
  const auto run_theirs = [&] {
    cv::transpose(src, transposed);
    cv::blur(transposed, smooth, cv::Size(3, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Sobel(smooth, grad, CV_32F, 1, 0, 1);
  };
  run_ours();
  run_theirs();
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// Goal: at most 2 ms at 160x160, step 2. OpenCV's side forms the centred structure tensor. The
// whole chain, and its two parts against the same yardstick (their ratios add up to the whole's):
// the centred structure tensor with its eigen data, and the vote with its smoothing.
// The arithmetic the vote cannot do without, alone. Each pixel's vote is the sum of its weights
// in the samples' order, every add rounded, so adds can only share a register across pixels of
// one row that one line covers: one register add per row a line crosses (per eight pixels of a
// longer row segment), a vector load, add and store over the eight pixels from the segment's
// first (the last eight of the row where it ends nearer), the weight in the segment's slots and
// +0 in the others. Blocks aligned to eight pixels measured slower: a segment that crosses a
// block boundary takes two registers. The registers are listed before timing from the vote's own runs (4 bytes
// each: where, which slots, whether a new line starts), so the timed work is zeroing the image,
// these adds in the samples' order, the division by the number of samples and the Gauss filter.
// No line geometry, no clipping, no branch.
class ForcedVote {
 public:
  // false when the image is narrower than a register or too large for the list's encoding, or
  // a line covers a pixel twice.
  bool Build(const std::vector<ruvo::detail::VoteRun>& runs, int width, int height, ptrdiff_t strideFloats) {
    if (width < 8 || strideFloats * height >= (1 << 24)) return false;
    for (int first = 0; first < 8; ++first)
      for (int last = 0; last < 8; ++last)
        for (int l = 0; l < 8; ++l) masks_[first * 8 + last][l] = l >= first && l <= last ? -1 : 0;
    std::vector<std::vector<int>> columns(static_cast<size_t>(height));
    for (size_t i = 0; i < runs.size();) {
      const int line = runs[i].line;
      weights_.push_back(runs[i].weight);
      for (auto& c : columns) c.clear();
      for (; i < runs.size() && runs[i].line == line; ++i) {
        const ruvo::detail::VoteRun& run = runs[i];
        for (int k = run.first; k <= run.last; ++k) {
          if (run.column) columns[static_cast<size_t>(k)].push_back(run.at);
          else columns[static_cast<size_t>(run.at)].push_back(k);
        }
      }
      uint32_t newLine = 1u << 31;
      for (int y = 0; y < height; ++y) {
        std::vector<int>& xs = columns[static_cast<size_t>(y)];
        if (xs.empty()) continue;
        std::sort(xs.begin(), xs.end());
        if (xs.back() - xs.front() + 1 != static_cast<int>(xs.size())) return false;
        for (int from = xs.front(); from <= xs.back(); from += 8) {
          const int to = std::min(from + 7, xs.back()), start = std::min(from, width - 8);
          const ptrdiff_t at = y * strideFloats + start;
          entries_.push_back(newLine | static_cast<uint32_t>(((from - start) * 8 + to - start) << 24) |
                             static_cast<uint32_t>(at));
          newLine = 0;
        }
      }
    }
    return true;
  }

  void Run(float* image, size_t floats, DizImg* dst, double scale) const {
    std::memset(image, 0, floats * sizeof(float));
    const float* weight = weights_.data() - 1;
    for (const uint32_t e : entries_) {
      weight += e >> 31;
      const __m256 add = _mm256_and_ps(_mm256_broadcast_ss(weight),
                                       _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(
                                           masks_[(e >> 24) & 63]))));
      float* p = image + (e & 0xffffff);
      _mm256_storeu_ps(p, _mm256_add_ps(_mm256_loadu_ps(p), add));
    }
    LinTransformImage(dst, dst, scale, 0);
  }

  size_t registers() const { return entries_.size(); }

 private:
  alignas(32) int32_t masks_[64][8] = {};
  std::vector<float> weights_;
  std::vector<uint32_t> entries_;
};

enum class SymmPart { kWhole, kTensorEigen, kVote, kForced, kGeometry };
void BM_DizImageSymmCenter(benchmark::State& state, SymmPart part) {
  cv::setNumThreads(1);
  cv::Mat src = RealFrame(752, 480)(cv::Rect(150, 230, 160, 160)).clone(), dst(160, 160, CV_32F);
  const DizImg is = tro_bench::Wrap(src), id = tro_bench::Wrap(dst);
  cv::Mat parts[6];
  DizImg images[6];
  const DizImg* buffers[6];
  for (int k = 0; k < 6; ++k) {
    parts[k].create(160, 160, CV_32F);
    images[k] = tro_bench::Wrap(parts[k]);
    buffers[k] = &images[k];
  }
  const DizImg** tensor = buffers;
  const DizImg** eigen = buffers + 3;
  const auto tensorAndEigen = [&] {
    return ruvo::StructureTensor(tensor, &is, 2.0, 2.0, true, BO_REPEAT, eigen) == 0 &&
           ruvo::EigenFromStructureTensor(eigen, tensor, 2) == 0;
  };
  if (!tensorAndEigen()) return state.SkipWithError("structure tensor failed");
  std::vector<ruvo::detail::VoteRun> runs;
  ForcedVote forced;
  DizImg iv = tro_bench::Wrap(dst);
  const double samples = 80.0 * 80.0;
  if (part == SymmPart::kForced) {
    if (ruvo::detail::ListVoteRuns(runs, eigen, 0.05f, 2) != 0 ||
        !forced.Build(runs, dst.cols, dst.rows, static_cast<ptrdiff_t>(dst.step1())))
      return state.SkipWithError("no register list for the vote");
    // The list must give the vote's image to the bit, before and after the smoothing.
    cv::Mat vote(dst.size(), CV_32F);
    for (const double sigma : {0.0, 2.0}) {
      if (ruvo::SymmCenterFromEigen(&id, eigen, 0.05f, sigma, sigma, BO_REPEAT, 2) != 0)
        return state.SkipWithError("vote failed");
      dst.copyTo(vote);
      forced.Run(dst.ptr<float>(), dst.total(), &iv, 1.0 / samples);
      if (sigma > 0) GaussFilterImage(&iv, &iv, sigma, sigma, BO_REPEAT);
      if (std::memcmp(vote.data, dst.data, dst.total() * sizeof(float)) != 0)
        return state.SkipWithError("the register list gives another image than the vote");
    }
    state.counters["registers"] = static_cast<double>(forced.registers());
  }
  // The vote's geometry alone: every sample's line from its eigen data, its run ends, each run
  // clipped to the image, the pixels counted and nothing added. It must count the pixels of the
  // vote's own runs.
  int64_t pixels = 0;
  if (part == SymmPart::kGeometry) {
    if (ruvo::detail::ListVoteRuns(runs, eigen, 0.05f, 2) != 0 ||
        ruvo::detail::CountVotePixels(pixels, eigen, 0.05f, 2) != 0)
      return state.SkipWithError("no runs for the vote");
    int64_t listed = 0;
    for (const ruvo::detail::VoteRun& run : runs) listed += run.last - run.first + 1;
    if (listed != pixels) return state.SkipWithError("the geometry counts other pixels than the vote's runs");
    state.counters["pixels"] = static_cast<double>(pixels);
  }
  cv::Mat gx, gy, jxx, jxy, jyy, sx, sy;
  const auto run_ours = [&] {
    switch (part) {
      case SymmPart::kWhole:
        benchmark::DoNotOptimize(ruvo::DizImageSymmCenter(&id, &is, 2.0, 2.0, 2, 0.05f, nullptr));
        break;
      case SymmPart::kTensorEigen: benchmark::DoNotOptimize(tensorAndEigen()); break;
      case SymmPart::kVote:
        benchmark::DoNotOptimize(ruvo::SymmCenterFromEigen(&id, eigen, 0.05f, 2.0, 2.0, BO_REPEAT, 2));
        break;
      case SymmPart::kForced:
        forced.Run(dst.ptr<float>(), dst.total(), &iv, 1.0 / samples);
        benchmark::DoNotOptimize(GaussFilterImage(&iv, &iv, 2.0, 2.0, BO_REPEAT));
        break;
      case SymmPart::kGeometry:
        benchmark::DoNotOptimize(ruvo::detail::CountVotePixels(pixels, eigen, 0.05f, 2));
        benchmark::DoNotOptimize(pixels);
        break;
    }
  };
  const auto run_theirs = [&] {
    cv::Sobel(src, gx, CV_32F, 1, 0, 1);
    cv::Sobel(src, gy, CV_32F, 0, 1, 1);
    cv::GaussianBlur(gx.mul(gx), jxx, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(gx.mul(gy), jxy, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(gy.mul(gy), jyy, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(gx, sx, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::GaussianBlur(gy, sy, cv::Size(), 2.0, 2.0, cv::BORDER_REPLICATE);
  };
  run_ours();
  run_theirs();
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("CorrelateImages32f/752x480", BM_CorrelateImages32f)->UseManualTime();
  benchmark::RegisterBenchmark("FindMaxCorrelation/200x120_32x24", BM_FindMaxCorrelation, 1)->UseManualTime();
  benchmark::RegisterBenchmark("FindMaxCorrelation/200x120_32x24_step2", BM_FindMaxCorrelation, 2)->UseManualTime();
  benchmark::RegisterBenchmark("FindMaxCorrelation/200x120_32x24_forced_arithmetic", BM_FindMaxCorrelationFloor)
      ->UseManualTime();
  benchmark::RegisterBenchmark("Label8ConnectedComponents/752x480", BM_Label8ConnectedComponents)->UseManualTime();
  benchmark::RegisterBenchmark("HorizontalBoundaryTracks/752x480", BM_HorizontalBoundaryTracks)->UseManualTime();
  benchmark::RegisterBenchmark("DizImageSymmCenter/160x160_step2", BM_DizImageSymmCenter, SymmPart::kWhole)
      ->UseManualTime();
  benchmark::RegisterBenchmark("DizImageSymmCenter/160x160_step2_tensor_eigen", BM_DizImageSymmCenter,
                               SymmPart::kTensorEigen)
      ->UseManualTime();
  benchmark::RegisterBenchmark("DizImageSymmCenter/160x160_step2_vote", BM_DizImageSymmCenter, SymmPart::kVote)
      ->UseManualTime();
  benchmark::RegisterBenchmark("DizImageSymmCenter/160x160_step2_forced_arithmetic", BM_DizImageSymmCenter,
                               SymmPart::kForced)
      ->UseManualTime();
  benchmark::RegisterBenchmark("DizImageSymmCenter/160x160_step2_forced_geometry", BM_DizImageSymmCenter,
                               SymmPart::kGeometry)
      ->UseManualTime();
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
