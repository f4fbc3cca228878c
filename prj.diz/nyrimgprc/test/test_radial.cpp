// RadialCorrectAndScaleImage: the order of its checks, the worked cases of the model (identity,
// halving, truncation toward zero, fills, in place, f = 0), every element size, the exact
// single-precision chain against a model written from the rule (and shown to differ from the
// unfused and double-precision evaluations), and cv::initUndistortRectifyMap + cv::remap with
// truncated maps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/warp.h"
#include "nyrimgprc/src/warps/warp-internal.h"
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
using tro_test::PixelBytes;
using warptest::SourceMap;
using tro_test::WrapMat;

// The defaults make the identity map: zero coefficients give k = 1, and both centres are 0. The
// test tables fill it with brace lists in this member order, so reordering the members would
// silently change their cases.
struct Radial {
  double alpha = 0, beta = 0, gamma = 0, f = 1, x0 = 0, y0 = 0, dst_x0 = 0, dst_y0 = 0, scale = 1;
};

// A null `fill` is passed on as it is and means that pixels without a source keep their value.
int Correct(TestImage& dst, const TestImage& src, const Radial& r, const void* fill, int quality = QO_PIXEL) {
  return RadialCorrectAndScaleImage(dst.get(), src.get(), r.alpha, r.beta, r.gamma, r.f, r.x0, r.y0, r.dst_x0,
                                    r.dst_y0, r.scale, fill, quality);
}

// The rule's chain, evaluated here apart from the library: `fused` false rounds every product
// and sum separately, `in_double` keeps everything in double precision.
SourceMap ModelMap(int dst_w, int dst_h, int src_w, int src_h, const Radial& r, bool fused = true,
                   bool in_double = false) {
  // Row by row over the destination, each entry is the linear index of the source pixel to copy,
  // or -1 where there is none. Truncation toward zero belongs to the rule, so -0.5 still lands in
  // pixel 0 and only -1 and below are outside.
  SourceMap map;
  const double focal2 = r.f * r.f;
  auto inside = [](auto value, int size) {
    // The bounds are checked before the cast because converting NaN or a huge value to an integer
    // is undefined. The negated form catches NaN, for which both comparisons are false.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return -1;  // NaN, infinite, beyond int32
    const auto cell = static_cast<int64_t>(value);
    return cell >= 0 && cell < size ? static_cast<int>(cell) : -1;
  };
  for (int y = 0; y < dst_h; ++y) {
    for (int x = 0; x < dst_w; ++x) {
      int sx = -1, sy = -1;
      if (in_double) {
        const double dx = x - r.dst_x0, dy = y - r.dst_y0;
        // The squared radius is taken after scaling, hence scale squared. With dx = 3, dy = 4 and
        // scale 2 it is 25 * 4 = 100.
        const double rho = (dx * dx + dy * dy) * r.scale * r.scale;
        const double k = (1 + r.alpha * rho / focal2 + r.beta * rho * rho / (focal2 * focal2) +
                          r.gamma * rho * rho * rho / (focal2 * focal2 * focal2)) *
                         r.scale;
        sx = inside(r.x0 + k * dx, src_w);
        sy = inside(r.y0 + k * dy, src_h);
      } else {
        // Each coefficient is divided in double and rounded to float once. Dividing in float would
        // round more often and could move a position across a pixel edge.
        const float c1 = static_cast<float>(r.alpha / focal2);
        const float c2 = static_cast<float>(r.beta / (focal2 * focal2));
        const float c3 = static_cast<float>(r.gamma / (focal2 * (focal2 * focal2)));
        const float s = static_cast<float>(r.scale);
        const float s2 = s * s;
        // Both operands become float before the subtraction. Subtracting in double and rounding
        // afterwards can give another last bit.
        const float dx = static_cast<float>(x) - static_cast<float>(r.dst_x0);
        const float dy = static_cast<float>(y) - static_cast<float>(r.dst_y0);
        // The squares are scaled separately and then added, with no fused step in either variant;
        // `fused` only affects the polynomial and the final position.
        const float rho = (dy * dy) * s2 + (dx * dx) * s2;
        const float rho2 = rho * rho, rho3 = rho * rho2;
        auto mad = [fused](float a, float b, float c) { return fused ? std::fma(a, b, c) : a * b + c; };
        // The polynomial is summed from the low power up, 1 + rho * c1 first, then the rho2 and
        // rho3 terms. Horner's form is equal on paper but rounds differently, so the order is part
        // of the rule.
        const float k = mad(rho3, c3, mad(rho2, c2, mad(rho, c1, 1.0f))) * s;
        sx = inside(mad(k, dx, static_cast<float>(r.x0)), src_w);
        sy = inside(mad(k, dy, static_cast<float>(r.y0)), src_h);
      }
      // One coordinate outside is enough to lose the pixel. In a source 9 wide, (2, 1) gives 1 * 9
      // + 2 = 11.
      map.push_back(sx >= 0 && sy >= 0 ? int64_t{sy} * src_w + sx : -1);
    }
  }
  return map;
}

// ---- Checks ------------------------------------------------------------------------------

TEST(RadialChecks, StatusesInTheirOrder) {
  // Each call below breaks one rule while the rest of its arguments stay acceptable, so the status
  // can be traced to that rule.
  TestImage src(6, 4, 1, TYP_UINT8), dst(6, 4, 1, TYP_UINT8);
  const uint8_t fill = 9;
  const Radial r;
  EXPECT_EQ(RadialCorrectAndScaleImage(nullptr, src.get(), 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, QO_PIXEL), BAD_ARGS);
  EXPECT_EQ(RadialCorrectAndScaleImage(dst.get(), nullptr, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, QO_PIXEL), BAD_ARGS);
  TestImage other_type(6, 4, 1, TYP_INT8), other_channels(6, 4, 2, TYP_UINT8);
  EXPECT_EQ(Correct(dst, other_type, r, &fill), BAD_ARGS);
  EXPECT_EQ(Correct(dst, other_channels, r, &fill), BAD_ARGS);
  // Both images get the same type, so the mismatch check passes and the status comes from the
  // element type itself.
  TestImage half_a(6, 4, 1, TYP_REAL16), half_b(6, 4, 1, TYP_REAL16);
  EXPECT_EQ(Correct(half_a, half_b, r, &fill), NOT_IMPLEMENTED);
  TestImage bits_a(16, 4, 1, TYP_UINT1), bits_b(16, 4, 1, TYP_UINT1);
  EXPECT_EQ(Correct(bits_a, bits_b, r, &fill), NOT_IMPLEMENTED);
  DizImg negative_a = *dst.get(), negative_b = *src.get();
  // A negative type code is a bad argument, while the unknown code 12 further down is merely not
  // implemented. Both images carry the code so that they still match.
  negative_a.element_type = negative_b.element_type = -2;
  EXPECT_EQ(RadialCorrectAndScaleImage(&negative_a, &negative_b, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, 0), BAD_ARGS);
  DizImg type12_a = *dst.get(), type12_b = *src.get();
  type12_a.element_type = type12_b.element_type = 12;
  EXPECT_EQ(RadialCorrectAndScaleImage(&type12_a, &type12_b, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, 0), NOT_IMPLEMENTED);
  DizImg negative_width = *src.get();
  negative_width.width = -6;
  EXPECT_EQ(RadialCorrectAndScaleImage(dst.get(), &negative_width, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, 0), BAD_ARGS);
  DizImg negative_channels_a = *dst.get(), negative_channels_b = *src.get();
  negative_channels_a.channels = negative_channels_b.channels = -1;
  EXPECT_EQ(RadialCorrectAndScaleImage(&negative_channels_a, &negative_channels_b, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, 0),
            BAD_ARGS);
  DizImg no_pixels = *src.get();
  no_pixels.data = nullptr;
  EXPECT_EQ(RadialCorrectAndScaleImage(dst.get(), &no_pixels, 0, 0, 0, 1, 0, 0, 0, 0, 1, &fill, 0), BAD_ARGS);
  EXPECT_EQ(Correct(dst, src, r, &fill, QO_SUBPIXEL), NOT_IMPLEMENTED);
  // The in-place call must be refused for its quality as well, with the same status as for
  // separate images.
  EXPECT_EQ(Correct(dst, dst, r, &fill, QO_SUBPIXEL), NOT_IMPLEMENTED);
  // Quality values other than the two named ones get a status of their own, on either side of the
  // valid range.
  EXPECT_EQ(Correct(dst, src, r, &fill, 2), INTERNAL_ERROR);
  EXPECT_EQ(Correct(dst, src, r, &fill, -1), INTERNAL_ERROR);
  // The container cannot relate an empty image's memory to another's.
  TestImage empty(0, 4, 1, TYP_UINT8);
  EXPECT_EQ(Correct(dst, empty, r, &fill), INTERNAL_ERROR);
  // 0xA5 is what the test image holds before any call, so finding it everywhere shows that no
  // failing call wrote a pixel.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.At<uint8_t>(y, x), 0xA5) << "written by a failed call";
}

TEST(RadialChecks, TableAllocationFailureIsMinusTwo) {
  TestImage src(6, 4, 1, TYP_UINT8), dst(6, 4, 1, TYP_UINT8);
  const uint8_t fill = 9;
  // The switch is global and outlives the test. The checks under it are EXPECT, not ASSERT, so
  // that a failure still reaches the line that turns it off again.
  nyrimgprc::warp::table_allocation_fails_for_test = true;
  EXPECT_EQ(Correct(dst, src, Radial{}, &fill), NO_MEMORY);
  EXPECT_EQ(Correct(dst, dst, Radial{}, &fill), NO_MEMORY);
  nyrimgprc::warp::table_allocation_fails_for_test = false;
  // The same call succeeds once allocation works, so the earlier status came from the switch and
  // not from the arguments.
  EXPECT_EQ(Correct(dst, src, Radial{}, &fill), NO_ERRORS);
}

// ---- Worked cases ------------------------------------------------------------------------

struct ElementCase {
  int type, channels;
};
// Type and channel count together give pixels of 1, 2, 3, 4, 6, 8, 16, 24 and 40 bytes, so sizes
// that are not powers of two are covered too.
constexpr ElementCase kElementCases[] = {{TYP_UINT8, 1},  {TYP_INT8, 3},    {TYP_UINT16, 3}, {TYP_INT16, 1},
                                         {TYP_UINT32, 4}, {TYP_REAL32, 1},  {TYP_INT32, 2},  {TYP_UINT64, 1},
                                         {TYP_REAL64, 3}, {TYP_INT64, 5}};

TEST(RadialCases, IdentityCopiesEveryElementType) {
  std::mt19937 random(1);
  for (const ElementCase& c : kElementCases) {
    for (const double centre : {0.0, 3.0, 2.5}) {
      TestImage src(9, 7, c.channels, c.type, 4, true), dst(9, 7, c.channels, c.type);
      FillRandomBytes(src, random);
      Radial r;
      // Equal source and destination centres cancel: (x - 2.5) + 2.5 is exactly x in float, so
      // even the half-pixel centre must give a plain copy.
      r.x0 = r.dst_x0 = centre;
      // The y centre differs from the x centre, so that mixing up the two axes would shift the
      // result.
      r.y0 = r.dst_y0 = centre + 1;
      const std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(src)), 0x11);
      ASSERT_EQ(Correct(dst, src, r, fill.data()), NO_ERRORS);
      ExpectMapped(dst, dst, src, IdentityMap(63), fill.data());
    }
  }
}

TEST(RadialCases, ScaleTwoHalvesAndFills) {
  std::mt19937 random(2);
  for (const ElementCase& c : kElementCases) {
    TestImage src(9, 6, c.channels, c.type), dst(6, 4, c.channels, c.type);
    FillRandomBytes(src, random);
    Radial r;
    // Without distortion k equals the scale, so column x reads 2 * x. In the 9 x 6 source column 4
    // reads 8, column 5 would need 10 and is filled, and row 3 would need 6 and is filled whole.
    r.scale = 2;
    std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(src)));
    // Every byte of the fill is different, so a fill that repeats or shifts bytes within a pixel
    // is noticed. The largest pixel has 40 bytes, and 0xC0 + 39 still fits a byte.
    for (size_t b = 0; b < fill.size(); ++b) fill[b] = static_cast<uint8_t>(0xC0 + b);
    ASSERT_EQ(Correct(dst, src, r, fill.data()), NO_ERRORS);
    SourceMap map;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) map.push_back(2 * x < 9 && 2 * y < 6 ? (2 * y) * 9 + 2 * x : -1);
    ExpectMapped(dst, dst, src, map, fill.data());
  }
}

TEST(RadialCases, NegativeFractionsTruncateToZero) {
  TestImage src(4, 3, 1, TYP_UINT16), dst(4, 3, 1, TYP_UINT16);
  // The value names its pixel: 102 is row 1, column 2.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.Set<uint16_t>(y, x, static_cast<uint16_t>(100 * y + x));
  Radial r;
  // Rounding down instead of truncating would send column 0 and row 0 to -1, and the fill 0xFFFF
  // would appear there.
  r.x0 = -0.5;
  r.y0 = -0.75;
  const uint16_t fill = 0xFFFF;
  ASSERT_EQ(Correct(dst, src, r, &fill), NO_ERRORS);
  // Positions x - 0.5 and y - 0.75: column and row 0 take -0.5 and -0.75 to pixel 0.
  const uint16_t expected[3][4] = {{0, 0, 1, 2}, {0, 0, 1, 2}, {100, 100, 101, 102}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At<uint16_t>(y, x), expected[y][x]) << x << ", " << y;
}

TEST(RadialCases, NullFillLeavesPixelsAndFocalZeroFillsAll) {
  std::mt19937 random(3);
  TestImage src(5, 5, 3, TYP_UINT16), dst(8, 6, 3, TYP_UINT16);
  FillRandomBytes(src, random);
  FillRandomBytes(dst, random);
  // Kept because the unmapped pixels must still hold these random bytes after a call without a
  // fill.
  const TestImage before = dst;
  Radial r;
  r.x0 = 1;  // destination columns 4 .. 7 fall beyond the source
  ASSERT_EQ(Correct(dst, src, r, nullptr), NO_ERRORS);
  // Row 5 has no source either, as the source has five rows; it must stay untouched like the
  // columns on the right.
  SourceMap map;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) map.push_back(x + 1 < 5 && y < 5 ? y * 5 + x + 1 : -1);
  ExpectMapped(dst, before, src, map, nullptr);

  const uint16_t fill[3] = {0x1234, 0x5678, 0x9ABC};  // all six bytes of the pixel
  for (const double alpha : {0.0, 0.2}) {
    // With f = 0 the coefficients are divided by zero: 0 / 0 is NaN, and 0.2 / 0 is infinite. Beta
    // and gamma are 0 in both rounds, so k is NaN everywhere and no position passes the range
    // check.
    Radial zero_focal;
    zero_focal.f = 0;
    zero_focal.alpha = alpha;
    // The centre sits on a destination pixel, where the radius is 0. That does not rescue the
    // pixel, since 0 * NaN is NaN, so it must be filled like the others.
    zero_focal.x0 = zero_focal.dst_x0 = 2;
    zero_focal.y0 = zero_focal.dst_y0 = 2;
    ASSERT_EQ(Correct(dst, src, zero_focal, fill), NO_ERRORS);
    ExpectMapped(dst, before, src, SourceMap(48, -1), reinterpret_cast<const uint8_t*>(fill));
  }
}

TEST(RadialCases, InPlaceEqualsASeparateSource) {
  std::mt19937 random(4);
  Radial r;
  r.alpha = -0.25;
  r.beta = 0.05;
  r.f = 12;
  r.x0 = 10.5;
  r.y0 = 7.25;
  r.dst_x0 = 9;
  r.dst_y0 = 8;
  r.scale = 0.8;
  const float fill[2] = {-1.5f, 7.0f};
  TestImage image(21, 15, 2, TYP_REAL32, 8);
  FillRandomBytes(image, random);
  // Taken before the in-place call overwrites the image, so that the reference result has an
  // intact source.
  const TestImage copy = image;
  TestImage expected(21, 15, 2, TYP_REAL32);
  ASSERT_EQ(Correct(expected, copy, r, fill), NO_ERRORS);
  ASSERT_EQ(Correct(image, image, r, fill), NO_ERRORS);
  // The identity map turns this into a comparison of `image` with `expected`, pixel by pixel. It
  // has no unmapped entries, so no fill is needed.
  ExpectMapped(image, image, expected, IdentityMap(21 * 15), nullptr);
  // A destination overlapping the source's rows one row further on is served from a copy too.
  TestImage big(21, 16, 1, TYP_UINT8);
  FillRandomBytes(big, random);
  const TestImage big_copy = big;
  DizImg upper{}, lower{};
  // Both regions are views into `big`, 15 of its 16 rows each, and share rows 1 to 14. Writing
  // `lower` row by row without a copy would destroy source rows of `upper` before they are read.
  ASSERT_EQ(GetDizImageRegion(&upper, big.get(), 0, 0, 21, 15), NO_ERRORS);
  ASSERT_EQ(GetDizImageRegion(&lower, big.get(), 0, 1, 21, 15), NO_ERRORS);
  DizImg source_copy{};
  ASSERT_EQ(GetDizImageRegion(&source_copy, big_copy.get(), 0, 0, 21, 15), NO_ERRORS);
  TestImage separate(21, 15, 1, TYP_UINT8);
  const uint8_t byte_fill = 3;
  ASSERT_EQ(RadialCorrectAndScaleImage(separate.get(), &source_copy, r.alpha, r.beta, r.gamma, r.f, r.x0, r.y0,
                                       r.dst_x0, r.dst_y0, r.scale, &byte_fill, QO_PIXEL),
            NO_ERRORS);
  ASSERT_EQ(RadialCorrectAndScaleImage(&lower, &upper, r.alpha, r.beta, r.gamma, r.f, r.x0, r.y0, r.dst_x0, r.dst_y0,
                                       r.scale, &byte_fill, QO_PIXEL),
            NO_ERRORS);
  // `lower` begins at row 1 of `big`, hence y + 1.
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 21; ++x) ASSERT_EQ(big.At<uint8_t>(y + 1, x), separate.At<uint8_t>(y, x));
}

// ---- The single-precision chain ----------------------------------------------------------

TEST(RadialChain, FusedSinglePrecisionBitForBit) {
  struct ChainCase {
    Radial r;
    int dst_w, dst_h, src_w, src_h;
  };
  // In the last case destination pixel (0, 0) has dx = -400, dy = -300 and rho = 250000, so k is
  // about 1 - 0.025 + 0.01875 = 0.99375. The source x is then about 399.5 - 397.5 = 2, right at a
  // pixel edge, where the last bits decide.
  const ChainCase cases[] = {
      {{-0.31, 0.12, -0.017, 173.0, 160.3, 119.7, 151.0, 101.0, 1.13}, 300, 210, 320, 240},
      {{0.21, -0.05, 0.003, 97.5, 64.0, 48.0, 64.0, 48.0, 0.75}, 160, 120, 128, 96},
      {{-1e-7, 3e-13, 0, 1, 399.5, 299.5, 400.0, 300.0, 1.0}, 800, 600, 800, 600},
  };
  int fused_differs = 0, double_differs = 0;
  for (const ChainCase& c : cases) {
    TestImage src(c.src_w, c.src_h, 1, TYP_INT32), dst(c.dst_w, c.dst_h, 1, TYP_INT32);
    // Each source pixel stores its own linear index, so a destination pixel directly shows which
    // one was read. The fill -1 equals the map's mark for no source, and one comparison covers
    // both cases.
    for (int y = 0; y < c.src_h; ++y)
      for (int x = 0; x < c.src_w; ++x) src.Set<int32_t>(y, x, y * c.src_w + x);
    const int32_t fill = -1;
    ASSERT_EQ(Correct(dst, src, c.r, &fill), NO_ERRORS);
    const SourceMap fused = ModelMap(c.dst_w, c.dst_h, c.src_w, c.src_h, c.r);
    const SourceMap unfused = ModelMap(c.dst_w, c.dst_h, c.src_w, c.src_h, c.r, false);
    const SourceMap in_double = ModelMap(c.dst_w, c.dst_h, c.src_w, c.src_h, c.r, true, true);
    for (size_t i = 0; i < fused.size(); ++i) {
      ASSERT_EQ(dst.At<int32_t>(static_cast<int>(i) / c.dst_w, static_cast<int64_t>(i) % c.dst_w), fused[i])
          << "pixel " << i;
      // These two counters do not judge the library. They show that the inputs can tell the fused
      // float chain from the other evaluations; otherwise the exact match above would prove
      // little.
      fused_differs += unfused[i] != fused[i] ? 1 : 0;
      double_differs += in_double[i] != fused[i] ? 1 : 0;
    }
  }
  // The cases reach positions where the rounding of the chain decides the pixel.
  EXPECT_GT(fused_differs, 0);
  EXPECT_GT(double_differs, 0);
}

// ---- Against OpenCV ----------------------------------------------------------------------

// The same model through cv::initUndistortRectifyMap (camera f, centre (x0, y0), distortion
// (alpha, beta, 0, 0, gamma); new camera f / scale, centre (dstX0, dstY0)); the maps truncated,
// then cv::remap with INTER_NEAREST and the fill as constant border. OpenCV computes in double:
// positions within float error of a pixel edge may fall either way and are left out.
TEST(RadialOpenCv, MatchesUndistortRemapWithTruncatedMaps) {
  const Radial cases[] = {
      {-0.28, 0.09, -0.012, 260.0, 321.7, 238.2, 300.0, 225.0, 1.07},
      {0.15, 0.02, 0.0, 400.0, 320.0, 240.0, 320.0, 240.0, 0.9},
  };
  for (const Radial& r : cases) {
    for (const int channels : {1, 3}) {
      cv::Mat src(480, 640, CV_8UC(channels));
      cv::setRNGSeed(5);
      cv::randu(src, 0, 256);
      const cv::Mat camera = (cv::Mat_<double>(3, 3) << r.f, 0, r.x0, 0, r.f, r.y0, 0, 0, 1);
      // Dividing the focal length by the scale makes OpenCV's normalised coordinate dx * scale /
      // f. Its squared radius is then rho / f^2, and multiplying by f again gives x0 + k * dx as
      // in our rule.
      const cv::Mat new_camera = (cv::Mat_<double>(3, 3) << r.f / r.scale, 0, r.dst_x0, 0, r.f / r.scale, r.dst_y0, 0,
                                  0, 1);
      // OpenCV orders the coefficients as k1, k2, p1, p2, k3, so gamma goes last and the two
      // tangential terms are 0.
      const cv::Mat distortion = (cv::Mat_<double>(1, 5) << r.alpha, r.beta, 0, 0, r.gamma);
      cv::Mat map_x, map_y;
      cv::initUndistortRectifyMap(camera, distortion, cv::Mat(), new_camera, cv::Size(600, 450), CV_32FC1, map_x,
                                 map_y);
      cv::Mat near_edge(map_x.size(), CV_8U, cv::Scalar(0));
      for (int y = 0; y < map_x.rows; ++y) {
        for (int x = 0; x < map_x.cols; ++x) {
          for (float* v : {&map_x.at<float>(y, x), &map_y.at<float>(y, x)}) {
            // The distance to the nearest integer has to be measured before truncation, which
            // would make it 0 for every pixel. One coordinate near an edge is enough to leave the
            // pixel out.
            if (std::fabs(*v - std::round(*v)) < 2e-3f) near_edge.at<uint8_t>(y, x) = 1;
            *v = std::trunc(*v);
          }
        }
      }
      const cv::Scalar fill_value(17, 34, 51);
      cv::Mat reference;
      // The maps now hold whole numbers, so nearest-neighbour rounding has nothing left to decide.
      // An untruncated 1.7 would have picked pixel 2, where our rule takes 1.
      cv::remap(src, reference, map_x, map_y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, fill_value);

      cv::Mat ours(450, 600, CV_8UC(channels), cv::Scalar(0));
      DizImg dst = WrapMat(ours, TYP_UINT8), source = WrapMat(src, TYP_UINT8);
      const uint8_t fill[3] = {17, 34, 51};
      ASSERT_EQ(RadialCorrectAndScaleImage(&dst, &source, r.alpha, r.beta, r.gamma, r.f, r.x0, r.y0, r.dst_x0,
                                           r.dst_y0, r.scale, fill, QO_PIXEL),
                NO_ERRORS);
      int compared = 0, mismatches = 0;
      for (int y = 0; y < ours.rows; ++y) {
        for (int x = 0; x < ours.cols; ++x) {
          if (near_edge.at<uint8_t>(y, x) != 0) continue;
          ++compared;
          mismatches += std::memcmp(ours.ptr(y, x), reference.ptr(y, x), static_cast<size_t>(channels)) != 0 ? 1 : 0;
        }
      }
      EXPECT_EQ(mismatches, 0) << "alpha " << r.alpha << " channels " << channels;
      // Guards against a mask that hides the comparison. A band of 0.004 around the integers in
      // each of two coordinates should drop about 0.8 % of the pixels, well within the 2 %
      // allowed.
      EXPECT_GT(compared, ours.rows * ours.cols * 98 / 100);
    }
  }
}

}  // namespace
