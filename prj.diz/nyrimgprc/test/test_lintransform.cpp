// LinTransformImage for each signed integer and real type into itself: worked examples of the
// rounding, saturation and NaN rules and of the fused multiply-add, the vector steps of the
// real kernels against the element rule, overlapping images, and the checks of the entry and of
// the kernel frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/lintransform.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace {

using tro_test::TestImage;
using tro_test::TypeCode;

// One element through a 1 x 1 image.
template <class T>
T TransformOne(T v, double scale, double shift) {
  // The image is source and destination at once, so the result is read back from where the value
  // was.
  TestImage image = tro_test::RowImage<T>({v});
  EXPECT_EQ(LinTransformImage(image.get(), image.get(), scale, shift), 0);
  return image.At<T>(0, 0);
}

using tro_test::kInf;
using tro_test::kNaN;

template <class T>
struct Case {
  T source;
  double scale, shift;
  T expected;
};

// Each case is source * scale + shift in double, rounded with halves away from zero: 7 * -0.5 =
// -3.5 gives -4. 2147483647 + 0.5 rounds up to 2147483648 and is held at the maximum, while NaN
// comes out as the minimum. The minimum is written -2147483647 - 1 because 2147483648 does not fit
// an int literal.
TEST(LinTransform, Int32RoundsHalfAwayFromZeroAndSaturates) {
  const Case<int32_t> cases[] = {
      {0, 1, 2.5, 3},
      {0, 1, -2.5, -3},
      {0, 1, -0.4, 0},
      {2147483647, 1, 0.4, 2147483647},
      {2147483647, 1, 0.5, 2147483647},
      {-2147483647 - 1, 1, -0.6, -2147483647 - 1},
      {1, kNaN, 0, -2147483647 - 1},
      {1, kInf, 0, 2147483647},
      {1, -kInf, 0, -2147483647 - 1},
      {0, 1, 0.49999999999999994, 1},  // x + 0.5 rounds to 1.0 in double
      {7, -0.5, 0, -4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransformOne<int32_t>(c.source, c.scale, c.shift), c.expected) << c.source << " " << c.shift;
}

// NaN gives the maximum here, unlike int32. 2^62 * 2 is 2^63, one past the maximum, and saturates,
// while -2^63 is exactly the minimum. 9007199254740993 is 2^53 + 1, which double cannot hold, so
// it becomes 2^53.
TEST(LinTransform, Int64SaturatesAndMapsNaNToTheMaximum) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const Case<int64_t> cases[] = {
      {1, kNaN, 0, kMax},
      {int64_t{1} << 62, 2, 0, kMax},
      {-(int64_t{1} << 62), 2, 0, kMin},
      {9007199254740993, 1, 0, 9007199254740992},  // converted to double first
      {-3, 0.5, 0, -2},
      {kMin, 1, 0, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(TransformOne<int64_t>(c.source, c.scale, c.shift), c.expected) << c.source;
}

// Each type saturates at its own bounds, and NaN in either coefficient gives the type's minimum.
// Halves go away from zero: 127 * 0.5 = 63.5 gives 64.
TEST(LinTransform, NarrowIntegersWorkInSinglePrecision) {
  EXPECT_EQ(TransformOne<int16_t>(5, 0.5, 0), 3);
  EXPECT_EQ(TransformOne<int16_t>(-5, 0.5, 0), -3);
  EXPECT_EQ(TransformOne<int16_t>(30000, 2, 0), 32767);
  EXPECT_EQ(TransformOne<int16_t>(1, kNaN, 0), -32768);
  EXPECT_EQ(TransformOne<int8_t>(100, 2, 0), 127);
  EXPECT_EQ(TransformOne<int8_t>(-100, 2, 0), -128);
  EXPECT_EQ(TransformOne<int8_t>(127, 0.5, 0), 64);
  EXPECT_EQ(TransformOne<int8_t>(3, 1, kNaN), -128);
  // 0.5 - 2^-25 as a float; adding 0.5 in single precision rounds to 1 (in double: 0.99999997).
  EXPECT_EQ(TransformOne<int16_t>(0, 1, 0.49999997), 1);
  // The same shift in double: 0.49999997 + 0.5 stays below 1 and comes out as 0, which tells the
  // two precisions apart.
  EXPECT_EQ(TransformOne<int32_t>(0, 1, 0.49999997), 0);
}

TEST(LinTransform, RealsUseOneFusedMultiplyAdd) {
  // f * f is 1 + 2^-22 + 2^-46. A product rounded on its own would lose the 2^-46 and the sum
  // would be 0; the fused form rounds once and keeps it. The double case does the same with
  // 2^-104.
  const float f = 1.0f + 0x1p-23f;
  EXPECT_EQ(TransformOne<float>(f, static_cast<double>(f), -(1.0 + 0x1p-22)), 0x1p-46f);
  const double d = 1.0 + 0x1p-52;
  EXPECT_EQ(TransformOne<double>(d, d, -(1.0 + 0x1p-51)), 0x1p-104);
  // Single precision coefficients: 0.1 is rounded to float before the product.
  EXPECT_EQ(TransformOne<float>(3.0f, 0.1, 0), std::fma(3.0f, 0.1f, 0.0f));
  EXPECT_TRUE(std::isnan(TransformOne<double>(1.0, kNaN, 0)));
  // 1e60 is beyond float; reals overflow to infinity instead of stopping at the largest finite
  // value.
  EXPECT_EQ(TransformOne<float>(1e30f, 1e30, 0), std::numeric_limits<float>::infinity());
}

template <class T>
class LinTransformReal : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(LinTransformReal, RealTypes);

TYPED_TEST(LinTransformReal, VectorStepsGiveTheElementRule) {
  using T = TypeParam;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<T> values(-1e6, 1e6);
  // The widths lie on, just below and just above 4, 8, 16 and 32, so full vector steps and
  // leftover elements both occur.
  for (const int width : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127})
    for (const int channels : {1, 3}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", channels " + std::to_string(channels));
      TestImage src(width, 5, channels, TypeCode<T>::kValue, 12, false, 4);
      for (int y = 0; y < 5; ++y)
        for (int64_t i = 0; i < src.RowElements(); ++i) src.Set<T>(y, i, values(rng));
      // scalar_dst is a copy taken before the run, so the byte comparison also notices a write
      // outside the row elements by only one of the kernels.
      TestImage vector_dst(width, 5, channels, TypeCode<T>::kValue, 4), scalar_dst = vector_dst;
      ASSERT_EQ(nyrimgprc::lintransform::LinTransform<true>(vector_dst.get(), src.get(), 0.3, -7.1), 0);
      ASSERT_EQ(nyrimgprc::lintransform::LinTransform<false>(scalar_dst.get(), src.get(), 0.3, -7.1), 0);
      ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes());
      // Equal bytes let the scalar result stand for both kernels. The coefficients are cast to T
      // first, since the float kernel works with 0.3 rounded to float.
      for (int y = 0; y < 5; ++y)
        for (int64_t i = 0; i < src.RowElements(); ++i)
          ASSERT_EQ(scalar_dst.At<T>(y, i), std::fma(src.At<T>(y, i), static_cast<T>(0.3), static_cast<T>(-7.1)));
    }
}

// Overlapping images: the source one row before the destination (copied first), one row
// after it (read directly), a few elements before it inside the rows, and the same image.
TYPED_TEST(LinTransformReal, OverlapGivesTheResultOfSeparateImages) {
  using T = TypeParam;
  for (const bool scalar : {false, true})
    for (const int64_t shift_elements : {-40, 40, -3, 3, 0}) {
      SCOPED_TRACE("shift " + std::to_string(shift_elements) + (scalar ? ", scalar" : ""));
      TestImage buffer(40, 12, 1, TypeCode<T>::kValue);
      for (int y = 0; y < 12; ++y)
        for (int64_t i = 0; i < 40; ++i) buffer.Set<T>(y, i, static_cast<T>(y * 100 + i));
      // The view starts at row 2 of 12 and has 8 rows, which leaves room for a shift of one row
      // either way.
      DizImg src{33, 8, buffer.get()->stride, 1, TypeCode<T>::kValue, 0, buffer.Row(2), nullptr};
      DizImg dst = src;
      // The destination moves, not the source: at +40 elements, one buffer row, destination row 0
      // lies on source row 1, and writing it directly would destroy pixels still to be read.
      dst.data += shift_elements * int64_t{sizeof(T)};
      // Worked out from the fill formula, since the call may overwrite the source: the first
      // element is 200 * 2 + 1 = 401.
      std::vector<T> expected;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 33; ++x) expected.push_back(std::fma(static_cast<T>((y + 2) * 100 + x), T(2), T(1)));
      const auto transform =
          scalar ? &nyrimgprc::lintransform::LinTransform<false> : &nyrimgprc::lintransform::LinTransform<true>;
      ASSERT_EQ(transform(&dst, &src, 2, 1), 0);
      std::vector<T> got;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 33; ++x) {
          T v;
          std::memcpy(&v, dst.data + int64_t{y} * dst.stride + x * int64_t{sizeof(T)}, sizeof v);
          got.push_back(v);
        }
      ASSERT_EQ(got, expected);
    }
}

TEST(LinTransform, ChecksAndUnsupportedTypes) {
  TestImage a(4, 3, 2, TYP_INT16), b(4, 3, 2, TYP_INT16), wide(5, 3, 2, TYP_INT16), int32(4, 3, 2, TYP_INT32);
  TestImage bytes(4, 3, 2, TYP_UINT8), half(4, 3, 2, TYP_REAL16);
  // Compared again near the end, to show that no refused call with a as its destination wrote a
  // pixel.
  const std::vector<uint8_t> before = a.bytes();
  EXPECT_EQ(LinTransformImage(nullptr, b.get(), 1, 0), -1);
  EXPECT_EQ(LinTransformImage(a.get(), nullptr, 1, 0), -1);
  EXPECT_EQ(LinTransformImage(half.get(), nullptr, 1, 0), -1);  // the source is checked first
  EXPECT_EQ(LinTransformImage(half.get(), b.get(), 1, 0), -3);
  EXPECT_EQ(LinTransformImage(a.get(), half.get(), 1, 0), -3);
  DizImg type12 = *int32.get();
  type12.element_type = TYP_COUNT;
  EXPECT_EQ(LinTransformImage(&type12, b.get(), 1, 0), -3);
  EXPECT_EQ(LinTransformImage(a.get(), &type12, 1, 0), -3);
  DizImg bits = *bytes.get();
  bits.element_type = TYP_UINT1;
  EXPECT_EQ(LinTransformImage(&bits, b.get(), 1, 0), -3);
  EXPECT_EQ(LinTransformImage(a.get(), &bits, 1, 0), -3);
  EXPECT_EQ(LinTransformImage(wide.get(), b.get(), 1, 0), -1);
  // A negative element type is handed back as the status itself, whichever side carries it.
  DizImg failed = *a.get();
  failed.element_type = -2;
  EXPECT_EQ(LinTransformImage(&failed, b.get(), 1, 0), -2);
  EXPECT_EQ(LinTransformImage(a.get(), &failed, 1, 0), -2);
  DizImg other_extra = *b.get();
  other_extra.extra = &other_extra;
  EXPECT_EQ(LinTransformImage(a.get(), &other_extra, 1, 0), -1);
  DizImg no_pixels = *a.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(LinTransformImage(&no_pixels, b.get(), 1, 0), -1);
  // Both headers name the same other kind, so this is the -3 for unsupported memory and not the -1
  // of a mismatch.
  DizImg other_memory = *a.get(), other_memory_src = *b.get();
  other_memory.memory_kind = other_memory_src.memory_kind = 1;
  EXPECT_EQ(LinTransformImage(&other_memory, &other_memory_src, 1, 0), -3);
  EXPECT_EQ(a.bytes(), before);
  // Width 0 answers -4 although data is null, which in the non-empty image above gave -1.
  DizImg empty{0, 3, 0, 2, TYP_INT16, 0, nullptr, nullptr};
  EXPECT_EQ(LinTransformImage(&empty, &empty, 1, 0), -4);
}

}  // namespace
