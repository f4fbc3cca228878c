// The fixed-threshold and Otsu binarizations and their building blocks: the threshold sense of
// every element type (NaN never below), cv::compare as an oracle on gapped rows, in place and
// over overlapping memory; histograms against an exact count; Otsu levels against an exact
// rational search and cv::threshold(THRESH_OTSU); and the statuses, none of which writes the
// destination.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/binarize.h"
#include "nyrimgprc/element-traits.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

using nyrimgprc::ElemTraits;

// Runs one row through BinarizeSimpleImage and returns the mask. The source is taken by value so
// that a braced list gets a buffer the descriptor can point at, and the threshold goes in by
// address with the source's own type T. The mask starts at 77, which is neither mask value, so an
// element left unwritten shows up in the comparison.
template <class T>
std::vector<uint8_t> SimpleMask(std::vector<T> source, T threshold, bool inverse) {
  DizImg src{}, dst{};
  std::vector<uint8_t> mask(source.size(), 77);
  WrapSolidBufferWithDizImage(&src, source.data(), static_cast<int>(source.size()), 1, 1, ElemTraits<T>::kType);
  WrapSolidBufferWithDizImage(&dst, mask.data(), static_cast<int>(mask.size()), 1, 1, TYP_UINT8);
  EXPECT_EQ(BinarizeSimpleImage(&dst, &src, &threshold, inverse), 0);
  return mask;
}

using Bytes = std::vector<uint8_t>;

TEST(BinarizeSimple, ThresholdSenseOfEveryElementType) {
  // The boundary belongs to the upper side: with threshold 10, the element 10 gives 255 and 9
  // gives 0.
  EXPECT_EQ(SimpleMask<uint8_t>({0, 9, 10, 11, 255}, 10, false), (Bytes{0, 0, 255, 255, 255}));
  EXPECT_EQ(SimpleMask<uint8_t>({0, 9, 10, 11, 255}, 10, true), (Bytes{255, 255, 0, 0, 0}));
  EXPECT_EQ(SimpleMask<uint16_t>({65535, 1000, 999}, 1000, false), (Bytes{255, 255, 0}));
  // Unsigned comparison: the largest value is not below 1.
  EXPECT_EQ(SimpleMask<uint32_t>({4294967295u, 0, 1}, 1, false), (Bytes{255, 0, 255}));
  // Compared as signed numbers, 2^63 and UINT64_MAX would be negative and 2^63 - 1 the largest of
  // the three, so this row catches a signed comparison.
  EXPECT_EQ(SimpleMask<uint64_t>({UINT64_MAX, 1ull << 63, (1ull << 63) - 1}, 1ull << 63, false),
            (Bytes{255, 255, 0}));
  // Signed comparison.
  EXPECT_EQ(SimpleMask<int8_t>({-1, 0, -2}, -1, false), (Bytes{255, 255, 0}));
  EXPECT_EQ(SimpleMask<int16_t>({-32768, 32767, -1}, 0, false), (Bytes{0, 255, 0}));
  // With the inverse mask only elements strictly below -1 give 255, so -1 itself gives 0.
  EXPECT_EQ(SimpleMask<int32_t>({INT32_MIN, -1, 0}, -1, true), (Bytes{255, 0, 0}));
  EXPECT_EQ(SimpleMask<int64_t>({INT64_MIN, INT64_MAX, -5}, -4, false), (Bytes{0, 255, 0}));
}

TEST(BinarizeSimple, NotANumberIsNeverBelow) {
  const float nan_f = std::numeric_limits<float>::quiet_NaN(), inf_f = std::numeric_limits<float>::infinity();
  // The rule is "not below" rather than ">=": NaN >= 1.5 is false and would give 0, while !(NaN <
  // 1.5) is true and gives 255.
  EXPECT_EQ(SimpleMask<float>({nan_f, -inf_f, 1.5f, inf_f, -0.0f}, 1.5f, false), (Bytes{255, 0, 255, 255, 0}));
  EXPECT_EQ(SimpleMask<float>({nan_f, -inf_f}, 1.5f, true), (Bytes{0, 255}));
  // Nothing compares below a NaN threshold, so even minus infinity lands on the upper side.
  EXPECT_EQ(SimpleMask<float>({-inf_f, 0.0f, nan_f}, nan_f, false), (Bytes{255, 255, 255}));
  const double nan_d = std::numeric_limits<double>::quiet_NaN();
  // nextafter(0.5, 0.0) is the largest double under 0.5. Narrowed to float it would round to 0.5
  // and give 255, so the expected 0 needs a comparison in double.
  EXPECT_EQ(SimpleMask<double>({nan_d, 0.25, 0.5, std::nextafter(0.5, 0.0)}, 0.5, false),
            (Bytes{255, 0, 255, 0}));
  EXPECT_EQ(SimpleMask<double>({-1e300, 1e300}, nan_d, true), (Bytes{0, 0}));
  // -0 is not below +0.
  EXPECT_EQ(SimpleMask<double>({-0.0}, 0.0, false), (Bytes{255}));
}

// cv::compare(src >= threshold) on every OpenCV depth, solid and gapped, at the row lengths
// around the vector steps.
TEST(BinarizeSimple, SameAsCompareGreaterOrEqual) {
  cv::RNG rng(7);
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
    for (const int cols : kLineLengths)
      for (const int gap : {0, 5}) {
        cv::Mat src = Gapped(3, cols, CV_MAKETYPE(depth, 1), gap);
        // One range serves all depths: values a depth cannot hold saturate, so byte images get
        // many elements at the ends of their range.
        rng.fill(src, cv::RNG::UNIFORM, -300, 300);
        // The unsigned depths cannot hold -7, so they take a positive threshold; the others take a
        // negative one to exercise the sign.
        const double threshold_value = depth == CV_8U || depth == CV_16U ? 100 : -7;
        // A 1x1 matrix converts the threshold to the source's depth, so its data pointer leads to
        // one element of the type the call reads.
        cv::Mat threshold_holder(1, 1, CV_MAKETYPE(depth, 1), cv::Scalar(threshold_value));
        // The destination gap is 3 for a solid source and 1 for a source gap of 5 (3 - 5 / 5 * 2),
        // so the two images differ in gap in both rounds.
        cv::Mat dst = Gapped(3, cols, CV_8UC1, 3 - gap / 5 * 2), expected;
        cv::compare(src, cv::Scalar(threshold_value), expected, cv::CMP_GE);
        const DizImg s = WrapMat(src);
        DizImg d = WrapMat(dst);
        ASSERT_EQ(BinarizeSimpleImage(&d, &s, threshold_holder.data, false), 0);
        EXPECT_TRUE(SameMat(dst, expected)) << "depth " << depth << " cols " << cols << " gap " << gap;
      }
}

// A byte source binarized in place, and over the same buffer shifted by one element either way,
// gives the mask of the untouched source.
TEST(BinarizeSimple, InPlaceAndOverlappingMemory) {
  cv::RNG rng(11);
  for (const int shift : {0, 1, -1}) {
    // 41 columns hold the 39-column source at column 1 with one spare column on each side, so the
    // shifted destination covers columns 0 to 38 or 2 to 40 and stays in the buffer.
    cv::Mat buffer(5, 41, CV_8UC1);
    rng.fill(buffer, cv::RNG::UNIFORM, 0, 256);
    const cv::Rect source_rect(1, 0, 39, 5);
    cv::Mat expected;
    // The expected mask has to be taken before the call, which overwrites source elements in the
    // shared buffer.
    cv::compare(buffer(source_rect), cv::Scalar(128), expected, cv::CMP_GE);
    const DizImg src = WrapMat(buffer(source_rect));
    DizImg dst = WrapMat(buffer(cv::Rect(1 + shift, 0, 39, 5)));
    const uint8_t threshold = 128;
    ASSERT_EQ(BinarizeSimpleImage(&dst, &src, &threshold, false), 0);
    EXPECT_TRUE(SameMat(buffer(cv::Rect(1 + shift, 0, 39, 5)), expected)) << shift;
  }
}

TEST(BinarizeSimple, RefusedCallsLeaveTheDestination) {
  cv::Mat src(4, 6, CV_8UC1, cv::Scalar(5)), dst(4, 6, CV_8UC1, cv::Scalar(77));
  const DizImg s = WrapMat(src);
  const uint8_t threshold = 3;
  struct Case {
    const char* name;
    DizImg source;
    DizImg destination;
    bool null_threshold;
    int status;
  };
  // Each variant is a copy of a good descriptor with the fields for one defect changed; all still
  // point at the pixels of src. Three channels go with width 2 so that a row remains 6 bytes long.
  DizImg negative_type = s, one_bit = s, half = s, type_12 = s, narrow = s, empty = s, three_channels = s;
  negative_type.element_type = -3;
  one_bit.element_type = TYP_UINT1;
  half.element_type = TYP_REAL16;
  type_12.element_type = TYP_COUNT;
  narrow.width = 5;
  empty.height = 0;
  three_channels.channels = 3;
  three_channels.width = 2;
  const DizImg d = WrapMat(dst);
  // The destination variants mirror the source ones, so that a pair can agree in size and channels
  // and leave just the tested property to refuse.
  DizImg d_int8 = d, d_narrow = d, d_three = d, d_empty = d, d_no_pixels = d;
  d_int8.element_type = TYP_INT8;
  d_narrow.width = 5;
  d_three.channels = 3;
  d_three.width = 2;
  d_empty.height = 0;
  d_no_pixels.data = nullptr;
  // The half-float row has two defects, a type answered with -3 and a width answered with -1;
  // expecting -3 pins the order of the checks. Height 0 and three channels are set on both sides,
  // so those rows do not fail merely because the images differ.
  const Case cases[] = {
      {"null threshold", s, d, true, -1},
      {"negative source type", negative_type, d, false, -1},
      {"one-bit source", one_bit, d, false, -3},
      {"half-float source, before the size checks", half, d_narrow, false, -3},
      {"type 12", type_12, d, false, -3},
      {"widths differ", narrow, d, false, -1},
      {"height 0", empty, d_empty, false, -1},
      {"three channels", three_channels, d_three, false, -1},
      {"destination without pixels", s, d_no_pixels, false, -1},
      {"signed destination", s, d_int8, false, -3},
  };
  for (const Case& c : cases) {
    DizImg destination = c.destination;
    EXPECT_EQ(BinarizeSimpleImage(&destination, &c.source, c.null_threshold ? nullptr : &threshold, false), c.status)
        << c.name;
    // The destination descriptors that have pixels all refer to dst, so one look at this matrix
    // after each case shows whether the refused call wrote anything.
    EXPECT_EQ(cv::countNonZero(dst != 77), 0) << c.name;
  }
  DizImg destination = d;
  EXPECT_EQ(BinarizeSimpleImage(nullptr, &s, &threshold, false), -1);
  EXPECT_EQ(BinarizeSimpleImage(&destination, nullptr, &threshold, false), -1);
}

// ---- Histograms -----------------------------------------------------------------------------

std::vector<uint32_t> Histogram(const cv::Mat& src, uint8_t lo, uint8_t hi, int bins, int* status) {
  // The bins start at a nonzero value, so a bin that the call neither clears nor counts cannot
  // pass for an empty one.
  std::vector<uint32_t> counts(static_cast<size_t>(bins), 0xDEADBEEF);
  DizImg hist{};
  WrapScalarVectorWithDizImage(&hist, counts.data(), bins, FO_HORIZONTAL, TYP_UINT32);
  const DizImg s = WrapMat(src);
  // Both ends are inclusive: bin i counts the value lo + i, and a range needs hi - lo + 1 bins.
  const uint8_t range[2] = {lo, hi};
  *status = Compute1ChImageHistogram(&hist, range, &s);
  return counts;
}

TEST(OneChannelHistogram, ClampsIntoTheRange) {
  const cv::Mat src = (cv::Mat_<uint8_t>(2, 4) << 0, 49, 50, 55, 60, 61, 255, 55);
  int status = 0;
  // 0, 49 and 50 fall into bin 0, both 55s into bin 5, and 60, 61 and 255 into bin 10, the last of
  // the 11 bins that 50..60 needs.
  const std::vector<uint32_t> counts = Histogram(src, 50, 60, 11, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(counts, (std::vector<uint32_t>{3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3}));
  // Ten bins are one short of the inclusive range 50..60.
  Histogram(src, 50, 60, 10, &status);
  EXPECT_EQ(status, -1);
  // A reversed range is refused even though 256 bins would be enough for any byte range.
  Histogram(src, 60, 50, 256, &status);
  EXPECT_EQ(status, -1);
}

// Against an exact count on random gapped images; bins past hi - lo are zeroed.
TEST(OneChannelHistogram, SameAsExactCount) {
  cv::RNG rng(5);
  // The range {9, 9} clamps every element to one value, so all 37 * 53 = 1961 of them are counted
  // in bin 0.
  for (const auto& [lo, hi] : {std::pair<int, int>{0, 255}, {17, 200}, {9, 9}}) {
    cv::Mat src = Gapped(37, 53, CV_8UC1, 7);
    rng.fill(src, cv::RNG::UNIFORM, 0, 256);
    std::vector<uint32_t> expected(300, 0);
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) ++expected[std::clamp<int>(src.at<uint8_t>(y, x), lo, hi) - lo];
    int status = -9;
    EXPECT_EQ(Histogram(src, static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), 300, &status), expected);
    EXPECT_EQ(status, 0);
  }
}

TEST(OneChannelHistogram, Refusals) {
  cv::Mat src(3, 3, CV_8UC1, cv::Scalar(1));
  std::vector<uint32_t> counts(256);
  DizImg hist{};
  WrapScalarVectorWithDizImage(&hist, counts.data(), 256, FO_HORIZONTAL, TYP_UINT32);
  const DizImg s = WrapMat(src);
  const uint8_t range[2] = {0, 255};
  DizImg two_rows = hist, int32_hist = hist, no_pixels = hist;
  two_rows.height = 2;
  int32_hist.element_type = TYP_INT32;
  no_pixels.data = nullptr;
  DizImg two_channels = s, int8_source = s, overlapping_rows = s;
  two_channels.channels = 2;
  int8_source.element_type = TYP_INT8;
  // A stride of 2 is shorter than the 3-byte row, so consecutive rows would share a byte.
  overlapping_rows.stride = 2;
  EXPECT_EQ(Compute1ChImageHistogram(&hist, nullptr, &s), -1);
  EXPECT_EQ(Compute1ChImageHistogram(&two_rows, range, &s), -1);
  EXPECT_EQ(Compute1ChImageHistogram(&no_pixels, range, &s), -1);
  EXPECT_EQ(Compute1ChImageHistogram(&hist, range, nullptr), -1);
  EXPECT_EQ(Compute1ChImageHistogram(&hist, range, &two_channels), -1);
  EXPECT_EQ(Compute1ChImageHistogram(&int32_hist, range, &s), -3);
  EXPECT_EQ(Compute1ChImageHistogram(&hist, range, &int8_source), -3);
  EXPECT_EQ(Compute1ChImageHistogram(&hist, range, &overlapping_rows), -1);
}

// ---- Otsu levels ----------------------------------------------------------------------------

int OtsuOf(std::vector<uint32_t> bins, int lo, int hi, OtsuResult* result) {
  // The descriptor points into the by-value copy of the bins, which lives until the call returns.
  DizImg hist{};
  WrapScalarVectorWithDizImage(&hist, bins.data(), static_cast<int>(bins.size()), FO_HORIZONTAL, TYP_UINT32);
  return ComputeOtsuLevel(result, &hist, lo, hi);
}

TEST(OtsuLevel, WorkedExamples) {
  OtsuResult r{};
  ASSERT_EQ(OtsuOf({2, 0, 0, 2}, 0, 3, &r), 0);
  // The levels 1, 2 and 3 all part the two filled bins the same way, because a level t puts the
  // bins below t in the lower class and bin t in the upper. The tied range is therefore 1..3, and
  // the mean 6 / 4 = 1.5 rounds half up to level 2.
  EXPECT_EQ(r.firstBest, 1);
  EXPECT_EQ(r.lastBest, 3);
  EXPECT_EQ(r.level, 2);
  // Two classes of weight 1/2 with means 0 and 3 give 1/2 * 1/2 * 3^2 = 2.25; each class holds a
  // single value, so nothing is left within.
  EXPECT_DOUBLE_EQ(r.betweenVariance, 2.25);
  EXPECT_DOUBLE_EQ(r.withinVariance, 0.0);

  std::vector<uint32_t> two_values(256, 0);
  two_values[10] = two_values[200] = 500;
  ASSERT_EQ(OtsuOf(two_values, 0, 255, &r), 0);
  // Every level from 11 to 200 separates 10 from 200 equally well, and the mean 105 lies inside
  // that range.
  EXPECT_EQ(r.firstBest, 11);
  EXPECT_EQ(r.lastBest, 200);
  EXPECT_EQ(r.level, 105);

  // Fewer than two filled bins: level lo, the caller's range, no variance.
  const std::vector<uint32_t> empty(8, 0), one_filled{0, 0, 9, 0, 0, 0, 0, 0};
  for (const std::vector<uint32_t>& bins : {empty, one_filled}) {
    ASSERT_EQ(OtsuOf(bins, 1, 6, &r), 0);
    EXPECT_EQ(r.level, 1);
    EXPECT_EQ(r.firstBest, 1);
    EXPECT_EQ(r.lastBest, 6);
    EXPECT_EQ(r.betweenVariance, 0.0);
    EXPECT_EQ(r.withinVariance, 0.0);
  }
  // A single split left in the caller's range: 5 at 2, 3 at 4, only the level 4 separates them.
  ASSERT_EQ(OtsuOf({0, 0, 5, 0, 3, 0}, 4, 5, &r), 0);
  EXPECT_EQ(r.firstBest, 4);
  EXPECT_EQ(r.lastBest, 4);
  // The mean is (5 * 2 + 3 * 4) / 8 = 2.75, which rounds to 3; clamping into the best range 4..4
  // moves the level to 4.
  EXPECT_EQ(r.level, 4);
}

// A range that holds no level splitting the filled bins is a failure, not level 0 with status 0
// (a level that would lie outside the caller's range); the result stays as it was.
TEST(OtsuLevel, RangeWithoutASplitFails) {
  // With bins 2 and 4 filled, only the levels 3 and 4 leave elements on both sides. The ranges
  // below stop at 2 or begin at 5.
  const std::vector<uint32_t> bins{0, 0, 5, 0, 3, 0, 0};
  for (const auto& [lo, hi] : {std::pair<int, int>{0, 1}, {0, 2}, {5, 6}}) {
    // Distinct starting values make a stray write to a checked field visible.
    OtsuResult r{1.5, 2.5, 7, 8, 9};
    EXPECT_EQ(OtsuOf(bins, lo, hi, &r), -4) << lo << ".." << hi;
    EXPECT_EQ(r.level, 7);
    EXPECT_EQ(r.firstBest, 8);
    EXPECT_EQ(r.lastBest, 9);
    EXPECT_EQ(r.betweenVariance, 1.5);
  }
}

TEST(OtsuLevel, Refusals) {
  OtsuResult r{};
  std::vector<uint32_t> bins{1, 2, 3, 4};
  DizImg hist{};
  WrapScalarVectorWithDizImage(&hist, bins.data(), 4, FO_HORIZONTAL, TYP_UINT32);
  DizImg int32_hist = hist, two_rows = hist;
  int32_hist.element_type = TYP_INT32;
  two_rows.height = 2;
  EXPECT_EQ(ComputeOtsuLevel(nullptr, &hist, 0, 3), -1);
  EXPECT_EQ(ComputeOtsuLevel(&r, nullptr, 0, 3), -1);
  EXPECT_EQ(ComputeOtsuLevel(&r, &two_rows, 0, 3), -1);
  // The range must satisfy 0 <= lo < hi < width: here lo equals hi, then hi equals the width 4,
  // then lo is negative.
  EXPECT_EQ(ComputeOtsuLevel(&r, &hist, 2, 2), -1);
  EXPECT_EQ(ComputeOtsuLevel(&r, &hist, 0, 4), -1);
  EXPECT_EQ(ComputeOtsuLevel(&r, &hist, -1, 3), -1);
  EXPECT_EQ(ComputeOtsuLevel(&r, &int32_hist, 0, 3), -3);
  // The type is checked before the range against the width.
  EXPECT_EQ(ComputeOtsuLevel(&r, &int32_hist, 0, 9), -3);
}

// The exact search: V(t) = (N Q_t - S P_t)^2 / (P_t (N - P_t)) compared by cross-multiplication
// in 128-bit integers over the splits t of [lo, hi]; the level is floor(S / N + 1/2) clamped
// into [first best, last best].
struct ExactOtsu {
  // A first_best of -1 means that no level in the range splits the filled bins.
  int first_best = -1, last_best = -1, level = -1;
  double between = 0;
};

ExactOtsu ExactLevel(const std::vector<uint32_t>& bins, int lo, int hi) {
  __extension__ typedef __int128 Wide;  // exact products of up to 110 bits
  const int n = static_cast<int>(bins.size());
  // p[t] counts the elements in bins below t and q[t] sums their values, so bin t belongs to the
  // upper class. The extra entry at n holds the totals. At least one bin must be filled, or the
  // divisions by the total further down have a zero divisor.
  std::vector<Wide> p(n + 1, 0), q(n + 1, 0);
  for (int k = 0; k < n; ++k) {
    p[k + 1] = p[k] + bins[k];
    q[k + 1] = q[k] + Wide{k} * bins[k];
  }
  const Wide total = p[n], sum = q[n];
  ExactOtsu best;
  Wide best_num = 0, best_den = 1;
  for (int t = lo; t <= hi; ++t) {
    // With one class empty the denominator P_t (N - P_t) is zero, so such a level is no candidate.
    if (p[t] == 0 || p[t] == total) continue;
    // For {2, 0, 0, 2} and t = 1: N = 4, S = 6, P = 2, Q = 0, so d = -12, num = 144 and den = 4.
    // The ratio 36 is N^2 = 16 times the variance 2.25.
    const Wide d = total * q[t] - sum * p[t];
    const Wide num = d * d, den = p[t] * (total - p[t]);
    // Both denominators are positive, so cross-multiplying keeps the direction of the comparison
    // and ties are found exactly. The first split is accepted by the sign of first_best, not by
    // comparing it with the starting fraction.
    if (best.first_best < 0 || num * best_den > best_num * den) {
      best_num = num;
      best_den = den;
      best.first_best = best.last_best = t;
    } else if (num * best_den == best_num * den) {
      // An equal maximum moves only the upper end, so first_best remains the lowest of the tied
      // levels.
      best.last_best = t;
    }
  }
  // The ratio carries a factor N^2, removed here to give the variance in squared bin units.
  best.between = static_cast<double>(best_num) / static_cast<double>(best_den) / static_cast<double>(total * total);
  // floor(S / N + 1/2) in integers: S = 6 and N = 4 give 16 / 8 = 2.
  const int rounded_mean = static_cast<int>((2 * sum + total) / (2 * total));
  best.level = std::clamp(rounded_mean, best.first_best, best.last_best);
  return best;
}

TEST(OtsuLevel, SameAsExactSearch) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 63);
    std::vector<uint32_t> bins(static_cast<size_t>(n), 0);
    // Sparse histograms with runs of empty bins, where equal variances are common.
    for (uint32_t& bin : bins)
      if (rng() % 3 == 0) bin = rng() % 1000;
    // The two increments guarantee a filled bin, which ends the searches for first and last below.
    // Both may hit the same bin, so histograms with a single filled bin still occur.
    bins[rng() % n] += 1;
    bins[rng() % n] += 1;
    int lo = static_cast<int>(rng() % n), hi = static_cast<int>(rng() % n);
    // Equal ends are refused with -1, so such a draw is skipped.
    if (lo == hi) continue;
    if (lo > hi) std::swap(lo, hi);
    int first = 0, last = n - 1;
    while (bins[first] == 0) ++first;
    while (bins[last] == 0) --last;
    OtsuResult r{};
    const int status = OtsuOf(bins, lo, hi, &r);
    // With one filled bin the answer is lo wherever that bin lies, even outside lo..hi, so this
    // case comes before the -4 check.
    if (first == last) {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(r.level, lo);
      continue;
    }
    // Levels at or below first leave the lower class empty and levels above last leave the upper
    // one empty, so narrowing the range loses no split. It may become empty, in which case the
    // search returns first_best = -1.
    const ExactOtsu exact = ExactLevel(bins, std::max(lo, first), std::min(hi, last));
    if (exact.first_best < 0) {
      EXPECT_EQ(status, -4) << "round " << round;
      continue;
    }
    ASSERT_EQ(status, 0) << "round " << round;
    EXPECT_EQ(r.firstBest, exact.first_best) << "round " << round;
    EXPECT_EQ(r.lastBest, exact.last_best) << "round " << round;
    EXPECT_EQ(r.level, exact.level) << "round " << round;
    // The tolerance is relative. It cannot shrink to zero, because two nonempty classes cut by a
    // level have different means and so a positive variance.
    EXPECT_NEAR(r.betweenVariance, exact.between, 1e-9 * exact.between) << "round " << round;
  }
}

// ---- Otsu binarization ----------------------------------------------------------------------

// Bimodal byte images in which every value occurs, so that no two levels tie: cv::threshold
// with THRESH_OTSU keeps the elements above its threshold, one below our level.
TEST(BinarizeOtsu, SameAsOpenCVOtsu) {
  cv::RNG rng(13);
  for (const auto& [dark, bright, spread] : {std::array<int, 3>{60, 170, 25}, {30, 90, 10}, {120, 220, 40}}) {
    cv::Mat src = Gapped(48, 257, CV_8UC1, 3);
    cv::Mat noise(src.size(), CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0, spread);
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) {
        // Tiles of 16 by 8 elements, about a third of them bright, give the histogram its two
        // peaks.
        const float centre = static_cast<float>((x / 16 + y / 8) % 3 == 0 ? bright : dark);
        src.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(centre + noise.at<float>(y, x));
      }
    // The first row is 257 wide, so its first 256 elements take each byte value once and no bin
    // stays empty.
    for (int x = 0; x < 256; ++x) src.at<uint8_t>(0, x) = static_cast<uint8_t>(x);
    cv::Mat expected;
    const double threshold = cv::threshold(src, expected, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);

    std::vector<uint32_t> counts(256);
    DizImg hist{};
    WrapScalarVectorWithDizImage(&hist, counts.data(), 256, FO_HORIZONTAL, TYP_UINT32);
    const DizImg s = WrapMat(src);
    const uint8_t range[2] = {0, 255};
    ASSERT_EQ(Compute1ChImageHistogram(&hist, range, &s), 0);
    OtsuResult r{};
    ASSERT_EQ(ComputeOtsuLevel(&r, &hist, 0, 255), 0);
    EXPECT_EQ(r.level, static_cast<int>(threshold) + 1);
    // With a single best level the clamp to first..last leaves the rounded mean no influence,
    // which is what makes the level comparable with OpenCV's.
    EXPECT_EQ(r.firstBest, r.lastBest);

    cv::Mat dst = Gapped(48, 257, CV_8UC1, 1);
    DizImg d = WrapMat(dst);
    ASSERT_EQ(BinarizeOtsuImage(&d, &s, false), 0);
    EXPECT_TRUE(SameMat(dst, expected));
    // The same destination is used again, so the inverse call has to replace every byte of the
    // previous mask.
    ASSERT_EQ(BinarizeOtsuImage(&d, &s, true), 0);
    EXPECT_TRUE(SameMat(dst, 255 - expected));
  }
}

TEST(BinarizeOtsu, OneValueAndTwoValues) {
  cv::Mat flat(5, 7, CV_8UC1, cv::Scalar(42)), dst(5, 7, CV_8UC1, cv::Scalar(3));
  DizImg f = WrapMat(flat), d = WrapMat(dst);
  ASSERT_EQ(BinarizeOtsuImage(&d, &f, false), 0);
  // A flat image fills one bin and has no split; its elements count as not below the level, so all
  // 5 * 7 = 35 become 255, or 0 when inverted.
  EXPECT_EQ(cv::countNonZero(dst == 255), 35);
  ASSERT_EQ(BinarizeOtsuImage(&d, &f, true), 0);
  EXPECT_EQ(cv::countNonZero(dst), 0);

  // In place: 10 and 200 in equal numbers split at level 105.
  cv::Mat two(4, 6, CV_8UC1, cv::Scalar(10));
  two(cv::Rect(0, 0, 3, 4)).setTo(200);
  DizImg t = WrapMat(two);
  // One descriptor serves as source and destination, so the level must come from the complete
  // histogram before the first mask byte is stored over the source.
  ASSERT_EQ(BinarizeOtsuImage(&t, &t, false), 0);
  // The left 3 by 4 block held 200 and gives 12 elements of 255; the other 12 held 10 and give 0.
  EXPECT_EQ(cv::countNonZero(two(cv::Rect(0, 0, 3, 4)) == 255), 12);
  EXPECT_EQ(cv::countNonZero(two(cv::Rect(3, 0, 3, 4))), 0);
}

TEST(BinarizeOtsu, Refusals) {
  cv::Mat src(4, 4, CV_8UC1, cv::Scalar(1)), dst(4, 4, CV_8UC1, cv::Scalar(77)), wide(4, 5, CV_8UC1);
  cv::Mat int8_src(4, 4, CV_8SC1, cv::Scalar(1)), int16_dst(4, 4, CV_16SC1);
  DizImg s = WrapMat(src), d = WrapMat(dst), w = WrapMat(wide), s8 = WrapMat(int8_src), d16 = WrapMat(int16_dst);
  EXPECT_EQ(BinarizeOtsuImage(nullptr, &s, false), -1);
  EXPECT_EQ(BinarizeOtsuImage(&d, nullptr, false), -1);
  EXPECT_EQ(BinarizeOtsuImage(&w, &s, false), -1);
  EXPECT_EQ(BinarizeOtsuImage(&d, &s8, false), -3);
  EXPECT_EQ(BinarizeOtsuImage(&d16, &s, false), -3);
  EXPECT_EQ(cv::countNonZero(dst != 77), 0);
}

}  // namespace
}  // namespace binarizetest
