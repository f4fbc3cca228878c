// The dyadic pass FHT2 and its kernels: line patterns, shear, the combination rules of every
// element type, the statuses, the line-by-line model on random images, and vector against
// scalar steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/src/hough/fht2-kernel.h"
#include "nyrimgprc/src/hough/hough-internal.h"
#include "test-support/compare.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_hough_model.h"

namespace houghtest {
namespace {

using tro_test::TestImage;

// The columns of each destination row that hold a non-zero element (one-channel Uint8).
std::vector<std::vector<int>> NonZeroColumns(const TestImage& image) {
  // There is one list for each row, with its columns in ascending order. Callers check the size of
  // a list before they read its first entry, since a row without a hit leaves its list empty.
  std::vector<std::vector<int>> rows(static_cast<size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.Get<uint8_t>(x, y, 0) != 0) rows[static_cast<size_t>(y)].push_back(x);
  return rows;
}

// The pixel at column 3 of row 5 must appear once in each output row, at the start column of the
// line that passes it. On eight-row lines the offsets at row 5 are 0, 1, 1, 2, 3, 4, 4, 5.
// Ascending lines run leftward, so they start at 3 plus the offset, and the last one wraps: 3 + 5
// = 8 gives column 0. Descending lines start at 3 minus the offset, so 3 - 4 = -1 gives column 7.
TEST(HoughPass, SinglePixelLandsOnTheLinesThroughIt) {
  TestImage src(8, 8, 1, TYP_UINT8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.Put<uint8_t>(x, y, 0, x == 3 && y == 5 ? 1 : 0);
  const struct {
    bool ascending;
    std::vector<int> columns;
  } cases[] = {{true, {3, 4, 4, 5, 6, 7, 7, 0}}, {false, {3, 2, 2, 1, 0, 7, 7, 6}}};
  for (const auto& c : cases) {
    TestImage dst(8, 8, 1, TYP_UINT8);
    ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, true, c.ascending), NO_ERRORS);
    const auto found = NonZeroColumns(dst);
    for (int i = 0; i < 8; ++i) {
      // The count is asserted before the next line indexes the list. A second hit would mean that
      // one line took the pixel twice or that two lines of the same slope overlap.
      ASSERT_EQ(found[static_cast<size_t>(i)].size(), 1u) << "row " << i;
      EXPECT_EQ(found[static_cast<size_t>(i)][0], c.columns[static_cast<size_t>(i)]) << "row " << i;
      EXPECT_EQ(dst.Get<uint8_t>(c.columns[static_cast<size_t>(i)], i, 0), 1);
    }
  }
}

// Column offset of each input row on output line i, found by a lone 1 at column `probe` of row r:
// the line of output row i that starts at column x passes it when x + offset = probe.
std::vector<std::vector<int>> ProbedOffsets(int height, double shear, bool leftward) {
  // With the probe in the middle of an odd width, the found columns 0 to 10 stand for the offsets
  // 5 to -5 one to one. That is enough for four or five rows, whose offsets stay within 4 either
  // way.
  constexpr int kWidth = 11, kProbe = 5;
  std::vector<std::vector<int>> offsets(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(height)));
  // One transform is run for each input row r, and it fills column r of the table for all the
  // lines at once: offsets[i][r] is where line i passes row r, relative to its start.
  for (int r = 0; r < height; ++r) {
    TestImage src(kWidth, height, 1, TYP_UINT8), dst(kWidth, height, 1, TYP_UINT8);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < kWidth; ++x) src.Put<uint8_t>(x, y, 0, x == kProbe && y == r ? 1 : 0);
    EXPECT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, true, leftward, shear), NO_ERRORS);
    const auto found = NonZeroColumns(dst);
    for (int i = 0; i < height; ++i) {
      EXPECT_EQ(found[static_cast<size_t>(i)].size(), 1u) << "one element of every row on each line";
      // A row with no hit or several has already been reported as a failure; skipping it keeps the
      // index 0 below from reading an empty list.
      if (found[static_cast<size_t>(i)].size() != 1) continue;
      // A line that starts at column 3 and meets the probe at column 5 has the offset 5 - 3 = 2;
      // leftward lines give negative values.
      int offset = kProbe - found[static_cast<size_t>(i)][0];
      if (offset > kWidth / 2) offset -= kWidth;
      if (offset < -kWidth / 2) offset += kWidth;
      offsets[static_cast<size_t>(i)][static_cast<size_t>(r)] = offset;
    }
  }
  return offsets;
}

// The table is taken by value, so the caller's rows stay as they are. Negating works as the
// expectation because a leftward line must be the exact mirror of the rightward one, including how
// its halves round.
std::vector<std::vector<int>> Negated(std::vector<std::vector<int>> rows) {
  for (auto& row : rows)
    for (int& v : row) v = -v;
  return rows;
}

TEST(HoughPass, LineOffsetsForFourAndFiveRows) {
  const std::vector<std::vector<int>> four = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 2}, {0, 1, 2, 3}};
  const std::vector<std::vector<int>> five = {
      {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 1, 1, 1, 2}, {0, 1, 1, 2, 3}, {0, 1, 2, 3, 4}};
  EXPECT_EQ(ProbedOffsets(4, 0.0, false), four);
  EXPECT_EQ(ProbedOffsets(5, 0.0, false), five);
  EXPECT_EQ(ProbedOffsets(4, 0.0, true), Negated(four));
  EXPECT_EQ(ProbedOffsets(5, 0.0, true), Negated(five));
  const std::vector<std::vector<int>> three = {{0, 0, 0}, {0, 0, 1}, {0, 1, 2}};
  EXPECT_EQ(ProbedOffsets(3, 0.0, false), three);
}

TEST(HoughPass, HalfShearCentresTheLines) {
  // Rows rotated right by trunc(r / 2): line 1 of four rows is vertical.
  const std::vector<std::vector<int>> four = {{0, 0, -1, -1}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 2}};
  const std::vector<std::vector<int>> five = {
      {0, 0, -1, -1, -2}, {0, 0, -1, -1, -1}, {0, 1, 0, 0, 0}, {0, 1, 0, 1, 1}, {0, 1, 1, 2, 2}};
  EXPECT_EQ(ProbedOffsets(4, 0.5, false), four);
  EXPECT_EQ(ProbedOffsets(5, 0.5, false), five);
}

TEST(HoughPass, TwoRowsAndChannels) {
  // W = 4, three channels: line 1 at pixel 3 takes row 1 at pixel 0 (pixel 2 leftward).
  TestImage src(4, 2, 3, TYP_INT32);
  // Row, pixel and channel each occupy their own decimal digits, so a sum made from the wrong
  // pixel or channel cannot equal the right one by chance.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) src.Put<int32_t>(x, y, c, (y + 1) * 1000 + x * 10 + c);
  for (const bool leftward : {false, true}) {
    TestImage dst(4, 2, 3, TYP_INT32);
    ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, true, leftward), NO_ERRORS);
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(dst.Get<int32_t>(x, 0, c), src.Get<int32_t>(x, 0, c) + src.Get<int32_t>(x, 1, c));
        // Adding 3 modulo 4 is a step back by one pixel that stays non-negative: x = 0 gives 3.
        // The shift counts whole pixels, so the channel c is the same on both sides.
        const int other = leftward ? (x + 3) % 4 : (x + 1) % 4;
        EXPECT_EQ(dst.Get<int32_t>(x, 1, c), src.Get<int32_t>(x, 0, c) + src.Get<int32_t>(other, 1, c));
      }
  }
}

// With a single row there is no pair to combine, so COOP_AVER must not alter a value. The shear
// has no effect either, even at 3.0, because row 0 is rotated by 0 times the shear. What remains
// is the conversion from int16 to double, which is exact.
TEST(HoughPass, OneRowIsTheConvertedSource) {
  TestImage src(5, 1, 2, TYP_INT16), dst(5, 1, 2, TYP_REAL64);
  for (int x = 0; x < 5; ++x)
    for (int c = 0; c < 2; ++c) src.Put<int16_t>(x, 0, c, static_cast<int16_t>(x * 7 - c * 300));
  for (const double shear : {0.0, 0.5, 3.0}) {
    ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_AVER, true, true, shear), NO_ERRORS);
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(dst.Get<double>(x, 0, c), src.Get<int16_t>(x, 0, c));
  }
}

// One column: every line is the column, so every output row holds the nested combination.
struct ColumnCase {
  const char* name;
  int type;
  int op;
  // The rows from top to bottom; their number is also the height of the images. Long double lets
  // one table serve integer and real element types alike.
  std::vector<long double> column;
  long double expected;  // NaN: a NaN
};

// The values tell the nested order from a running one, and the rules of the types apart. For
// int16, 30000 + 30000 is capped at 32767 and -30000 - 30000 at -32768, which add up to -1; adding
// row by row would end at -27233. Integers of 8 and 16 bits saturate, those of 32 and 64 bits
// wrap. Integer averages round up at each node: {10, 3, 0} gives (3 + 0 + 1) / 2 = 2, then (10 + 2
// + 1) / 2 = 6.
const ColumnCase kColumnCases[] = {
    {"Int8SumSaturatesPerNode", TYP_INT8, COOP_ADD, {127, 127, -128, 0}, -1},
    {"Uint8SumCapped", TYP_UINT8, COOP_ADD, {200, 100, 5, 5}, 255},
    {"Uint8ThreeRowsOfHundred", TYP_UINT8, COOP_ADD, {100, 100, 100}, 255},
    {"Uint8ThreeRows200_100_0", TYP_UINT8, COOP_ADD, {200, 100, 0}, 255},
    {"Uint8FourRows200_100_0_0", TYP_UINT8, COOP_ADD, {200, 100, 0, 0}, 255},
    {"Uint16SumCapped", TYP_UINT16, COOP_ADD, {60000, 6000}, 65535},
    {"Uint32SumWraps", TYP_UINT32, COOP_ADD, {4294967295.0L, 2}, 1},
    {"Int32SumWraps", TYP_INT32, COOP_ADD, {2147483647, 1}, -2147483648.0L},
    {"Uint64SumWraps", TYP_UINT64, COOP_ADD, {18446744073709551615.0L, 3}, 2},
    {"Int64SumWraps", TYP_INT64, COOP_ADD, {9223372036854775807.0L, 1}, -9223372036854775808.0L},
    {"Int16SumSaturatesPerNode", TYP_INT16, COOP_ADD, {30000, 30000, -30000, -30000}, -1},
    {"Uint8AverageRoundsUpPerNode", TYP_UINT8, COOP_AVER, {0, 0, 0, 1}, 1},
    {"Uint8AverageOfThree", TYP_UINT8, COOP_AVER, {10, 3, 0}, 6},
    {"Uint8AverageOf255s", TYP_UINT8, COOP_AVER, {255, 255}, 255},
    {"Uint64AverageNoOverflow", TYP_UINT64, COOP_AVER, {18446744073709551615.0L, 18446744073709551615.0L},
     18446744073709551615.0L},
    {"Int8AverageMinusOneAndZero", TYP_INT8, COOP_AVER, {-1, 0}, 0},
    {"Int8AverageMinusThreeAndZero", TYP_INT8, COOP_AVER, {-3, 0}, -1},
    {"Int8AverageLowest", TYP_INT8, COOP_AVER, {-128, -127}, -127},
    {"Int16AverageTree", TYP_INT16, COOP_AVER, {1, 0, 0, 0}, 1},
    {"Int16AverageHighest", TYP_INT16, COOP_AVER, {32767, 32767}, 32767},
    {"Int32AverageMinusThreeMinusTwo", TYP_INT32, COOP_AVER, {-3, -2}, -2},
    {"Int64AverageLowest", TYP_INT64, COOP_AVER, {-9223372036854775808.0L, -9223372036854775807.0L},
     -9223372036854775807.0L},
    {"Uint64Max", TYP_UINT64, COOP_MAX, {9223372036854775808.0L, 1}, 9223372036854775808.0L},
    {"Int64Max", TYP_INT64, COOP_MAX, {-1, 1}, 1},
    {"Uint32Min", TYP_UINT32, COOP_MIN, {4294967295.0L, 0}, 0},
    {"Int8Min", TYP_INT8, COOP_MIN, {5, -7, 3, 127}, -7},
    {"Real32MaxOfFour", TYP_REAL32, COOP_MAX, {1, 5, 3, 2}, 5},
    {"Real32MinOfFour", TYP_REAL32, COOP_MIN, {1, 5, 3, 2}, 1},
    {"Real64MaxOfFour", TYP_REAL64, COOP_MAX, {1, 5, 3, 2}, 5},
    {"Real64MinOfFour", TYP_REAL64, COOP_MIN, {1, 5, 3, 2}, 1},
    {"Real32PairsRoundFirst", TYP_REAL32, COOP_ADD, {1e8L, 1, -1e8L, 1}, 0},
    {"Real32NoWiderAccumulator", TYP_REAL32, COOP_ADD, {16777216, 1}, 16777216},
    {"Real64NoWiderAccumulator", TYP_REAL64, COOP_ADD, {9007199254740992.0L, 1}, 9007199254740992.0L},
    {"Real32AverageHalf", TYP_REAL32, COOP_AVER, {1, 2}, 1.5L},
    {"Real64AverageHalf", TYP_REAL64, COOP_AVER, {1, 2}, 1.5L},
    {"Real64AverageWeightsFirstRow", TYP_REAL64, COOP_AVER, {4, 0, 0}, 2},
    {"Real64AverageWeightsLastRows", TYP_REAL64, COOP_AVER, {0, 0, 4}, 1},
    {"Real32AverageOverflows", TYP_REAL32, COOP_AVER, {3e38L, 3e38L}, std::numeric_limits<long double>::infinity()},
    {"Real64AverageOverflows", TYP_REAL64, COOP_AVER, {1e308L, 1e308L}, std::numeric_limits<long double>::infinity()},
    {"Real32InfinitiesGiveNaN", TYP_REAL32, COOP_ADD,
     {std::numeric_limits<long double>::infinity(), -std::numeric_limits<long double>::infinity()},
     std::numeric_limits<long double>::quiet_NaN()},
};

// The combination is made node by node, with the intermediate result held in the element type. In
// float, 1e8 + 1 rounds to 1e8 and -1e8 + 1 to -1e8, so the column {1e8, 1, -1e8, 1} gives 0,
// although the exact sum is 2. Real averages add before they halve, so 3e38 and 3e38 overflow to
// infinity. With three rows the first one is a half of its own: {4, 0, 0} averages to 2, {0, 0, 4}
// to 1.
class HoughColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(HoughColumn, NestedCombination) {
  const ColumnCase& c = GetParam();
  const int rows = static_cast<int>(c.column.size());
  TestImage src(1, rows, 1, c.type), dst(1, rows, 1, c.type);
  // The lambda is called with a value of the element type, and only the type of that value is
  // used: it turns the run-time type code into the T that Put and Get need.
  WithElementType(c.type, [&](auto zero) {
    using T = decltype(zero);
    for (int y = 0; y < rows; ++y) src.Put<T>(0, y, 0, static_cast<T>(c.column[static_cast<size_t>(y)]));
    ASSERT_EQ(FHT2(dst.get(), src.get(), c.op, true, true), NO_ERRORS);
    for (int y = 0; y < rows; ++y) {
      const T got = dst.Get<T>(0, y, 0);
      // A NaN is unequal to itself, so an expected NaN is tested by kind; this branch says nothing
      // about its sign or payload.
      if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(static_cast<long double>(got))) << "row " << y;
      } else {
        EXPECT_TRUE(tro_test::SameElement(got, static_cast<T>(c.expected)))
            << "row " << y << ": " << tro_test::Show(got);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Rules, HoughColumn, ::testing::ValuesIn(kColumnCases),
                         [](const ::testing::TestParamInfo<ColumnCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The first row is the upper half and b the lower one. Zeros of different sign compare equal, and
// a comparison with NaN is false, so in neither case does the lower value replace the upper one. A
// vector minimum or maximum instruction with its operands swapped would return the other value,
// which is what this test catches.
TEST(HoughPass, RealMinimumAndMaximumKeepTheUpperHalfUnlessStrictlyBeaten) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int op;
    float a, b;
    float expected;
  } cases[] = {{COOP_MAX, 0.0f, -0.0f, 0.0f}, {COOP_MAX, -0.0f, 0.0f, -0.0f}, {COOP_MIN, 0.0f, -0.0f, 0.0f},
               {COOP_MIN, -0.0f, 0.0f, -0.0f}, {COOP_MAX, 1.0f, nan, 1.0f},   {COOP_MIN, 1.0f, nan, 1.0f}};
  for (const auto& c : cases) {
    // 40 columns: vector steps and a scalar tail in every row.
    TestImage src(40, 2, 1, TYP_REAL32), dst(40, 2, 1, TYP_REAL32);
    for (int x = 0; x < 40; ++x) {
      src.Put<float>(x, 0, 0, c.a);
      src.Put<float>(x, 1, 0, c.b);
    }
    ASSERT_EQ(FHT2(dst.get(), src.get(), c.op, true, true), NO_ERRORS);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 40; ++x)
        EXPECT_EQ(tro_test::BitsOf(dst.Get<float>(x, y, 0)), tro_test::BitsOf(c.expected)) << x << "," << y;
  }
}

// The driver table is indexed by the element type code. A driver has to look at the operation
// before it touches the destination or the work image, since both must keep their bytes after
// NOT_IMPLEMENTED.
TEST(HoughKernel, DriversRefuseOtherCodesUntouched) {
  for (const int type : kComputingTypes) {
    const nyrfht::Fht2Driver driver = nyrfht::Fht2Drivers<true>()[static_cast<size_t>(type)];
    ASSERT_NE(driver, nullptr);
    TestImage dst(6, 4, 1, type), work(6, 4, 1, type);
    // These are copies of the buffers as they stand before the calls, so the comparison after the
    // loop covers all the refused codes together.
    const auto dst_bytes = dst.bytes(), work_bytes = work.bytes();
    for (const int op : {0, 4, 5, 6, 8, -1, 1000}) {
      EXPECT_EQ(driver(dst.get(), work.get(), dst.get(), false, op, 0.0, {}), NOT_IMPLEMENTED) << type << " op " << op;
    }
    EXPECT_EQ(dst.bytes(), dst_bytes);
    EXPECT_EQ(work.bytes(), work_bytes);
  }
  // The table holds null pointers for the types the pass cannot compute in, so whoever indexes it
  // has to test the entry before calling it.
  EXPECT_EQ(nyrfht::Fht2Drivers<true>()[TYP_UINT1], nullptr);
  EXPECT_EQ(nyrfht::Fht2Drivers<true>()[TYP_REAL16], nullptr);
}

TEST(HoughKernel, KernelStatuses) {
  TestImage dst(4, 4, 1, TYP_REAL32), work(4, 4, 1, TYP_REAL32);
  using Kernel = int (*)(const DizImg*, const DizImg*, const DizImg*, int, int, bool, int, double,
                         const nyrfht::Fht2Placement*);
  const Kernel kernel = &nyrfht::fht2core<float, nyrfht::OP_ADD>;
  // An empty row range with a level still to do is a contradiction and gives INTERNAL_ERROR; with
  // no level left, or a negative count, the kernel returns success without work. A regular call on
  // these four rows passes 0, 4 and the level count 2.
  EXPECT_EQ(kernel(dst.get(), work.get(), dst.get(), 0, 0, false, 1, 0.0, nullptr), INTERNAL_ERROR);
  EXPECT_EQ(kernel(dst.get(), work.get(), dst.get(), 0, 0, false, 0, 0.0, nullptr), NO_ERRORS);
  EXPECT_EQ(kernel(dst.get(), work.get(), dst.get(), 0, -3, false, -2, 0.0, nullptr), NO_ERRORS);
  // Valid codes are refused as well: the kernel is instantiated for float, so an image marked
  // TYP_INT32 would have its pixels read as the wrong type.
  for (const int type : {int{TYP_COUNT}, 13, -1, int{TYP_UINT1}, int{TYP_INT32}}) {
    // The copy shares its pixels with dst and differs in the type code alone, so the status can
    // only come from the type check.
    DizImg typed = *dst.get();
    typed.element_type = type;
    EXPECT_EQ(kernel(&typed, work.get(), dst.get(), 0, 4, false, 2, 0.0, nullptr), BAD_ARGS) << type;
  }
  // The element type is checked on whichever image is the target at each level.
  DizImg typed_work = *work.get();
  typed_work.element_type = 13;
  // Four rows take two levels, which write to the destination and to the work image in turn. Hence
  // a wrong type on the work image is found even though the destination is valid.
  EXPECT_EQ(kernel(dst.get(), &typed_work, dst.get(), 0, 4, false, 2, 0.0, nullptr), BAD_ARGS);
  // Drivers: a single row leaves both images alone, and shears that cannot be applied are refused.
  TestImage row(5, 1, 1, TYP_REAL32), row_work(5, 1, 1, TYP_REAL32);
  const auto row_bytes = row.bytes();
  // Destination and input are the same single row and the placement is empty, so nothing is left
  // to move; the shear of 0.5 turns row 0 by nothing.
  EXPECT_EQ(nyrfht::fht2vo<float>(row.get(), row_work.get(), row.get(), false, COOP_ADD, 0.5, {}), NO_ERRORS);
  EXPECT_EQ(row.bytes(), row_bytes);
  // The last of the four rows would be rotated by 3 * 1e9 = 3000000000, which does not fit int32.
  // Negative, NaN and infinite shears are refused too, before they could be turned into a column
  // count.
  for (const double shear : {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 1e9})
    EXPECT_EQ(nyrfht::fht2vo<float>(dst.get(), work.get(), dst.get(), false, COOP_ADD, shear, {}), BAD_ARGS) << shear;
  // An input of another shape than the destination is refused before anything is written.
  const auto dst_bytes = dst.bytes(), work_bytes = work.bytes();
  // The inputs differ from the 4 x 4 destination in one property each: too wide, too tall, another
  // channel count, another element type. A narrower input is not among them, because it is allowed
  // and read as padded with zeros.
  TestImage wide(5, 4, 1, TYP_REAL32), tall(4, 5, 1, TYP_REAL32), two_channels(4, 4, 2, TYP_REAL32),
      doubles(4, 4, 1, TYP_REAL64);
  for (TestImage* input : {&wide, &tall, &two_channels, &doubles})
    EXPECT_EQ(nyrfht::fht2vo<float>(dst.get(), work.get(), input->get(), false, COOP_ADD, 0.0, {}), BAD_ARGS);
  EXPECT_EQ(dst.bytes(), dst_bytes);
  EXPECT_EQ(work.bytes(), work_bytes);
}

// A single row is its own line: the driver only places it, from another image or in place.
TEST(HoughKernel, SingleRowIsPlaced) {
  // Rotations to the right, counted in pixels and not in elements: with a turn of 2, pixel 4 of
  // the five goes to (4 + 2) % 5 = 1, and both of its channels move with it.
  const ptrdiff_t turns[] = {0, 2, 4};
  for (const ptrdiff_t turn : turns)
    for (const bool in_place : {false, true}) {
      TestImage row(5, 1, 2, TYP_INT16), other(5, 1, 2, TYP_INT16), work(5, 1, 2, TYP_INT16);
      for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 2; ++c) (in_place ? row : other).Put<int16_t>(x, 0, c, static_cast<int16_t>(10 * x + c));
      nyrfht::Fht2Placement placement;
      // Flipping is switched on although the expected pixels depend on the turn alone: a single
      // row has no other row to change places with.
      placement.flipped = true;
      // The placement keeps a pointer to one rotation per row, here the loop variable itself, so
      // what it points to has to live until the driver returns.
      placement.rotations = &turn;
      // In place, the input and the destination are the same row, so a rotation that copied pixel
      // by pixel would read pixels it had already overwritten.
      ASSERT_EQ(nyrfht::fht2vo<int16_t>(row.get(), work.get(), in_place ? row.get() : other.get(), true, COOP_MIN,
                                        0.0, placement),
                NO_ERRORS);
      for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 2; ++c)
          EXPECT_EQ(row.Get<int16_t>(static_cast<int>((x + turn) % 5), 0, c), 10 * x + c)
              << "turn " << turn << (in_place ? " in place" : "");
    }
}

// An input narrower than the destination is its rows padded with zeros: vector and scalar steps
// over it give the bytes of the scalar steps over the padded input, with the stored columns
// ending just below, at and just above every vector step, in every element type and operation.
TEST(HoughKernel, NarrowInputIsReadAsPaddedWithZeros) {
  // A fixed seed makes the sequence of sizes, shears and pixels the same in each run, so a failure
  // can be repeated.
  std::mt19937_64 random(31);
  const int widths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  for (const int type : kComputingTypes)
    for (const int op : kCoOps)
      for (const int width : widths) {
        // Odd widths get three channels, so that the run lengths in elements also fall between the
        // vector widths: 7 pixels make 21 elements, 33 make 99.
        const int channels = width % 2 == 0 ? 1 : 3;
        // The margin is at least 1, so the input is strictly narrower than the destination and
        // some columns have to be taken for zeros.
        const int margin = 1 + static_cast<int>(random() % 20);
        const int columns = width + margin;
        const int height = 1 + static_cast<int>(random() % 12);
        // About a third of the cases are sheared, by 0.5, 0.875, 1.25 or 1.625. The shear rotates
        // the rows over the full destination width, so it can bring the padded columns between
        // stored ones.
        const double shear = random() % 3 == 0 ? 0.5 + static_cast<double>(random() % 4) * 0.375 : 0.0;
        const bool leftward = (random() & 1) != 0;
        std::vector<ptrdiff_t> turns(static_cast<size_t>(height));
        // Each turn lies in 0 to columns - 1, a rotation within the destination's width and not
        // the input's.
        for (ptrdiff_t& turn : turns) turn = static_cast<ptrdiff_t>(random() % static_cast<uint64_t>(columns));
        nyrfht::Fht2Placement placement;
        placement.flipped = (random() & 1) != 0;
        placement.rotations = (random() & 1) != 0 ? turns.data() : nullptr;
        TestImage narrow(width, height, channels, type, 0, (random() & 1) != 0);
        TestImage padded(columns, height, channels, type);
        // Both inputs get the same stored elements, and the padded one has explicit zeros to the
        // right of them. That makes it the definition of what the narrow input has to mean.
        WithElementType(type, [&](auto zero) {
          using T = decltype(zero);
          tro_test::FillRandom<T>(narrow, random);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < columns; ++x)
              for (int c = 0; c < channels; ++c) padded.Put<T>(x, y, c, x < width ? narrow.Get<T>(x, y, c) : T{});
        });
        TestImage expected(columns, height, channels, type, 7), vector_dst(columns, height, channels, type, 7),
            scalar_dst(columns, height, channels, type), work(columns, height, channels, type);
        // The three runs share one work image, so each later run finds what the earlier one left
        // there; the result must not depend on it.
        const auto run = [&](const nyrfht::Fht2DriverTable& drivers, TestImage& dst, const TestImage& input) {
          return drivers[static_cast<size_t>(type)](dst.get(), work.get(), input.get(), leftward, op, shear, placement);
        };
        // The reference uses the scalar steps over the padded input, which involves neither vector
        // code nor the handling of narrow rows. The two runs that follow add one or both of these,
        // so a failure of the scalar one points at the narrow rows.
        ASSERT_EQ(run(nyrfht::Fht2Drivers<false>(), expected, padded), NO_ERRORS);
        ASSERT_EQ(run(nyrfht::Fht2Drivers<true>(), vector_dst, narrow), NO_ERRORS);
        ASSERT_EQ(run(nyrfht::Fht2Drivers<false>(), scalar_dst, narrow), NO_ERRORS);
        const std::string what = tro_test::TypeName(type) + " op " + std::to_string(op) + " width " +
                                 std::to_string(width) + " of " + std::to_string(columns) + " rows " +
                                 std::to_string(height) + " shear " + std::to_string(shear);
        EXPECT_TRUE(tro_test::SameImages(*vector_dst.get(), *expected.get())) << what;
        EXPECT_TRUE(tro_test::SameImages(*scalar_dst.get(), *expected.get())) << what;
      }
}

// A narrower input at the destination's own pixels would be overwritten where it is taken for
// zeros: it is refused before anything is written.
TEST(HoughKernel, NarrowInputInPlaceIsRefused) {
  TestImage dst(6, 4, 1, TYP_REAL32), work(6, 4, 1, TYP_REAL32);
  // The copied descriptor has the same pixel pointer and stride as the destination and claims 4 of
  // its 6 columns. Columns 4 and 5 would count as zeros for the input while the pass writes
  // results into them.
  DizImg narrow = *dst.get();
  narrow.width = 4;
  const auto dst_bytes = dst.bytes();
  EXPECT_EQ(nyrfht::fht2vo<float>(dst.get(), work.get(), &narrow, false, COOP_ADD, 0.0, {}), BAD_ARGS);
  EXPECT_EQ(dst.bytes(), dst_bytes);
}

// The level count is the base-2 logarithm rounded up: 4 rows need 2 levels, 5 need 3. The largest
// int32 gives 31, so the count must not be found by doubling an int until it reaches the rows,
// since 2^31 does not fit.
TEST(HoughKernel, LevelCounts) {
  const int cases[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {46342, 16}, {2147483647, 31}};
  for (const auto& c : cases) EXPECT_EQ(nyrfht::LevelCount(c[0]), c[1]) << c[0];
}

// FHT2 against the line model: random images of every element type, operation and direction,
// with and without shear, top to bottom and transposed.
template <class T>
void ExpectLinesMatchModel(int width, int height, int channels, int op, bool top_to_bottom, bool ascending,
                           double shear, std::mt19937_64& random) {
  // An across pass swaps the sizes of the destination: its lines run along the source rows, so the
  // source width becomes the number of lines.
  const int dst_w = top_to_bottom ? width : height, dst_h = top_to_bottom ? height : width;
  TestImage src(width, height, channels, tro_test::TypeCode<T>::kValue, 3, (random() & 1) != 0);
  TestImage dst(dst_w, dst_h, channels, tro_test::TypeCode<T>::kValue, 5, (random() & 1) != 0);
  tro_test::FillRandom<T>(src, random);
  ASSERT_EQ(FHT2(dst.get(), src.get(), op, top_to_bottom, ascending, shear), NO_ERRORS);
  // The accessor hides the transposition from the model: r counts along the lines and c across
  // them. For the across pass, r is therefore the source x and c the source y.
  const Accessor<T> at = [&](int64_t r, int64_t c, int ch) {
    return top_to_bottom ? src.Get<T>(static_cast<int>(c), static_cast<int>(r), ch)
                         : src.Get<T>(static_cast<int>(r), static_cast<int>(c), ch);
  };
  // Transposing mirrors the slope, so the same ascending flag means leftward lines in a downward
  // pass and rightward ones in an across pass.
  const bool leftward = top_to_bottom ? ascending : !ascending;
  for (int i = 0; i < dst_h; ++i)
    for (int c = 0; c < dst_w; ++c)
      for (int ch = 0; ch < channels; ++ch) {
        const T expected = LineModel<T>(at, dst_w, 0, dst_h, i, c, ch, leftward, shear, op);
        const T got = dst.Get<T>(c, i, ch);
        if (!tro_test::SameElement(got, expected)) {
          // The first wrong element ends the comparison, because one wrong shift usually spoils
          // many elements and would flood the log.
          ADD_FAILURE() << "line " << i << " column " << c << " channel " << ch << ": " << tro_test::Show(got)
                        << " instead of " << tro_test::Show(expected);
          return;
        }
      }
}

TEST(HoughPass, MatchesTheLineModel) {
  std::mt19937_64 random(20);
  for (const int type : kComputingTypes)
    for (const int op : kCoOps)
      for (const bool top_to_bottom : {true, false})
        for (const bool ascending : {true, false}) {
          // Sizes start at 1, so single rows, single columns and widths below the height all
          // belong to the random cases.
          const int width = 1 + static_cast<int>(random() % 50), height = 1 + static_cast<int>(random() % 40);
          const int channels = 1 + static_cast<int>(random() % 3);
          // A third of the cases have no shear, the others 0.5 or 1.75. With 1.75 the truncated
          // rotations of the rows are 0, 1, 3, 5 and so on, uneven steps that a constant step per
          // row would miss.
          const double shear = random() % 3 == 0 ? 0.0 : (random() % 2 == 0 ? 0.5 : 1.75);
          SCOPED_TRACE(tro_test::TypeName(type) + " op " + std::to_string(op) + " " + std::to_string(width) + "x" +
                       std::to_string(height) + "x" + std::to_string(channels) + " shear " + std::to_string(shear) +
                       (top_to_bottom ? " down" : " across") + (ascending ? " ascending" : " descending"));
          // The generator is passed by reference, so the pixel values continue the same sequence
          // that chose the sizes; adding a draw anywhere changes the cases that follow.
          WithElementType(type, [&](auto zero) {
            ExpectLinesMatchModel<decltype(zero)>(width, height, channels, op, top_to_bottom, ascending, shear,
                                                  random);
          });
        }
}

// Every row count up to 100, so every split of odd and even halves appears at some level, on
// rows narrower than most blocks (the lower half's shift wraps more than once).
TEST(HoughPass, EveryRowCountMatchesTheLineModel) {
  std::mt19937_64 random(25);
  // Three columns under a hundred rows force repeated wrapping: the steepest line of 100 rows
  // moves 99 columns, which is 33 times round a width of 3.
  for (const int width : {3, 11})
    for (int height = 1; height <= 100; ++height)
      for (const bool ascending : {true, false}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + (ascending ? " ascending" : " descending"));
        // A sum is the most telling operation here: a row that is left out or taken twice changes
        // it, while a minimum or maximum could stay the same. Overflow does no harm, since the
        // int32 sum wraps the same way in the model.
        ExpectLinesMatchModel<int32_t>(width, height, 1, COOP_ADD, true, ascending, 0.0, random);
      }
}

// Beyond 46341 rows 2 i (h - 1) leaves int32.
TEST(HoughPass, TallImagesIndexIn64Bits) {
  constexpr int kWidth = 3, kHeight = 50003;
  std::mt19937_64 random(21);
  // The tall image is the destination: the source lies on its side and is read by an across pass,
  // so the transposition also has to cope with the long side.
  TestImage src(kHeight, kWidth, 1, TYP_INT32), dst(kWidth, kHeight, 1, TYP_INT32);
  // Values below 1000 keep the sum over 50003 rows under 50 million, so a mismatch cannot come
  // from wrapping sums.
  for (int y = 0; y < kWidth; ++y)
    for (int x = 0; x < kHeight; ++x) src.Put<int32_t>(x, y, 0, static_cast<int32_t>(random() % 1000));
  ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, false, true), NO_ERRORS);
  const Accessor<int32_t> at = [&](int64_t r, int64_t c, int) {
    return src.Get<int32_t>(static_cast<int>(r), static_cast<int>(c), 0);
  };
  // The model adds up a whole line for each element, so a few lines have to do: the first two, two
  // whose products leave int32, and the last.
  for (const int i : {0, 1, 30001, 46342, kHeight - 1})
    for (int c = 0; c < kWidth; ++c)
      EXPECT_EQ(dst.Get<int32_t>(c, i, 0), LineModel<int32_t>(at, kWidth, 0, kHeight, i, c, 0, false, 0.0, COOP_ADD))
          << i << "," << c;
}

TEST(HoughPass, TransposedPassConvertsFirst) {
  std::mt19937_64 random(22);
  // The pairs go between real and integer, signed and unsigned, wide and narrow types. TYP_REAL16
  // appears as a source: the pass cannot compute in it but accepts it for conversion.
  const int pairs[][2] = {{TYP_UINT8, TYP_REAL32}, {TYP_REAL64, TYP_INT16}, {TYP_INT32, TYP_UINT16},
                          {TYP_REAL16, TYP_REAL32}, {TYP_INT8, TYP_UINT64}};
  for (const auto& pair : pairs) {
    const int src_type = pair[0], dst_type = pair[1];
    TestImage src(9, 6, 2, src_type);
    // Clearing the two top bits of each byte clears the sign bit and the highest exponent bit of a
    // real number in any byte order, so no infinity or NaN can arise, and signed integers stay
    // non-negative.
    for (auto& byte : src.bytes()) byte = static_cast<uint8_t>(random() & 0x3F);  // small finite values
    TestImage converted(9, 6, 2, dst_type), expected_in(6, 9, 2, dst_type);
    // The reference takes the steps one at a time: convert to the destination type, transpose,
    // then pass downwards. Converting first matters where types are narrow, because the sums then
    // follow the rules of the destination type, not those of the source.
    ASSERT_EQ(ConvertImage(converted.get(), src.get()), NO_ERRORS);
    ASSERT_EQ(TransposeDizImage(expected_in.get(), converted.get()), NO_ERRORS);
    TestImage expected(6, 9, 2, dst_type), dst(6, 9, 2, dst_type);
    // The reference descends while the pass under test ascends, since the transposition has
    // already mirrored the slope.
    ASSERT_EQ(FHT2(expected.get(), expected_in.get(), COOP_ADD, true, false), NO_ERRORS);
    ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, false, true), NO_ERRORS) << src_type << "->" << dst_type;
    EXPECT_TRUE(tro_test::SameImages(*dst.get(), *expected.get())) << src_type << "->" << dst_type;
  }
}

// Vector steps against the scalar steps at run lengths around the vector widths, the rows split
// at their wrap points with and without shear.
TEST(HoughKernel, VectorStepsGiveTheScalarBytes) {
  std::mt19937_64 random(23);
  const int widths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65};
  for (const int type : kComputingTypes)
    for (const int op : kCoOps)
      for (const int width : widths) {
        const int channels = width % 2 == 0 ? 1 : 3;
        const int height = 2 + static_cast<int>(random() % 12);
        // Widths divisible by 3 run without shear, the others with 0.5 to 1.625. Rotated rows wrap
        // at different columns, so the runs between the wrap points start and end off the vector
        // boundaries.
        const double shear = width % 3 == 0 ? 0.0 : 0.5 + static_cast<double>(random() % 4) * 0.375;
        const bool top_to_bottom = (random() & 1) != 0;
        const int dst_w = top_to_bottom ? width : height, dst_h = top_to_bottom ? height : width;
        TestImage src(width, height, channels, type, 0, (random() & 1) != 0);
        TestImage vector_dst(dst_w, dst_h, channels, type, 7), scalar_dst(dst_w, dst_h, channels, type, 7);
        WithElementType(type, [&](auto zero) { tro_test::FillRandom<decltype(zero)>(src, random); });
        const bool ascending = (random() & 1) != 0;
        // Both calls go through the same routine and differ only in the driver table, so a
        // difference in the output comes from the steps themselves.
        ASSERT_EQ(nyrfht::Fht2With(nyrfht::Fht2Drivers<true>(), vector_dst.get(), src.get(), op, top_to_bottom,
                                   ascending, shear),
                  NO_ERRORS);
        ASSERT_EQ(nyrfht::Fht2With(nyrfht::Fht2Drivers<false>(), scalar_dst.get(), src.get(), op, top_to_bottom,
                                   ascending, shear),
                  NO_ERRORS);
        // Comparing bytes is stricter than comparing values: zeros of different sign and NaNs with
        // different payloads count as differences.
        EXPECT_EQ(vector_dst.bytes(), scalar_dst.bytes())
            << tro_test::TypeName(type) << " op " << op << " width " << width << " shear " << shear;
      }
}

// A line takes one element from each input row, and the lines of one output row start at all the
// columns, so together they take every input element exactly once. The sum of an output row is
// then the sum of the image, whatever the slope, and the shear only moves elements within their
// rows.
TEST(HoughPass, UnsaturatedSumsKeepTheTotalInEveryRow) {
  std::mt19937_64 random(24);
  for (const bool top_to_bottom : {true, false})
    for (const double shear : {0.0, 0.5, 2.25}) {
      const int width = 5 + static_cast<int>(random() % 30), height = 2 + static_cast<int>(random() % 30);
      TestImage src(width, height, 2, TYP_INT32);
      int64_t total[2] = {0, 0};
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 2; ++c) {
            // Values within -1000 to 1000 and at most 34 rows keep each line sum within 34000, so
            // int32 addition never wraps and the totals can be compared exactly.
            const auto v = static_cast<int32_t>(random() % 2001) - 1000;
            src.Put<int32_t>(x, y, c, v);
            total[c] += v;
          }
      const int dst_w = top_to_bottom ? width : height, dst_h = top_to_bottom ? height : width;
      TestImage dst(dst_w, dst_h, 2, TYP_INT32);
      ASSERT_EQ(FHT2(dst.get(), src.get(), COOP_ADD, top_to_bottom, true, shear), NO_ERRORS);
      for (int y = 0; y < dst_h; ++y)
        for (int c = 0; c < 2; ++c) {
          int64_t sum = 0;
          for (int x = 0; x < dst_w; ++x) sum += dst.Get<int32_t>(x, y, c);
          EXPECT_EQ(sum, total[c]) << "row " << y;
        }
    }
}

// One row describes both images and the call; each failing row departs from a working call, so the
// expected status can be traced to what it changes.
struct Fht2StatusCase {
  const char* name;
  int dst_w, dst_h, dst_c, dst_type;
  bool null_dst_pixels;
  int src_w, src_h, src_c, src_type;
  bool null_src_pixels;
  bool top_to_bottom;
  int op;
  double shear;
  int expected;
};

// Codes that are no element type at all give BAD_ARGS, while TYP_UINT1 and TYP_REAL16, which exist
// but have no driver, give NOT_IMPLEMENTED, as unknown operations do. The shear limit depends on
// the last row: with four rows, 3 * 7e8 = 2100000000 still fits int32 and 3 * 1e9 does not. An
// across pass over 6 x 4 needs a 4 x 6 destination.
const Fht2StatusCase kFht2StatusCases[] = {
    {"Fine", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, NO_ERRORS},
    {"NoDestinationPixels", 6, 4, 1, TYP_REAL32, true, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"NoSourcePixels", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, true, true, COOP_ADD, 0.0, BAD_ARGS},
    {"EmptyDestination", 0, 4, 1, TYP_REAL32, false, 0, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"SizeMismatch", 6, 5, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"TransposedSizeExpected", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, false, COOP_ADD, 0.0,
     BAD_ARGS},
    {"TransposedSize", 4, 6, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, false, COOP_ADD, 0.0, NO_ERRORS},
    {"ChannelMismatch", 6, 4, 2, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"DestinationType12", 6, 4, 1, TYP_COUNT, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"DestinationType13", 6, 4, 1, 13, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"DestinationTypeNegative", 6, 4, 1, -2, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"SourceType13", 6, 4, 1, TYP_UINT8, false, 6, 4, 1, 13, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"NoChannels", 6, 4, 0, TYP_UINT8, false, 6, 4, 0, TYP_UINT8, false, true, COOP_ADD, 0.0, BAD_ARGS},
    {"OneBitDestination", 6, 4, 1, TYP_UINT1, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0,
     NOT_IMPLEMENTED},
    {"HalfDestination", 6, 4, 1, TYP_REAL16, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 0.0,
     NOT_IMPLEMENTED},
    {"OpFive", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, 5, 0.0, NOT_IMPLEMENTED},
    {"OpFour", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, 4, 0.0, NOT_IMPLEMENTED},
    {"NegativeShear", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, -0.5, BAD_ARGS},
    {"NaNShear", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD,
     std::numeric_limits<double>::quiet_NaN(), BAD_ARGS},
    {"InfiniteShear", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD,
     std::numeric_limits<double>::infinity(), BAD_ARGS},
    {"ShearBeyondInt32", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 1e9, BAD_ARGS},
    {"LargeShearWithinInt32", 6, 4, 1, TYP_REAL32, false, 6, 4, 1, TYP_UINT8, false, true, COOP_ADD, 7e8,
     NO_ERRORS},
};

class Fht2Status : public ::testing::TestWithParam<Fht2StatusCase> {};

TEST_P(Fht2Status, CheckedBeforeAnyWrite) {
  const Fht2StatusCase& c = GetParam();
  tro_test::HandMadeImages<Fht2StatusCase> images(c);
  EXPECT_EQ(FHT2(&images.dst, &images.src, c.op, c.top_to_bottom, true, c.shear), c.expected);
  // Only refused calls promise to leave the destination alone, so the accepted cases skip this
  // check.
  if (c.expected != NO_ERRORS) {
    EXPECT_TRUE(images.DestinationUntouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Fht2Status, ::testing::ValuesIn(kFht2StatusCases),
                         [](const ::testing::TestParamInfo<Fht2StatusCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(HoughPass, NullImages) {
  TestImage image(4, 4, 1, TYP_REAL32);
  EXPECT_EQ(FHT2(nullptr, image.get(), COOP_ADD, true, true), BAD_ARGS);
  EXPECT_EQ(FHT2(image.get(), nullptr, COOP_ADD, true, true), BAD_ARGS);
}

TEST(HoughPass, InPlace) {
  std::mt19937_64 random(25);
  for (const int height : {4, 5}) {  // both parities of the level count
    // Four rows need two levels and five need three. The levels alternate between two images, so
    // the parity decides which one has to receive the input for the last level to end in the
    // destination.
    TestImage image(7, height, 1, TYP_REAL64), copy(7, height, 1, TYP_REAL64), expected(7, height, 1, TYP_REAL64);
    tro_test::FillRandom<double>(image, random);
    // The reference reads a separate copy, so that it is an ordinary pass from one image to
    // another; the in-place call comes last because it destroys its own input.
    ASSERT_EQ(CopyDizImage(copy.get(), image.get()), NO_ERRORS);
    ASSERT_EQ(FHT2(expected.get(), copy.get(), COOP_MAX, true, true), NO_ERRORS);
    ASSERT_EQ(FHT2(image.get(), image.get(), COOP_MAX, true, true), NO_ERRORS);
    EXPECT_TRUE(tro_test::SameImages(*image.get(), *expected.get()));
  }
}

// A source that shares rows with the destination without being it (the destination starts
// `offset` rows further down the same memory) is transformed as it was before the call.
TEST(HoughPass, OverlappingSourceAndDestination) {
  std::mt19937_64 random(26);
  for (const int height : {4, 5, 8, 9})
    for (const int offset : {-2, 1, 3}) {
      // Twice the height leaves room for both regions: with 4 rows and an offset of 3, the
      // destination covers rows 3 to 6 of 8 and shares just row 3 with the source.
      TestImage block(7, 2 * height, 1, TYP_REAL32);
      tro_test::FillRandom<float>(block, random);
      // A negative offset puts the destination above the source, so the source has to start lower:
      // for -2 it starts at row 2 and the destination at row 0.
      const int first = offset < 0 ? -offset : 0;
      DizImg src{}, dst{};
      ASSERT_EQ(GetDizImageRegion(&src, block.get(), 0, first, 7, height), NO_ERRORS);
      ASSERT_EQ(GetDizImageRegion(&dst, block.get(), 0, first + offset, 7, height), NO_ERRORS);
      TestImage copy(7, height, 1, TYP_REAL32), expected(7, height, 1, TYP_REAL32);
      // The source is copied before the call under test, because that call overwrites the rows the
      // two regions share. The reference is computed from the copy.
      ASSERT_EQ(CopyDizImage(copy.get(), &src), NO_ERRORS);
      ASSERT_EQ(FHT2(expected.get(), copy.get(), COOP_ADD, true, false, 0.5), NO_ERRORS);
      ASSERT_EQ(FHT2(&dst, &src, COOP_ADD, true, false, 0.5), NO_ERRORS);
      EXPECT_TRUE(tro_test::SameImages(dst, *expected.get())) << "height " << height << " offset " << offset;
    }
}

// ---- The strongest line without the Hough image ---------------------------------------------

// The first element in raster order strictly above every one before it, from the lowest float:
// where a search for the strongest line reads the transform.
struct Strongest {
  int x = 0, y = 0;
  // The lowest finite float is the bar to beat, so an image with nothing above it, such as one
  // filled with minus infinity, yields (0, 0) and this value.
  float value = std::numeric_limits<float>::lowest();
};

// The strict comparison keeps the first of several equal elements, and it is false for NaN, so a
// NaN is never chosen and does not stop the scan.
Strongest FirstLargest(const TestImage& image) {
  Strongest best;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const float v = image.Get<float>(x, y, 0); v > best.value) best = {x, y, v};
  return best;
}

// Values a line picks up: few distinct ones, so that equal sums (ties between lines and within
// a line) are common, as in x-t images of weighted wheel candidates.
// Sparse ones make many lines share the largest sum while their halves' largest elements, and
// so the order the lines are formed in, differ.
enum class Fill { kWeights, kSparseOnes, kOnes, kSigned, kZeros, kSignedZeros, kWithNaN, kMinusInfinity, kOneSpot };

void FillFor(Fill fill, TestImage& src, std::mt19937_64& random) {
  // Three of the seven entries are zero, which leaves about three pixels in seven empty. 50 stands
  // far above the rest, so one such pixel can decide between lines.
  constexpr float kWeights[] = {0.0f, 0.0f, 0.0f, 0.4f, 0.7f, 1.1f, 50.0f};
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      float v = 0.0f;
      switch (fill) {
        case Fill::kWeights: v = kWeights[random() % 7]; break;
        case Fill::kSparseOnes: v = random() % 10 == 0 ? 1.0f : 0.0f; break;
        case Fill::kOnes: v = random() % 2 == 0 ? 1.0f : 0.0f; break;
        // Sevenths are mostly not exact in float, so sums depend on the order of addition, and a
        // search that added the rows in another order than the transform would differ in the last
        // bits.
        case Fill::kSigned: v = static_cast<float>(static_cast<int>(random() % 2001) - 1000) / 7.0f; break;
        case Fill::kZeros: v = 0.0f; break;
        // Both zeros compare equal, so the first element wins, and its sign shows whether the sum
        // was formed as in the transform.
        case Fill::kSignedZeros: v = random() % 2 == 0 ? 0.0f : -0.0f; break;
        case Fill::kWithNaN: v = random() % 9 == 0 ? std::nanf("") : kWeights[random() % 7]; break;
        case Fill::kMinusInfinity: v = -std::numeric_limits<float>::infinity(); break;
        // The single spot is crossed by one line of each slope, so every output row holds the same
        // largest sum and the first row has to win.
        case Fill::kOneSpot: v = x == src.width() / 2 && y == src.height() / 3 ? 2.5f : 0.0f; break;
      }
      src.Put<float>(x, y, 0, v);
    }
}

// FHT2FindMax gives the transform's first largest element to the bit, vector and scalar steps
// alike, on sizes around the vector width and the level boundaries, ties, NaN, signed zeros and
// a transform with nothing above the lowest float, on views with gaps and upside down.
TEST(HoughFindMax, IsTheFirstLargestElementOfTheTransform) {
  std::mt19937_64 random(25);
  // The widths lie at and next to 8, 16, 32 and 64, and heights such as 8 and 9 or 129 at or just
  // past a power of two, where another level begins. One-row and one-column images are included.
  const int sizes[][2] = {{1, 1}, {9, 1}, {1, 6}, {7, 2}, {8, 3}, {9, 4}, {16, 5}, {17, 8},
                          {31, 9}, {33, 17}, {64, 40}, {65, 63}, {40, 129}};
  const Fill fills[] = {Fill::kWeights, Fill::kSparseOnes,  Fill::kOnes,           Fill::kSigned, Fill::kZeros,
                        Fill::kSignedZeros, Fill::kWithNaN, Fill::kMinusInfinity, Fill::kOneSpot};
  for (const auto& size : sizes)
    for (const Fill fill : fills)
      for (const bool ascending : {false, true}) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " fill " +
                     std::to_string(static_cast<int>(fill)) + (ascending ? " ascending" : " descending"));
        TestImage src(width, height, 1, TYP_REAL32, static_cast<int>(random() % 3) * 8, (random() & 1) != 0);
        FillFor(fill, src, random);
        // The full transform is the reference: the search has to give the element that a scan of
        // this image finds, although it does not hand out the image.
        TestImage lines(width, height, 1, TYP_REAL32);
        ASSERT_EQ(FHT2(lines.get(), src.get(), COOP_ADD, true, ascending), NO_ERRORS);
        const Strongest expected = FirstLargest(lines);
        for (const bool vector : {true, false}) {
          // The position starts at -1, which no result can have, so an output that is not written
          // is noticed even where the answer is (0, 0).
          Strongest got{-1, -1, 0.0f};
          // The public call is the vector version; the scalar one is reached through the template
          // argument and must agree with it to the bit.
          const int status = vector ? FHT2FindMax(src.get(), ascending, &got.x, &got.y, &got.value)
                                    : nyrfht::Fht2FindMaxWith<false>(src.get(), ascending, &got.x, &got.y, &got.value);
          ASSERT_EQ(status, NO_ERRORS);
          EXPECT_EQ(got.x, expected.x) << (vector ? "vector" : "scalar");
          EXPECT_EQ(got.y, expected.y) << (vector ? "vector" : "scalar");
          EXPECT_TRUE(tro_test::SameElement(got.value, expected.value))
              << (vector ? "vector " : "scalar ") << got.value << " instead of " << expected.value;
        }
      }
}

// Small images of ones and zeros, many of them: the largest sum is shared by many lines and
// bounds that are met exactly, where only the raster order decides.
TEST(HoughFindMax, TiesOnSmallImagesOfOnes) {
  std::mt19937_64 random(26);
  // Thousands of tiny images take the place of a few large ones, because ties are frequent where a
  // line holds at most twelve ones.
  for (int k = 0; k < 3000; ++k) {
    const int width = 1 + static_cast<int>(random() % 6), height = 2 + static_cast<int>(random() % 11);
    const bool ascending = (random() & 1) != 0;
    // One pixel in 2 to 5 is set, from dense images, where many lines are nearly full, to thin
    // ones, where many lines hold a single one.
    const unsigned density = 2 + static_cast<unsigned>(random() % 4);
    TestImage src(width, height, 1, TYP_REAL32), lines(width, height, 1, TYP_REAL32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) src.Put<float>(x, y, 0, random() % density == 0 ? 1.0f : 0.0f);
    ASSERT_EQ(FHT2(lines.get(), src.get(), COOP_ADD, true, ascending), NO_ERRORS);
    const Strongest expected = FirstLargest(lines);
    Strongest got;
    ASSERT_EQ(FHT2FindMax(src.get(), ascending, &got.x, &got.y, &got.value), NO_ERRORS);
    // Sums of at most twelve ones are exact in float, so plain equality is enough here. The
    // assertion stops at the first bad image and prints what is needed to rebuild it.
    ASSERT_TRUE(got.x == expected.x && got.y == expected.y && got.value == expected.value)
        << "image " << k << ", " << width << "x" << height << ": (" << got.x << ", " << got.y << ") " << got.value
        << " instead of (" << expected.x << ", " << expected.y << ") " << expected.value;
  }
}

// A search over an image changed between its calls gives FHT2FindMax's answer on the image as it
// is: blacked-out bands along lines (some crossing the right edge back to the left one), single
// pixels, rows changed from end to end and calls with nothing changed, both directions in any
// order, on views with gaps and upside down.
TEST(HoughMaxSearch, FollowsAnImageChangedBetweenCalls) {
  std::mt19937_64 random(27);
  const int sizes[][2] = {{1, 1}, {9, 1}, {1, 6}, {7, 2}, {8, 3}, {9, 4}, {16, 5}, {17, 8},
                          {31, 9}, {33, 17}, {64, 40}, {65, 63}, {40, 129}, {300, 70}};
  for (const auto& size : sizes)
    for (const Fill fill : {Fill::kWeights, Fill::kSigned, Fill::kWithNaN, Fill::kOnes}) {
      const int width = size[0], height = size[1];
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " fill " +
                   std::to_string(static_cast<int>(fill)));
      TestImage src(width, height, 1, TYP_REAL32, static_cast<int>(random() % 3) * 8, (random() & 1) != 0);
      FillFor(fill, src, random);
      // One search object lives through all the steps on an image. What it keeps from earlier
      // calls is only right if each change to the pixels has been reported to it in between.
      FHT2MaxSearch search;
      for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The direction is drawn anew in each step, so one direction may wait for several steps
        // while changes pile up, and these must still count when its turn comes.
        const bool ascending = (random() & 1) != 0;
        Strongest expected, got;
        // The reference searches the current image from scratch and keeps nothing between calls.
        ASSERT_EQ(FHT2FindMax(src.get(), ascending, &expected.x, &expected.y, &expected.value), NO_ERRORS);
        ASSERT_EQ(search.find(src.get(), ascending, &got.x, &got.y, &got.value), NO_ERRORS);
        EXPECT_EQ(got.x, expected.x) << (ascending ? "ascending" : "descending");
        EXPECT_EQ(got.y, expected.y) << (ascending ? "ascending" : "descending");
        EXPECT_TRUE(tro_test::SameElement(got.value, expected.value)) << got.value << " instead of " << expected.value;
        // The pixel is written first and then reported. Note the order: Put takes x before y,
        // while changed takes the row, then the first and last column, both included.
        const auto change = [&](int x, int y, float v) {
          src.Put<float>(x, y, 0, v);
          search.changed(y, x, x);
        };
        switch (random() % 4) {
          case 0: {  // a band along a line, over the right edge where it gets there
            const int start = static_cast<int>(random() % static_cast<unsigned>(width));
            const int run = static_cast<int>(random() % static_cast<unsigned>(width + 1));
            const int wing = static_cast<int>(random() % 3);
            for (int y = 0; y < height; ++y) {
              // The centre moves evenly from start to start + run, so it can pass the right edge.
              // With one row there is no slope, and the test on height avoids a division by zero.
              const int centre = start + (height > 1 ? run * y / (height - 1) : 0);
              for (int x = centre - wing; x <= centre + wing; ++x) {
                // The remainder of a negative number is negative in C++, hence the second one:
                // with a width of 7, column -2 gives (-2 + 7) % 7 = 5.
                const int column = ((x % width) + width) % width;
                src.Put<float>(column, y, 0, 0.0f);
              }
              const int first = centre - wing, last = centre + wing;
              if (first < 0 || last >= width) {
                // A band over the edge covers two pieces of the row, which one column range cannot
                // express, so the whole row is reported. With width 7, centre 6 and wing 2 the
                // columns are 4, 5, 6, 0 and 1. Reporting more than has changed is allowed;
                // reporting less would leave old sums in use.
                search.changed(y, 0, width - 1);
              } else {
                search.changed(y, first, last);
              }
            }
            break;
          }
          case 1:  // a few pixels, reported one by one
            for (int k = 0; k < 3; ++k)
              change(static_cast<int>(random() % static_cast<unsigned>(width)),
                     static_cast<int>(random() % static_cast<unsigned>(height)), static_cast<float>(random() % 50));
            break;
          case 2: {  // a row from end to end, reported beyond the image's ends
            const int y = static_cast<int>(random() % static_cast<unsigned>(height));
            for (int x = 0; x < width; ++x) src.Put<float>(x, y, 0, 0.5f);
            // The range from -3 to width + 3 sticks out on both sides, so the search has to cut it
            // to the columns that exist before using it.
            search.changed(y, -3, width + 3);
            break;
          }
          default:  // nothing
            break;
        }
      }
    }
}

// Reports that say nothing are ignored: before the first search, rows outside the image, empty
// column ranges. Another image of the same shape starts afresh, and a search refuses what
// FHT2FindMax refuses.
TEST(HoughMaxSearch, ReportsOutsideTheImageAndOtherImages) {
  std::mt19937_64 random(28);
  TestImage a(40, 33, 1, TYP_REAL32), b(40, 33, 1, TYP_REAL32);
  FillFor(Fill::kWeights, a, random);
  FillFor(Fill::kWeights, b, random);
  FHT2MaxSearch search;
  // Nothing has been searched yet, so there is no image this report could refer to, and it must be
  // harmless.
  search.changed(0, 0, 39);
  // Both directions are searched once, so that the reports that follow meet an object with
  // something stored for each of them.
  for (const bool ascending : {true, false}) {
    Strongest got;
    ASSERT_EQ(search.find(a.get(), ascending, &got.x, &got.y, &got.value), NO_ERRORS);
  }
  // The images have rows 0 to 32, so -1 and 33 lie just outside, and the range from 20 to 19 is
  // empty. None of the three may disturb what is stored.
  search.changed(-1, 0, 39);
  search.changed(33, 0, 39);
  search.changed(5, 20, 19);
  // The images agree in shape and type, so the change from one to the other has to be noticed by
  // something else. Going back to the first checks that results of the second are not used for it.
  for (const TestImage* image : {&a, &b, &a}) {
    for (const bool ascending : {true, false}) {
      Strongest expected, got;
      ASSERT_EQ(FHT2FindMax(image->get(), ascending, &expected.x, &expected.y, &expected.value), NO_ERRORS);
      ASSERT_EQ(search.find(image->get(), ascending, &got.x, &got.y, &got.value), NO_ERRORS);
      EXPECT_TRUE(got.x == expected.x && got.y == expected.y && got.value == expected.value);
    }
  }
  TestImage doubles(5, 4, 1, TYP_REAL64);
  int x = 0, y = 0;
  float value = 0.0f;
  // These refusals come after successful searches, so stored results must not bypass the checks of
  // the arguments.
  EXPECT_EQ(search.find(nullptr, true, &x, &y, &value), BAD_ARGS);
  EXPECT_EQ(search.find(a.get(), true, nullptr, &y, &value), BAD_ARGS);
  EXPECT_EQ(search.find(doubles.get(), true, &x, &y, &value), NOT_IMPLEMENTED);
}

TEST(HoughFindMax, Statuses) {
  TestImage floats(5, 4, 1, TYP_REAL32), doubles(5, 4, 1, TYP_REAL64), pairs(5, 4, 2, TYP_REAL32);
  int x = 0, y = 0;
  float value = 0.0f;
  const struct {
    const char* name;
    const DizImg* src;
    // When false, only the x output is passed as null; a single missing output is enough for
    // BAD_ARGS.
    bool outputs;
    int status;
  } cases[] = {
      {"no source", nullptr, true, BAD_ARGS},
      {"no outputs", floats.get(), false, BAD_ARGS},
      {"doubles", doubles.get(), true, NOT_IMPLEMENTED},
      {"two channels", pairs.get(), true, NOT_IMPLEMENTED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FHT2FindMax(c.src, true, c.outputs ? &x : nullptr, &y, &value), c.status) << c.name;
  // The copied descriptor keeps the valid sizes and type, so the missing pixels alone cause the
  // refusal; the empty image below differs in its height alone.
  DizImg no_pixels = *floats.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(FHT2FindMax(&no_pixels, true, &x, &y, &value), BAD_ARGS);
  DizImg empty = *floats.get();
  empty.height = 0;
  EXPECT_EQ(FHT2FindMax(&empty, true, &x, &y, &value), BAD_ARGS);
}

}  // namespace
}  // namespace houghtest
