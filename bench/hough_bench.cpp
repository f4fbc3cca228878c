// The fast Hough transform on a 752x480 Real32 frame: FHT2 top to bottom and transposed, and
// FastHoughTransform ARO_45_135 deskewed, each timed beside
// - "Naive": the O(H^2 W) sum over the same lines, element by element (the side-by-side column
//   "vs_opencv" is then our time over the naive time), and
// - "Yardstick": L = ceil(log2 H) element-wise float additions (MergeImage ADD) over an image of
//   the destination's size, the memory traffic the dyadic transform cannot avoid ("vs_opencv" is
//   our time over the yardstick's; the goal is 1.0 or less, the yardstick being that floor).
// FastHoughTransform also runs a "Transposition" line: the yardstick beside the one step the
// transform adds to its L levels, the source transposed for the quadrants that cross the columns
// ("vs_opencv" is then the transposition's time in units of the yardstick).
// FHT2FindMax (the strongest line of FHT2 top to bottom, without the Hough image) runs beside the
// same yardstick and must find FHT2's first largest element.
// Pixels are small integers, so every order of summation gives the same floats and each
// benchmark checks that ours and the naive sums agree exactly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/merge.h"

namespace {

using tro_bench::Wrap;

constexpr int kWidth = 752, kHeight = 480;

// The column offset of every row of the block [first, first + rows) on its line `line`, the line
// starting at offset `column` (the dyadic pattern).
void LineOffsets(std::vector<int>& offsets, int first, int rows, int line, int column) {
  if (rows == 1) {
    offsets[static_cast<size_t>(first)] = column;
    return;
  }
  const int upper = rows / 2, lower = rows - upper;
  const int64_t j_upper = (rows - 1 + int64_t{line} * (2 * upper - 2)) / (2 * rows - 2);
  const int64_t j_lower = (rows - 1 + int64_t{line} * (2 * lower - 2)) / (2 * rows - 2);
  LineOffsets(offsets, first, upper, static_cast<int>(j_upper), column);
  LineOffsets(offsets, first + upper, lower, static_cast<int>(j_lower), column + line - static_cast<int>(j_lower));
}

// Row i: the offset of every row r on line i of an n-row image.
std::vector<std::vector<int>> OffsetTable(int n) {
  std::vector<std::vector<int>> table(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i) LineOffsets(table[static_cast<size_t>(i)], 0, n, i, 0);
  return table;
}

cv::Mat SmallIntegerFrame() {
  cv::Mat frame(kHeight, kWidth, CV_32FC1);
  cv::RNG rng(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame.at<float>(y, x) = static_cast<float>(rng.uniform(0, 16));
  return frame;
}

// Line i at column c of an image read as rows(r)[column]: sum over r of
// rows(r)[(c + sign * offset_i(r)) mod columns].
template <class RowAt>
void NaiveLines(cv::Mat& out, const std::vector<std::vector<int>>& offsets, int columns, int sign, RowAt&& at) {
  const int n = static_cast<int>(offsets.size());
  for (int i = 0; i < n; ++i) {
    float* row = out.ptr<float>(i);
    for (int c = 0; c < columns; ++c) {
      float sum = 0;
      for (int r = 0; r < n; ++r) {
        int x = (c + sign * offsets[static_cast<size_t>(i)][static_cast<size_t>(r)]) % columns;
        if (x < 0) x += columns;
        sum += at(r, x);
      }
      row[c] = sum;
    }
  }
}

// L additions of a destination-sized image, the yardstick.
struct Yardstick {
  cv::Mat a, b;
  DizImg da{}, db{};
  int levels;
  Yardstick(int rows, int columns, int l) : a(rows, columns, CV_32FC1, cv::Scalar(1)), b(a.clone()), levels(l) {
    da = Wrap(a);
    db = Wrap(b);
  }
  void operator()() {
    for (int k = 0; k < levels; ++k) benchmark::DoNotOptimize(MergeImage(&da, &da, &db, BIOP_ADD));
  }
};

int Levels(int rows) {
  int levels = 0;
  for (int reach = 1; reach < rows; reach *= 2) ++levels;
  return levels;
}

void BM_Fht2(benchmark::State& state, bool top_to_bottom, bool against_naive) {
  cv::setNumThreads(1);
  cv::Mat src = SmallIntegerFrame();
  const int rows = top_to_bottom ? kHeight : kWidth, columns = top_to_bottom ? kWidth : kHeight;
  cv::Mat ours(rows, columns, CV_32FC1), naive(rows, columns, CV_32FC1);
  DizImg dsrc = Wrap(src), dours = Wrap(ours);
  const auto call = [&] { benchmark::DoNotOptimize(FHT2(&dours, &dsrc, COOP_ADD, top_to_bottom, true)); };
  if (against_naive) {
    const std::vector<std::vector<int>> offsets = OffsetTable(rows);
    // Ascending top to bottom leans left; transposed, ascending leans right over the columns.
    const int sign = top_to_bottom ? -1 : 1;
    tro_bench::RunSideBySide(state, call, [&] {
      if (top_to_bottom)
        NaiveLines(naive, offsets, columns, sign, [&](int r, int x) { return src.at<float>(r, x); });
      else
        NaiveLines(naive, offsets, columns, sign, [&](int r, int x) { return src.at<float>(x, r); });
    });
    if (!tro_bench::SameBytes(ours, naive)) state.SkipWithError("result differs from the naive sums");
  } else {
    Yardstick yardstick(rows, columns, Levels(rows));
    tro_bench::RunSideBySide(state, call, yardstick);
  }
}

void BM_Fht2FindMax(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src = SmallIntegerFrame();
  cv::Mat lines(kHeight, kWidth, CV_32FC1);
  DizImg dsrc = Wrap(src), dlines = Wrap(lines);
  int x = 0, y = 0;
  float value = 0.0f;
  const auto call = [&] { benchmark::DoNotOptimize(FHT2FindMax(&dsrc, true, &x, &y, &value)); };
  Yardstick yardstick(kHeight, kWidth, Levels(kHeight));
  tro_bench::RunSideBySide(state, call, yardstick);
  if (FHT2(&dlines, &dsrc, COOP_ADD, true, true) != NO_ERRORS) return state.SkipWithError("FHT2 failed");
  cv::Point at;
  double largest = 0.0;
  cv::minMaxLoc(lines, nullptr, &largest, nullptr, &at);
  if (at.x != x || at.y != y || static_cast<float>(largest) != value)
    state.SkipWithError("not FHT2's first largest element");
}

void BM_FastHough45_135(benchmark::State& state, bool against_naive) {
  cv::setNumThreads(1);
  cv::Mat src = SmallIntegerFrame();
  DizImg dsrc = Wrap(src);
  DizImg prototype{};
  CloneFHTDizImagePrototype(&prototype, &dsrc, TYP_REAL32, ARO_45_135, AO_EMPTY);
  const int columns = prototype.width;
  cv::Mat ours(prototype.height, columns, CV_32FC1), naive(prototype.height, columns, CV_32FC1);
  DizImg dours = Wrap(ours);
  const auto call = [&] {
    benchmark::DoNotOptimize(FastHoughTransform(&dours, &dsrc, ARO_45_135, COOP_ADD, HDO_DESKEW));
  };
  if (against_naive) {
    // Quadrants 2 and 3 over the source transposed and padded with zeros to `columns` columns:
    // quadrant 2 leans left and runs against the angle (flipped), then every row is deskewed.
    const std::vector<std::vector<int>> offsets = OffsetTable(kWidth);
    cv::Mat lines(kWidth, columns, CV_32FC1);
    const auto padded = [&](int r, int x) { return x < kHeight ? src.at<float>(x, r) : 0.0f; };
    tro_bench::RunSideBySide(state, call, [&] {
      for (int quadrant = 2; quadrant <= 3; ++quadrant) {
        NaiveLines(lines, offsets, columns, quadrant == 2 ? -1 : 1, padded);
        for (int j = 0; j < kWidth; ++j) {
          const int line = quadrant == 2 ? kWidth - 1 - j : j;
          const double half = quadrant == 2 ? 0.5 * j : 0.5 * j + 0.5 * kWidth - 0.5;
          const int shift = static_cast<int>(half) % columns;
          float* out = naive.ptr<float>(j + (quadrant == 3 ? kWidth - 1 : 0));
          const float* in = lines.ptr<float>(line);
          for (int c = 0; c < columns; ++c) out[(c + shift) % columns] = in[c];
        }
      }
    });
    if (!tro_bench::SameBytes(ours, naive)) state.SkipWithError("result differs from the naive sums");
  } else {
    Yardstick yardstick(prototype.height, columns, Levels(kWidth));
    tro_bench::RunSideBySide(state, call, yardstick);
  }
}

// The transposed source that the quadrants 2 and 3 read, timed beside the yardstick of
// FastHoughTransform.
void BM_FastHough45_135Transposition(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat src = SmallIntegerFrame();
  DizImg dsrc = Wrap(src);
  DizImg prototype{};
  CloneFHTDizImagePrototype(&prototype, &dsrc, TYP_REAL32, ARO_45_135, AO_EMPTY);
  cv::Mat transposed(kWidth, kHeight, CV_32FC1);
  DizImg dtransposed = Wrap(transposed);
  const auto call = [&] { benchmark::DoNotOptimize(TransposeDizImage(&dtransposed, &dsrc)); };
  Yardstick yardstick(prototype.height, prototype.width, Levels(kWidth));
  tro_bench::RunSideBySide(state, call, yardstick);
  if (!tro_bench::SameBytes(transposed, cv::Mat(src.t()))) state.SkipWithError("not the transposed source");
}

const bool kRegistered = [] {
  const std::string frame = "/752x480";
  for (const bool against_naive : {false, true}) {
    const std::string versus = against_naive ? "/Naive" : "/Yardstick";
    benchmark::internal::Benchmark* registered[] = {
        benchmark::RegisterBenchmark(("FHT2/TopToBottom/32F" + frame + versus).c_str(), BM_Fht2, true, against_naive),
        benchmark::RegisterBenchmark(("FHT2/Transposed/32F" + frame + versus).c_str(), BM_Fht2, false, against_naive),
        benchmark::RegisterBenchmark(("FastHoughTransform/45_135/Deskew/32F" + frame + versus).c_str(),
                                     BM_FastHough45_135, against_naive)};
    if (!against_naive)
      benchmark::RegisterBenchmark(("FastHoughTransform/45_135/Transposition/32F" + frame + versus).c_str(),
                                   BM_FastHough45_135Transposition)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    if (!against_naive)
      benchmark::RegisterBenchmark(("FHT2FindMax/TopToBottom/32F" + frame + versus).c_str(), BM_Fht2FindMax)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    for (benchmark::internal::Benchmark* b : registered) {
      b->UseManualTime()->Unit(benchmark::kMicrosecond);
      // A naive call takes up to seconds: a few iterations tell the ratio.
      if (against_naive) b->Iterations(3);
    }
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
