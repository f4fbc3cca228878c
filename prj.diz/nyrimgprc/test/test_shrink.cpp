// Box-average shrinking through ScaleImage: the binning rule, the means of every element type
// and accumulator width, the 3:1 shortcut, in place and over overlapping memory, against the
// independent model on the vector and scalar paths, and against cv::resize(INTER_AREA) on
// whole factors with data that has no ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/opencv.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "test_scale_model.h"

namespace scaletest {
namespace {

using tro_test::AllElementTypes;

template <class T>
std::vector<T> Elements(const TestImage& image) {
  return PlaneOf<T>(image).values;
}

// ---- The binning rule and the means --------------------------------------------------------

TEST(ShrinkBins, RowsOnABoundaryGoToTheLaterRow) {
  // 10 rows into 4: {0, 1}, {2, 3, 4}, {5, 6}, {7, 8, 9}; rows 2 and 7 sit on a boundary.
  std::vector<double> rows;
  for (int k = 0; k < 10; ++k) rows.push_back(std::pow(10.0, k));
  for (const bool column : {true, false}) {
    const TestImage src = LineImage(rows, column);
    TestImage dst(column ? 1 : 4, column ? 4 : 1, 1, TYP_REAL64);
    ASSERT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), 0);
    EXPECT_EQ(Elements<double>(dst), (std::vector<double>{(1 + 10) / 2.0, (1e2 + 1e3 + 1e4) / 3.0, (1e5 + 1e6) / 2.0,
                                                          (1e7 + 1e8 + 1e9) / 3.0}));
  }
}

TEST(ShrinkBins, EveryBinFollowsTheCentreRule) {
  // Each source index k is marked by a distinct bit, so the sum of a bin tells its members.
  for (int source = 1; source <= 40; ++source)
    for (int destination = 1; destination <= source; ++destination) {
      std::vector<double> marks;
      for (int k = 0; k < source; ++k) marks.push_back(std::ldexp(1.0, k));
      const TestImage src = LineImage(marks, true);
      TestImage dst(1, destination, 1, TYP_REAL64);
      ASSERT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), 0);
      for (int r = 0; r < destination; ++r) {
        double sum = 0;
        int count = 0;
        for (int k = 0; k < source; ++k)
          if ((2 * k + 1) * destination / (2 * source) == r) sum += marks[static_cast<size_t>(k)], ++count;
        EXPECT_EQ(dst.At<double>(r, 0), sum / count) << source << " -> " << destination << " row " << r;
      }
    }
}

struct MeanCase {
  const char* name;
  int type;
  std::vector<double> values;  // one bin
  double expected;
};

template <class T>
TestImage ImageFromDoubles(const std::vector<double>& values, bool column) {
  std::vector<T> elements;
  for (double v : values) elements.push_back(static_cast<T>(v));
  return LineImage(elements, column);
}

template <class T>
double ShrinkToOne(const std::vector<double>& values, bool column, bool vector_steps) {
  const TestImage src = ImageFromDoubles<T>(values, column);
  TestImage dst(1, 1, 1, TypeCode<T>::kValue);
  EXPECT_EQ(ScaleImageOnPath(vector_steps)(dst.get(), src.get(), QO_PIXEL), 0);
  return static_cast<double>(dst.At<T>(0, 0));
}

double ShrinkToOneOfType(int type, const std::vector<double>& values, bool column, bool vector_steps) {
  switch (type) {
    case TYP_UINT8:
      return ShrinkToOne<uint8_t>(values, column, vector_steps);
    case TYP_INT8:
      return ShrinkToOne<int8_t>(values, column, vector_steps);
    case TYP_UINT64:
      return ShrinkToOne<uint64_t>(values, column, vector_steps);
    case TYP_INT64:
      return ShrinkToOne<int64_t>(values, column, vector_steps);
    case TYP_REAL32:
      return ShrinkToOne<float>(values, column, vector_steps);
    default:
      return -999;
  }
}

TEST(ShrinkMeans, WorkedExamples) {
  const MeanCase cases[] = {
      {"uint8 1 2", TYP_UINT8, {1, 2}, 2},
      {"int8 -1 -2", TYP_INT8, {-1, -2}, -2},
      {"int8 1 2", TYP_INT8, {1, 2}, 2},
      {"uint64 1 2", TYP_UINT64, {1, 2}, 1},
      {"int64 -1 -2", TYP_INT64, {-1, -2}, -1},
      {"real32 1 2", TYP_REAL32, {1, 2}, 1.5},
      {"uint8 0 0 1 1", TYP_UINT8, {0, 0, 1, 1}, 1},
      {"int8 -1 0 0 -1", TYP_INT8, {-1, 0, 0, -1}, -1},
  };
  for (const MeanCase& c : cases)
    for (const bool column : {true, false})
      for (const bool vector_steps : {true, false})
        EXPECT_EQ(ShrinkToOneOfType(c.type, c.values, column, vector_steps), c.expected)
            << c.name << (column ? " as rows" : " as columns") << (vector_steps ? "" : " (scalar)");
}

TEST(ShrinkMeans, ThreeToOneShortcutRoundsTheSixtyFourBitTypes) {
  // One channel 3:1 takes the shortcut (rounded); the same values in a two-channel image go
  // through the general rule (truncated in double).
  const TestImage one = LineImage<uint64_t>({0, 0, 2});
  TestImage one_dst(1, 1, 1, TYP_UINT64);
  ASSERT_EQ(ScaleImage(one_dst.get(), one.get(), QO_PIXEL), 0);
  EXPECT_EQ(one_dst.At<uint64_t>(0, 0), 1u);

  const TestImage two = LineImage<uint64_t>({0, 7, 0, 7, 2, 7}, false, 2);
  TestImage two_dst(1, 1, 2, TYP_UINT64);
  ASSERT_EQ(ScaleImage(two_dst.get(), two.get(), QO_PIXEL), 0);
  EXPECT_EQ(two_dst.At<uint64_t>(0, 0), 0u);
  EXPECT_EQ(two_dst.At<uint64_t>(0, 1), 7u);

  const TestImage negative = LineImage<int64_t>({-1, -1, 0});
  TestImage negative_dst(1, 1, 1, TYP_INT64);
  ASSERT_EQ(ScaleImage(negative_dst.get(), negative.get(), QO_PIXEL), 0);
  EXPECT_EQ(negative_dst.At<int64_t>(0, 0), -1);

  // The extremes: no sum overflows.
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  const TestImage big = LineImage<uint64_t>({top, top, top - 1});
  ASSERT_EQ(ScaleImage(one_dst.get(), big.get(), QO_PIXEL), 0);
  EXPECT_EQ(one_dst.At<uint64_t>(0, 0), top);
}

TEST(ShrinkMeans, WidthTenToThreeBinsByTheRule) {
  // Not 3:1, so the general rule: columns {0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9}.
  const TestImage src = LineImage<int32_t>({0, 1, 2, 10, 10, 10, 13, 7, 8, 10});
  TestImage dst(3, 1, 1, TYP_INT32);
  ASSERT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), 0);
  EXPECT_EQ(Elements<int32_t>(dst), (std::vector<int32_t>{1, 11, 8}));
}

// Team decision: a 64-bit mean at or beyond the type's range saturates.
TEST(ShrinkMeans, SixtyFourBitMeansSaturate) {
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  const int64_t high = std::numeric_limits<int64_t>::max(), low = std::numeric_limits<int64_t>::min();
  for (const bool column : {true, false}) {
    // Both elements convert to 2^64 in double, whose mean is outside the type.
    const TestImage u = LineImage<uint64_t>({top, top}, column);
    TestImage u_dst(1, 1, 1, TYP_UINT64);
    ASSERT_EQ(ScaleImage(u_dst.get(), u.get(), QO_PIXEL), 0);
    EXPECT_EQ(u_dst.At<uint64_t>(0, 0), top);

    const TestImage s = LineImage<int64_t>({high, high, low, low}, column);
    TestImage s_dst(column ? 1 : 2, column ? 2 : 1, 1, TYP_INT64);
    ASSERT_EQ(ScaleImage(s_dst.get(), s.get(), QO_PIXEL), 0);
    EXPECT_EQ(s_dst.At<int64_t>(0, 0), high);
    EXPECT_EQ(s_dst.At<int64_t>(column ? 1 : 0, column ? 0 : 1), low);
  }
}

// Every bin size that 16-bit sums serve, every sum of it: the division without a divide equals
// (s + c / 2) / c. Bins of 128 rows use 32-bit sums and must agree.
TEST(ShrinkMeans, EightBitDivisionHoldsForEveryCountAndSum) {
  for (const bool vector_steps : {true, false})
    for (int count = 1; count <= 128; ++count) {
      const int sums = 255 * count + 1;
      TestImage src(sums, count, 1, TYP_UINT8);
      for (int s = 0; s < sums; ++s) {
        int left = s;
        for (int y = 0; y < count; ++y) {
          const int v = std::min(left, 255);
          src.Set<uint8_t>(y, s, static_cast<uint8_t>(v));
          left -= v;
        }
      }
      TestImage dst(sums, 1, 1, TYP_UINT8);
      ASSERT_EQ(ScaleImageOnPath(vector_steps)(dst.get(), src.get(), QO_PIXEL), 0);
      for (int s = 0; s < sums; ++s)
        ASSERT_EQ(dst.At<uint8_t>(0, s), (s + count / 2) / count) << "count " << count << " sum " << s;
    }
}

// Bins beyond what the rule's accumulators hold sum in 64 bits: no wrapped means.
TEST(ShrinkMeans, HugeBinsDoNotOverflow) {
  const int rows = 70000;
  TestImage u(1, rows, 1, TYP_UINT16), s(1, rows, 1, TYP_INT16);
  for (int y = 0; y < rows; ++y) {
    u.Set<uint16_t>(y, 0, 65535);
    s.Set<int16_t>(y, 0, -32768);
  }
  TestImage u_dst(1, 1, 1, TYP_UINT16), s_dst(1, 1, 1, TYP_INT16);
  ASSERT_EQ(ScaleImage(u_dst.get(), u.get(), QO_PIXEL), 0);
  ASSERT_EQ(ScaleImage(s_dst.get(), s.get(), QO_PIXEL), 0);
  EXPECT_EQ(u_dst.At<uint16_t>(0, 0), 65535);
  EXPECT_EQ(s_dst.At<int16_t>(0, 0), -32768);
}

// ---- Against the model: every type, size, channel count and layout, both paths -------------

template <class T>
class ShrinkModelTest : public ::testing::Test {};
TYPED_TEST_SUITE(ShrinkModelTest, AllElementTypes);

struct Shape {
  int sw, sh, dw, dh, channels;
};

// Row lengths around each vector step (elements per step: 4 to 32 by type), whole factors
// 2, 3 and 4 on one channel (the vector narrowing paths), uneven bins, 127 and 128 rows a bin.
const Shape kShapes[] = {
    {2, 2, 1, 1, 1},     {6, 3, 2, 1, 1},    {14, 6, 7, 3, 1},     {16, 5, 8, 2, 1},     {18, 9, 9, 4, 1},
    {30, 4, 15, 4, 1},   {32, 4, 16, 2, 1},  {34, 6, 17, 3, 1},    {62, 3, 31, 1, 1},    {64, 2, 32, 1, 1},
    {66, 2, 33, 1, 1},   {96, 3, 32, 3, 1},  {99, 2, 33, 2, 1},    {93, 5, 31, 2, 1},    {195, 3, 65, 1, 1},
    {128, 4, 32, 4, 1},  {132, 8, 33, 2, 1}, {124, 1, 31, 1, 1},   {10, 7, 3, 3, 1},     {37, 11, 13, 5, 1},
    {9, 4, 3, 4, 3},     {12, 6, 4, 2, 3},   {17, 9, 8, 4, 4},     {33, 5, 16, 5, 4},    {31, 31, 7, 9, 3},
    {127, 3, 63, 1, 5},  {1, 127, 1, 1, 1},  {5, 128, 5, 1, 1},    {33, 255, 33, 2, 1},  {3, 257, 1, 2, 2},
    {255, 2, 127, 2, 1}, {129, 4, 43, 2, 1}, {1031, 3, 343, 2, 1}, {1031, 3, 515, 1, 1},
    {1030, 4, 515, 2, 1}, {900, 6, 300, 2, 3}, {2052, 2, 513, 1, 4},
};

template <class T>
void CheckAgainstModel(const Shape& s, int gap, bool bottom_up, uint64_t seed) {
  const TestImage src = RandomImage<T>(s.sw, s.sh, s.channels, seed, gap, bottom_up);
  const Plane<T> expected = ShrinkModel(PlaneOf<T>(src), s.dw, s.dh);
  for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) ExpectScaledOnBothPaths(expected, src, quality, gap, !bottom_up, 1);
}

TYPED_TEST(ShrinkModelTest, MatchesTheModel) {
  uint64_t seed = 17;
  for (const Shape& s : kShapes)
    for (const int gap : {0, 5}) CheckAgainstModel<TypeParam>(s, gap, gap != 0, ++seed);
}

// One axis at a time: whole factors 2, 3 and 4 of the columns with each channel count (1, 3
// and 4 have kernels of their own), and the rows alone.
TYPED_TEST(ShrinkModelTest, OneAxisPasses) {
  uint64_t seed = 23;
  for (const int channels : {1, 2, 3, 4})
    for (const int length : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 301}) {
      CheckAgainstModel<TypeParam>({length * 2, 3, length, 3, channels}, 3, false, ++seed);
      CheckAgainstModel<TypeParam>({length * 3, 2, length, 2, channels}, 0, false, ++seed);
      CheckAgainstModel<TypeParam>({length * 4, 4, length, 1, channels}, 1, true, ++seed);
      CheckAgainstModel<TypeParam>({length, 7, length, 2, channels}, 0, true, ++seed);
    }
}

// Uneven ratios, as a scale pyramid asks them: the vector path (one-channel 8-bit rows narrow
// in planned shuffle steps while bins hold up to 8 pixels) against the scalar one, byte for
// byte, on seeded random sizes and ratios, with bins from 1 to past that limit and past 127
// (the 16-bit sums' limit).
TEST(ShrinkParity, UnevenRatiosMatchTheScalarPath) {
  std::mt19937_64 random(41);
  const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<Shape> shapes;
  for (int k = 0; k < 160; ++k) {
    const int sw = uniform(1, 700), sh = uniform(1, 9);
    shapes.push_back({sw, sh, uniform(1, sw), uniform(1, sh), k % 5 == 4 ? uniform(2, 4) : 1});
  }
  // The levels of a pyramid of a 752x480 frame from scale 1.2 up by 1.2, a strip of rows each.
  for (double f = 1.2; f < 5.0; f *= 1.2)
    shapes.push_back({752, 7, static_cast<int>(752 / f), std::max(1, static_cast<int>(7 / f)), 1});
  shapes.push_back({600, 2, 3, 1, 1});
  shapes.push_back({9000, 1, 2, 1, 1});
  uint64_t seed = 77;
  for (const Shape& s : shapes) {
    const int gap = static_cast<int>(seed % 3);
    const TestImage src = RandomImage<uint8_t>(s.sw, s.sh, s.channels, ++seed, gap, gap == 1);
    TestImage vector(s.dw, s.dh, s.channels, TYP_UINT8, gap, false, 1), scalar(s.dw, s.dh, s.channels, TYP_UINT8);
    ASSERT_EQ(ScaleImageOnPath(true)(vector.get(), src.get(), QO_PIXEL), 0);
    ASSERT_EQ(ScaleImageOnPath(false)(scalar.get(), src.get(), QO_PIXEL), 0);
    EXPECT_TRUE(SamePlanes(PlaneOf<uint8_t>(scalar), PlaneOf<uint8_t>(vector)))
        << s.sw << "x" << s.sh << "x" << s.channels << " -> " << s.dw << "x" << s.dh;
  }
}

// One-channel bytes shrunk 3:1 give (t + 1) / 3 of each triplet's sum t: every sum from 0 to
// 765, each as three triplets of different shape, on both paths (the vector steps take 32 pixels
// at a time, so every sum meets several slots).
TEST(ShrinkThirds, EveryTripletSumOnBothPaths) {
  constexpr int kSums = 766;
  std::vector<uint8_t> triplets;
  std::vector<int> sums;
  for (int shape = 0; shape < 3; ++shape)
    for (int t = 0; t < kSums; ++t) {
      const int a = std::min(t, 255), b = std::min(t - a, 255), c = t - a - b;
      const int e[3] = {a, b, c};
      for (int k = 0; k < 3; ++k) triplets.push_back(static_cast<uint8_t>(e[(k + shape) % 3]));
      sums.push_back(t);
    }
  const int count = static_cast<int>(sums.size());
  TestImage src(3 * count, 1, 1, TYP_UINT8);
  std::memcpy(src.Row(0), triplets.data(), triplets.size());
  for (const bool vector_steps : {true, false}) {
    TestImage dst(count, 1, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImageOnPath(vector_steps)(dst.get(), src.get(), QO_PIXEL), 0);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(dst.Row(0)[i], (sums[i] + 1) / 3) << "sum " << sums[i] << " at " << i << " vector " << vector_steps;
  }
}

// ---- In place and overlapping --------------------------------------------------------------

// The source starts at row src_row of one buffer and the destination at row dst_row: in
// place when both are 0, a destination behind the source (read directly) or ahead of it (read
// from a copy) otherwise.
template <class T>
void CheckOverlapping(const Shape& s, int src_row, int dst_row) {
  TestImage image = RandomImage<T>(s.sw, s.sh + 2, s.channels, 5);
  DizImg src = *image.get();
  src.height = s.sh;
  src.data += static_cast<ptrdiff_t>(src_row) * src.stride;
  TestImage source_copy(s.sw, s.sh, s.channels, TypeCode<T>::kValue);
  ASSERT_EQ(CopyDizImage(source_copy.get(), &src), 0);
  const Plane<T> expected = ShrinkModel(PlaneOf<T>(source_copy), s.dw, s.dh);
  DizImg dst = *image.get();
  dst.width = s.dw;
  dst.height = s.dh;
  dst.data += static_cast<ptrdiff_t>(dst_row) * dst.stride;
  ASSERT_EQ(ScaleImage(&dst, &src, QO_PIXEL), 0);
  Plane<T> actual{s.dw, s.dh, s.channels, {}};
  for (int y = 0; y < s.dh; ++y)
    for (int64_t i = 0; i < int64_t{s.dw} * s.channels; ++i) actual.values.push_back(image.At<T>(dst_row + y, i));
  EXPECT_TRUE(SamePlanes(expected, actual)) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " source row "
                                            << src_row << " destination row " << dst_row;
}

TYPED_TEST(ShrinkModelTest, InPlaceAndOverlapping) {
  // Rows of more than 256 destination pixels are narrowed in chunks.
  const Shape shapes[] = {{64, 6, 32, 3, 1},  {99, 4, 33, 4, 1},    {40, 8, 40, 3, 3},  {41, 9, 13, 2, 3},
                          {96, 3, 24, 3, 1},  {96, 3, 32, 3, 1},    {30, 5, 10, 5, 3},  {1030, 4, 515, 2, 1},
                          {900, 6, 300, 3, 3}, {1040, 3, 260, 1, 4}};
  const int rows[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}};
  for (const Shape& s : shapes)
    for (const auto& r : rows) CheckOverlapping<TypeParam>(s, r[0], r[1]);
}

// ---- Statuses ------------------------------------------------------------------------------

// Team decision: an empty destination gives 0 on every path, and nothing is written.
TEST(ShrinkStatus, EmptyDestinationsSucceed) {
  const Shape shapes[] = {
      {6, 4, 0, 4, 1}, {6, 4, 6, 0, 1}, {6, 4, 0, 0, 1}, {6, 4, 0, 2, 3}, {6, 4, 3, 0, 1},
      {9, 0, 3, 0, 1}, {6, 4, 8, 0, 1}, {6, 4, 0, 5, 1}, {6, 4, 9, 9, 0},
  };
  for (const Shape& s : shapes)
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
      TestImage src(s.sw, s.sh, s.channels == 0 ? 1 : s.channels, TYP_UINT8);
      TestImage dst(s.dw, s.dh, s.channels, TYP_UINT8, 2);
      if (s.channels == 0) src.get()->channels = 0;
      const std::vector<uint8_t> before = dst.bytes();
      EXPECT_EQ(ScaleImage(dst.get(), src.get(), quality), 0)
          << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << "x" << s.channels << " quality " << quality;
      EXPECT_EQ(dst.bytes(), before);
    }
}

TEST(ShrinkStatus, OtherTypeOrChannelsIsRefusedOnEveryPath) {
  const Shape shapes[] = {{8, 8, 8, 4, 1}, {9, 8, 3, 8, 1}, {8, 8, 4, 8, 1}, {8, 8, 4, 4, 1}, {8, 8, 8, 8, 1}};
  for (const Shape& s : shapes)
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
      const TestImage src(s.sw, s.sh, 1, TYP_UINT8);
      TestImage other_type(s.dw, s.dh, 1, TYP_INT8), other_channels(s.dw, s.dh, 2, TYP_UINT8);
      const std::vector<uint8_t> type_before = other_type.bytes(), channels_before = other_channels.bytes();
      EXPECT_EQ(ScaleImage(other_type.get(), src.get(), quality), -1);
      EXPECT_EQ(ScaleImage(other_channels.get(), src.get(), quality), -1);
      EXPECT_EQ(other_type.bytes(), type_before);
      EXPECT_EQ(other_channels.bytes(), channels_before);
    }
}

TEST(ShrinkStatus, Real16AndMemoryKinds) {
  const TestImage half_src(8, 8, 1, TYP_REAL16);
  TestImage half_smaller(4, 4, 1, TYP_REAL16), half_same(8, 8, 1, TYP_REAL16);
  EXPECT_EQ(ScaleImage(half_smaller.get(), half_src.get(), QO_PIXEL), -3);
  EXPECT_EQ(ScaleImage(half_smaller.get(), half_src.get(), QO_SUBPIXEL), -3);
  EXPECT_EQ(ScaleImage(half_same.get(), half_src.get(), QO_PIXEL), 0);
  EXPECT_EQ(half_same.bytes(), half_src.bytes());

  TestImage src(8, 8, 1, TYP_UINT8), dst(4, 4, 1, TYP_UINT8);
  src.get()->memory_kind = 1;
  dst.get()->memory_kind = 1;
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), -3);
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), QO_SUBPIXEL), -3);
  dst.get()->memory_kind = 0;
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), -1);
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), QO_SUBPIXEL), -1);
}

TEST(ShrinkStatus, ArgumentsAndOptions) {
  const TestImage src(8, 8, 1, TYP_UINT8);
  TestImage dst(4, 4, 1, TYP_UINT8), same(8, 8, 1, TYP_UINT8);
  EXPECT_EQ(ScaleImage(nullptr, src.get(), QO_PIXEL), -1);
  EXPECT_EQ(ScaleImage(dst.get(), nullptr, QO_PIXEL), -1);
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), 2), -3);
  EXPECT_EQ(ScaleImage(same.get(), src.get(), 2), -3);
  EXPECT_EQ(ScaleImage(same.get(), src.get(), -1), -3);
  TestImage bad_type(4, 4, 1, TYP_UINT8);
  bad_type.get()->element_type = TYP_COUNT;
  EXPECT_EQ(ScaleImage(bad_type.get(), src.get(), QO_PIXEL), -3);
  bad_type.get()->element_type = -5;
  EXPECT_EQ(ScaleImage(bad_type.get(), src.get(), QO_PIXEL), -5);
  // A source whose pixels have no address.
  TestImage no_pixels(8, 8, 1, TYP_UINT8);
  no_pixels.get()->data = nullptr;
  EXPECT_EQ(ScaleImage(dst.get(), no_pixels.get(), QO_PIXEL), -1);
  EXPECT_EQ(ScaleImage(dst.get(), no_pixels.get(), QO_SUBPIXEL), -1);
  TestImage wide_no_pixels(9, 8, 1, TYP_UINT8), third(3, 8, 1, TYP_UINT8);
  wide_no_pixels.get()->data = nullptr;
  EXPECT_EQ(ScaleImage(third.get(), wide_no_pixels.get(), QO_PIXEL), -4);  // the 3:1 shortcut's answer
}

TEST(ShrinkStatus, BitImagesAreOnlyCopied) {
  TestImage src(16, 4, 1, TYP_UINT1), same(16, 4, 1, TYP_UINT1), smaller(8, 4, 1, TYP_UINT1);
  src.Set<uint8_t>(0, 0, 0x5A);
  for (const int quality : {0, 1, 7}) {
    EXPECT_EQ(ScaleImage(same.get(), src.get(), quality), 0);
    EXPECT_EQ(same.At<uint8_t>(0, 0), 0x5A);
    EXPECT_EQ(ScaleImage(smaller.get(), src.get(), quality), -3);
  }
  smaller.get()->memory_kind = 2;
  EXPECT_EQ(ScaleImage(smaller.get(), src.get(), QO_PIXEL), -1);
  TestImage empty(0, 4, 1, TYP_UINT1);
  EXPECT_EQ(ScaleImage(empty.get(), src.get(), QO_PIXEL), 0);
}

// ---- Against OpenCV ------------------------------------------------------------------------

// INTER_AREA averages each k x k block with one rounding; ours rounds the rows' means first.
// With the rows of each block equal, the row means are exact and both give the block's mean;
// the sums are kept off halves (OpenCV rounds ties to even, the rule rounds them up).
TEST(ShrinkOpenCV, WholeFactorsMatchInterArea) {
  std::mt19937 random(3);
  for (const int factor : {2, 3, 4})
    for (const int channels : {1, 3, 4})
      for (const cv::Size size : {cv::Size(752, 480), cv::Size(96, 36), cv::Size(33, 17)}) {
        const cv::Size small(size.width / factor, size.height / factor);
        cv::Mat src(small.height * factor, small.width * factor, CV_8UC(channels));
        for (int y = 0; y < src.rows; y += factor) {
          uint8_t* row = src.ptr(y);
          for (int i = 0; i < src.cols * channels; ++i) row[i] = static_cast<uint8_t>(random() % 256);
          for (int x = 0; x < small.width; ++x)
            for (int k = 0; k < channels; ++k) {
              int sum = 0;
              for (int j = 0; j < factor; ++j) sum += row[(x * factor + j) * channels + k];
              if (factor % 2 == 0 && sum % factor == factor / 2) row[x * factor * channels + k] ^= 1;
            }
          for (int j = 1; j < factor; ++j) std::memcpy(src.ptr(y + j), row, src.cols * src.elemSize());
        }
        cv::Mat expected, ours(small, src.type());
        cv::resize(src, expected, small, 0, 0, cv::INTER_AREA);
        DizImg d_src = tro_test::WrapMat(src), d_dst = tro_test::WrapMat(ours);
        ASSERT_EQ(ScaleImage(&d_dst, &d_src, QO_PIXEL), 0);
        EXPECT_EQ(cv::norm(expected, ours, cv::NORM_INF), 0)
            << "factor " << factor << " channels " << channels << " " << size.width << "x" << size.height;
      }
}

}  // namespace
}  // namespace scaletest
