// ReduceImageChannels: the worked examples, minimum, maximum, range and mean of every element
// type and of 2 to 5 channels against an exact model (the range saturated, the mean rounded as
// a box average of the channels), the one-channel copy, and the statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "nyrimgprc/channels.h"
#include "test_merge_model.h"
#include "test_scale_model.h"

namespace scaletest {
namespace {

using tro_test::AllElementTypes;
using tro_test::Wide;

// The channel count is the length of the list, so the whole list forms one pixel and the 1 x 1
// destination receives its single result. The status is checked with EXPECT_EQ because gtest's
// ASSERT macros need a function returning void; after a failed call the destination's element is
// still returned.
template <class T>
T ReduceOne(const std::vector<T>& channels, int op) {
  const TestImage src = LineImage(channels, false, static_cast<int>(channels.size()));
  TestImage dst(1, 1, 1, TypeCode<T>::kValue);
  EXPECT_EQ(ReduceImageChannels(dst.get(), src.get(), op), 0);
  return dst.At<T>(0, 0);
}

TEST(ChannelReduction, WorkedExamples) {
  EXPECT_EQ(ReduceOne<uint8_t>({10, 20, 40}, BIOP_MIN), 10);
  EXPECT_EQ(ReduceOne<uint8_t>({10, 20, 40}, BIOP_MAX), 40);
  // 40 - 10: the range depends only on the extremes, not on the channels between them.
  EXPECT_EQ(ReduceOne<uint8_t>({10, 20, 40}, BIOP_ADF), 30);
  // 70 / 3 = 23.33 rounds down; with 41 in the next line, 71 / 3 = 23.67 rounds up.
  EXPECT_EQ(ReduceOne<uint8_t>({10, 20, 40}, BIOP_AVE), 23);
  EXPECT_EQ(ReduceOne<uint8_t>({10, 20, 41}, BIOP_AVE), 24);
  EXPECT_EQ(ReduceOne<uint8_t>({0, 255}, BIOP_ADF), 255);
  // 127.5 is a tie, and it goes up.
  EXPECT_EQ(ReduceOne<uint8_t>({0, 255}, BIOP_AVE), 128);
  // 127 - (-128) = 255 does not fit int8_t and stops at 127.
  EXPECT_EQ(ReduceOne<int8_t>({-128, 127}, BIOP_ADF), 127);
}

// A range of signed 32- or 64-bit channels beyond the type's maximum saturates (MergeImage's
// difference keeps the low bits there, which would turn it negative).
TEST(ChannelReduction, WideSignedRangesSaturate) {
  const int32_t high32 = std::numeric_limits<int32_t>::max(), low32 = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(ReduceOne<int32_t>({high32, 0, low32}, BIOP_ADF), high32);
  // The next three lines walk across the limit: the true ranges are max - 5, max and max + 1. Only
  // the last one saturates; wrapped, it would come out as the minimum.
  EXPECT_EQ(ReduceOne<int32_t>({-5, high32 - 10}, BIOP_ADF), high32 - 5);
  EXPECT_EQ(ReduceOne<int32_t>({-5, high32 - 5}, BIOP_ADF), high32);
  EXPECT_EQ(ReduceOne<int32_t>({-5, high32 - 4}, BIOP_ADF), high32);
  const int64_t high64 = std::numeric_limits<int64_t>::max(), low64 = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(ReduceOne<int64_t>({low64, high64}, BIOP_ADF), high64);
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // An unsigned range always fits its own type, so the largest one is exact.
  EXPECT_EQ(ReduceOne<uint64_t>({0, top}, BIOP_ADF), top);
}

// ---- Against the model ---------------------------------------------------------------------

template <class T>
T ModelFold(const std::vector<T>& channels, int op) {
  // MergeImage's comparisons keep the first operand when they fail (NaN, +0 against -0).
  T acc = channels[0];
  // Needs at least one channel, since the first one seeds the result.
  for (size_t k = 1; k < channels.size(); ++k) {
    const T b = channels[k];
    // Both comparisons are strict, so order matters for NaN: {NaN, 1} gives NaN, {1, NaN} gives 1.
    acc = op == BIOP_MIN ? (b < acc ? b : acc) : (b > acc ? b : acc);
  }
  return acc;
}

// Codes other than minimum, maximum and range fall through to the mean, so a caller must pass only
// the four known codes.
template <class T>
T ModelReduce(const std::vector<T>& channels, int op) {
  if (op == BIOP_MIN || op == BIOP_MAX) return ModelFold(channels, op);
  if (op == BIOP_ADF) {
    const T high = ModelFold(channels, BIOP_MAX), low = ModelFold(channels, BIOP_MIN);
    // Integers are subtracted in Wide, as int32_t max - min would overflow before it could be
    // clamped. Reals are subtracted directly; if constexpr keeps the integer branch from being
    // instantiated for them.
    if constexpr (std::is_floating_point_v<T>)
      return high - low;
    else
      return mergetest::Saturated<T>(Wide{high} - Wide{low});
  }
  // The mean: one row of the channels narrowed to one element.
  Plane<T> row{static_cast<int>(channels.size()), 1, 1, channels};
  return ShrinkAxis(row, 1, true).values[0];
}

template <class T>
class ChannelReductionModel : public ::testing::Test {};
TYPED_TEST_SUITE(ChannelReductionModel, AllElementTypes);

TYPED_TEST(ChannelReductionModel, EveryCodeAndChannelCount) {
  using T = TypeParam;
  // Incremented before each use, so each of the 64 combinations of an element type passes its own
  // value, from 32 to 95.
  uint64_t seed = 31;
  for (const int channels : {2, 3, 4, 5})
    for (const int width : {1, 7, 16, 33})
      for (const int op : {int{BIOP_MIN}, int{BIOP_MAX}, int{BIOP_ADF}, int{BIOP_AVE}}) {
        const TestImage src = RandomImage<T>(width, 5, channels, ++seed, 3, true);
        TestImage dst(width, 5, 1, TypeCode<T>::kValue, 1);
        // A failed status ends the test for this element type, as the pixels would mean nothing; a
        // pixel mismatch below is only recorded and the loops go on.
        ASSERT_EQ(ReduceImageChannels(dst.get(), src.get(), op), 0) << "op " << op << " channels " << channels;
        const Plane<T> plane = PlaneOf<T>(src);
        Plane<T> expected{width, 5, 1, {}};
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < width; ++x) {
            std::vector<T> pixel;
            for (int k = 0; k < channels; ++k) pixel.push_back(plane.At(x, y, k));
            // Values are appended row by row with x running fastest, so the loop order is part of
            // the expected plane's layout.
            expected.values.push_back(ModelReduce(pixel, op));
          }
        EXPECT_TRUE(SamePlanes(expected, PlaneOf<T>(dst)))
            << "op " << op << " channels " << channels << " width " << width;
      }
}

// ---- Statuses ------------------------------------------------------------------------------

TEST(ChannelReductionStatus, OneChannelIsCopiedWhateverTheCode) {
  const TestImage src = RandomImage<int16_t>(5, 3, 1, 1);
  // 3 and 99 are no reduction codes, yet they succeed here; with three channels, code 3 gives -3
  // (see RefusedShapesAndCodes).
  for (const int op : {int{BIOP_MIN}, int{BIOP_AVE}, 3, 99}) {
    TestImage dst(5, 3, 1, TYP_INT16);
    ASSERT_EQ(ReduceImageChannels(dst.get(), src.get(), op), 0);
    EXPECT_EQ(PlaneOf<int16_t>(dst).values, PlaneOf<int16_t>(src).values);
  }
}

TEST(ChannelReductionStatus, RefusedShapesAndCodes) {
  const TestImage src(6, 4, 3, TYP_UINT8);
  // Each destination differs from an acceptable one in a single property: channel count, width or
  // element type.
  TestImage three(6, 4, 3, TYP_UINT8), wider(7, 4, 1, TYP_UINT8), other_type(6, 4, 1, TYP_INT8);
  EXPECT_EQ(ReduceImageChannels(three.get(), src.get(), BIOP_MAX), -1);
  EXPECT_EQ(ReduceImageChannels(wider.get(), src.get(), BIOP_MAX), -1);
  EXPECT_EQ(ReduceImageChannels(other_type.get(), src.get(), BIOP_MAX), -1);
  TestImage dst(6, 4, 1, TYP_UINT8);
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(ReduceImageChannels(dst.get(), src.get(), 3), -3);
  EXPECT_EQ(dst.bytes(), before);
  // The same pair succeeds with a known code, so the -3 above came from the code alone.
  EXPECT_EQ(ReduceImageChannels(dst.get(), src.get(), BIOP_AVE), 0);
  EXPECT_EQ(ReduceImageChannels(nullptr, src.get(), BIOP_AVE), -1);
  EXPECT_EQ(ReduceImageChannels(dst.get(), nullptr, BIOP_AVE), -1);
  TestImage other_kind(6, 4, 1, TYP_UINT8);
  other_kind.get()->memory_kind = 1;
  EXPECT_EQ(ReduceImageChannels(other_kind.get(), src.get(), BIOP_AVE), -1);
  // Half precision: neither averaged nor compared.
  const TestImage half(6, 4, 3, TYP_REAL16);
  // Size and type match the source, so the shape checks pass and the -3 is due to the element
  // type.
  TestImage half_dst(6, 4, 1, TYP_REAL16);
  EXPECT_EQ(ReduceImageChannels(half_dst.get(), half.get(), BIOP_AVE), -3);
  EXPECT_EQ(ReduceImageChannels(half_dst.get(), half.get(), BIOP_MIN), -3);
}

// Team decision: a destination that shares pixel memory with a multi-channel source is refused
// before anything is written.
TEST(ChannelReductionStatus, SharedPixelMemoryIsRefused) {
  TestImage image = RandomImage<uint8_t>(8, 4, 3, 2);
  const std::vector<uint8_t> before = image.bytes();
  // Copies the header only: the data pointer still refers to image's pixels, and one channel makes
  // the shape acceptable.
  DizImg same = *image.get();
  same.channels = 1;
  // Covers rows 1 to 3 of the image while src_rows covers rows 0 to 2, so the two overlap without
  // starting at the same address. The height of 3 keeps the shifted view inside the four rows.
  DizImg later = same;  // one row further on
  later.height = 3;
  later.data += later.stride;
  DizImg src_rows = *image.get();
  // Matches later's height; otherwise the size check alone could explain the -1.
  src_rows.height = 3;
  for (const int op : {int{BIOP_MIN}, int{BIOP_MAX}, int{BIOP_ADF}, int{BIOP_AVE}}) {
    EXPECT_EQ(ReduceImageChannels(&same, image.get(), op), -1);
    EXPECT_EQ(ReduceImageChannels(&later, &src_rows, op), -1);
  }
  // Checked once after all eight calls, since a write by one of them would still show here.
  EXPECT_EQ(image.bytes(), before);
}

}  // namespace
}  // namespace scaletest
