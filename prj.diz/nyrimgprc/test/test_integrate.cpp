// IntegrateImage: the order of its checks and the pair rule, the worked examples of the sum
// rules, every accepted pair in every mode against an exact model (integer sums in 128 bits
// reduced to the destination's width, real sums in index order), vector steps against the
// element-by-element path, views, in-place calls and refused overlaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/integrate.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/integration/integrate-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace {

using tro_test::SameElement;
using tro_test::Show;
using tro_test::TestImage;
using tro_test::TypeCode;

// The three modes the sweeps loop over, as the examples below show them: IM_VERTICAL sums each
// column from row 0 down, IM_HORIZONTAL sums each row from element 0 on, and IM_FULL sums the
// rectangle from the first pixel to the current one. Any other value is an invalid mode, so the
// status tests pass 3, 7 and -1.
constexpr int kModes[] = {IM_VERTICAL, IM_HORIZONTAL, IM_FULL};

// ---- Checks and the pair rule ------------------------------------------------------------

// The accepted pairs as the rule's table lists them, destination by row, source by column,
// both in type-code order 0 .. 11 (UINT1, UINT8, UINT16, UINT32, UINT64, INT8, INT16, INT32,
// INT64, REAL16, REAL32, REAL64).
constexpr const char* kPairTable[TYP_COUNT] = {
    "100000000000",  // UINT1
    "110000000000",  // UINT8
    "111001000000",  // UINT16
    "111101100000",  // UINT32
    "111111110000",  // UINT64
    "100001000000",  // INT8
    "110001100000",  // INT16
    "111001110000",  // INT32
    "111101111000",  // INT64
    "111001100100",  // REAL16
    "111101110110",  // REAL32
    "111111111111",  // REAL64
};

// Splits the accepted pairs in two. A pair is computed only if both of its types pass here; an
// accepted pair with UINT1 or REAL16 on either side must return NOT_IMPLEMENTED.
bool HasKernels(int type) { return type != TYP_UINT1 && type != TYP_REAL16; }

TEST(IntegrateRules, PairRuleMatchesTheTable) {
  // Counts the accepted pairs whose two types both have kernels. REAL64 accepts all 12 sources,
  // for example, but adds only 10, because UINT1 and REAL16 drop out.
  int computed_pairs = 0;
  for (int d = 0; d < TYP_COUNT; ++d) {
    for (int s = 0; s < TYP_COUNT; ++s) {
      const bool accepted = kPairTable[d][s] == '1';
      EXPECT_EQ(nyrimgprc::integrate::IsPairAccepted(d, s), accepted) << "dst " << d << " src " << s;
      if (accepted && HasKernels(d) && HasKernels(s)) ++computed_pairs;
    }
  }
  // The rows with kernels give 1+3+5+7 for the unsigned integers, the same again for the signed
  // ones, then 7 and 10 for the reals: 49. EveryAcceptedPairMatchesTheModel expects the same
  // number, so a change to the table must change both.
  EXPECT_EQ(computed_pairs, 49);
}

// Every type pair on valid 2 x 2 images: 0 computed, -1 refused, -3 without kernels; the
// type statuses come before the mode is looked at.
TEST(IntegrateRules, StatusOfEveryTypePair) {
  for (int d = 0; d < TYP_COUNT; ++d) {
    for (int s = 0; s < TYP_COUNT; ++s) {
      TestImage dst(2, 2, 1, d);
      TestImage src(2, 2, 1, s);
      const bool accepted = kPairTable[d][s] == '1';
      // The order of this choice matters: refusal by the pair rule wins over the lack of kernels.
      // UINT8 from REAL16 is therefore BAD_ARGS, while REAL64 from REAL16 is NOT_IMPLEMENTED.
      const int expected = !accepted ? BAD_ARGS : HasKernels(d) && HasKernels(s) ? NO_ERRORS : NOT_IMPLEMENTED;
      EXPECT_EQ(IntegrateImage(dst.get(), src.get(), IM_FULL), expected) << "dst " << d << " src " << s;
      // Mode 3 is invalid, but only a pair that could be computed gets as far as INTERNAL_ERROR.
      // The other pairs must return the same type status as with a valid mode.
      EXPECT_EQ(IntegrateImage(dst.get(), src.get(), 3), expected == NO_ERRORS ? INTERNAL_ERROR : expected)
          << "dst " << d << " src " << s;
    }
  }
}

// One call and its expected status. The table fills the fields by position, destination before
// source, so moving or inserting a field changes the meaning of every row below.
struct IntegrateStatusCase {
  const char* name;
  int dst_type, src_type;
  int dst_w, dst_h, dst_c;
  int src_w, src_h, src_c;
  int mode;
  bool null_dst_pixels, null_src_pixels;
  int expected;
};

// Rows with two faults at once pin the order of the checks. A negative type comes before a type of
// 12, type 12 before the mode (7 in one row), the pair rule before the mode, and the size checks
// before the mode. The other rows vary one thing from a valid call, so that their status has a
// single cause. Zero channels is a success, whereas zero width or height is refused.
constexpr IntegrateStatusCase kIntegrateStatusCases[] = {
    {"valid", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NO_ERRORS},
    {"negative_dst_type", -2, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"negative_src_type", TYP_UINT32, -5, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"negative_src_before_type_12", 12, -1, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"dst_type_12", 12, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NOT_IMPLEMENTED},
    {"dst_type_12_any_src", 12, TYP_REAL64, 3, 2, 1, 3, 2, 1, 7, false, false, NOT_IMPLEMENTED},
    {"src_type_12", TYP_REAL64, 12, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NOT_IMPLEMENTED},
    {"real64_from_real16", TYP_REAL64, TYP_REAL16, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NOT_IMPLEMENTED},
    {"uint8_from_real16", TYP_UINT8, TYP_REAL16, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"int8_from_uint8", TYP_INT8, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"int16_from_uint8", TYP_INT16, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NO_ERRORS},
    {"real32_from_int32", TYP_REAL32, TYP_INT32, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, NO_ERRORS},
    {"real32_from_uint64", TYP_REAL32, TYP_UINT64, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"real32_from_int64", TYP_REAL32, TYP_INT64, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"real32_from_real64", TYP_REAL32, TYP_REAL64, 3, 2, 1, 3, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"refused_pair_before_mode", TYP_UINT8, TYP_UINT16, 3, 2, 1, 3, 2, 1, 3, false, false, BAD_ARGS},
    {"null_src_pixels", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_VERTICAL, false, true, BAD_ARGS},
    {"null_dst_pixels", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 2, 1, IM_HORIZONTAL, true, false, BAD_ARGS},
    {"widths_differ", TYP_UINT32, TYP_UINT8, 3, 2, 1, 4, 2, 1, IM_VERTICAL, false, false, BAD_ARGS},
    {"widths_differ_before_mode", TYP_UINT32, TYP_UINT8, 3, 2, 1, 4, 2, 1, 3, false, false, BAD_ARGS},
    {"zero_width", TYP_UINT32, TYP_UINT8, 0, 2, 1, 0, 2, 1, IM_FULL, false, false, BAD_ARGS},
    {"heights_differ", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 1, 1, IM_FULL, false, false, BAD_ARGS},
    {"zero_height", TYP_UINT32, TYP_UINT8, 3, 0, 1, 3, 0, 1, IM_HORIZONTAL, false, false, BAD_ARGS},
    {"channels_differ", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 2, 2, IM_FULL, false, false, BAD_ARGS},
    {"negative_channels", TYP_UINT32, TYP_UINT8, 3, 2, -1, 3, 2, -1, IM_FULL, false, false, BAD_ARGS},
    {"negative_channels_vertical", TYP_REAL64, TYP_REAL64, 3, 2, -3, 3, 2, -3, IM_VERTICAL, false, false, BAD_ARGS},
    {"mode_3", TYP_UINT32, TYP_UINT8, 3, 2, 1, 3, 2, 1, 3, false, false, INTERNAL_ERROR},
    {"negative_mode", TYP_REAL64, TYP_INT8, 3, 2, 1, 3, 2, 1, -1, false, false, INTERNAL_ERROR},
    {"zero_channels", TYP_UINT32, TYP_UINT8, 3, 2, 0, 3, 2, 0, IM_FULL, false, false, NO_ERRORS},
};

// Carries no state of its own; each case builds its images afresh in the test body.
class IntegrateStatus : public ::testing::TestWithParam<IntegrateStatusCase> {};

// A failed call, or one without channels, leaves every byte as it was.
TEST_P(IntegrateStatus, ChecksInTheirOrder) {
  const IntegrateStatusCase& c = GetParam();
  tro_test::HandMadeImages<IntegrateStatusCase> images(c);
  EXPECT_EQ(IntegrateImage(&images.dst, &images.src, c.mode), c.expected);
  // A call with zero channels returns NO_ERRORS yet has no elements to write, so it is held to the
  // same untouched destination as the failing calls.
  if (c.expected != NO_ERRORS || c.dst_c == 0) {
    EXPECT_TRUE(images.DestinationUntouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegrateStatus, ::testing::ValuesIn(kIntegrateStatusCases),
                         [](const ::testing::TestParamInfo<IntegrateStatusCase>& param_info) {
                           // The case name becomes part of the test name. GoogleTest requires such
                           // names to be unique and not empty, and it rejects spaces and dashes,
                           // hence the underscores in the table.
                           return std::string(param_info.param.name);
                         });

TEST(IntegrateRules, NullHeadersGiveMinusOne) {
  // UINT32 to UINT32 is an accepted pair and the image is valid, so the null header is the only
  // reason either call can fail.
  TestImage image(2, 2, 1, TYP_UINT32);
  EXPECT_EQ(IntegrateImage(nullptr, image.get(), IM_FULL), BAD_ARGS);
  EXPECT_EQ(IntegrateImage(image.get(), nullptr, IM_FULL), BAD_ARGS);
}

// ---- Worked examples ---------------------------------------------------------------------

template <class D, class S>
std::vector<D> IntegrateRows(const std::vector<std::vector<S>>& rows, int mode, int channels = 1) {
  // Needs at least one row, and all rows of the same length. Each inner vector holds whole pixels
  // with their channels side by side, so six values with channels = 2 make a width of 3.
  const int width = static_cast<int>(rows[0].size()) / channels;
  const int height = static_cast<int>(rows.size());
  TestImage src(width, height, channels, TypeCode<S>::kValue);
  TestImage dst(width, height, channels, TypeCode<D>::kValue);
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rows[y].size(); ++i) src.Set<S>(y, static_cast<int64_t>(i), rows[y][i]);
  // A non-void function cannot use ASSERT, so a failed call is recorded here and the destination
  // is still returned for the caller to compare.
  EXPECT_EQ(IntegrateImage(dst.get(), src.get(), mode), NO_ERRORS);
  // The result is flattened row after row: element i of row y lands at y * RowElements() + i, the
  // order in which the expected lists are written.
  std::vector<D> out;
  for (int y = 0; y < height; ++y)
    for (int64_t i = 0; i < dst.RowElements(); ++i) out.push_back(dst.At<D>(y, i));
  return out;
}

TEST(IntegrateExamples, ThreeByTwoInEveryMode) {
  // Under IM_FULL the middle of the second row is 1 + 2 + 4 + 5 = 12 and the last element is the
  // sum of all six, 21. The same row gives 4, 9, 15 under IM_HORIZONTAL, where nothing is carried
  // down from the row above.
  const std::vector<std::vector<uint8_t>> rows = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ((IntegrateRows<uint32_t, uint8_t>(rows, IM_VERTICAL)), (std::vector<uint32_t>{1, 2, 3, 5, 7, 9}));
  EXPECT_EQ((IntegrateRows<uint32_t, uint8_t>(rows, IM_HORIZONTAL)), (std::vector<uint32_t>{1, 3, 6, 4, 9, 15}));
  EXPECT_EQ((IntegrateRows<uint32_t, uint8_t>(rows, IM_FULL)), (std::vector<uint32_t>{1, 3, 6, 5, 12, 21}));
  EXPECT_EQ((IntegrateRows<uint32_t, uint8_t>({{1, 2, 3, 4, 5}}, IM_FULL)), (std::vector<uint32_t>{1, 3, 6, 10, 15}));
}

TEST(IntegrateExamples, IntegerSumsWrap) {
  // 255 + 255 = 510 leaves 254 in eight bits. In the next line -1 is sign-extended to 65535 before
  // it is added, so the second sum, -2, reads as 65534; zero extension would give 255 and 510
  // instead.
  EXPECT_EQ((IntegrateRows<uint8_t, uint8_t>({{255}, {255}}, IM_VERTICAL)), (std::vector<uint8_t>{255, 254}));
  EXPECT_EQ((IntegrateRows<uint16_t, int8_t>({{-1}, {-1}}, IM_VERTICAL)), (std::vector<uint16_t>{65535, 65534}));
  // 129 is the smallest number of rows that overflows: 128 * 255 = 32640 still fits in int16_t,
  // while 129 * 255 = 32895 wraps to -32641.
  const std::vector<int16_t> column = IntegrateRows<int16_t, uint8_t>(std::vector<std::vector<uint8_t>>(129, {255}),
                                                                      IM_VERTICAL);
  EXPECT_EQ(column.back(), static_cast<int16_t>(129 * 255 - 65536));
  EXPECT_LT(column.back(), 0);
  // A long one-channel row wraps inside the register blocks as well as in the tail.
  const std::vector<uint8_t> row(100, 200);
  const std::vector<uint8_t> sums = IntegrateRows<uint8_t, uint8_t>({row}, IM_HORIZONTAL);
  // The sums leave the byte range at the second element already: 400 - 256 = 144. Comparing at
  // every index shows whether a wrapped sum is carried correctly from one block to the next.
  for (size_t x = 0; x < row.size(); ++x) EXPECT_EQ(sums[x], static_cast<uint8_t>(200 * (x + 1))) << x;
}

// Bytes at the top of their range, whole or at every other place, through rows of 32-byte
// blocks, a 16-byte rest and a tail, in groups of rows and after them: the pair sums and the
// 16-bit sums within a block stay exact at their largest.
TEST(IntegrateExamples, BrightBytesInEveryBlockShape) {
  // 81 = 2 * 32 + 16 + 1, so one row passes through two 32-byte blocks, the 16-byte rest and a
  // tail of a single element.
  constexpr int kWidth = 81;
  constexpr int kHeight = 9;
  // Pattern 0 sets every byte to 255, pattern 1 those at even x, pattern 2 those at odd x. With
  // the last two, one place of each neighbouring pair is zero, so a pair sum that mixes up its
  // halves or reads a byte as signed gives a wrong total.
  const auto bright = [](int pattern, int x) -> uint32_t { return pattern == 0 || x % 2 == pattern - 1 ? 255 : 0; };
  for (const int pattern : {0, 1, 2}) {
    std::vector<std::vector<uint8_t>> rows(kHeight, std::vector<uint8_t>(kWidth));
    for (auto& row : rows)
      for (int x = 0; x < kWidth; ++x) row[static_cast<size_t>(x)] = static_cast<uint8_t>(bright(pattern, x));
    const std::vector<uint32_t> full = IntegrateRows<uint32_t, uint8_t>(rows, IM_FULL);
    const std::vector<int32_t> across = IntegrateRows<int32_t, uint8_t>(rows, IM_HORIZONTAL);
    uint32_t row_sum = 0;
    for (int x = 0; x < kWidth; ++x) {
      row_sum += bright(pattern, x);
      for (int y = 0; y < kHeight; ++y) {
        const size_t at = static_cast<size_t>(y * kWidth + x);
        const std::string where = "pattern " + std::to_string(pattern) + " at (" + std::to_string(y) + ", " +
                                  std::to_string(x) + ")";
        // All rows are alike, so the rectangle down to row y is (y + 1) times the row's running
        // sum. For pattern 0 the last corner is 81 * 255 * 9 = 185895, which no longer fits in 16
        // bits.
        ASSERT_EQ(full[at], row_sum * static_cast<uint32_t>(y + 1)) << where;
        ASSERT_EQ(across[at], static_cast<int32_t>(row_sum)) << where;
      }
    }
  }
}

TEST(IntegrateExamples, RealSumsRoundInOrder) {
  // Neighbouring floats are 16 apart from 2^27 upwards, so adding 1 to this value changes nothing.
  // That makes the order of the additions visible in the result.
  const float big = 134217728.0f;  // 2^27
  // 2^24 + 1 lies halfway between two floats and rounds to the even one, 2^24: the source value is
  // rounded to the destination type before it is summed.
  EXPECT_EQ((IntegrateRows<float, int32_t>({{(1 << 24) + 1}}, IM_FULL)), (std::vector<float>{16777216.0f}));
  EXPECT_EQ((IntegrateRows<float, float>({{big, 1, -big}}, IM_HORIZONTAL)), (std::vector<float>{big, big, 0}));
  // Pins columns before rows. Down the columns the second row becomes 0 and 2, then along the row
  // 0 and 2. Summing along the rows first would lose the 1 in -big + 1 and end with 0 instead of
  // 2.
  EXPECT_EQ((IntegrateRows<float, float>({{big, 1}, {-big, 1}}, IM_FULL)), (std::vector<float>{big, big, 0, 2}));
  for (const int mode : kModes) {
    const std::vector<double> one = IntegrateRows<double, double>({{-0.0}}, mode);
    // Sums start from +0, and +0 + -0 is +0. A kernel that copied the first row or element instead
    // of adding it to zero would keep the minus sign, which an ordinary comparison cannot see
    // because -0.0 == 0.0.
    EXPECT_FALSE(std::signbit(one[0])) << "mode " << mode;
    const std::vector<float> first = IntegrateRows<float, float>({{-0.0f, -0.0f}, {-0.0f, -0.0f}}, mode);
    for (const float v : first) EXPECT_FALSE(std::signbit(v)) << "mode " << mode;
  }
}

TEST(IntegrateExamples, SingleColumnAndRowAreCopies) {
  // With one element along the summing direction each sum is that element alone, so these calls
  // test the widening conversion: -128 must keep its sign in int64_t.
  EXPECT_EQ((IntegrateRows<int64_t, int8_t>({{-3}, {7}, {-128}}, IM_HORIZONTAL)), (std::vector<int64_t>{-3, 7, -128}));
  EXPECT_EQ((IntegrateRows<double, uint16_t>({{3, 65535, 9}}, IM_VERTICAL)), (std::vector<double>{3, 65535, 9}));
}

// ---- Every pair against the exact model -------------------------------------------------

__extension__ typedef __int128 Wide;
// __extension__ stops GCC and Clang from warning about the non-standard type in pedantic builds.
// The unsigned type gives a negative sum its two's-complement bits: -2 becomes 2^128 - 2, whose
// low 16 bits are 65534.
__extension__ typedef unsigned __int128 UWide;

// Integer sums of the inclusive rectangle in 128 bits, then D's low bits; real sums in D,
// one addition at a time from +0: down the columns, then along the rows.
template <class D, class S>
std::vector<D> Model(const TestImage& src, int mode) {
  const int h = src.height();
  const int64_t n = src.RowElements();
  const int64_t c = src.get()->channels;
  std::vector<D> out(static_cast<size_t>(h * n));
  auto at = [&](std::vector<D>& v, int y, int64_t i) -> D& { return v[static_cast<size_t>(y * n + i)]; };
  if constexpr (std::is_floating_point_v<D>) {
    // First pass of the real sums. It holds the running column sums, or just the converted source
    // values for IM_HORIZONTAL, so that the row pass below can serve both modes.
    std::vector<D> base(out.size());
    for (int64_t i = 0; i < n; ++i) {
      D column = D(0);
      for (int y = 0; y < h; ++y) {
        const D term = static_cast<D>(src.At<S>(y, i));
        column = column + term;
        at(base, y, i) = mode == IM_HORIZONTAL ? term : column;
      }
    }
    if (mode == IM_VERTICAL) return base;
    for (int y = 0; y < h; ++y) {
      for (int64_t k = 0; k < c; ++k) {
        D row = D(0);
        // Each channel has its own running sum, stepping c elements at a time. The sum is stored
        // after every addition, so each element has been rounded as often as the definition asks;
        // regrouping the additions would change the last bits.
        for (int64_t i = k; i < n; i += c) at(out, y, i) = row = row + at(base, y, i);
      }
    }
  } else if constexpr (!std::is_floating_point_v<S>) {
    for (int y = 0; y < h; ++y) {
      for (int64_t i = 0; i < n; ++i) {
        // Every element is summed anew from the source, with no reuse of earlier sums. That is
        // slow, but a mistake cannot spread from one element to the next, and 128 bits hold the
        // sum of 64-bit terms for images of these sizes.
        Wide sum = 0;
        const int first_row = mode == IM_HORIZONTAL ? y : 0;
        // i % c is the first element of the same channel in the row. With three channels, element
        // 7 sums elements 1, 4 and 7.
        const int64_t first_element = mode == IM_VERTICAL ? i : i % c;
        for (int j = first_row; j <= y; ++j)
          for (int64_t e = first_element; e <= i; e += c) sum += static_cast<Wide>(src.At<S>(j, e));
        using U = typename nyrimgprc::ElemTraits<D>::Bits;
        // The narrowing goes through unsigned types, where it is plain reduction modulo a power of
        // two. For int16_t a sum of 32895 keeps its 16 bits and reads as -32641.
        at(out, y, i) = static_cast<D>(static_cast<U>(static_cast<UWide>(sum)));
      }
    }
  }
  // For an integer destination with a real source neither branch above applies and the result
  // stays all zeros. Such pairs are not accepted, but the template is still compiled for them.
  return out;
}

struct IntegrateShape {
  int width, height, channels, gap;
  bool bottom_up;
};

// Widths on both sides of every register width, channel counts that make register-sized
// pixels and ones that do not, views with gaps, bottom-up images.
const std::vector<IntegrateShape>& Shapes() {
  // Built on the first call and then shared by all pairs. The 53 shapes, three modes and two paths
  // make 318 calls for each pair, so every added shape costs time 49 times over.
  static const std::vector<IntegrateShape> shapes = [] {
    std::vector<IntegrateShape> list;
    for (const int w : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 67}) list.push_back({w, 6, 1, 0, false});
    for (const int c : {2, 3, 4, 5, 8, 16, 32})
      for (const int w : {1, 2, 5, 9, 17}) list.push_back({w, 2, c, 0, false});
    list.push_back({37, 4, 1, 24, true});
    list.push_back({13, 3, 3, 8, false});
    list.push_back({11, 5, 4, 40, true});
    list.push_back({6, 1, 2, 0, false});
    return list;
  }();
  return shapes;
}

// IntegrateImage with its vector blocks, or element by element throughout.
auto IntegrateOnPath(bool scalar_only) {
  // The template argument is the opposite of the parameter: scalar_only picks the instantiation
  // with false. Both have the same signature, so the two can be chosen between at run time.
  return scalar_only ? &nyrimgprc::integrate::IntegrateImageOnPath<false>
                     : &nyrimgprc::integrate::IntegrateImageOnPath<true>;
}

// Whether every byte of the buffer outside the image's rows still holds the fill of TestImage.
bool OnlyRowsWritten(const TestImage& image) {
  // Marks the bytes that belong to rows by their offset from the start of the buffer. Going
  // through Row(y) instead of a running offset makes this hold for bottom-up images too, where
  // later rows lie at lower addresses.
  std::vector<bool> in_rows(image.bytes().size(), false);
  const int64_t row_bytes = image.RowElements() * GetDizTypeBytes(image.get()->element_type);
  for (int y = 0; y < image.height(); ++y) {
    const int64_t first = image.Row(y) - image.bytes().data();
    for (int64_t b = 0; b < row_bytes; ++b) in_rows[static_cast<size_t>(first + b)] = true;
  }
  for (size_t b = 0; b < in_rows.size(); ++b)
    if (!in_rows[b] && image.bytes()[b] != 0xA5) return false;
  return true;
}

// Computes the model once for each shape and mode and holds both paths to it, so the vector and
// scalar results are also equal to each other. An ASSERT that fails leaves only this function; the
// caller goes on with the next pair.
template <class D, class S>
void CheckPairAgainstModel(std::mt19937_64& random, const std::vector<IntegrateShape>& shapes) {
  for (const IntegrateShape& shape : shapes) {
    TestImage src(shape.width, shape.height, shape.channels, TypeCode<S>::kValue, shape.gap, shape.bottom_up);
    tro_test::FillRandom<S>(src, random);
    for (const int mode : kModes) {
      const std::vector<D> expected = Model<D, S>(src, mode);
      for (const bool scalar_only : {false, true}) {
        // The destination runs the other way up from the source, so the two strides have opposite
        // signs in every call. Code that used one image's stride for the other would write to the
        // wrong rows.
        TestImage dst(shape.width, shape.height, shape.channels, TypeCode<D>::kValue, shape.gap, !shape.bottom_up);
        ASSERT_EQ(IntegrateOnPath(scalar_only)(dst.get(), src.get(), mode), NO_ERRORS);
        for (int y = 0; y < shape.height; ++y) {
          for (int64_t i = 0; i < dst.RowElements(); ++i) {
            const D want = expected[static_cast<size_t>(y * dst.RowElements() + i)];
            const D got = dst.At<D>(y, i);
            ASSERT_TRUE(SameElement(got, want))
                << "dst " << TypeCode<D>::kValue << " src " << TypeCode<S>::kValue << " mode " << mode << " "
                << shape.width << "x" << shape.height << "x" << shape.channels << " scalar " << scalar_only << " at ("
                << y << ", " << i << "): " << Show(got) << " want " << Show(want);
          }
        }
        EXPECT_TRUE(OnlyRowsWritten(dst)) << shape.width << "x" << shape.height << "x" << shape.channels;
      }
    }
  }
}

TEST(IntegratePairs, EveryAcceptedPairMatchesTheModel) {
  // The seed is constant so that a failure repeats. One generator runs through all pairs, so
  // adding a shape or changing the order of types changes the data of everything after it.
  std::mt19937_64 random(20240617);
  int pairs = 0;
  nyrimgprc::ForEachElemType([&](auto dst_tag) {
    using D = typename decltype(dst_tag)::type;
    nyrimgprc::ForEachElemType([&](auto src_tag) {
      using S = typename decltype(src_tag)::type;
      // This is a run-time return, so the check below is instantiated for refused pairs as well;
      // Model must therefore compile for every combination of types.
      if (kPairTable[TypeCode<D>::kValue][TypeCode<S>::kValue] != '1') return;
      ++pairs;
      CheckPairAgainstModel<D, S>(random, Shapes());
    });
  });
  // Shows that the type loop reached every pair counted in PairRuleMatchesTheTable. Without it, a
  // type missing from ForEachElemType would go untested in silence.
  EXPECT_EQ(pairs, 49);
}

// Integer rows go through their register blocks several rows at a time, each row's sums stacked
// on the row before (IM_FULL) or apart (IM_HORIZONTAL), then row by row for the rows left over:
// heights around multiples of four, pixels of every register-dividing size, rows with gaps and
// bottom-up. Only sums in integers are formed that way.
const std::vector<IntegrateShape>& RowGroupShapes() {
  static const std::vector<IntegrateShape> shapes = {
      {15, 4, 1, 0, false}, {16, 5, 1, 0, false}, {17, 8, 1, 0, false},  {33, 9, 1, 0, false},
      {67, 7, 1, 24, true}, {8, 4, 2, 0, false},  {17, 9, 2, 8, true},   {4, 5, 4, 0, false},
      {9, 8, 4, 40, false}, {3, 3, 3, 0, false},  {13, 6, 3, 0, true},   {2, 4, 8, 0, false},
      {5, 9, 8, 0, true},   {1, 4, 16, 0, false}, {3, 5, 16, 0, false},
  };
  return shapes;
}

TEST(IntegratePairs, IntegerRowGroupsMatchTheModel) {
  std::mt19937_64 random(20261213);
  int pairs = 0;
  nyrimgprc::ForEachElemType([&](auto dst_tag) {
    using D = typename decltype(dst_tag)::type;
    // Decided at compile time, so the inner loop is not instantiated for real destinations at all.
    if constexpr (!std::is_floating_point_v<D>) {
      nyrimgprc::ForEachElemType([&](auto src_tag) {
        using S = typename decltype(src_tag)::type;
        if (kPairTable[TypeCode<D>::kValue][TypeCode<S>::kValue] != '1') return;
        ++pairs;
        CheckPairAgainstModel<D, S>(random, RowGroupShapes());
      });
    }
  });
  // Guards against a test that passes because its filters let nothing through.
  EXPECT_GT(pairs, 0);
}

// Heights around one, two and three groups of the row blocks, so that a group's first row takes
// the last row of the group before as its row above, and rows are left over after whole groups.
// Only sources of at most a quarter of the sums' width run their rows in groups.
const std::vector<IntegrateShape>& TallRowGroupShapes() {
  static const std::vector<IntegrateShape> shapes = [] {
    // Heights follow the library's own constant, so the shapes still straddle the group borders if
    // it changes. It must be at least 2, or the first height would be zero, which IntegrateImage
    // refuses.
    constexpr int kRows = nyrimgprc::integrate::kGroupRows;
    const IntegrateShape bases[] = {{16, 0, 1, 0, false}, {49, 0, 1, 24, true}, {9, 0, 2, 0, true},
                           {5, 0, 4, 8, false},  {33, 0, 1, 0, false}, {17, 0, 2, 40, true}};
    const int heights[] = {kRows - 1, kRows, kRows + 1, 2 * kRows - 1, 2 * kRows, 3 * kRows + 3};
    std::vector<IntegrateShape> list;
    // Entry k of the bases takes entry k of the heights, replacing the 0 written there, so the
    // bases need at least as many entries as the heights. If the group size were 4, the heights
    // would be 3, 4, 5, 7, 8 and 15.
    for (size_t k = 0; k < std::size(heights); ++k) {
      list.push_back(bases[k]);
      list.back().height = heights[k];
    }
    return list;
  }();
  return shapes;
}

TEST(IntegratePairs, IntegerRowGroupsAcrossGroupsMatchTheModel) {
  std::mt19937_64 random(20261214);
  int pairs = 0;
  nyrimgprc::ForEachElemType([&](auto dst_tag) {
    using D = typename decltype(dst_tag)::type;
    if constexpr (!std::is_floating_point_v<D>) {
      nyrimgprc::ForEachElemType([&](auto src_tag) {
        using S = typename decltype(src_tag)::type;
        // Keeps uint32_t from uint8_t, where 4 is not below 4 * 1, and skips uint32_t from
        // uint16_t, where 4 is below 4 * 2.
        if (kPairTable[TypeCode<D>::kValue][TypeCode<S>::kValue] != '1' || sizeof(D) < 4 * sizeof(S)) return;
        ++pairs;
        CheckPairAgainstModel<D, S>(random, TallRowGroupShapes());
      });
    }
  });
  EXPECT_GT(pairs, 0);
}

TEST(IntegrateImages, InPlaceRowGroupsEqualACopy) {
  std::mt19937_64 random(11);
  for (const IntegrateShape& shape : RowGroupShapes())
    for (const int mode : {IM_HORIZONTAL, IM_FULL}) {
      TestImage image(shape.width, shape.height, shape.channels, TYP_UINT32, shape.gap, shape.bottom_up);
      tro_test::FillRandom<uint32_t>(image, random);
      // Has to be taken before the in-place call, which overwrites its own source. The expected
      // sums are then computed from this copy into separate memory.
      const TestImage copy = image;
      TestImage expected(shape.width, shape.height, shape.channels, TYP_UINT32, shape.gap, shape.bottom_up);
      ASSERT_EQ(IntegrateImage(expected.get(), copy.get(), mode), NO_ERRORS);
      ASSERT_EQ(IntegrateImage(image.get(), image.get(), mode), NO_ERRORS);
      EXPECT_EQ(image.Snapshot(), expected.Snapshot())
          << shape.width << "x" << shape.height << "x" << shape.channels << " mode " << mode;
    }
}

// ---- Views, in place and overlaps --------------------------------------------------------

TEST(IntegrateImages, ViewReceivesSumsInItsOwnRowsOnly) {
  for (const bool bottom_up : {false, true}) {
    TestImage whole(12, 9, 1, TYP_UINT32, 0, bottom_up);
    // Every pixel gets a different value, so a write outside the view shows up even if it only
    // moved a neighbour's value.
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) whole.Set<uint32_t>(y, x, 0xDEAD0000u + static_cast<uint32_t>(y * 12 + x));
    const TestImage before = whole;
    TestImage src(7, 5, 1, TYP_UINT8);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) src.Set<uint8_t>(y, x, static_cast<uint8_t>(1 + x + 10 * y));
    DizImg view{};
    ASSERT_EQ(GetDizImageRegion(&view, whole.get(), 1, 1, 7, 5), NO_ERRORS);
    ASSERT_EQ(IntegrateImage(&view, src.get(), IM_FULL), NO_ERRORS);
    const std::vector<uint32_t> expected = Model<uint32_t, uint8_t>(src, IM_FULL);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 12; ++x) {
        // The region starts at (1, 1) and is 7 wide and 5 high, so it covers columns 1 to 7 and
        // rows 1 to 5 and leaves a border on all four sides.
        const bool inside = y >= 1 && y <= 5 && x >= 1 && x <= 7;
        // The model's rows are 7 elements long and start at the view's corner: the pixel at x = 3,
        // y = 2 takes element 1 * 7 + 2 = 9.
        const uint32_t want = inside ? expected[static_cast<size_t>((y - 1) * 7 + x - 1)] : before.At<uint32_t>(y, x);
        EXPECT_EQ(whole.At<uint32_t>(y, x), want) << "bottom_up " << bottom_up << " (" << x << ", " << y << ")";
      }
    }
  }
}

template <class T>
void CheckInPlace(std::mt19937_64& random) {
  for (const IntegrateShape& shape : {IntegrateShape{33, 4, 1, 8, false}, IntegrateShape{9, 3, 3, 0, true}, IntegrateShape{5, 2, 8, 0, false}}) {
    for (const int mode : kModes) {
      for (const bool scalar_only : {false, true}) {
        TestImage image(shape.width, shape.height, shape.channels, TypeCode<T>::kValue, shape.gap, shape.bottom_up);
        tro_test::FillRandom<T>(image, random);
        const TestImage copy = image;
        TestImage expected(shape.width, shape.height, shape.channels, TypeCode<T>::kValue, shape.gap, shape.bottom_up);
        // Each path is compared with its own out-of-place result, so a difference can only come
        // from source and destination being the same memory.
        ASSERT_EQ(IntegrateOnPath(scalar_only)(expected.get(), copy.get(), mode), NO_ERRORS);
        ASSERT_EQ(IntegrateOnPath(scalar_only)(image.get(), image.get(), mode), NO_ERRORS);
        for (int y = 0; y < shape.height; ++y)
          for (int64_t i = 0; i < image.RowElements(); ++i)
            ASSERT_TRUE(SameElement(image.At<T>(y, i), expected.At<T>(y, i)))
                << "type " << TypeCode<T>::kValue << " mode " << mode << " (" << y << ", " << i << ")";
      }
    }
  }
}

TEST(IntegrateImages, InPlaceEqualsACopy) {
  std::mt19937_64 random(7);
  nyrimgprc::ForEachElemType([&](auto tag) { CheckInPlace<typename decltype(tag)::type>(random); });
}

TEST(IntegrateImages, OtherSharedMemoryIsRefused) {
  TestImage big(16, 6, 1, TYP_UINT32);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 16; ++x) big.Set<uint32_t>(y, x, 1);
  const TestImage before = big;
  DizImg a{}, b{};
  // The two regions have the same type and size, so nothing but the memory they share, columns 1
  // to 7 of rows 1 to 3, can make the calls fail. Both directions are tried.
  ASSERT_EQ(GetDizImageRegion(&a, big.get(), 0, 0, 8, 4), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&b, big.get(), 1, 1, 8, 4), NO_ERRORS);
  EXPECT_EQ(IntegrateImage(&b, &a, IM_VERTICAL), BAD_ARGS);
  EXPECT_EQ(IntegrateImage(&a, &b, IM_FULL), BAD_ARGS);
  // The same pixels read as a narrower type: a wider destination over its own source.
  DizImg narrow = a;
  // Same first pixel, stride and size, and an accepted pair, yet not a true in-place call: writing
  // the first 4-byte sum would overwrite the second 2-byte source element before it is read.
  narrow.element_type = TYP_UINT16;
  EXPECT_EQ(IntegrateImage(&a, &narrow, IM_HORIZONTAL), BAD_ARGS);
  // The same first pixel with another stride.
  DizImg every_other_row = a;
  // Row 0 is common to both images, but row 1 of this one is row 2 of the other's grid. Equal
  // start addresses alone must not count as in place. Both heights are 2 so that the size check
  // passes.
  every_other_row.stride *= 2;
  every_other_row.height = 2;
  DizImg two_rows = a;
  two_rows.height = 2;
  EXPECT_EQ(IntegrateImage(&two_rows, &every_other_row, IM_FULL), BAD_ARGS);
  // Has to stand before the accepted call below, which does change the buffer.
  EXPECT_EQ(big.bytes(), before.bytes());
  // Side by side in the same rows without a shared byte: accepted.
  DizImg left{}, right{};
  ASSERT_EQ(GetDizImageRegion(&left, big.get(), 0, 0, 8, 6), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&right, big.get(), 8, 0, 8, 6), NO_ERRORS);
  // The rows of the two halves alternate in memory, so their address ranges overlap although no
  // byte is shared. A test on the ranges from first to last byte alone would refuse this call.
  EXPECT_EQ(IntegrateImage(&right, &left, IM_FULL), NO_ERRORS);
  // The last pixel of the right half sums 8 * 6 ones.
  EXPECT_EQ(big.At<uint32_t>(5, 15), 48u);
}

}  // namespace
