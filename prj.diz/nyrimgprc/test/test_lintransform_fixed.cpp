// The fixed-point path of LinTransformImage for two TYP_UINT8 images: when it is chosen and with
// which coefficients, its bytes against the general rule, and the kernel against its integer
// formula for every byte over a grid of coefficients, at row lengths on both sides of its
// vector step, in place and through the element-by-element kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace {

using nyrimgprc::lintransform::ChooseFixedPoint;
using nyrimgprc::lintransform::FixedPointCoefficients;
using nyrimgprc::lintransform::MakeFixedPoint;
using tro_test::TestImage;

constexpr double kFixedNaN = std::numeric_limits<double>::quiet_NaN();

// When taken is false the integer fields are not compared. In the rows below form is 0, 1 or 2 as
// int_part is 0, 1 or more.
struct Choice {
  double scale, shift;
  bool taken;
  int int_part, fraction, shift_whole, form;
};

// The scale is split into a whole part and 16 fraction bits: 1.16438 leaves 0.1643836 * 65536 =
// 10773. The shift becomes floor(shift + 0.5), so 16.5 gives 17 but -16.5 gives -16, and it must
// fit 16 signed bits: -32768.6 would floor to -32769 and is refused. The negative scale -0.001 is
// refused while -0.0 counts as 0.
const Choice kChoices[] = {
    {128, 0, true, 128, 0, 0, 2},
    {128.00001, 0, false, 0, 0, 0, 0},  // 128 + 2^-16 in single precision
    {128.000001, 0, true, 128, 0, 0, 2},  // exactly 128 in single precision
    {-0.0, 5, true, 0, 0, 5, 0},
    {-0.001, 0, false, 0, 0, 0, 0},
    {0.99999, 0, true, 0, 65535, 0, 0},
    {0.999999, 0, true, 1, 0, 0, 1},  // the fraction rounds to 65536 and carries
    {1.1643835616438356, -16, true, 1, 10773, -16, 1},
    {0.5, 0, true, 0, 32768, 0, 0},
    {2.5, 3, true, 2, 32768, 3, 2},
    {1, 32766.4, true, 1, 0, 32766, 1},
    {1, 32766.6, false, 0, 0, 0, 0},  // + 0.5 passes 32767
    {1, -32768.4, true, 1, 0, -32768, 1},
    {1, -32768.6, false, 0, 0, 0, 0},
    {1, 16.5, true, 1, 0, 17, 1},
    {1, -16.5, true, 1, 0, -16, 1},
    {1, -16, true, 1, 0, -16, 1},
    {kFixedNaN, 0, false, 0, 0, 0, 0},
    {1, kFixedNaN, false, 0, 0, 0, 0},
    {std::numeric_limits<double>::infinity(), 0, false, 0, 0, 0, 0},
};

TEST(LinTransformFixed, ChoiceAndCoefficients) {
  for (const Choice& c : kChoices) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + ", shift " + std::to_string(c.shift));
    FixedPointCoefficients got;
    ASSERT_EQ(ChooseFixedPoint(c.scale, c.shift, &got), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(got.int_part, c.int_part);
    EXPECT_EQ(got.fraction, c.fraction);
    EXPECT_EQ(got.shift, c.shift_whole);
    EXPECT_EQ(got.form, c.form);
    // The flags follow the rounded values, not the given ones: a scale of 0.999999 ends with
    // fraction 0, so has_fraction must be false.
    EXPECT_EQ(got.has_fraction, c.fraction != 0);
    EXPECT_EQ(got.has_shift, c.shift_whole != 0);
  }
}

// Runs the bytes as one row through the entry, with allow passed on as the permission for the
// fixed-point path. src_type has to be TYP_UINT8 or TYP_INT16, since anything but TYP_INT16 is
// filled as single bytes.
std::vector<uint8_t> TransformBytes(const std::vector<uint8_t>& bytes, int src_type, double scale, double shift,
                                    int allow) {
  TestImage src(static_cast<int>(bytes.size()), 1, 1, src_type), dst(static_cast<int>(bytes.size()), 1, 1, TYP_UINT8);
  const int size = src_type == TYP_INT16 ? 2 : 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (size == 2) src.Set<int16_t>(0, static_cast<int64_t>(i), bytes[i]);
    else src.Set<uint8_t>(0, static_cast<int64_t>(i), bytes[i]);
  }
  EXPECT_EQ(LinTransformImage(dst.get(), src.get(), scale, shift, allow), 0);
  std::vector<uint8_t> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = dst.At<uint8_t>(0, static_cast<int64_t>(i));
  return out;
}

TEST(LinTransformFixed, TakenOnlyWhenAllowedForTwoByteImages) {
  // 16 copies of the five bytes, so the vector step sees them too.
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 16; ++k)
    for (const uint8_t b : {0, 16, 100, 200, 255}) bytes.push_back(b);
  const auto expect_repeated = [](const std::vector<uint8_t>& got, std::vector<uint8_t> five) {
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], five[i % 5]) << i;
  };
  // These coefficients tell the paths apart. For byte 16 the general rule rounds 18.63 - 16 = 2.63
  // to 3, while fixed point cuts the fraction product: 16 + (16 * 10773 >> 16) - 16 = 2. Byte 200
  // gives 217 against 216 in the same way; 0 and 255 clamp in both.
  const double scale = 1.1643835616438356, shift = -16;
  expect_repeated(TransformBytes(bytes, TYP_UINT8, scale, shift, 1), {0, 2, 100, 216, 255});
  expect_repeated(TransformBytes(bytes, TYP_UINT8, scale, shift, 0), {0, 3, 100, 217, 255});
  expect_repeated(TransformBytes(bytes, TYP_UINT8, scale, shift, -1), {0, 3, 100, 217, 255});
  // The default argument forbids it.
  TestImage src = tro_test::RowImage<uint8_t>({16}), dst(1, 1, 1, TYP_UINT8);
  ASSERT_EQ(LinTransformImage(dst.get(), src.get(), scale, shift), 0);
  EXPECT_EQ(dst.At<uint8_t>(0, 0), 3);
  // Another source type takes the general kernel with the double coefficients.
  expect_repeated(TransformBytes(bytes, TYP_INT16, scale, shift, 1), {0, 3, 100, 217, 255});
  // NaN coefficients take the general kernel: every byte 0.
  expect_repeated(TransformBytes(bytes, TYP_UINT8, kFixedNaN, 10, 1), {0, 0, 0, 0, 0});
  expect_repeated(TransformBytes(bytes, TYP_UINT8, 1, kFixedNaN, 1), {0, 0, 0, 0, 0});
  // Scale 0 (and -0) is the shift clamped, whatever the source.
  expect_repeated(TransformBytes(bytes, TYP_UINT8, -0.0, 300, 1), {255, 255, 255, 255, 255});
}

struct Grid {
  int int_part, fraction, shift;
};

// Whole part, fraction and shift are each zero in some rows and not in others, so the forms and
// both flags vary. At the far end 255 * 128 + 32767 = 65407, which passes the int16 range and
// still has to clamp to 255.
const Grid kGrid[] = {
    {0, 32768, 0},   {1, 10773, 0},   {1, 0, 0},     {128, 0, 0},       {127, 65535, 0},  {0, 0, 17},
    {0, 0, 300},     {0, 0, -5},      {0, 0, 0},     {128, 0, -32768},  {128, 0, 32767},  {1, 10773, -16},
    {2, 12345, -100}, {0, 65535, 7},  {3, 0, 5},     {64, 100, -200},   {1, 0, 255},      {0, 1, 0},
    {2, 0, 0},       {127, 65535, -32768}, {0, 65535, -32768}, {1, 1, 32767},
};

// The fraction product is cut to whole units before the shift is added, and only the final sum is
// clamped: with {1, 10773, -16}, x = 200 gives 200 + 32 - 16 = 216 and x = 255 gives 255 + 41 - 16
// = 280, clamped to 255.
uint8_t Formula(int x, const Grid& g) {
  const int64_t r = int64_t{x} * g.int_part + ((int64_t{x} * g.fraction) >> 16) + g.shift;
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

TEST(LinTransformFixed, KernelGivesTheFormulaForEveryByte) {
  for (const Grid& g : kGrid)
    for (const int length : {1, 15, 16, 17, 20, 31, 32, 33, 65})
      for (const bool vector : {true, false}) {
        SCOPED_TRACE("ip " + std::to_string(g.int_part) + ", fr " + std::to_string(g.fraction) + ", sh " +
                     std::to_string(g.shift) + ", row " + std::to_string(length) + (vector ? "" : ", scalar"));
        // Rounded up so that at least 256 elements fit: length 65 needs 4 rows, 260 elements.
        const int rows = (256 + length - 1) / length;
        TestImage src(length, rows, 1, TYP_UINT8, 3), dst(length, rows, 1, TYP_UINT8, 5, true);
        // 7 is odd, so i * 7 modulo 256 takes each byte value once in 256 steps, and neighbouring
        // elements differ.
        for (int i = 0; i < rows * length; ++i) src.Set<uint8_t>(i / length, i % length, static_cast<uint8_t>(i * 7));
        const std::vector<uint8_t> untouched = dst.bytes();
        const FixedPointCoefficients c = MakeFixedPoint(g.int_part, g.fraction, g.shift);
        const auto kernel = vector ? &nyrimgprc::lintransform::LinTransformFixed<true>
                                   : &nyrimgprc::lintransform::LinTransformFixed<false>;
        ASSERT_EQ(kernel(dst.get(), src.get(), c), 0);
        for (int i = 0; i < rows * length; ++i)
          ASSERT_EQ(dst.At<uint8_t>(i / length, i % length), Formula((i * 7) & 255, g)) << "byte " << ((i * 7) & 255);
        // The gaps between the rows keep their bytes.
        TestImage elements_reset = dst;
        // Overwriting the elements with the fill byte leaves only the gaps to differ. This relies
        // on the fresh destination holding one repeated byte, taken here from untouched[0].
        for (int i = 0; i < rows * length; ++i) elements_reset.Set<uint8_t>(i / length, i % length, untouched[0]);
        ASSERT_EQ(elements_reset.bytes(), untouched);
      }
}

TEST(LinTransformFixed, InPlaceGivesTheBytesOfSeparateImages) {
  for (const int length : {7, 32, 45}) {
    SCOPED_TRACE(length);
    TestImage image(length, 9, 1, TYP_UINT8, 2);
    for (int i = 0; i < 9 * length; ++i) image.Set<uint8_t>(i / length, i % length, static_cast<uint8_t>(i * 13 + 1));
    TestImage separate(length, 9, 1, TYP_UINT8);
    // The separate result comes first, as the in-place call destroys the source. The last argument
    // 1 and these coefficients select the fixed-point path.
    ASSERT_EQ(LinTransformImage(separate.get(), image.get(), 1.1643835616438356, -16, 1), 0);
    ASSERT_EQ(LinTransformImage(image.get(), image.get(), 1.1643835616438356, -16, 1), 0);
    for (int i = 0; i < 9 * length; ++i)
      ASSERT_EQ(image.At<uint8_t>(i / length, i % length), separate.At<uint8_t>(i / length, i % length)) << i;
  }
}

}  // namespace
