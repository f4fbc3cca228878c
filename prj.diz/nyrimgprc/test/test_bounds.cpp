// GetImageValueBounds against cv::minMaxIdx and against the sequential rule on both paths (NaN
// and signed zeros included), and its statuses; ImageHist and allocUniOrientBufs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/bounds.h"
#include "nyrimgprc/src/arithmetic/bounds-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"
#include "test-support/values.h"

namespace mergetest {
using namespace tro_test;
namespace {

using nyrimgprc::GetImageValueBoundsOnPaths;

// Keeps the status beside the bounds, so the tests can check both from one call.
template <class T>
struct Bounds {
  int status;
  T low, high;
};

template <class T>
Bounds<T> BoundsOf(const TestImage& image, bool vector_steps = true) {
  // Value-initialised, so the bounds read as zero rather than as garbage if the call refuses the
  // image and writes nothing.
  Bounds<T> b{};
  b.status = vector_steps ? GetImageValueBoundsOnPaths<true>(&b.low, &b.high, image.get())
                         : GetImageValueBoundsOnPaths<false>(&b.low, &b.high, image.get());
  return b;
}

// The unsigned cases fail if values are compared as signed: 250 would be -6 and 2^63 the lowest
// 64-bit value, and each would then come out as the minimum. A single element is both bounds at
// once.
TEST(ValueBounds, WorkedExamples) {
  const auto int8 = BoundsOf<int8_t>(RowImage<int8_t>({-5, 3, 100}));
  EXPECT_EQ(int8.low, -5);
  EXPECT_EQ(int8.high, 100);
  const auto uint8 = BoundsOf<uint8_t>(RowImage<uint8_t>({250, 3}));
  EXPECT_EQ(uint8.low, 3);
  EXPECT_EQ(uint8.high, 250);
  const auto uint64 = BoundsOf<uint64_t>(RowImage<uint64_t>({uint64_t{1} << 63, 1}));
  EXPECT_EQ(uint64.low, 1u);
  EXPECT_EQ(uint64.high, uint64_t{1} << 63);
  const auto one = BoundsOf<int16_t>(RowImage<int16_t>({-9}));
  EXPECT_EQ(one.low, -9);
  EXPECT_EQ(one.high, -9);
}

// This follows from starting at the first element and replacing a bound only when a comparison
// holds. Comparisons with NaN are false, so a later NaN never replaces a bound and a leading NaN
// is never replaced.
TEST(ValueBounds, NaNNeverBecomesABoundUnlessItComesFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const bool vector_steps : {true, false}) {
    std::vector<float> row = {1.0f, nan, -2.0f};
    // The added NaNs make the row long enough for vector steps, with -2 and 1 as the only bounds
    // to be found among them.
    row.resize(40, nan);
    const auto later = BoundsOf<float>(RowImage(row), vector_steps);
    EXPECT_EQ(later.low, -2.0f);
    EXPECT_EQ(later.high, 1.0f);
    std::vector<float> first = {nan, 1.0f, 2.0f};
    // The 3s would become the upper bound if the leading NaN were dropped anywhere, for instance
    // when partial results are combined.
    first.resize(40, 3.0f);
    const auto leading = BoundsOf<float>(RowImage(first), vector_steps);
    EXPECT_TRUE(std::isnan(leading.low) && std::isnan(leading.high));
  }
}

// The first zero met stays the bound, whichever slot of a vector step meets which zero first.
TEST(ValueBounds, FirstSignedZeroStays) {
  for (const bool vector_steps : {true, false}) {
    std::vector<double> row(64, 1.0);
    row[13] = 0.0;   // slot 1 of the fourth step
    row[34] = -0.0;  // slot 2 of a later step: an earlier slot
    const auto low = BoundsOf<double>(RowImage(row), vector_steps);
    // 0.0 == -0.0 is true, so only the bit patterns can tell which zero was kept.
    EXPECT_EQ(BitsOf(low.low), BitsOf(0.0));
    std::vector<float> negative(64, -1.0f);
    // Position decides, not the order of these assignments: element 8 comes first in the row, so
    // the upper bound must be +0.0.
    negative[17] = -0.0f;
    negative[8] = 0.0f;
    const auto high = BoundsOf<float>(RowImage(negative), vector_steps);
    EXPECT_EQ(BitsOf(high.high), BitsOf(0.0f));
    // The single -0.0 in front must survive as both bounds, since none of the 32 positive zeros
    // compares less or greater.
    std::vector<float> zeros(33, 0.0f);
    zeros[0] = -0.0f;
    const auto both = BoundsOf<float>(RowImage(zeros), vector_steps);
    EXPECT_EQ(BitsOf(both.low), BitsOf(-0.0f));
    EXPECT_EQ(BitsOf(both.high), BitsOf(-0.0f));
  }
}

// Random images of every type (a third edge values, NaN among them) at widths around every
// vector step, with channels and gaps: both paths give the sequential rule's bounds bit for bit.
template <class T>
class ValueBoundsRules : public ::testing::Test {};
TYPED_TEST_SUITE(ValueBoundsRules, AllElementTypes);

TYPED_TEST(ValueBoundsRules, BothPathsFollowTheSequentialRule) {
  using T = TypeParam;
  std::mt19937_64 random(11 + sizeof(T));
  for (const int width : kLineLengths) {
    for (const int channels : {1, 3}) {
      for (const int gap : {0, 7}) {
        // Gaps are tried with and without, because elements between the rows must not count
        // towards the bounds.
        TestImage image(width, 3, channels, TypeCode<T>::kValue, gap, gap != 0, gap % 3);
        FillRandom<T>(image, random);
        // Starting from the first element, and not from the limits of the type, is what makes a
        // leading NaN stay and gives an image of equal values the right bounds.
        T low = image.At<T>(0, 0), high = low;
        for (int y = 0; y < 3; ++y) {
          for (int64_t i = 0; i < image.RowElements(); ++i) {
            const T x = image.At<T>(y, i);
            // Strict comparisons keep the earlier of two equal values, which matters for zeros of
            // opposite sign.
            if (x < low) low = x;
            if (x > high) high = x;
          }
        }
        for (const bool vector_steps : {true, false}) {
          const auto b = BoundsOf<T>(image, vector_steps);
          ASSERT_EQ(b.status, 0);
          // Comparing bits covers what == cannot: a NaN bound equals itself, and the two zeros
          // differ.
          ASSERT_EQ(BitsOf(b.low), BitsOf(low)) << width << "x" << channels << " " << Show(b.low) << " " << Show(low);
          ASSERT_EQ(BitsOf(b.high), BitsOf(high)) << width << "x" << channels << " " << Show(b.high);
        }
      }
    }
  }
}

class ValueBoundsVersusOpenCV : public ::testing::TestWithParam<int> {};

TEST_P(ValueBoundsVersusOpenCV, SameBoundsAsMinMaxIdx) {
  cv::RNG rng(GetParam());
  for (const auto& [rows, cols, channels, gap] : {std::array{1, 1, 1, 0}, std::array{61, 127, 1, 9},
                                                  std::array{48, 64, 1, 0}, std::array{17, 33, 3, 5}}) {
    const cv::Mat m = RandomMat(rows, cols, CV_MAKETYPE(GetParam(), channels), rng, gap);
    double cv_low = 0, cv_high = 0;
    // reshape(1) turns the channels into extra columns, so OpenCV also looks for one pair of
    // bounds over all channels. Rows stay as they are, so the gaps do no harm.
    cv::minMaxIdx(m.reshape(1), &cv_low, &cv_high);
    const DizImg image = WrapMat(m);
    // The element type is known only at run time, so the bounds land in raw storage, big enough
    // and aligned for the widest type tested, an 8-byte double.
    alignas(8) unsigned char low[8], high[8];
    ASSERT_EQ(GetImageValueBounds(low, high, &image), 0);
    const auto as_double = [&](const unsigned char* bytes) {
      double value = 0;
      // Wraps the bytes as a 1 x 1 matrix of the tested depth and converts into a matrix laid over
      // `value`. Its size and type already fit, so convertTo writes there instead of allocating a
      // new buffer.
      cv::Mat(1, 1, GetParam(), const_cast<unsigned char*>(bytes)).convertTo(cv::Mat(1, 1, CV_64F, &value), CV_64F);
      return value;
    };
    EXPECT_EQ(as_double(low), cv_low) << rows << "x" << cols;
    EXPECT_EQ(as_double(high), cv_high) << rows << "x" << cols;
  }
}

// Each of these depths converts to double without rounding, which is why the comparisons can
// demand equality.
INSTANTIATE_TEST_SUITE_P(Depths, ValueBoundsVersusOpenCV,
                         ::testing::Values(CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F));

TEST(ValueBoundsStatus, ChecksInTheirOrder) {
  TestImage image(4, 2, 1, TYP_UINT16);
  uint16_t low = 0, high = 0;
  EXPECT_EQ(GetImageValueBounds(&low, &high, nullptr), BAD_ARGS);
  EXPECT_EQ(GetImageValueBounds(&low, nullptr, image.get()), BAD_ARGS);
  EXPECT_EQ(GetImageValueBounds(nullptr, &high, image.get()), BAD_ARGS);
  // Applies one change to a fresh copy of the valid header, so changes do not add up from one
  // check to the next.
  const auto changed = [&](auto change) {
    DizImg header = *image.get();
    change(header);
    return GetImageValueBounds(&low, &high, &header);
  };
  // A negative type is a bad argument, whereas the types in the loop below, including numbers past
  // the last type, are reported as not implemented.
  EXPECT_EQ(changed([](DizImg& h) { h.element_type = -2; }), BAD_ARGS);
  // int{...} gives the enumerators and the plain 40 one common type, which the braced list needs.
  for (const int type : {int{TYP_UINT1}, int{TYP_REAL16}, int{TYP_COUNT}, 40}) {
    EXPECT_EQ(changed([type](DizImg& h) { h.element_type = type; }), NOT_IMPLEMENTED);
    // The type is refused before the missing output is seen.
    DizImg header = *image.get();
    header.element_type = type;
    EXPECT_EQ(GetImageValueBounds(&low, nullptr, &header), NOT_IMPLEMENTED);
  }
  EXPECT_EQ(changed([](DizImg& h) { h.width = 0; }), BAD_ARGS);
  EXPECT_EQ(changed([](DizImg& h) { h.height = -1; }), BAD_ARGS);
  EXPECT_EQ(changed([](DizImg& h) { h.channels = 0; }), BAD_ARGS);
  EXPECT_EQ(changed([](DizImg& h) { h.data = nullptr; }), BAD_ARGS);
  EXPECT_EQ(changed([](DizImg& h) { h.memory_kind = 1; }), NOT_IMPLEMENTED);
}

// ---- InverseMatrix3x3 ----------------------------------------------------------------------

template <class R>
using Matrix = std::array<std::array<R, 3>, 3>;

// Calls the overload on plain arrays; out starts filled with 7s to show what is untouched.
template <class R>
int Invert(const Matrix<R>& in, Matrix<R>& out) {
  // InverseMatrix3x3 takes built-in arrays, which cannot be compared or returned as a whole;
  // std::array on the outside lets the tests use EXPECT_EQ on entire matrices.
  R a[3][3], o[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[i][j] = in[i][j], o[i][j] = R(7);
  // The output comes first. The result is 1 for an inverted matrix and 0 for a singular one, the
  // reverse of the image functions, where 0 means success.
  const int result = InverseMatrix3x3(o, a);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = o[i][j];
  return result;
}

template <class R>
Matrix<R> Diagonal(R x, R y, R z) {
  return Matrix<R>{{{x, 0, 0}, {0, y, 0}, {0, 0, z}}};
}

template <class R>
class Inverse3x3 : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(Inverse3x3, RealTypes);

TYPED_TEST(Inverse3x3, WorkedExamples) {
  using R = TypeParam;
  Matrix<R> out;
  EXPECT_EQ(Invert(Diagonal<R>(1, 1, 1), out), 1);
  EXPECT_EQ(out, Diagonal<R>(1, 1, 1));
  // Powers of two have exact reciprocals, so the result can be compared for equality in both
  // types.
  EXPECT_EQ(Invert(Diagonal<R>(2, 4, 8), out), 1);
  EXPECT_EQ(out, Diagonal<R>(0.5, 0.25, 0.125));
  const Matrix<R> untouched{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}};
  // The first and third rows are equal, so the determinant is 0. The 7s put there by Invert must
  // still be in place afterwards.
  EXPECT_EQ(Invert(Matrix<R>{{{1, 2, 3}, {4, 5, 6}, {1, 2, 3}}}, out), 0);
  EXPECT_EQ(out, untouched);
  // A NaN determinant is singular rather than a matrix of NaN.
  const R nan = std::numeric_limits<R>::quiet_NaN();
  EXPECT_EQ(Invert(Matrix<R>{{{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}}, out), 0);
  EXPECT_EQ(out, untouched);
  // No entry is NaN here, but infinity times 0 makes the determinant NaN, so the check has to look
  // at the determinant rather than the inputs.
  EXPECT_EQ(Invert(Diagonal<R>(std::numeric_limits<R>::infinity(), 1, 0), out), 0);
  EXPECT_EQ(out, untouched);
}

TEST(Inverse3x3Thresholds, DoubleAndFloat) {
  Matrix<double> d;
  // Determinant 1e-12, below 1e-10.
  EXPECT_EQ(Invert(Diagonal(1e-4, 1e-4, 1e-4), d), 0);
  // The determinant is 2^-30, about 9.3e-10 and so above the threshold, and each reciprocal is
  // exactly 1024.
  EXPECT_EQ(Invert(Diagonal(0x1p-10, 0x1p-10, 0x1p-10), d), 1);
  EXPECT_EQ(d, Diagonal(1024.0, 1024.0, 1024.0));
  // 1e-4 x 1e-3 rounds up, then x 1e-3 gives 1.0000000000000002e-10: not below 1e-10.
  EXPECT_EQ(Invert(Diagonal(1e-4, 1e-3, 1e-3), d), 1);
  // One factor ten times smaller brings the determinant to about 1e-11, clearly below the
  // threshold.
  EXPECT_EQ(Invert(Diagonal(1e-5, 1e-3, 1e-3), d), 0);
  Matrix<float> f;
  // The float overload has its own, larger threshold near 1e-6; the determinant here is about
  // 1e-12.
  EXPECT_EQ(Invert(Diagonal(1e-4f, 1e-4f, 1e-4f), f), 0);
  // The float determinant of diag(0.01) is exactly the threshold 9.99999997e-7.
  EXPECT_EQ(Invert(Diagonal(0.01f, 0.01f, 0.01f), f), 1);
  // Lowering one entry by a single float step takes the determinant below the threshold, so the
  // comparison is strict: equal passes, less does not.
  EXPECT_EQ(Invert(Diagonal(0.01f, 0.01f, std::nextafter(0.01f, 0.0f)), f), 0);
}

// The third step of the determinant is fused: d = (1 + e) - (1 + e)^2 keeps its e^2 term, and
// the corner entry (1 + e) / d comes out as exactly -1 / e. Rounding that product first would
// lose it and give -(1 / e + 1).
TYPED_TEST(Inverse3x3, DeterminantStepsAreFused) {
  using R = TypeParam;
  // e is 2^-12 for float and 2^-30 for double, so e^2 falls just or far below the last bit of (1 +
  // e)^2. For float the fused result is -4096 and the unfused one -4097. The determinant, about
  // -e, still exceeds both thresholds in size.
  const R e = std::is_same_v<R, float> ? R(1.0 / 4096) : R(1.0 / 1073741824.0);
  const R one_e = 1 + e;
  Matrix<R> out;
  ASSERT_EQ(Invert(Matrix<R>{{{1, 0, one_e}, {1, 1, 0}, {0, -one_e, one_e}}}, out), 1);
  EXPECT_EQ(out[0][0], -1 / e);
}

TYPED_TEST(Inverse3x3, AgreesWithOpenCVAndMayWorkInPlace) {
  using R = TypeParam;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> element(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    Matrix<R> m;
    // Adding 3 puts the diagonal between 2 and 4 while the other entries stay within -1 and 1,
    // which keeps these matrices away from the singular case.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = static_cast<R>(element(random) + (i == j ? 3.0 : 0.0));
    Matrix<R> out;
    ASSERT_EQ(Invert(m, out), 1);
    // cv_in uses the storage of m without copying it, as the nine elements lie in one block; m
    // must therefore stay alive and unchanged during the inversion.
    cv::Mat cv_in(3, 3, cv::traits::Type<R>::value, m.data()->data()), cv_out;
    cv::invert(cv_in, cv_out, cv::DECOMP_LU);
    R largest = 0;
    for (const auto& row : out)
      for (const R x : row) largest = std::max(largest, std::fabs(x));
    // The tolerance grows with the largest entry of the inverse, so small entries are not held to
    // their own relative precision, which neither method promises.
    const R tolerance = 4 * std::numeric_limits<R>::epsilon() * largest;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[i][j], cv_out.at<R>(i, j), tolerance) << k << " at " << i << j;
    R a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = m[i][j];
    // Input and output are the same array. The exact comparison below fails if an entry is
    // overwritten while a later one still needs it.
    ASSERT_EQ(InverseMatrix3x3(a, a), 1);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(a[i][j], out[i][j]);
  }
}

// ---- ImageHist and allocUniOrientBufs ------------------------------------------------------

TEST(ImageHistogram, CountsValuesWithinTheHistogramOnly) {
  // The gap puts unused bytes between the two rows; counting them would raise the total above
  // four.
  TestImage image(2, 2, 1, TYP_UINT8, 3);
  image.Row(0)[0] = 0, image.Row(0)[1] = 0, image.Row(1)[0] = 7, image.Row(1)[1] = 255;
  // Starting from 99 shows that the counters are cleared before counting: otherwise element 0
  // would end at 101 instead of 2.
  std::vector<uint32_t> hist(256, 99);
  ASSERT_EQ(ImageHist(hist.data(), 256, image.get()), 0);
  std::vector<uint32_t> expected(256, 0);
  expected[0] = 2, expected[7] = 1, expected[255] = 1;
  EXPECT_EQ(hist, expected);
  // Eight counters of a histogram of four: the last four stay as they were.
  std::vector<uint32_t> short_hist(8, 99);
  // The values 7 and 255 lie outside a histogram of four and are skipped, so just the two zeros
  // are counted.
  ASSERT_EQ(ImageHist(short_hist.data(), 4, image.get()), 0);
  EXPECT_EQ(short_hist, (std::vector<uint32_t>{2, 0, 0, 0, 99, 99, 99, 99}));
}

TEST(ImageHistogram, Statuses) {
  TestImage image(2, 2, 1, TYP_UINT8), pair(2, 2, 2, TYP_UINT8), wide(2, 2, 1, TYP_UINT16);
  std::vector<uint32_t> hist(256);
  EXPECT_EQ(ImageHist(hist.data(), 0, image.get()), BAD_ARGS);
  EXPECT_EQ(ImageHist(nullptr, 256, image.get()), BAD_ARGS);
  EXPECT_EQ(ImageHist(hist.data(), 256, nullptr), BAD_ARGS);
  EXPECT_EQ(ImageHist(hist.data(), 256, pair.get()), BAD_ARGS);
  EXPECT_EQ(ImageHist(hist.data(), 256, wide.get()), NOT_IMPLEMENTED);
  DizImg no_pixels = *image.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(ImageHist(hist.data(), 256, &no_pixels), BAD_ARGS);
}

TEST(UniOrientBuffers, SizedForTheImageAndItsTranspose) {
  // The expected size is the larger of two layouts, each with its rows rounded up to the
  // alignment. In the third case a row of 5 x 3 doubles takes 120 bytes, rounded to 128, times 7
  // is 896; transposed, 15 rows of 7 doubles, 56 rounded to 64, need 960.
  const struct {
    int width, height, channels, type, align;
    size_t bytes;
  } cases[] = {
      {3, 2, 1, TYP_UINT8, 16, 48},     // 2 x 16 against 3 x 16
      {20, 1, 1, TYP_UINT16, 16, 320},  // 1 x 48 against 20 x 16
      {5, 7, 3, TYP_REAL64, 32, 960},   // 7 x 128 against 15 x 64
      {4, 4, 1, TYP_UINT8, 1, 16},      {3, 3, 1, TYP_INT16, 2, 18},
  };
  for (const auto& c : cases) {
    // The pixel pointer may be null, since only the dimensions and the element type determine the
    // sizes.
    DizImg image{c.width, c.height, 0, c.channels, c.type, 0, nullptr, nullptr};
    void* bufs[3] = {};
    ASSERT_EQ(allocUniOrientBufs(bufs, 3, &image, c.align), 0);
    // Alignments of 2 and 4 are held to 8, the size of a pointer on 64-bit platforms; an alignment
    // of 1 asks for nothing.
    const size_t alignment = c.align < 8 && c.align > 1 ? 8 : static_cast<size_t>(c.align);
    for (void* buffer : bufs) {
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % alignment, 0u);
      std::memset(buffer, 0x5A, c.bytes);  // the sanitizer sees a buffer that is too short
      // The caller owns each buffer and releases it separately with free.
      std::free(buffer);
    }
  }
}

TEST(UniOrientBuffers, Statuses) {
  DizImg image{3, 2, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  void* bufs[2] = {};
  // Neither 3 nor 0 is a power of two, so neither can be an alignment.
  EXPECT_EQ(allocUniOrientBufs(bufs, 2, &image, 3), BAD_ARGS);
  EXPECT_EQ(allocUniOrientBufs(bufs, 2, &image, 0), BAD_ARGS);
  EXPECT_EQ(allocUniOrientBufs(bufs, 0, &image, 16), BAD_ARGS);
  EXPECT_EQ(allocUniOrientBufs(nullptr, 2, &image, 16), BAD_ARGS);
  EXPECT_EQ(allocUniOrientBufs(bufs, 2, nullptr, 16), BAD_ARGS);
  int taken = 0;
  // A slot that is already in use makes the call fail. The free slot in front of it must stay
  // null, so a refused call leaves no buffer behind for the caller to release.
  bufs[1] = &taken;
  EXPECT_EQ(allocUniOrientBufs(bufs, 2, &image, 16), BAD_ARGS);
  EXPECT_EQ(bufs[0], nullptr);
  bufs[1] = nullptr;
  // All unusable types are bad arguments here, while GetImageValueBounds answers NOT_IMPLEMENTED
  // for the first two.
  for (const int type : {int{TYP_UINT1}, int{TYP_COUNT}, 13, -1}) {
    DizImg typed = image;
    typed.element_type = type;
    EXPECT_EQ(allocUniOrientBufs(bufs, 2, &typed, 16), BAD_ARGS) << type;
  }
  // Sizes far beyond what 32 bits hold are computed in 64 bits and refused, never wrapped.
  DizImg huge{INT32_MAX, INT32_MAX, 0, INT32_MAX, TYP_REAL64, 0, nullptr, nullptr};
  EXPECT_EQ(allocUniOrientBufs(bufs, 2, &huge, 16), NO_MEMORY);
  // The slots stay null after a failed allocation too, so the caller has nothing to free.
  EXPECT_EQ(bufs[0], nullptr);
  EXPECT_EQ(bufs[1], nullptr);
}

}  // namespace
}  // namespace mergetest
