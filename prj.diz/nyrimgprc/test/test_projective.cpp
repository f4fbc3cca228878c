// ProjectiveTransformImage with nearest sampling: the order of its checks, the worked cases for
// every element type and several channel counts on bottom-up and gapped rows, every strategy
// against the per-pixel rule written apart from the library (widths around the span threshold,
// negated, bow-tie, singular, zero and NaN matrices, random matrices on exact-size buffers),
// sources one and two pixels wide or high, in place and overlapping views, out of memory, and
// the reuse of its temporaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/src/warps/warp-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"
#include "test_projective_model.h"
#include "test_warp_model.h"

namespace {

using projtest::Matrix;
using projtest::NearestMap;
using tro_test::FillRandomBytes;
using tro_test::Layout;
using tro_test::PixelAt;
using tro_test::PixelBytes;
using tro_test::TestImage;
using warptest::ExpectMapped;
using warptest::SourceMap;

int ProjectiveWarp(TestImage& dst, const TestImage& src, const Matrix& m, const void* fill, int quality = QO_PIXEL) {
  return ProjectiveTransformImage(dst.get(), src.get(), m.m, fill, quality);
}

// The whole-byte element types the warp serves.
std::vector<int> WarpTypes() {
  std::vector<int> types;
  for (const int type : tro_test::kAllTypes)
    if (type != TYP_UINT1 && type != TYP_REAL16) types.push_back(type);
  return types;
}

std::vector<uint8_t> RandomFill(const TestImage& image, uint32_t seed) {
  std::vector<uint8_t> fill(static_cast<size_t>(PixelBytes(image)));
  FillRandomBytes(fill, seed);
  return fill;
}

// ---- Checks ------------------------------------------------------------------------------------

struct CheckCase {
  const char* name;
  int dst_w, dst_h, dst_c, dst_type;
  bool null_dst_pixels;
  int src_w, src_h, src_c, src_type;
  bool null_src_pixels;
  int quality;
  bool null_matrix;
  int expected;
};

constexpr int TypeU8 = TYP_UINT8, TypeU16 = TYP_UINT16;

const CheckCase kCheckCases[] = {
    {"Valid", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_PIXEL, false, 0},
    {"TypesDiffer", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU16, false, QO_PIXEL, false, -3},
    {"TypesBeforeChannels", 4, 4, 1, TypeU8, false, 4, 4, 2, TypeU16, false, QO_PIXEL, false, -3},
    {"TypesBeforePixels", 4, 4, 1, TypeU8, true, 4, 4, 1, TypeU16, false, QO_PIXEL, false, -3},
    {"OneBit", 4, 4, 1, TYP_UINT1, false, 4, 4, 1, TYP_UINT1, false, QO_PIXEL, false, -3},
    {"Real16", 4, 4, 1, TYP_REAL16, false, 4, 4, 1, TYP_REAL16, false, QO_PIXEL, false, -3},
    {"Type12", 4, 4, 1, 12, false, 4, 4, 1, 12, false, QO_PIXEL, false, -3},
    {"NegativeType", 4, 4, 1, -1, false, 4, 4, 1, -1, false, QO_PIXEL, false, -3},
    {"UnsupportedTypeBeforePixels", 4, 4, 1, TYP_REAL16, true, 4, 4, 1, TYP_REAL16, true, QO_PIXEL, false, -3},
    {"NoDestinationPixels", 4, 4, 1, TypeU8, true, 4, 4, 1, TypeU8, false, QO_PIXEL, false, -1},
    {"NoSourcePixels", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, true, QO_PIXEL, false, -1},
    {"PixelsBeforeQuality", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, true, 2, false, -1},
    {"Quality2", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, 2, false, -1},
    {"QualityNegative", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, -1, false, -1},
    {"ChannelsDiffer", 4, 4, 1, TypeU8, false, 4, 4, 2, TypeU8, false, QO_PIXEL, false, -1},
    {"SourceWidth0", 4, 4, 1, TypeU8, false, 0, 4, 1, TypeU8, false, QO_PIXEL, false, -1},
    {"SourceHeightNegative", 4, 4, 1, TypeU8, false, 4, -2, 1, TypeU8, false, QO_PIXEL, false, -1},
    {"DestinationWidthNegative", -4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_PIXEL, false, -1},
    {"DestinationHeight0", 4, 0, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_PIXEL, false, -1},
    {"NoMatrix", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_PIXEL, true, -1},
    {"NegativeChannels", 4, 4, -1, TypeU8, false, 4, 4, -1, TypeU8, false, QO_PIXEL, false, -1},
    {"NegativeChannelsBilinear", 4, 4, -1, TypeU8, false, 4, 4, -1, TypeU8, false, QO_SUBPIXEL, false, -1},
    {"BilinearOfferedForUint16", 4, 4, 1, TypeU16, false, 4, 4, 1, TypeU16, false, QO_SUBPIXEL, false, 0},
    {"BilinearValid", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_SUBPIXEL, false, 0},
    {"BilinearAfterShapeChecks", 4, 4, 1, TypeU8, false, 4, 4, 2, TypeU8, false, QO_SUBPIXEL, false, -1},
    {"BilinearNoMatrix", 4, 4, 1, TypeU8, false, 4, 4, 1, TypeU8, false, QO_SUBPIXEL, true, -1},
    {"ZeroChannels", 4, 4, 0, TypeU8, false, 4, 4, 0, TypeU8, false, QO_PIXEL, false, 0},
};

class ProjectiveChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ProjectiveChecks, AnswerInOrderAndWriteNothingOnFailure) {
  const CheckCase& c = GetParam();
  tro_test::HandMadeImages<CheckCase> images(c);
  const uint8_t fill[16] = {};
  const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(ProjectiveTransformImage(&images.dst, &images.src, c.null_matrix ? nullptr : identity, fill, c.quality),
            c.expected);
  // A successful identity warp copies the 0x5A source onto the 0x5A destination, so the bytes
  // must stay as they were in every case.
  EXPECT_TRUE(images.DestinationUntouched());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectiveChecks, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.name); });

TEST(ProjectiveChecks, MissingHeaders) {
  TestImage image(4, 4, 1, TYP_UINT8);
  const double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_EQ(ProjectiveTransformImage(nullptr, image.get(), m, nullptr, QO_PIXEL), -1);
  EXPECT_EQ(ProjectiveTransformImage(image.get(), nullptr, m, nullptr, QO_PIXEL), -1);
}

// Rows closer together than one row is long leave no row of its own: refused. A single row has
// no next row, whatever its stride says.
TEST(ProjectiveChecks, DestinationRowsShorterApartThanARow) {
  TestImage src(4, 4, 2, TYP_UINT16);
  TestImage dst(4, 4, 2, TYP_UINT16);
  const std::vector<uint8_t> before = dst.bytes();
  const std::vector<uint8_t> fill(4, 0x11);
  const double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  DizImg close = tro_test::With(*dst.get(), &DizImg::stride, 15);
  EXPECT_EQ(ProjectiveTransformImage(&close, src.get(), m, fill.data(), QO_PIXEL), -1);
  DizImg backwards = tro_test::With(*dst.get(), &DizImg::stride, -15);
  EXPECT_EQ(ProjectiveTransformImage(&backwards, src.get(), m, fill.data(), QO_PIXEL), -1);
  EXPECT_EQ(dst.bytes(), before);
  DizImg one_row = tro_test::With(*dst.get(), &DizImg::height, 1);
  one_row.stride = 3;
  EXPECT_EQ(ProjectiveTransformImage(&one_row, src.get(), m, fill.data(), QO_PIXEL), 0);
}

// ---- Worked cases, every element type ---------------------------------------------------------

struct WorkedCase {
  const char* name;
  Matrix m;
  int src_w_less;  // the source is this many columns narrower than the destination
  int src_h_less;
  // Source column of destination column x, row y maps to row y; -1: outside.
  int (*column)(int x, int src_w);
};

const WorkedCase kWorkedCases[] = {
    // X = x + 0.5 - 0.7: columns 0 (X = -0.2) and 1 (X = 0.8) both take column 0.
    {"ShiftMinus0_7", projtest::Shift(-0.7, 0), 0, 0, [](int x, int) { return x == 0 ? 0 : x - 1; }},
    // X = x + 1.1: the last column maps to W + 0.1, outside.
    {"ShiftPlus0_6", projtest::Shift(0.6, 0), 0, 0, [](int x, int w) { return x + 1 < w ? x + 1 : -1; }},
    // X = x + 2.999: no rounding to the nearest column.
    {"X2_999", projtest::Shift(2.499, 0), 0, 0, [](int x, int w) { return x + 2 < w ? x + 2 : -1; }},
    // X = x - 1: column 0 maps to -1 exactly, outside.
    {"XMinus1", projtest::Shift(-1.5, 0), 0, 0, [](int x, int) { return x - 1; }},
    // A source smaller than the destination: the rest takes the fill.
    {"IdentityWithFill", projtest::kIdentity, 4, 2, [](int x, int w) { return x < w ? x : -1; }},
};

SourceMap WorkedMap(const WorkedCase& c, int dw, int dh, int sw, int sh) {
  SourceMap map(static_cast<size_t>(dw * dh));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const int column = c.column(x, sw);
      map[static_cast<size_t>(y * dw + x)] = column >= 0 && column < sw && y < sh ? int64_t{y} * sw + column : -1;
    }
  return map;
}

TEST(ProjectiveNearest, WorkedCasesForEveryTypeChannelCountAndLayout) {
  uint32_t seed = 1;
  for (const WorkedCase& c : kWorkedCases)
    for (const int type : WarpTypes())
      for (const int channels : {1, 3, 4, 9})
        for (const bool bottom_up : {false, true})
          for (const int dst_w : {12, 30}) {  // the guarded and the span strategy
            SCOPED_TRACE(::testing::Message() << c.name << " " << tro_test::TypeName(type) << "x" << channels
                                              << (bottom_up ? " bottom-up" : "") << " width " << dst_w);
            const int dst_h = 5;
            TestImage src(dst_w - c.src_w_less, dst_h - c.src_h_less, channels, type, Layout{3, bottom_up});
            TestImage dst(dst_w, dst_h, channels, type, Layout{5, !bottom_up});
            projtest::Randomize(src, ++seed);
            projtest::Randomize(dst, ++seed);
            const TestImage before = dst;
            const std::vector<uint8_t> fill = RandomFill(dst, ++seed);
            ASSERT_EQ(ProjectiveWarp(dst, src, c.m, fill.data()), 0);
            ExpectMapped(dst, before, src, WorkedMap(c, dst_w, dst_h, src.width(), src.height()), fill.data());
          }
}

// Reals move bit for bit: NaN payloads and signed zeros are not touched by any conversion.
TEST(ProjectiveNearest, RealsMoveAsBits) {
  TestImage src(30, 3, 1, TYP_REAL64), dst(30, 3, 1, TYP_REAL64);
  const uint64_t payloads[] = {0x7FF0000000000001ull, 0xFFF8000000000123ull, 0x8000000000000000ull, 1};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 30; ++x) src.Put<uint64_t>(x, y, 0, payloads[(x + y) % 4]);
  const double fill_value = -0.0;
  ASSERT_EQ(ProjectiveWarp(dst, src, projtest::kIdentity, &fill_value), 0);
  EXPECT_EQ(dst.Snapshot(), src.Snapshot());
}

// ---- Every strategy gives the per-pixel rule ---------------------------------------------------

struct MatrixCase {
  const char* name;
  Matrix m;
  int src_w, src_h;
};

using tro_test::kInf;
using tro_test::kNaN;

const MatrixCase kMatrixCases[] = {
    {"Identity", projtest::kIdentity, 40, 30},
    {"Mild", {{{1.02, 0.03, -5}, {0.01, 0.98, 3}, {1e-4, 2e-4, 1}}}, 50, 40},
    {"MildNegated", {{{-1.02, -0.03, 5}, {-0.01, -0.98, -3}, {-1e-4, -2e-4, -1}}}, 50, 40},
    {"Strong", {{{0.9, 0.2, 2}, {-0.1, 1.1, 1}, {0.004, 0.003, 0.8}}}, 60, 50},
    {"Rotation", {{{0.8, -0.6, 20}, {0.6, 0.8, -5}, {0, 0, 1}}}, 45, 35},
    {"Enlarging", {{{0.37, 0.01, 1.3}, {0, 0.41, 0.2}, {0, 0.0005, 1}}}, 20, 15},
    {"Mirror", {{{-1, 0, 40}, {0, -1, 30}, {0, 0, 1}}}, 40, 30},
    {"BowTie", {{{1, 0, 0}, {0, 1, 0}, {0, 0.02, 1}}}, 40, 60},
    {"Singular", {{{0, 0, 3.2}, {0, 0, 1.7}, {0, 0, 1}}}, 10, 10},
    {"SingularLine", {{{1, 2, 0}, {2, 4, 0}, {0, 0, 1}}}, 100, 100},
    {"ZeroDenominator", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, 10, 10},
    {"DenominatorChangesSign", {{{1, 0, 0}, {0, 1, 0}, {0.015625, 0, -0.5078125}}}, 100, 50},
    {"DenominatorZeroOnAColumn", {{{1, 0, 0}, {0, 1, 0}, {0.0625, 0, -1.03125}}}, 40, 30},
    {"NaN", {{{1, 0, 0}, {0, 1, kNaN}, {0, 0, 1}}}, 40, 30},
    {"NaNDenominator", {{{1, 0, 0}, {0, 1, 0}, {0, 0, kNaN}}}, 40, 30},
    {"Infinity", {{{1, 0, kInf}, {0, 1, 0}, {0, 0, 1}}}, 40, 30},
    {"Huge", {{{1e30, 0, 0}, {0, 1e30, 0}, {0, 0, 1}}}, 40, 30},
};

class ProjectiveStrategies : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ProjectiveStrategies, EveryWidthGivesThePerPixelRule) {
  const MatrixCase& c = GetParam();
  uint32_t seed = 100;
  for (const int width : {3, 4, 24, 25, 29, 64})
    for (const int channels : {1, 3})
      for (const bool with_fill : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << " channels " << channels << " fill " << with_fill);
        TestImage src(c.src_w, c.src_h, channels, TYP_UINT8);
        TestImage dst(width, 33, channels, TYP_UINT8, Layout{7, true});
        projtest::Randomize(src, ++seed);
        projtest::Randomize(dst, ++seed);
        const TestImage before = dst;
        const std::vector<uint8_t> fill = RandomFill(dst, ++seed);
        const uint8_t* fill_pixel = with_fill ? fill.data() : nullptr;
        ASSERT_EQ(ProjectiveWarp(dst, src, c.m, fill_pixel), 0);
        ExpectMapped(dst, before, src, NearestMap(c.m, width, 33, c.src_w, c.src_h), fill_pixel);
      }
}

// The guarded strategy (24 wide) and the span or checked one (25 wide) agree on their common
// columns, and a matrix and its negation give the same pixels.
TEST_P(ProjectiveStrategies, Widths24And25AndTheNegationAgree) {
  const MatrixCase& c = GetParam();
  TestImage src(c.src_w, c.src_h, 1, TYP_INT16);
  projtest::Randomize(src, 7);
  const int16_t fill = -5;
  TestImage narrow(24, 40, 1, TYP_INT16), wide(25, 40, 1, TYP_INT16), negated(25, 40, 1, TYP_INT16);
  ASSERT_EQ(ProjectiveWarp(narrow, src, c.m, &fill), 0);
  ASSERT_EQ(ProjectiveWarp(wide, src, c.m, &fill), 0);
  ASSERT_EQ(ProjectiveWarp(negated, src, projtest::Negated(c.m), &fill), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(narrow.Get<int16_t>(x, y, 0), wide.Get<int16_t>(x, y, 0)) << x << "," << y;
  EXPECT_EQ(negated.Snapshot(), wide.Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Matrices, ProjectiveStrategies, ::testing::ValuesIn(kMatrixCases),
                         [](const ::testing::TestParamInfo<MatrixCase>& param) { return std::string(param.param.name); });

TEST(ProjectiveNearest, EveryPixelOutsideWhenTheMatrixHoldsNaNOrOnlyZeroDenominators) {
  const Matrix all_outside[] = {{{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, {{{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
  for (const Matrix& m : all_outside) {
    TestImage src(40, 30, 1, TYP_UINT8), dst(40, 30, 1, TYP_UINT8);
    projtest::Randomize(src, 3);
    const uint8_t fill = 77;
    ASSERT_EQ(ProjectiveWarp(dst, src, m, &fill), 0);
    EXPECT_EQ(dst.Snapshot(), std::vector<uint8_t>(1200, 77)) << projtest::Describe(m);
  }
}

// The zero linear part sends every destination point to one source point.
TEST(ProjectiveNearest, SingularMatrixSamplesItsOnePoint) {
  TestImage src(10, 10, 2, TYP_UINT32), dst(30, 20, 2, TYP_UINT32);
  projtest::Randomize(src, 5);
  const Matrix m = {{{0, 0, 3.2}, {0, 0, 1.7}, {0, 0, 1}}};
  ASSERT_EQ(ProjectiveWarp(dst, src, m, nullptr), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(std::memcmp(PixelAt(dst, x, y), PixelAt(src, 3, 1), 8), 0);
}

// Random projective matrices on exact-size buffers: under AddressSanitizer any read beside the
// source shows; the pixels must equal the rule wherever they land.
TEST(ProjectiveNearest, RandomMatricesGiveThePerPixelRule) {
  std::mt19937 random(31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> sizes(1, 90);
  for (int trial = 0; trial < 300; ++trial) {
    const int sw = sizes(random), sh = sizes(random) / 2 + 1, dw = sizes(random) + 10, dh = sizes(random) / 3 + 1;
    const double scale = 0.3 + 1.5 * (unit(random) + 1.0);
    Matrix m = {{{scale + 0.2 * unit(random), 0.3 * unit(random), sw * 0.5 * unit(random)},
                 {0.3 * unit(random), scale + 0.2 * unit(random), sh * 0.5 * unit(random)},
                 {0.01 * unit(random), 0.01 * unit(random), 1 + 0.2 * unit(random)}}};
    if (trial % 3 == 0) m = projtest::Negated(m);
    const int channels = trial % 4 == 0 ? 3 : 1;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << projtest::Describe(m) << " src " << sw << "x"
                                      << sh << " dst " << dw << "x" << dh);
    TestImage src(sw, sh, channels, TYP_UINT8), dst(dw, dh, channels, TYP_UINT8);
    projtest::Randomize(src, static_cast<uint32_t>(trial));
    const TestImage before = dst;
    const std::vector<uint8_t> fill = RandomFill(dst, static_cast<uint32_t>(trial));
    const uint8_t* fill_pixel = trial % 2 ? fill.data() : nullptr;
    ASSERT_EQ(ProjectiveWarp(dst, src, m, fill_pixel), 0);
    ExpectMapped(dst, before, src, NearestMap(m, dw, dh, sw, sh), fill_pixel);
  }
}

// Sources one or two pixels wide or high, on buffers that end with their last pixel: the
// destination (wide enough for the span strategy) covers the whole source and more.
TEST(ProjectiveNearest, NarrowSourcesReadNothingBesideThem) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {1, 40}, {40, 1}, {2, 40}, {40, 2}};
  uint32_t seed = 50;
  for (const Size s : sizes)
    for (const double perspective : {0.0, 0.002, -0.002})
      for (const double margin : {0.0, 0.5, 3.0}) {
        // The destination 64 x 40 onto the source grown by `margin` pixels on every side.
        const double sx = (s.w + 2 * margin) / 64.0, sy = (s.h + 2 * margin) / 40.0;
        const Matrix m = {{{sx, 0, -margin}, {0, sy, -margin}, {perspective, perspective, 1}}};
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " " << projtest::Describe(m));
        TestImage src(s.w, s.h, 3, TYP_INT16), dst(64, 40, 3, TYP_INT16);
        projtest::Randomize(src, ++seed);
        const TestImage before = dst;
        const int16_t fill[3] = {-1, -2, -3};
        ASSERT_EQ(ProjectiveWarp(dst, src, m, fill), 0);
        ExpectMapped(dst, before, src, NearestMap(m, 64, 40, s.w, s.h), reinterpret_cast<const uint8_t*>(fill));
      }
}

// ---- Shared memory ---------------------------------------------------------------------------

TEST(ProjectiveNearest, InPlaceEqualsAWarpOfACopy) {
  const Matrix m = {{{0.95, 0.05, 2.5}, {-0.04, 1.03, -1.5}, {2e-4, -1e-4, 1}}};
  for (const bool with_fill : {true, false}) {
    TestImage image(50, 40, 3, TYP_UINT8, Layout{4, true});
    projtest::Randomize(image, 9);
    const TestImage source_copy = image;
    TestImage expected = image;
    const uint8_t fill[3] = {1, 2, 3};
    const uint8_t* fill_pixel = with_fill ? fill : nullptr;
    ASSERT_EQ(ProjectiveWarp(expected, source_copy, m, fill_pixel), 0);
    ASSERT_EQ(ProjectiveTransformImage(image.get(), image.get(), m.m, fill_pixel, QO_PIXEL), 0);
    EXPECT_EQ(image.bytes(), expected.bytes()) << with_fill;
    // Without a fill the pixels mapped outside keep what the image had.
    ExpectMapped(image, source_copy, source_copy, NearestMap(m, 50, 40, 50, 40), fill_pixel);
  }
}

// Views of one buffer that overlap without sharing their first pixel: the warp reads the source
// as it was before the call.
TEST(ProjectiveNearest, OverlappingViewsReadTheSourceAsItWas) {
  const Matrix m = {{{1.1, 0.02, -3}, {0.01, 0.9, 2}, {1e-4, 1e-4, 1}}};
  struct Offset {
    int x, y;
  };
  for (const Offset o : {Offset{1, 0}, Offset{0, 1}, Offset{-3, 2}, Offset{5, -4}}) {
    TestImage whole(60, 50, 1, TYP_INT32);
    projtest::Randomize(whole, 11);
    DizImg dst{}, src{};
    ASSERT_EQ(GetDizImageRegion(&dst, whole.get(), 10, 10, 40, 30), 0);
    ASSERT_EQ(GetDizImageRegion(&src, whole.get(), 10 + o.x, 10 + o.y, 40, 30), 0);
    TestImage source_copy(40, 30, 1, TYP_INT32);
    ASSERT_EQ(CopyDizImage(source_copy.get(), &src), 0);
    TestImage expected(40, 30, 1, TYP_INT32);
    ASSERT_EQ(CopyDizImage(expected.get(), &dst), 0);
    const int32_t fill = INT32_MIN;
    ASSERT_EQ(ProjectiveWarp(expected, source_copy, m, &fill), 0);
    ASSERT_EQ(ProjectiveTransformImage(&dst, &src, m.m, &fill, QO_PIXEL), 0);
    EXPECT_TRUE(tro_test::SameImages(dst, *expected.get())) << o.x << "," << o.y;
  }
}

// ---- Memory ----------------------------------------------------------------------------------

TEST(ProjectiveNearest, TablesThatCannotBeHadLeaveTheDestinationUntouched) {
  TestImage src(40, 30, 1, TYP_UINT8), dst(40, 30, 1, TYP_UINT8);
  projtest::Randomize(src, 12);
  const std::vector<uint8_t> before = dst.bytes();
  const uint8_t fill = 9;
  nyrimgprc::warp::table_allocation_fails_for_test = true;
  const int status = ProjectiveWarp(dst, src, projtest::kIdentity, &fill);
  const int in_place = ProjectiveTransformImage(dst.get(), dst.get(), projtest::kIdentity.m, &fill, QO_PIXEL);
  nyrimgprc::warp::table_allocation_fails_for_test = false;
  EXPECT_EQ(status, -2);
  EXPECT_EQ(in_place, -2);
  EXPECT_EQ(dst.bytes(), before);
}

TEST(ProjectiveNearest, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are not ours under AddressSanitizer";
  TestImage image(640, 480, 1, TYP_INT32);
  projtest::Randomize(image, 13);
  const Matrix m = {{{1.01, 0.02, -2}, {0.01, 0.99, 1}, {1e-5, 2e-5, 1}}};
  const int32_t fill = -1;
  const long faults = tro_test::FaultsAfterWarmUp(
      [&] { ProjectiveTransformImage(image.get(), image.get(), m.m, &fill, QO_PIXEL); });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
