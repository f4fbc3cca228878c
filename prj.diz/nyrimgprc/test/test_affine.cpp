// AffineTransformImage: the order of its checks, the worked cases of both samplings (identity,
// doubling, positions just outside, the half-pixel fill band, empty images), every element type
// against a model written from the rule for random matrices (interior and border pixels, fixed
// and other channel counts), in place and refused overlaps, and cv::warpAffine with the
// half-pixel-corrected matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/warp.h"
#include "nyrimgprc/src/warps/affine-internal.h"
#include "nyrimgprc/src/warps/warp-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/opencv.h"
#include "test-support/values.h"
#include "test_warp_model.h"

namespace {

using tro_test::TestImage;
using warptest::ExpectMapped;
using tro_test::FillRandomBytes;
using warptest::IdentityMap;
using tro_test::PixelAt;
using tro_test::PixelBytes;
using warptest::SourceMap;
using tro_test::WrapMat;

using AffineMatrix = std::array<double, 6>;
// Row major: the first three entries give source x, the last three source y. Positions are taken
// at pixel centres, so destination column 3 gives 3.5 * 256 = 896, and 896 / 256 is column 3
// again.
constexpr AffineMatrix kIdentity = {1, 0, 0, 0, 1, 0};

// Passes the two headers through unchecked and hands back the status. The same image may be given
// twice, which is how the in-place cases are made.
int Warp(TestImage& dst, const TestImage& src, const AffineMatrix& m, const void* fill, int quality) {
  return AffineTransformImage(dst.get(), src.get(), m.data(), fill, quality);
}

// ---- The rule, written apart from the library --------------------------------------------

int32_t Fixed(double value) {
  // Scaling by a power of two adds no rounding of its own, so the cast below is the one place
  // where precision is lost: 1.999 becomes 511.744 and then 511, and -0.001 becomes -0.256 and
  // then 0.
  const double scaled = value * 256.0;
  // The test is written as a negation so that NaN, which fails both comparisons, goes to INT32_MIN
  // as well. The bounds are exclusive because the cast truncates: -2147483648.5 still yields a
  // valid int32. Without the test the cast would be undefined for such values.
  if (!(scaled > -2147483649.0 && scaled < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

// The sum is formed unsigned because signed overflow is undefined. Wrapping shows in the results:
// INT32_MIN plus 0 stays negative and so outside, but INT32_MIN plus INT32_MIN comes to 0.
int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Destination (x, y) in 1/256 source pixels, before the half-pixel shift of the bilinear forms.
std::pair<int32_t, int32_t> Position(int x, int y, const AffineMatrix& m) {
  // The column term and the row term are truncated apart and then added, which is not the same as
  // truncating their sum: 0.7 and 0.6 of a step give 0 + 0 = 0, where the sum 1.3 would give 1.
  // The fused multiply-add rounds the row term once. Joining the terms would move some positions
  // by a step.
  return {WrapAdd(Fixed((x + 0.5) * m[0]), Fixed(std::fma(y + 0.5, m[1], m[2]))),
          WrapAdd(Fixed((x + 0.5) * m[3]), Fixed(std::fma(y + 0.5, m[4], m[5])))};
}

// Builds the expected result as one entry per destination pixel in row order: the source pixel's
// index y * src_w + x, or -1 where the position falls outside the source.
SourceMap NearestMap(int dst_w, int dst_h, int src_w, int src_h, const AffineMatrix& m) {
  SourceMap map;
  for (int y = 0; y < dst_h; ++y) {
    for (int x = 0; x < dst_w; ++x) {
      const auto [px, py] = Position(x, y, m);
      // The sign has to be tested before the division is trusted, since integer division truncates
      // toward zero: a position of -64 divides to 0 and would pass for column 0. The same test
      // rejects INT32_MIN, the value for NaN and overflow.
      const bool inside = px >= 0 && px / 256 < src_w && py >= 0 && py / 256 < src_h;
      map.push_back(inside ? int64_t{py / 256} * src_w + px / 256 : -1);
    }
  }
  return map;
}

// Channel k of the bilinear value at destination (x, y).
template <class T>
T BilinearModel(const TestImage& src, int x, int y, int k, const AffineMatrix& m, const T* fill) {
  // The pair is bound by value, so the shift below changes local copies only.
  auto [px, py] = Position(x, y, m);
  // Half a pixel is 128 steps. Taking it off puts a pixel's centre at weight one: source x = 2.5
  // is 640, then 512, so i = 2 and fx = 0. The subtraction wraps too: INT32_MIN becomes
  // 2147483520, a column above eight million, which is beyond the test images and so takes the
  // fill.
  px = WrapAdd(px, -128);
  py = WrapAdd(py, -128);
  // The floor keeps the fraction nonnegative left of the source, where integer division would not:
  // px = -64 gives i = -1 and fx = 192. A double holds any int32 divided by 256 exactly, so fx and
  // fy stay within 0 to 255.
  const int32_t i = static_cast<int32_t>(std::floor(px / 256.0));
  const int32_t j = static_cast<int32_t>(std::floor(py / 256.0));
  const int32_t fx = px - 256 * i, fy = py - 256 * j;
  // Index -1 is let through because its right or lower neighbour is pixel 0, which blends with the
  // fill. Further out no corner exists, and the fill is returned as it is, without passing through
  // the weights.
  if (i < -1 || i >= src.width() || j < -1 || j >= src.height()) return fill[k];
  const int c = src.get()->channels;
  // Corners are tested one by one, so a position on the rim mixes real pixels with the fill. At i
  // = width - 1 the left corners can be pixels while the right ones are the fill.
  auto corner = [&](int ci, int cj) {
    if (ci < 0 || ci >= src.width() || cj < 0 || cj >= src.height()) return fill[k];
    return src.At<T>(cj, int64_t{ci} * c + k);
  };
  const T tl = corner(i, j), tr = corner(i + 1, j), bl = corner(i, j + 1), br = corner(i + 1, j + 1);
  if constexpr (std::is_same_v<T, uint8_t>) {
    // The four weights are products of two numbers that add up to 256, so together they make 65536
    // and the 64-bit sum is exact.
    const int64_t sum = int64_t{256 - fx} * (256 - fy) * tl + int64_t{fx} * (256 - fy) * tr +
                        int64_t{256 - fx} * fy * bl + int64_t{fx} * fy * br;
    // Adding half the divisor rounds halves up. With fx = 64, fy = 0, tl = 10 and tr = 13 the sum
    // is 704512, the exact value 10.75, and the result 11.
    return static_cast<T>((sum + 32768) / 65536);
  } else {
    // The fractions are multiples of 1/256 and so exact in float, as are their complements.
    // Rounding enters only in the products and sums that follow.
    const float gx = fx / 256.0f, gy = fy / 256.0f, hx = 1.0f - gx, hy = 1.0f - gy;
    // The order is part of the rule: top right first, then top left, bottom left and bottom right,
    // the last three fused. Reordering the terms, or splitting a fused step into a multiply and an
    // add, can round to another float and make the comparison fail.
    const float t1 = (tr * gx) * hy;
    const float t2 = std::fma(tl * hx, hy, t1);
    const float t3 = std::fma(bl * hx, gy, t2);
    return std::fma(br * gx, gy, t3);
  }
}

// T must be the element type of both images, since elements are read through it directly. A failed
// assertion leaves only this function, so the first mismatch is reported and the caller's loop
// goes on with its next case.
template <class T>
void ExpectBilinear(const TestImage& dst, const TestImage& src, const AffineMatrix& m, const T* fill) {
  const int c = src.get()->channels;
  for (int y = 0; y < dst.height(); ++y)
    for (int x = 0; x < dst.width(); ++x)
      for (int k = 0; k < c; ++k) {
        const T want = BilinearModel<T>(src, x, y, k, m, fill);
        const T got = dst.At<T>(y, int64_t{x} * c + k);
        ASSERT_TRUE(tro_test::SameElement(got, want))
            << "(" << x << ", " << y << ") channel " << k << ": " << tro_test::Show(got) << " want "
            << tro_test::Show(want);
      }
}

// ---- Checks ------------------------------------------------------------------------------

struct StatusCase {
  // The table below fills these fields by position, so a field added in the middle shifts the
  // values of the rows. The quality is a plain int because some rows pass values that name no
  // sampling.
  const char* name;
  int dst_type, src_type, dst_w, dst_h, dst_c, src_w, src_h, src_c;
  bool null_dst_pixels, null_src_pixels, null_matrix, null_fill;
  int quality, expected;
};

// Rows with several faults at once fix the order of the checks. Differing types win over null
// pixels, a null matrix and quality 7; null destination pixels win over quality 5; differing
// channels win over an int16 bilinear request. Zero width is refused for nearest but accepted for
// bilinear, so the two samplings need their own rows.
constexpr StatusCase kStatusCases[] = {
    {"valid_nearest", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, NO_ERRORS},
    {"valid_bilinear", TYP_REAL32, TYP_REAL32, 4, 3, 2, 5, 4, 2, false, false, false, false, QO_SUBPIXEL, NO_ERRORS},
    {"types_differ", TYP_INT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, NOT_IMPLEMENTED},
    {"types_differ_before_pixels", TYP_INT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, true, true, true, true, 7, NOT_IMPLEMENTED},
    {"uint1", TYP_UINT1, TYP_UINT1, 8, 3, 1, 8, 4, 1, false, false, false, false, QO_PIXEL, NOT_IMPLEMENTED},
    {"real16", TYP_REAL16, TYP_REAL16, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, NOT_IMPLEMENTED},
    {"negative_type", -1, -1, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, NOT_IMPLEMENTED},
    {"type_12", 12, 12, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, NOT_IMPLEMENTED},
    {"null_src_pixels", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, true, false, false, QO_PIXEL, BAD_ARGS},
    {"null_dst_pixels", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, true, false, false, false, 5, BAD_ARGS},
    {"null_matrix", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, true, false, QO_PIXEL, BAD_ARGS},
    {"negative_channels", TYP_INT16, TYP_INT16, 4, 3, -2, 5, 4, -2, false, false, false, false, QO_PIXEL, BAD_ARGS},
    {"negative_channels_bilinear", TYP_UINT8, TYP_UINT8, 4, 3, -1, 5, 4, -1, false, false, false, false, QO_SUBPIXEL,
     BAD_ARGS},
    {"quality_2", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, false, false, 2, INTERNAL_ERROR},
    {"quality_minus_1", TYP_REAL64, TYP_REAL64, 4, 3, 1, 5, 4, 1, false, false, false, false, -1, INTERNAL_ERROR},
    {"bilinear_without_fill", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, false, true, QO_SUBPIXEL, BAD_ARGS},
    {"nearest_without_fill", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 1, false, false, false, true, QO_PIXEL, NO_ERRORS},
    {"channels_differ", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 2, false, false, false, false, QO_PIXEL, BAD_ARGS},
    {"channels_differ_bilinear", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 4, 2, false, false, false, false, QO_SUBPIXEL,
     BAD_ARGS},
    {"int16_bilinear", TYP_INT16, TYP_INT16, 4, 3, 1, 5, 4, 1, false, false, false, false, QO_SUBPIXEL,
     NOT_IMPLEMENTED},
    {"int16_bilinear_channels_differ", TYP_INT16, TYP_INT16, 4, 3, 1, 5, 4, 3, false, false, false, false, QO_SUBPIXEL,
     BAD_ARGS},
    {"zero_width_nearest", TYP_UINT8, TYP_UINT8, 0, 3, 1, 5, 4, 1, false, false, false, false, QO_PIXEL, BAD_ARGS},
    {"zero_width_bilinear", TYP_UINT8, TYP_UINT8, 0, 3, 1, 5, 4, 1, false, false, false, false, QO_SUBPIXEL, NO_ERRORS},
    {"empty_source_nearest", TYP_UINT8, TYP_UINT8, 4, 3, 1, 5, 0, 1, false, false, false, false, QO_PIXEL, BAD_ARGS},
};

class AffineStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AffineStatus, ChecksInTheirOrder) {
  const StatusCase& c = GetParam();
  tro_test::HandMadeImages<StatusCase> images(c);
  // An ordinary finite matrix, so that the status depends on the row's own faults.
  const AffineMatrix m = {0.9, 0.1, 0.3, -0.1, 1.1, 0.2};
  // Large enough for the accepted rows: the biggest pixel among them is two float channels, 8
  // bytes.
  const uint8_t fill[16] = {};
  EXPECT_EQ(AffineTransformImage(&images.dst, &images.src, c.null_matrix ? nullptr : m.data(),
                                 c.null_fill ? nullptr : fill, c.quality),
            c.expected);
  // A refused call must leave the destination as it was. Accepted rows are left out because they
  // may write it.
  if (c.expected != NO_ERRORS) {
    EXPECT_TRUE(images.DestinationUntouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AffineStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& param_info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

TEST(AffineChecks, NullHeadersAndAllocationFailure) {
  TestImage src(5, 4, 1, TYP_UINT8), dst(4, 3, 1, TYP_UINT8);
  const uint8_t fill = 1;
  EXPECT_EQ(AffineTransformImage(nullptr, src.get(), kIdentity.data(), &fill, QO_PIXEL), BAD_ARGS);
  EXPECT_EQ(AffineTransformImage(dst.get(), nullptr, kIdentity.data(), &fill, QO_PIXEL), BAD_ARGS);
  // The hook belongs to the calling thread and stays set until cleared. Only EXPECT checks stand
  // between here and the reset: a failing ASSERT would return early and leave the hook set for
  // later tests on this thread.
  nyrimgprc::warp::table_allocation_fails_for_test = true;
  for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
    EXPECT_EQ(Warp(dst, src, kIdentity, &fill, quality), NO_MEMORY);
    // With source and destination the same image, the call must report the lack of memory just as
    // it does for separate images.
    EXPECT_EQ(Warp(src, src, kIdentity, &fill, quality), NO_MEMORY);
  }
  nyrimgprc::warp::table_allocation_fails_for_test = false;
  // Nothing in this test fills dst, so 0xA5 is the content it was created with. Finding it intact
  // shows that neither the null-header calls nor the failed allocations wrote a pixel.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At<uint8_t>(y, x), 0xA5);
}

TEST(AffineChecks, SharedMemoryOtherThanInPlaceIsRefused) {
  TestImage big(16, 8, 1, TYP_UINT8);
  const TestImage before = big;
  const uint8_t fill = 0;
  DizImg a{}, b{}, left{}, right{};
  // The two 8 x 6 views are offset by one pixel each way and share 7 x 5 pixels, without starting
  // at the same address. That is the overlap to be refused, in whichever direction the warp runs.
  ASSERT_EQ(GetDizImageRegion(&a, big.get(), 0, 0, 8, 6), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&b, big.get(), 1, 1, 8, 6), NO_ERRORS);
  for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
    EXPECT_EQ(AffineTransformImage(&b, &a, kIdentity.data(), &fill, quality), BAD_ARGS);
    EXPECT_EQ(AffineTransformImage(&a, &b, kIdentity.data(), &fill, quality), BAD_ARGS);
  }
  EXPECT_EQ(big.bytes(), before.bytes());
  // The halves lie side by side in the same rows, so their address ranges interleave although they
  // share no pixel. This call must succeed, which a test on address ranges alone would prevent.
  ASSERT_EQ(GetDizImageRegion(&left, big.get(), 0, 0, 8, 8), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&right, big.get(), 8, 0, 8, 8), NO_ERRORS);
  EXPECT_EQ(AffineTransformImage(&right, &left, kIdentity.data(), &fill, QO_SUBPIXEL), NO_ERRORS);
}

// ---- Worked cases ------------------------------------------------------------------------

constexpr int kAllTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                             TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};

TEST(AffineCases, IdentityCopies) {
  std::mt19937 random(11);
  for (const int type : kAllTypes) {
    for (const int channels : {1, 3}) {
      TestImage src(9, 7, channels, type, 4, true);
      FillRandomBytes(src, random);
      // Random bytes can form infinities or NaN, and zero times either is NaN, so even a corner of
      // weight 0 would spoil the blend.
      if (type == TYP_REAL32) {  // finite values, so that the zero weights of the fill and neighbours vanish
        for (int y = 0; y < 7; ++y)
          for (int64_t i = 0; i < src.RowElements(); ++i) src.Set<float>(y, i, static_cast<float>(random() % 1000) / 8);
      }
      const std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(src)), 0);
      for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
        // Bilinear is exercised for these two element types only; a request for int16, for one, is
        // answered NOT_IMPLEMENTED.
        if (quality == QO_SUBPIXEL && type != TYP_UINT8 && type != TYP_REAL32) continue;
        TestImage dst(9, 7, channels, type);
        ASSERT_EQ(Warp(dst, src, kIdentity, fill.data(), quality), NO_ERRORS);
        // The second image supplies the pixels expected to be kept where a map entry is -1 and
        // there is no fill. The identity map of 9 * 7 = 63 entries has no -1, so passing dst
        // itself is harmless here.
        ExpectMapped(dst, dst, src, IdentityMap(63), fill.data());
      }
    }
  }
}

TEST(AffineCases, DoublingTakesOddPixelsAndFills) {
  std::mt19937 random(12);
  for (const int type : kAllTypes) {
    TestImage src(9, 6, 2, type), dst(6, 4, 2, type);
    FillRandomBytes(src, random);
    std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(src)));
    // The bytes of the fill pixel all differ, running up to 0x7F for two 8-byte channels, so a
    // fill copied with shifted or swapped bytes is caught.
    for (size_t b = 0; b < fill.size(); ++b) fill[b] = static_cast<uint8_t>(0x70 + b);
    ASSERT_EQ(Warp(dst, src, {2, 0, 0, 0, 2, 0}, fill.data(), QO_PIXEL), NO_ERRORS);
    // Column x has its centre at 2 (x + 0.5) = 2x + 1, exactly on the left edge of source pixel 2x
    // + 1. Columns 4 and 5 would need pixels 9 and 11 of a source 9 wide, and row 3 would need row
    // 7 of 6, so those take the fill.
    SourceMap map;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) map.push_back(2 * x + 1 < 9 && 2 * y + 1 < 6 ? (2 * y + 1) * 9 + 2 * x + 1 : -1);
    ExpectMapped(dst, dst, src, map, fill.data());
  }
}

TEST(AffineCases, JustOutsideTakesTheFillOrKeepsThePixel) {
  TestImage src(4, 4, 1, TYP_UINT16), dst(4, 4, 1, TYP_UINT16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The value encodes its own position and does not exceed 33, so 999 in the destination
      // cannot be mistaken for a source pixel.
      src.Set<uint16_t>(y, x, static_cast<uint16_t>(10 * y + x));
      dst.Set<uint16_t>(y, x, 999);
    }
  // In steps, column 0 is 128 - 192 = -64, which counts as outside although it would truncate to
  // pixel 0. Column 1 is 384 - 192 = 192, still pixel 0, hence the expected value 10 y + x - 1.
  const AffineMatrix shifted = {1, 0, -0.75, 0, 1, 0};  // column 0 samples x = -0.25
  const uint16_t fill = 7;
  // The call without a fill has to come first: the next one overwrites column 0, and the 999 that
  // proves the pixel was kept would be gone.
  ASSERT_EQ(Warp(dst, src, shifted, nullptr, QO_PIXEL), NO_ERRORS);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(dst.At<uint16_t>(y, 0), 999);
    for (int x = 1; x < 4; ++x) EXPECT_EQ(dst.At<uint16_t>(y, x), 10 * y + x - 1);
  }
  ASSERT_EQ(Warp(dst, src, shifted, &fill, QO_PIXEL), NO_ERRORS);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(dst.At<uint16_t>(y, 0), 7);
}

// Bilinear at the left edge: source x exactly 0 blends the fill and column 0 half and half;
// at -0.5 and beyond, only the fill is left.
TEST(AffineCases, BilinearBlendsTheFillHalfAPixelOut) {
  // Destination column x samples source x = (x + 0.5) / 2 - 0.75: -0.5, 0, 0.5 and 1.
  const AffineMatrix m = {0.5, 0, -0.75, 0, 1, 0};
  TestImage src(4, 3, 1, TYP_UINT8), dst(4, 3, 1, TYP_UINT8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.Set<uint8_t>(y, x, static_cast<uint8_t>(100 + 10 * x));
  const uint8_t fill = 21;
  ASSERT_EQ(Warp(dst, src, m, &fill, QO_SUBPIXEL), NO_ERRORS);
  for (int y = 0; y < 3; ++y) {
    // Column 0 is 64 - 192 = -128 steps, and -256 after the half-pixel shift: i = -1 with fraction
    // 0, so the whole weight lies on the fill.
    EXPECT_EQ(dst.At<uint8_t>(y, 0), 21);
    EXPECT_EQ(dst.At<uint8_t>(y, 1), 61);  // (21 + 100) / 2 = 60.5, half up
    EXPECT_EQ(dst.At<uint8_t>(y, 2), 100);
    // Column 3 is 448 - 192 - 128 = 128 steps: i = 0 with fraction 128, the mean of 100 and 110.
    // Column 2 comes to 0 steps and so takes pixel 0 alone.
    EXPECT_EQ(dst.At<uint8_t>(y, 3), 105);
  }
  TestImage fdst(4, 3, 1, TYP_REAL32), fsrc(4, 3, 1, TYP_REAL32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) fsrc.Set<float>(y, x, 100.0f + 10 * x);
  const float ffill = -4.0f;
  ASSERT_EQ(Warp(fdst, fsrc, m, &ffill, QO_SUBPIXEL), NO_ERRORS);
  EXPECT_EQ(fdst.At<float>(1, 0), -4.0f);
  // The mean of -4 and 100. The weights and products are exact in float here, so plain equality is
  // a fair test.
  EXPECT_EQ(fdst.At<float>(1, 1), 48.0f);
  EXPECT_EQ(fdst.At<float>(1, 2), 100.0f);
  EXPECT_EQ(fdst.At<float>(1, 3), 105.0f);
}

TEST(AffineCases, EmptySourceFillsTheDestination) {
  for (const int type : {TYP_UINT8, TYP_REAL32}) {
    TestImage src(0, 3, 2, type), dst(5, 2, 2, type);
    const uint8_t fill[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Only a copy of the header gets the stand-alone pointer, so src keeps its own. A null pixel
    // pointer would be answered BAD_ARGS before the emptiness of the source mattered.
    DizImg empty = *src.get();
    uint8_t byte = 0;
    empty.data = &byte;  // a pixel pointer, no pixels
    ASSERT_EQ(AffineTransformImage(dst.get(), &empty, kIdentity.data(), fill, QO_SUBPIXEL), NO_ERRORS);
    // With 5 * 2 entries of -1 and a fill given, no source pixel is expected anywhere, so dst can
    // fill the source argument too.
    ExpectMapped(dst, dst, dst, SourceMap(10, -1), fill);
  }
}

// ---- Random matrices against the model ---------------------------------------------------

AffineMatrix RandomMatrix(std::mt19937& random, int src_w, int src_h) {
  // The angles span slightly more than a full turn, so the source is walked in all directions,
  // mirrored axes aside. The standard fixes the engine's sequence but not the distributions'
  // results, so another standard library may test other matrices.
  std::uniform_real_distribution<double> angle(-3.2, 3.2), scale(0.4, 1.8), shear(-0.3, 0.3);
  const double a = angle(random), sx = scale(random), sy = scale(random), h = shear(random);
  const double m0 = sx * std::cos(a), m1 = -sy * std::sin(a) + h, m3 = sx * std::sin(a), m4 = sy * std::cos(a);
  // Centred on the source, with the destination running past its edges.
  std::uniform_real_distribution<double> offset(-6, 6);
  // The offsets are solved so that destination point (20, 15), the middle of a 40 x 30 image,
  // lands on the source's centre, give or take 6 pixels on either axis. For other destination
  // sizes that point is no longer the middle, but the source is still in view around it.
  return {m0, m1, src_w / 2.0 - m0 * 20 - m1 * 15 + offset(random), m3, m4,
          src_h / 2.0 - m3 * 20 - m4 * 15 + offset(random)};
}

TEST(AffineModel, NearestEveryTypeMatchesTheRule) {
  std::mt19937 random(13);
  for (const int type : kAllTypes) {
    for (const int channels : {1, 3, 4}) {
      TestImage src(31, 23, channels, type, 8, channels == 3);
      FillRandomBytes(src, random);
      for (int trial = 0; trial < 4; ++trial) {
        const AffineMatrix m = RandomMatrix(random, 31, 23);
        TestImage dst(40, 30, channels, type, 0, trial % 2 == 1);
        // Random content under the result, saved in `before`, lets the comparison tell a pixel
        // that was kept from one that was written.
        FillRandomBytes(dst, random);
        const TestImage before = dst;
        const std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(src)), 0xEE);
        // The last trial passes no fill, so its outside pixels must equal `before`.
        const bool with_fill = trial != 3;
        ASSERT_EQ(Warp(dst, src, m, with_fill ? fill.data() : nullptr, QO_PIXEL), NO_ERRORS);
        ExpectMapped(dst, before, src, NearestMap(40, 30, 31, 23, m), with_fill ? fill.data() : nullptr);
      }
    }
  }
}

// The eight-pixel rows of four-byte pixels against the scalar rule alone, byte for byte: row
// lengths about every vector step, the four-byte layouts of every element size, sources with
// gaps and bottom-up rows, fills and a null fill (the destination's own pixels stay), and
// matrices whose positions leave the source on every side, wrap around int32, or are NaN.
TEST(AffineModel, NearestEightPixelRowsMatchTheScalarRule) {
  std::mt19937 random(16);
  // The four layouts all come to 4 bytes a pixel, which the 32-bit fill and the row comparison
  // below rely on.
  const struct {
    int type, channels;
  } layouts[] = {{TYP_REAL32, 1}, {TYP_INT32, 1}, {TYP_UINT8, 4}, {TYP_INT16, 2}};
  const double nan = std::nan("");
  // In order: column terms beyond int32, which become INT32_MIN; offsets of about a thousand
  // million steps, in range but far outside; both axes reversed, with column 12 at -0.5; a NaN
  // column term; and one source row, 8.7 truncating to row 8, with source columns repeated four
  // times.
  const AffineMatrix extremes[] = {{1e12, 0, 0, 0, 1, 0},
                                   {1, 0, -4e6, 0, 1, 4e6},
                                   {-1, 0, 12, 0, -1, 9},
                                   {nan, 0, 0, 0, 1, 0},
                                   {0.25, 0, 0, 0, 0, 8.7}};
  for (const auto& layout : layouts) {
    for (const int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 61}) {
      TestImage src(29, 21, layout.channels, layout.type, width % 2 == 0 ? 4 : 0, width % 3 == 0);
      FillRandomBytes(src, random);
      for (int trial = 0; trial < 10; ++trial) {
        const AffineMatrix m = trial < 5 ? RandomMatrix(random, 29, 21) : extremes[trial - 5];
        TestImage vector(width, 13, layout.channels, layout.type, trial % 2 == 0 ? 0 : 8, trial % 3 == 0);
        FillRandomBytes(vector, random);
        // Both destinations start with the same bytes, so pixels left alone under a null fill
        // compare equal too.
        TestImage scalar = vector;
        const uint32_t fill_bits = random();
        // Trials 3 and 7 run without a fill, one with a random matrix and one with the reversed
        // axes.
        const void* fill = trial % 4 == 3 ? nullptr : &fill_bits;
        // The two forms are called directly, past the entry's checks, so the images and matrix
        // given here must already be valid.
        ASSERT_EQ(nyrimgprc::warp::AffineNearest<true>(*vector.get(), *src.get(), m.data(),
                                                       static_cast<const uint8_t*>(fill)),
                  NO_ERRORS);
        ASSERT_EQ(nyrimgprc::warp::AffineNearest<false>(*scalar.get(), *src.get(), m.data(),
                                                        static_cast<const uint8_t*>(fill)),
                  NO_ERRORS);
        for (int y = 0; y < 13; ++y)
          ASSERT_EQ(std::memcmp(vector.Row(y), scalar.Row(y), static_cast<size_t>(width) * 4), 0)
              << "type " << layout.type << " width " << width << " trial " << trial << " row " << y;
        // Two forms that share a mistake would still agree, so once per width the public entry is
        // held against the model. Trial 2 has a fill, so no destination pixel is kept and the
        // result can serve as its own `before`.
        if (trial == 2) {
          TestImage through_entry = scalar;
          FillRandomBytes(through_entry, random);
          ASSERT_EQ(Warp(through_entry, src, m, &fill_bits, QO_PIXEL), NO_ERRORS);
          ExpectMapped(through_entry, through_entry, src, NearestMap(width, 13, 29, 21, m),
                       reinterpret_cast<const uint8_t*>(&fill_bits));
        }
      }
    }
  }
}

template <class T>
void CheckBilinear(std::mt19937& random) {
  for (const int channels : {1, 2, 3, 4, 7}) {
    for (const int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 61}) {
      TestImage src(29, 21, channels, tro_test::TypeCode<T>::kValue, 4, width % 2 == 0);
      // Float sources are multiples of 1/8 from -125 to 124.875, always finite; for bytes the low
      // eight bits of the random number are taken.
      for (int y = 0; y < 21; ++y)
        for (int64_t i = 0; i < src.RowElements(); ++i)
          src.Set<T>(y, i, std::is_same_v<T, float> ? static_cast<T>(std::ldexp(double(random() % 2000) - 1000, -3))
                                                    : static_cast<T>(random()));
      std::vector<T> fill(static_cast<size_t>(channels));
      for (T& v : fill) v = static_cast<T>(random() % 256);
      const AffineMatrix m = RandomMatrix(random, 29, 21);
      TestImage dst(width, 30, channels, tro_test::TypeCode<T>::kValue, 0, width % 3 == 0);
      ASSERT_EQ(Warp(dst, src, m, fill.data(), QO_SUBPIXEL), NO_ERRORS);
      ExpectBilinear<T>(dst, src, m, fill.data());
    }
  }
}

TEST(AffineModel, BilinearMatchesTheRule) {
  // The engine is handed on from the first check to the second, so a change in the draws of the
  // uint8_t check also changes the float cases.
  std::mt19937 random(14);
  CheckBilinear<uint8_t>(random);
  CheckBilinear<float>(random);
}

TEST(AffineModel, InPlaceEqualsACopy) {
  std::mt19937 random(15);
  for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64}) {
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
      if (quality == QO_SUBPIXEL && type != TYP_UINT8 && type != TYP_REAL32) continue;
      TestImage image(23, 17, 3, type, 8);
      FillRandomBytes(image, random);
      if (type == TYP_REAL32)
        for (int y = 0; y < 17; ++y)
          for (int64_t i = 0; i < image.RowElements(); ++i) image.Set<float>(y, i, static_cast<float>(random() % 512));
      // Taken before the warps, since the in-place call destroys the source from which the
      // expected result is made.
      const TestImage copy = image;
      TestImage expected(23, 17, 3, type);
      const AffineMatrix m = RandomMatrix(random, 23, 17);
      // Four bytes of 0x40 form a finite float, about 3.004, so the one byte pattern suits the
      // float blend as well as the integer types.
      const std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(image)), 0x40);
      ASSERT_EQ(Warp(expected, copy, m, fill.data(), quality), NO_ERRORS);
      ASSERT_EQ(Warp(image, image, m, fill.data(), quality), NO_ERRORS);
      for (int y = 0; y < 17; ++y)
        ASSERT_EQ(std::memcmp(image.Row(y), expected.Row(y), static_cast<size_t>(23 * PixelBytes(image))), 0)
            << "type " << type << " quality " << quality << " row " << y;
    }
  }
}

// ---- Against OpenCV ----------------------------------------------------------------------

// Our matrix measures pixel centres at +0.5, OpenCV's at integers: u_cv = m0 x + m1 y +
// (m2 + (m0 + m1) / 2 - 1 / 2), likewise v.
cv::Mat OpenCvMatrix(const AffineMatrix& m) {
  // Replacing x by x + 1/2 adds m0 / 2, likewise for y, and the final 1/2 returns from pixel edges
  // to centres. For doubling, the offset is 0 + 1 - 0.5 = 0.5: column 0 samples 1.0 by our measure
  // and 0.5 by OpenCV's, the same point.
  return (cv::Mat_<double>(2, 3) << m[0], m[1], m[2] + (m[0] + m[1]) / 2 - 0.5, m[3], m[4],
          m[5] + (m[3] + m[4]) / 2 - 0.5);
}

// A 150 x 110 warp of src by ours and by cv::warpAffine (WARP_INVERSE_MAP, the same sampling,
// BORDER_CONSTANT with the fill).
void WarpBoth(const cv::Mat& src, int type, const AffineMatrix& m, int quality, const cv::Scalar& fill_value, cv::Mat* ours,
              cv::Mat* reference) {
  const int interpolation = quality == QO_PIXEL ? cv::INTER_NEAREST : cv::INTER_LINEAR;
  cv::warpAffine(src, *reference, OpenCvMatrix(m), cv::Size(150, 110), interpolation | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, fill_value);
  // Converts the scalar to one pixel of the source's type, whose bytes are the fill in the form
  // our entry expects.
  cv::Mat fill_pixel(1, 1, src.type(), fill_value);
  *ours = cv::Mat(110, 150, src.type(), cv::Scalar::all(0));
  // A second header on the same pixels, so both warps read one buffer.
  cv::Mat source = src;
  DizImg dst = WrapMat(*ours, type), wrapped = WrapMat(source, type);
  // A failure here returns from this helper only; the caller still goes on to compare the images.
  ASSERT_EQ(AffineTransformImage(&dst, &wrapped, m.data(), fill_pixel.data, quality), NO_ERRORS);
}

// A smooth scene: neighbouring pixels differ by at most about 15 levels.
cv::Mat Scene(int width, int height, int cv_type) {
  // Computed in double and converted at the end. The values stay between 20 and 220, so the
  // conversion to 8 bits rounds but never saturates.
  cv::Mat scene(height, width, CV_MAKETYPE(CV_64F, CV_MAT_CN(cv_type)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < scene.channels(); ++k)
        scene.ptr<double>(y)[x * scene.channels() + k] = 120 + 100 * std::sin(x / 9.0 + k) * std::cos(y / 7.0 - k);
  cv::Mat converted;
  scene.convertTo(converted, cv_type);
  return converted;
}

struct OpenCvType {
  int cv_depth, type;
};

// Nearest: OpenCV rounds positions in 1/1024 pixel, we truncate in 1/256; destination pixels
// whose exact source position lies within 1/128 pixel of a pixel edge are left out, every
// other one must agree, for every depth OpenCV warps.
TEST(AffineOpenCv, NearestMatchesWarpAffine) {
  const OpenCvType types[] = {{CV_8U, TYP_UINT8},   {CV_8S, TYP_INT8},   {CV_16U, TYP_UINT16}, {CV_16S, TYP_INT16},
                              {CV_32S, TYP_INT32},  {CV_32F, TYP_REAL32}, {CV_64F, TYP_REAL64}};
  std::mt19937 random(16);
  for (const OpenCvType& t : types) {
    for (const int channels : {1, 3}) {
      cv::Mat src(120, 160, CV_MAKETYPE(t.cv_depth, channels));
      // The upper bound of 100 fits every depth in the table, signed 8-bit included.
      cv::randu(src, 0, 100);
      const AffineMatrix m = RandomMatrix(random, 160, 120);
      cv::Mat ours, reference;
      WarpBoth(src, t.type, m, QO_PIXEL, cv::Scalar(7, 8, 9), &ours, &reference);
      int compared = 0;
      for (int y = 0; y < ours.rows; ++y) {
        for (int x = 0; x < ours.cols; ++x) {
          const double u = m[0] * (x + 0.5) + m[1] * (y + 0.5) + m[2];
          const double v = m[3] * (x + 0.5) + m[4] * (y + 0.5) + m[5];
          // Our position adds two truncated terms, each short by less than 1/256, so it can be off
          // by nearly 1/128 and cross a pixel edge that close. Positions this near an edge may
          // fairly differ.
          if (std::fabs(u - std::round(u)) < 1.0 / 128 || std::fabs(v - std::round(v)) < 1.0 / 128) continue;
          ++compared;
          ASSERT_EQ(std::memcmp(ours.ptr(y, x), reference.ptr(y, x), ours.elemSize()), 0)
              << "depth " << t.cv_depth << " channels " << channels << " (" << x << ", " << y << ")";
        }
      }
      // Guards against a test that passes by skipping: at least 14850 of the 16500 pixels must
      // have been compared.
      EXPECT_GT(compared, ours.rows * ours.cols * 9 / 10);
    }
  }
}

// Bilinear: OpenCV quantises positions to 1/32 pixel (and 8-bit weights to 15 bits), we to
// 1/256, so on a smooth scene the two agree within 2 levels (8-bit) or 0.5 (float); near the
// source's edges, where the fill blends in with a steep step, within 9 levels or 9.0.
TEST(AffineOpenCv, BilinearMatchesWarpAffineWithinTolerance) {
  const OpenCvType types[] = {{CV_8U, TYP_UINT8}, {CV_32F, TYP_REAL32}};
  std::mt19937 random(17);
  for (const OpenCvType& t : types) {
    for (const int channels : {1, 3}) {
      const cv::Mat src = Scene(160, 120, CV_MAKETYPE(t.cv_depth, channels));
      for (int trial = 0; trial < 3; ++trial) {
        const AffineMatrix m = RandomMatrix(random, 160, 120);
        cv::Mat ours, reference;
        WarpBoth(src, t.type, m, QO_SUBPIXEL, cv::Scalar(30, 200, 90), &ours, &reference);
        // In double, both depths go through the same comparison, and differences of 8-bit values
        // can be negative.
        cv::Mat ours64, reference64;
        ours.convertTo(ours64, CV_64F);
        reference.convertTo(reference64, CV_64F);
        for (int y = 0; y < ours.rows; ++y) {
          for (int x = 0; x < ours.cols; ++x) {
            const double u = m[0] * (x + 0.5) + m[1] * (y + 0.5) + m[2];
            const double v = m[3] * (x + 0.5) + m[4] * (y + 0.5) + m[5];
            // The fill blends in within half a pixel of the source's border, and the band adds
            // another half for the coarser positions. It is also true outside the source. The
            // limits repeat the scene's 160 x 120 and must change with it.
            const bool near_edge = u < 1 || v < 1 || u > 160 - 1 || v > 120 - 1;
            const double tolerance = near_edge ? 9.0 : t.cv_depth == CV_8U ? 2.0 : 0.5;
            for (int k = 0; k < channels; ++k) {
              const double difference = std::fabs(ours64.ptr<double>(y)[x * channels + k] -
                                                  reference64.ptr<double>(y)[x * channels + k]);
              ASSERT_LE(difference, tolerance) << "depth " << t.cv_depth << " (" << x << ", " << y << ") channel " << k;
            }
          }
        }
      }
    }
  }
}

}  // namespace
