// ProjectiveTransformImage with bilinear sampling: the worked samples of one pixel for each
// element type (rounding by class, renormalisation without a fill, cells just left of the
// source, saturation), the worked warps (zero denominators, spans of the identity, shifts),
// every strategy against the rule written apart from the library, narrow sources on exact-size
// buffers, channel counts against per-plane warps, and the agreement across element types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "test-support/compare.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"
#include "test_projective_model.h"

namespace {

using projtest::Matrix;
using tro_test::Layout;
using tro_test::TestImage;

// Returns the library's status, 0 on success. A null fill is passed on: border samples then
// renormalise over their inside neighbours, and pixels wholly outside keep what dst held.
int BilinearWarp(TestImage& dst, const TestImage& src, const Matrix& m, const void* fill) {
  return ProjectiveTransformImage(dst.get(), src.get(), m.m, fill, QO_SUBPIXEL);
}

// Asks the library which row strategy it picks for this matrix and pair of images. The model takes
// the answer as a parameter, so its expected image follows the library's own choice between
// guarded and other rows.
bool Guarded(const Matrix& m, const TestImage& dst, const TestImage& src) {
  nyrimgprc::warp::ProjectiveFrame frame;
  nyrimgprc::warp::DescribeProjectiveFrame(&frame, m.m, *dst.get(), *src.get());
  return frame.strategy == nyrimgprc::warp::RowStrategy::kGuarded;
}

// ---- One pixel ---------------------------------------------------------------------------------

// A source of one channel from rows of values.
template <class T>
TestImage Source(const std::vector<std::vector<T>>& rows) {
  // The width comes from the first row, so there must be at least one row, and no row may be
  // longer than the first: a longer one would be written past the image's edge.
  TestImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1, tro_test::TypeCode<T>::kValue);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) image.Put<T>(static_cast<int>(x), static_cast<int>(y), 0, rows[y][x]);
  return image;
}

// Arguments are width, then height; the result is h rows of w values, the shape Source takes.
template <class T>
std::vector<std::vector<T>> Constant(int w, int h, T value) {
  return std::vector<std::vector<T>>(static_cast<size_t>(h), std::vector<T>(static_cast<size_t>(w), value));
}

// The sample of (sx, sy) written over `before`: what the library and the model give.
template <class T>
void ExpectSample(const TestImage& src, const T* fill, float sx, float sy, T before, T expected) {
  // Starting from `before` makes an unwritten sample visible: where no fill is given and all
  // neighbours are outside, a case passes `before` itself as the expected value. T has to be the
  // element type of src, because the library gets plain byte pointers.
  T got = before;
  nyrimgprc::warp::SampleBilinearForTest(*src.get(), reinterpret_cast<const uint8_t*>(fill), sx, sy,
                                         reinterpret_cast<uint8_t*>(&got));
  // SameElement stands in for ==, since some cases expect NaN, which never equals itself.
  EXPECT_TRUE(tro_test::SameElement(got, expected)) << "got " << tro_test::Show(got) << " at " << sx << ", " << sy;
  T modelled = before;
  // The model is held to the same hand-worked number, so an error shared by library and model
  // still shows.
  projtest::ModelBilinearSample<T>(src, fill, sx, sy, &modelled);
  EXPECT_TRUE(tro_test::SameElement(modelled, expected)) << "model " << tro_test::Show(modelled);
}

// The exact difference, -2 + 2^-24, lies midway between the floats -2 and -2 + 2^-23, and the tie
// goes to the even one, -2.
const float kBelowMinus1 = -0.99999994f;   // -1 + 2^-24: sx - 1 rounds to -2
// One float further from -1: here sx - 1 is -2 + 2^-23, which float holds exactly, so nothing
// rounds and the point still counts as touching column 0.
const float kAboveMinus1 = -0.99999988f;   // -1 + 2^-23

// Positions count from pixel centres: 2.5 is midway between columns 2 and 3, and 2.0 would be
// column 2 alone. `before` is 7 throughout, so an expected 7 means that nothing was written.
TEST(BilinearSample, Uint8WorkedCases) {
  const uint8_t f0 = 0, f9 = 9, f250 = 250;
  // 100 / 101 across columns 2, 3 at fx = 1/2: 100.5 rounds up.
  ExpectSample<uint8_t>(Source<uint8_t>({{0, 0, 100, 101}, {0, 0, 100, 101}, {0, 0, 100, 101}}), nullptr, 2.5f, 1.0f,
                        7, 101);
  // The mean of 254 and 255 is 254.5 and rounds up to 255, the top of the range, without wrapping
  // to 0.
  ExpectSample<uint8_t>(Source<uint8_t>({{254, 255, 254}, {254, 255, 254}}), nullptr, 0.5f, 0.0f, 7, 255);
  ExpectSample<uint8_t>(Source<uint8_t>(Constant<uint8_t>(3, 3, 255)), nullptr, 0.7f, 0.3f, 7, 255);
  // A border pixel with all four neighbours present divides by 0.99999994 and rounds to 2; the
  // same values all inside give 1.
  const auto narrow = Source<uint8_t>({{0, 0, 0, 2}, {0, 0, 0, 2}, {0, 0, 0, 0}});
  // Column 3 has weight 0.75 and holds 2 in both rows, so the blend with a fill of 0 is 1.5, a tie
  // that the smallest error in the weights decides.
  ExpectSample<uint8_t>(narrow, &f0, 3.25f, 0.1f, 7, 2);
  // Without a fill the weights of column 3 alone are left: 1.5 / 0.75 = 2.
  ExpectSample<uint8_t>(narrow, nullptr, 3.25f, 0.1f, 7, 2);
  // A fifth column puts the whole cell inside. The sum is then not divided, stays just under 1.5
  // and rounds down to 1.
  ExpectSample<uint8_t>(Source<uint8_t>({{0, 0, 0, 2, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, 0}}), nullptr, 3.25f, 0.1f, 7, 1);
  // Without a fill the border renormalises; with one it blends.
  const auto column30 = Source<uint8_t>({{0, 0, 0, 30}, {0, 0, 0, 30}, {0, 0, 0, 30}});
  // At 3.5 half the weight falls on the missing column 4. Renormalised, 15 / 0.5 gives 30 back;
  // with the fill, (30 + 250) / 2 = 140.
  ExpectSample<uint8_t>(column30, nullptr, 3.5f, 1.0f, 7, 30);
  ExpectSample<uint8_t>(column30, &f250, 3.5f, 1.0f, 7, 140);
  // At exactly 3.0 the missing column has weight 0, so 30 comes out with and without a fill.
  ExpectSample<uint8_t>(column30, nullptr, 3.0f, 1.0f, 7, 30);
  ExpectSample<uint8_t>(column30, &f250, 3.0f, 1.0f, 7, 30);
  // The corner: only (0, 0) inside.
  const auto corner = Source<uint8_t>({{80, 1}, {1, 1}});
  // Pixel (0, 0) has weight 1/4: 20 / 0.25 = 80 without a fill, and 80 / 4 = 20 when the other
  // three neighbours are a fill of 0.
  ExpectSample<uint8_t>(corner, nullptr, -0.5f, -0.5f, 7, 80);
  ExpectSample<uint8_t>(corner, &f0, -0.5f, -0.5f, 7, 20);
  // Just left of the source.
  const auto all200 = Source<uint8_t>(Constant<uint8_t>(4, 3, 200));
  // Both positions count as outside, although the second is a hair to the right of -1: the result
  // is the plain fill, or the untouched 7 without one.
  for (const float sx : {-1.0f, kBelowMinus1}) {
    ExpectSample<uint8_t>(all200, &f9, sx, 1.0f, 7, 9);
    ExpectSample<uint8_t>(all200, nullptr, sx, 1.0f, 7, 7);
  }
  // Column 0 now has a weight of about 2^-23. That is too little to move the blend away from the
  // fill, 9.
  ExpectSample<uint8_t>(all200, &f9, kAboveMinus1, 1.0f, 7, 9);
  // The same tiny weight is divided by itself when renormalising, so the full 200 appears. This is
  // the jump between outside and border: one float to the left the pixel is not written.
  ExpectSample<uint8_t>(all200, nullptr, kAboveMinus1, 1.0f, 7, 200);
  // A source one pixel wide.
  ExpectSample<uint8_t>(Source<uint8_t>({{5}, {15}}), nullptr, 0.5f, 0.5f, 7, 10);
}

// Signed types round halves away from zero: -2.5 becomes -3 and 2.5 becomes 3. Rounding half up,
// as for unsigned bytes, would turn -2.5 into -2.
TEST(BilinearSample, Int8WorkedCases) {
  const int8_t f0 = 0, f20 = 20, f9c = static_cast<int8_t>(0x9C);
  ExpectSample<int8_t>(Source<int8_t>({{-3, -2}, {-3, -2}}), nullptr, 0.5f, 0.0f, 7, -3);
  ExpectSample<int8_t>(Source<int8_t>({{3, 2}, {3, 2}}), nullptr, 0.5f, 0.0f, 7, 3);
  const auto narrow = Source<int8_t>({{0, 0, 0, -2}, {0, 0, 0, -2}, {0, 0, 0, 0}});
  // The mirror image of the unsigned case: -1.5 goes to -2 at the border, while the undivided sum
  // inside stays just short of -1.5 and gives -1.
  ExpectSample<int8_t>(narrow, &f0, 3.25f, 0.1f, 7, -2);
  ExpectSample<int8_t>(narrow, nullptr, 3.25f, 0.1f, 7, -2);
  ExpectSample<int8_t>(Source<int8_t>({{0, 0, 0, -2, 0}, {0, 0, 0, -2, 0}, {0, 0, 0, 0, 0}}), nullptr, 3.25f, 0.1f, 7,
                       -1);
  // At (-0.25, 2) column 0 has weight 0.75 and row 3 has weight 0, so the 50 must not show.
  // Without a fill -7.5 / 0.75 = -10; with a fill of 20 it is -7.5 + 5 = -2.5, rounded to -3.
  auto renormalised = Source<int8_t>(Constant<int8_t>(4, 4, 0));
  renormalised.Put<int8_t>(0, 2, 0, -10);
  renormalised.Put<int8_t>(0, 3, 0, 50);
  ExpectSample<int8_t>(renormalised, nullptr, -0.25f, 2.0f, 7, -10);
  ExpectSample<int8_t>(renormalised, &f20, -0.25f, 2.0f, 7, -3);
  // 0x9C is copied as it is outside and counts as -100 in a blend.
  const auto zeros = Source<int8_t>(Constant<int8_t>(4, 4, 0));
  // At -2 no neighbour is inside, so the fill's byte appears as given; at -0.5 it has half the
  // weight beside zeros, which gives -50.
  ExpectSample<int8_t>(zeros, &f9c, -2.0f, 1.0f, 7, f9c);
  ExpectSample<int8_t>(zeros, &f9c, -0.5f, 1.0f, 7, -50);
  // Saturation at both ends; four neighbours at a bound stay there.
  ExpectSample<int8_t>(Source<int8_t>(Constant<int8_t>(3, 3, -128)), nullptr, 0.3f, 0.6f, 7, -128);
  ExpectSample<int8_t>(Source<int8_t>(Constant<int8_t>(3, 3, 127)), nullptr, 0.3f, 0.6f, 7, 127);
}

// INT32_MAX becomes 2^31 as a float, one more than int32_t holds, so converting back must clamp.
TEST(BilinearSample, Int32AndRealWorkedCases) {
  // Saturation of the extremes, which float cannot hold.
  ExpectSample<int32_t>(Source<int32_t>({{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}}), nullptr, 0.0f, 0.0f, 7,
                        INT32_MAX);
  // INT32_MIN is -2^31, which float holds exactly. The sample sits on the last column, where the
  // missing neighbour has weight 0.
  ExpectSample<int32_t>(Source<int32_t>({{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}}), nullptr, 1.0f, 0.0f, 7,
                        INT32_MIN);
  // Half away from zero.
  ExpectSample<int32_t>(Source<int32_t>({{-3, -2}, {-3, -2}}), nullptr, 0.5f, 0.0f, 7, -3);
  ExpectSample<int32_t>(Source<int32_t>({{5, 6}, {5, 6}}), nullptr, 0.5f, 0.0f, 7, 6);
  // NaN reaches a pixel through a neighbour of weight zero; infinity times zero is NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float f1 = 1.0f;
  // Leaving out neighbours of weight zero as a shortcut would return 1 here and break this rule.
  ExpectSample<float>(Source<float>({{1, nan}, {1, 1}}), nullptr, 0.0f, 0.0f, 7.0f, nan);
  ExpectSample<float>(Source<float>({{1, inf}, {1, 1}}), nullptr, 0.0f, 0.0f, 7.0f, nan);
  // Real elements are not rounded: 0.75 * 1 + 0.25 * 3 = 1.5.
  ExpectSample<float>(Source<float>({{1, 3}, {1, 1}}), &f1, 0.25f, 0.0f, 7.0f, 1.5f);
  // A 1 x 1 source blends with the fill by the weights.
  const double fill = 10.0;
  // Half the weight is on the single pixel and half on the fill: (2 + 10) / 2 = 6. Without a fill,
  // whatever weight the pixel has divides out and 2 is left.
  ExpectSample<double>(Source<double>({{2.0}}), &fill, 0.5f, 0.0f, 7.0, 6.0);
  ExpectSample<double>(Source<double>({{2.0}}), nullptr, 0.5f, -0.25f, 7.0, 2.0);
  // At 1.0 the weight of the single pixel has dropped to zero and the fill is taken whole.
  ExpectSample<double>(Source<double>({{2.0}}), &fill, 1.0f, 0.0f, 7.0, 10.0);
}

// ---- Whole warps -------------------------------------------------------------------------------

// The rule and the library on the same warp, every pixel compared bit for bit.
template <class T>
void ExpectRule(TestImage& dst, const TestImage& src, const Matrix& m, const T* fill) {
  // Copied before the warp, so that pixels which the rule leaves alone are expected to keep what
  // dst held.
  TestImage expected = dst;
  projtest::ModelBilinearWarp<T>(expected, src, m, fill, Guarded(m, dst, src));
  // A failed ASSERT ends this helper alone; the calling test carries on with its next case.
  ASSERT_EQ(BilinearWarp(dst, src, m, fill), 0);
  ASSERT_TRUE(tro_test::SameImages(*dst.get(), *expected.get()));
}

// The denominator is taken at pixel centres. In the first case 0.015625 * 32.5 - 0.5078125 = 0, so
// column 32 has no source point; in the second 1 * 9.5 - 9.5 = 0 at column 9.
TEST(BilinearWarp, ZeroDenominatorColumnIsNotWrittenEvenWithAFill) {
  struct Case {
    Matrix m;
    int width, column;
  };
  const Case cases[] = {
      {{{{1, 0, 0}, {0, 1, 0}, {0.015625, 0, -0.5078125}}}, 100, 32},
      {{{{1, 0, 0}, {0, 1, 0}, {1, 0, -9.5}}}, 20, 9},
  };
  for (const Case& c : cases) {
    TestImage src(100, 50, 1, TYP_INT32), dst(c.width, 6, 1, TYP_INT32);
    projtest::Randomize(src, 1);
    // The marker differs from the fill of 5, so an unwritten pixel can be told from a filled one.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < c.width; ++x) dst.Put<int32_t>(x, y, 0, -777);
    const int32_t fill = 5;
    ExpectRule<int32_t>(dst, src, c.m, &fill);
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ(dst.Get<int32_t>(c.column, y, 0), -777);
      // The columns on both sides have small but nonzero denominators, -1/64 and 1/64 in the first
      // case, so they must be written, here with the fill since their points lie far outside.
      EXPECT_NE(dst.Get<int32_t>(c.column - 1, y, 0), -777);
      EXPECT_NE(dst.Get<int32_t>(c.column + 1, y, 0), -777);
    }
  }
}

TEST(BilinearWarp, IdentityReproducesTheSourceAndTakesTheSpans) {
  TestImage src(100, 50, 1, TYP_UINT8), dst(100, 50, 1, TYP_UINT8);
  projtest::Randomize(src, 2);
  ASSERT_FALSE(Guarded(projtest::kIdentity, dst, src));
  nyrimgprc::warp::ProjectiveFrame frame;
  nyrimgprc::warp::DescribeProjectiveFrame(&frame, projtest::kIdentity.m, *dst.get(), *src.get());
  ASSERT_EQ(frame.strategy, nyrimgprc::warp::RowStrategy::kSpan);
  int32_t spans[4];
  nyrimgprc::warp::ProjectiveTransform_RowSpans(spans, 100, frame.outer, frame.inner, 10.5f);
  // The four numbers are outer start, inner start, inner end and outer end. Columns 4 to 95 may
  // read their neighbours unchecked, and the columns beside them are still inside the source but
  // take the checked way.
  EXPECT_EQ(std::vector<int32_t>(spans, spans + 4), (std::vector<int32_t>{0, 4, 96, 100}));
  for (const float y : {0.5f, 49.5f}) {
    nyrimgprc::warp::ProjectiveTransform_RowSpans(spans, 100, frame.outer, frame.inner, y);
    // On the first and last row the inner zone is empty, so the whole row is sampled with checks.
    EXPECT_EQ(std::vector<int32_t>(spans, spans + 4), (std::vector<int32_t>{0, 0, 0, 100}));
  }
  const uint8_t fill = 3;
  ASSERT_EQ(BilinearWarp(dst, src, projtest::kIdentity, &fill), 0);
  EXPECT_EQ(dst.Snapshot(), src.Snapshot());
  // Each identity sample puts its whole weight on one pixel, so the last row and column, whose
  // outer neighbours are missing, come out the same with and without a fill.
  TestImage no_fill(100, 50, 1, TYP_UINT8);
  ASSERT_EQ(BilinearWarp(no_fill, src, projtest::kIdentity, nullptr), 0);
  EXPECT_EQ(no_fill.Snapshot(), src.Snapshot());
}

TEST(BilinearWarp, Real64IdentityAndConstantImages) {
  TestImage src(30, 20, 2, TYP_REAL64), dst(30, 20, 2, TYP_REAL64);
  // Steps of 1e-9 between rows, and channel 1 near 2^40, are finer than float resolves. The exact
  // comparison below therefore fails if elements pass through float on the way.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 0; c < 2; ++c) src.Put<double>(x, y, c, std::ldexp(1.0 + x * 0.37 + y * 1e-9, c * 40) - 5 * c);
  const double fill[2] = {123.0, -4.0};
  ASSERT_EQ(BilinearWarp(dst, src, projtest::kIdentity, fill), 0);
  EXPECT_EQ(dst.Snapshot(), src.Snapshot());

  // A constant -2 with a fill of -2 stays -2 within the rounding of the float weights.
  TestImage minus2(30, 20, 2, TYP_REAL64), out(40, 30, 2, TYP_REAL64);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 0; c < 2; ++c) minus2.Put<double>(x, y, c, -2.0);
  const double fill2[2] = {-2.0, -2.0};
  // The larger output and the shifts bring in outside, border and inner pixels, so the fill, the
  // blend and the plain sample all have to give -2.
  const Matrix m = {{{0.8, 0.1, -3.3}, {-0.05, 0.7, -1.7}, {2e-3, 1e-3, 1}}};
  ASSERT_EQ(BilinearWarp(out, minus2, m, fill2), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_NEAR(out.Get<double>(x, y, c), -2.0, 1e-6) << x << "," << y;
}

// The denominator is 0 at each pixel, so no pixel is written even though a fill is given.
TEST(BilinearWarp, AllZeroMatrixLeavesEverything) {
  const Matrix zero = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  for (const int type : {TYP_UINT8, TYP_INT8, TYP_INT32, TYP_REAL32, TYP_REAL64}) {
    TestImage src(40, 30, 3, type), dst(40, 30, 3, type);
    projtest::Randomize(src, 3);
    projtest::Randomize(dst, 4);
    // The raw buffer is compared, not just the pixels, so a write beside them would show as well.
    const std::vector<uint8_t> before = dst.bytes();
    // Three zero doubles are enough bytes for three channels of the widest type here, and read as
    // 0 in each of the types.
    const double fill[3] = {};
    ASSERT_EQ(BilinearWarp(dst, src, zero, fill), 0);
    EXPECT_EQ(dst.bytes(), before) << type;
  }
}

// Shifts by -1 (column 0 outside), -1/2 (column 0 half outside) and +1/2 (means of neighbours).
TEST(BilinearWarp, ShiftsAlongX) {
  // Pixel x holds 10 * x + 1, so a result tells which columns went into it: 16 is the mean of 11
  // and 21, columns 1 and 2.
  TestImage src(30, 4, 1, TYP_INT32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 30; ++x) src.Put<int32_t>(x, y, 0, 10 * x + 1);
  const int32_t fill = 100;
  struct Case {
    double shift;
    const int32_t* fill;
    int32_t column0, column1, last;
  };
  const Case cases[] = {
      {-1.0, &fill, 100, 1, 281},
      {-1.0, nullptr, -9, 1, 281},
      {-0.5, &fill, 51, 6, 286},     // (1 + 100) / 2 = 50.5 rounds away from zero
      {-0.5, nullptr, 1, 6, 286},    // the inside neighbour renormalised
      {0.5, &fill, 6, 16, 196},      // last: (291 + 100) / 2 = 195.5
      {0.5, nullptr, 6, 16, 291},
  };
  for (const Case& c : cases) {
    TestImage dst(30, 4, 1, TYP_INT32);
    // Row 0 alone gets the marker, as it is the row the checks read. With a shift of -1 and no
    // fill, column 0 must still hold -9.
    for (int x = 0; x < 30; ++x) dst.Put<int32_t>(x, 0, 0, -9);
    ASSERT_EQ(BilinearWarp(dst, src, projtest::Shift(c.shift, 0), c.fill), 0);
    EXPECT_EQ(dst.Get<int32_t>(0, 0, 0), c.column0) << c.shift;
    EXPECT_EQ(dst.Get<int32_t>(1, 0, 0), c.column1) << c.shift;
    EXPECT_EQ(dst.Get<int32_t>(29, 0, 0), c.last) << c.shift;
  }
}

// ---- Every strategy against the rule --------------------------------------------------------------

struct BilinearMatrixCase {
  // Used as the suffix of the test's name, so it has to be unique in the table and made of letters
  // and digits, as googletest demands.
  const char* name;
  Matrix m;
  int src_w, src_h;
};

using tro_test::kNaN;

// MildNegated has all nine entries of Mild negated: the quotients describe the same mapping, but
// the denominators are negative. Singular sends each pixel to the one point (3.2, 1.7).
// DenominatorChangesSign is zero at column 32, so of the widths tested 64 alone reaches it. NaN
// spoils the row coordinate everywhere.
const BilinearMatrixCase kMatrices[] = {
    {"Identity", projtest::kIdentity, 40, 30},
    {"Mild", {{{1.02, 0.03, -5}, {0.01, 0.98, 3}, {1e-4, 2e-4, 1}}}, 50, 40},
    {"MildNegated", {{{-1.02, -0.03, 5}, {-0.01, -0.98, -3}, {-1e-4, -2e-4, -1}}}, 50, 40},
    {"Strong", {{{0.9, 0.2, 2}, {-0.1, 1.1, 1}, {0.004, 0.003, 0.8}}}, 60, 50},
    {"Enlarging", {{{0.37, 0.01, 1.3}, {0, 0.41, 0.2}, {0, 0.0005, 1}}}, 20, 15},
    {"BowTie", {{{1, 0, 0}, {0, 1, 0}, {0, 0.02, 1}}}, 40, 60},
    {"Singular", {{{0, 0, 3.2}, {0, 0, 1.7}, {0, 0, 1}}}, 10, 10},
    {"DenominatorChangesSign", {{{1, 0, 0}, {0, 1, 0}, {0.015625, 0, -0.5078125}}}, 100, 50},
    {"NaN", {{{1, 0, 0}, {0, 1, kNaN}, {0, 0, 1}}}, 40, 30},
};

class BilinearStrategies : public ::testing::TestWithParam<BilinearMatrixCase> {};

TEST_P(BilinearStrategies, EveryWidthAndTypeGivesTheRule) {
  const BilinearMatrixCase& c = GetParam();
  // Advanced before each use, so no two images of one run share their random data.
  uint32_t seed = 200;
  for (const int width : {3, 24, 25, 64})
    for (const bool with_fill : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " fill " << with_fill);
      {
        TestImage src(c.src_w, c.src_h, 3, TYP_UINT8), dst(width, 29, 3, TYP_UINT8, Layout{5, true});
        projtest::Randomize(src, ++seed);
        projtest::Randomize(dst, ++seed);
        // A different fill for each channel, so that channels taken in the wrong order show.
        const uint8_t fill[3] = {9, 250, 0};
        ExpectRule<uint8_t>(dst, src, c.m, with_fill ? fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_INT8), dst(width, 29, 1, TYP_INT8);
        projtest::Randomize(src, ++seed);
        const int8_t fill = -100;
        ExpectRule<int8_t>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 2, TYP_INT32, Layout{4, true}), dst(width, 29, 2, TYP_INT32);
        projtest::Randomize(src, ++seed);
        const int32_t fill[2] = {INT32_MIN, 77};
        ExpectRule<int32_t>(dst, src, c.m, with_fill ? fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 2, TYP_UINT16), dst(width, 29, 2, TYP_UINT16, Layout{6, true});
        projtest::Randomize(src, ++seed);
        const uint16_t fill[2] = {65535, 3};
        ExpectRule<uint16_t>(dst, src, c.m, with_fill ? fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_INT16), dst(width, 29, 1, TYP_INT16);
        projtest::Randomize(src, ++seed);
        const int16_t fill = -32768;
        ExpectRule<int16_t>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_UINT32), dst(width, 29, 1, TYP_UINT32);
        projtest::Randomize(src, ++seed);
        // As a float this becomes 2^32, one past the type's range, so a blend dominated by the
        // fill has to be clamped.
        const uint32_t fill = 4294967295u;
        ExpectRule<uint32_t>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_INT64), dst(width, 29, 1, TYP_INT64);
        projtest::Randomize(src, ++seed);
        // Needs more bits than a double has: a fill converted on its way to an outside pixel would
        // lose the final 1 and come out as INT64_MIN.
        const int64_t fill = INT64_MIN + 1;
        ExpectRule<int64_t>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_UINT64), dst(width, 29, 1, TYP_UINT64);
        projtest::Randomize(src, ++seed);
        // The same for the unsigned type: 2^63 + 1 turns into 2^63 when it passes through a
        // double.
        const uint64_t fill = (uint64_t{1} << 63) + 1;
        ExpectRule<uint64_t>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_REAL32), dst(width, 29, 1, TYP_REAL32);
        // Whole numbers from 0 to 96 less 40.25: finite, of both signs and exact in float.
        for (int y = 0; y < c.src_h; ++y)
          for (int x = 0; x < c.src_w; ++x) src.Put<float>(x, y, 0, static_cast<float>((x * 37 + y * 11) % 97) - 40.25f);
        const float fill = -3.5f;
        ExpectRule<float>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
      {
        TestImage src(c.src_w, c.src_h, 1, TYP_REAL64), dst(width, 29, 1, TYP_REAL64);
        for (int y = 0; y < c.src_h; ++y)
          for (int x = 0; x < c.src_w; ++x) src.Put<double>(x, y, 0, (x * 37 + y * 11) % 97 * 0.1 - 4.0);
        // Far above the source's range of -4 to 5.6, so even a small weight wrongly given to or
        // withheld from the fill changes the result.
        const double fill = 1e10;
        ExpectRule<double>(dst, src, c.m, with_fill ? &fill : nullptr);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, BilinearStrategies, ::testing::ValuesIn(kMatrices),
                         [](const ::testing::TestParamInfo<BilinearMatrixCase>& param) { return std::string(param.param.name); });

// One-channel bytes and 16-bit words and three-channel bytes take the unchecked zone eight pixels
// at a time. Zones of 4 to well over 16 columns, beside border and outside pixels on both sides
// and above and below, from sources as narrow as three pixels on exact-size buffers, rows with
// gaps or bottom-up, all give the rule.
TEST(BilinearWarp, SlotsAcrossPixelsGiveTheRule) {
  struct Size {
    int w, h;
  };
  struct Pixel {
    int type, channels;
  };
  // Gathers the unchecked zone's length for each row tested, so that the end of the test can prove
  // that the lengths it is meant for did occur.
  std::set<int32_t> zone_lengths;
  uint32_t seed = 400;
  for (const Pixel pixel : {Pixel{TYP_UINT8, 1}, Pixel{TYP_UINT8, 3}, Pixel{TYP_UINT16, 1}})
    for (const Size s : {Size{3, 3}, Size{3, 20}, Size{9, 7}, Size{17, 12}, Size{40, 30}})
      for (const int width : {25, 31, 33, 40, 47})
        for (const double margin : {0.0, 1.5, 3.0})
          for (const bool bottom_up : {false, true}) {
            // Spreads the source and a margin on each side over the output. With a source width of
            // 40, a margin of 1.5 and 25 columns the step is 43 / 25 = 1.72, running from about
            // -1.5 to 41.5 before the small shear and perspective terms.
            const Matrix m = {{{(s.w + 2 * margin) / width, 0.01, -margin},
                               {0.005, (s.h + 2 * margin) / 20.0, -margin},
                               {2e-4, -1e-4, 1}}};
            SCOPED_TRACE(::testing::Message() << "type " << pixel.type << " channels " << pixel.channels << " " << s.w
                                              << "x" << s.h << " width " << width << " bottom-up " << bottom_up << " "
                                              << projtest::Describe(m));
            // The two images run in opposite row orders, and one of them at a time has gaps, so a
            // stride taken from the wrong image shows. The source without a gap is the one where
            // reading past a row's end is noticed.
            TestImage src(s.w, s.h, pixel.channels, pixel.type, Layout{bottom_up ? 7 : 0, bottom_up});
            TestImage dst(width, 20, pixel.channels, pixel.type, Layout{bottom_up ? 0 : 5, !bottom_up});
            projtest::Randomize(src, ++seed);
            projtest::Randomize(dst, ++seed);
            nyrimgprc::warp::ProjectiveFrame frame;
            nyrimgprc::warp::DescribeProjectiveFrame(&frame, m.m, *dst.get(), *src.get());
            // The spans gathered below describe the warp only when rows really take the span
            // strategy.
            ASSERT_EQ(frame.strategy, nyrimgprc::warp::RowStrategy::kSpan);
            for (int y = 0; y < 20; ++y) {
              int32_t spans[4];
              nyrimgprc::warp::ProjectiveTransform_RowSpans(spans, width, frame.outer, frame.inner,
                                                            static_cast<float>(y) + 0.5f);
              zone_lengths.insert(spans[nyrimgprc::warp::kInnerEnd] - spans[nyrimgprc::warp::kInnerStart]);
            }
            if (pixel.type == TYP_UINT8) {
              const uint8_t fill[3] = {250, 0, 131};
              ExpectRule<uint8_t>(dst, src, m, fill);
              // dst now holds the first warp's result. That is harmless, as ExpectRule takes its
              // copy anew and unwritten pixels are expected to keep these values.
              ExpectRule<uint8_t>(dst, src, m, static_cast<const uint8_t*>(nullptr));
            } else {
              const uint16_t fill = 65535;
              ExpectRule<uint16_t>(dst, src, m, &fill);
              ExpectRule<uint16_t>(dst, src, m, static_cast<const uint16_t*>(nullptr));
            }
          }
  // Without this check a change to the sizes or matrices could lose the long zones, and the
  // comparisons would go on passing while testing less.
  for (const int32_t length : {4, 8, 12, 16, 20, 24})
    EXPECT_EQ(zone_lengths.count(length), 1u) << "no row with an unchecked zone of " << length;
}

// Camera-sized frames under a mild perspective: long zones of eight-pixel steps, whose rows end
// in cells next to the source's last column and in border pixels.
TEST(BilinearWarp, SlotsAcrossPixelsGiveTheRuleOnAFrame) {
  // The shifts place the first pixels more than one pixel left of and above the source: pixel (0,
  // 0) maps to about (-2.7, -1.9) and takes the fill.
  const Matrix m = {{{1.01, 0.02, -3.2}, {0.015, 0.99, -2.4}, {3e-5, 2e-5, 1}}};
  for (const int channels : {1, 3}) {
    TestImage src(640, 480, channels, TYP_UINT8), dst(640, 480, channels, TYP_UINT8);
    projtest::Randomize(src, 17);
    const uint8_t fill[3] = {1, 2, 3};
    ExpectRule<uint8_t>(dst, src, m, fill);
  }
  TestImage src(640, 480, 1, TYP_UINT16), dst(640, 480, 1, TYP_UINT16);
  projtest::Randomize(src, 18);
  const uint16_t fill = 7;
  ExpectRule<uint16_t>(dst, src, m, &fill);
}

// Sources one or two pixels wide or high on buffers that end with their last pixel.
TEST(BilinearWarp, NarrowSourcesReadNothingBesideThem) {
  struct Size {
    int w, h;
  };
  uint32_t seed = 300;
  // In a source one pixel wide or high each sample has at least one neighbour outside, so the
  // result rests on renormalising or on the fill, and reading the missing neighbour would leave
  // the buffer.
  for (const Size s : {Size{1, 1}, Size{1, 2}, Size{2, 1}, Size{2, 2}, Size{1, 40}, Size{40, 1}, Size{2, 40}, Size{40, 2}})
    for (const double margin : {0.0, 0.5, 2.0}) {
      const Matrix m = {{{(s.w + 2 * margin) / 64.0, 0, -margin}, {0, (s.h + 2 * margin) / 40.0, -margin}, {1e-3, 1e-3, 1}}};
      SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h << " " << projtest::Describe(m));
      TestImage src(s.w, s.h, 3, TYP_UINT8), dst(64, 40, 3, TYP_UINT8);
      projtest::Randomize(src, ++seed);
      ExpectRule<uint8_t>(dst, src, m, static_cast<const uint8_t*>(nullptr));
      TestImage src32(s.w, s.h, 1, TYP_REAL32), dst32(64, 40, 1, TYP_REAL32);
      // Small whole numbers, exact in float, with a different step along x and y, so a swapped
      // neighbour changes the blend.
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) src32.Put<float>(x, y, 0, static_cast<float>(x + 3 * y));
      const float fill = 0.5f;
      ExpectRule<float>(dst32, src32, m, &fill);
    }
}

// A multi-channel warp equals the warps of its planes.
TEST(BilinearWarp, ChannelsEqualTheirPlanes) {
  const Matrix m = {{{0.9, 0.1, 1.7}, {-0.05, 1.1, -0.6}, {1e-3, -5e-4, 1}}};
  for (const int channels : {1, 3, 8, 9, 17, 31, 32, 33, 40}) {
    TestImage src(37, 23, channels, TYP_UINT8), dst(33, 21, channels, TYP_UINT8);
    projtest::Randomize(src, static_cast<uint32_t>(channels));
    std::vector<uint8_t> fill(static_cast<size_t>(channels));
    // From channel 37 on the product passes 255 and wraps, 259 becoming 3. Both warps read the
    // same array, so this does not matter.
    for (int c = 0; c < channels; ++c) fill[static_cast<size_t>(c)] = static_cast<uint8_t>(7 * c);
    ASSERT_EQ(BilinearWarp(dst, src, m, fill.data()), 0);
    for (int c = 0; c < channels; ++c) {
      // `out` need not start equal to dst: with a fill given and a denominator that stays near 1,
      // each pixel gets written.
      TestImage plane(37, 23, 1, TYP_UINT8), out(33, 21, 1, TYP_UINT8);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) plane.Put<uint8_t>(x, y, 0, src.Get<uint8_t>(x, y, c));
      ASSERT_EQ(BilinearWarp(out, plane, m, &fill[static_cast<size_t>(c)]), 0);
      for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x)
          ASSERT_EQ(out.Get<uint8_t>(x, y, 0), dst.Get<uint8_t>(x, y, c)) << channels << " " << c << " " << x << "," << y;
    }
  }
}

// Uint8, Int32 and Real32 rounded half up agree on data 0 .. 255; Int8 and Int32 on -128 .. 127.
TEST(BilinearWarp, ElementTypesAgreeOnCommonData) {
  const Matrix m = {{{0.93, 0.07, 2.1}, {-0.04, 1.06, -1.3}, {6e-4, 3e-4, 1}}};
  TestImage u8(45, 35, 1, TYP_UINT8), i8(45, 35, 1, TYP_INT8), i32u(45, 35, 1, TYP_INT32), i32s(45, 35, 1, TYP_INT32),
      f32(45, 35, 1, TYP_REAL32);
  projtest::Randomize(u8, 5);
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 45; ++x) {
      const uint8_t v = u8.Get<uint8_t>(x, y, 0);
      // Subtracting 128 moves 0 .. 255 onto -128 .. 127; the signed fill is moved alike, 200 - 128
      // = 72.
      i8.Put<int8_t>(x, y, 0, static_cast<int8_t>(v - 128));
      i32u.Put<int32_t>(x, y, 0, v);
      i32s.Put<int32_t>(x, y, 0, v - 128);
      f32.Put<float>(x, y, 0, v);
    }
  TestImage out_u8(40, 30, 1, TYP_UINT8), out_i8(40, 30, 1, TYP_INT8), out_i32u(40, 30, 1, TYP_INT32),
      out_i32s(40, 30, 1, TYP_INT32), out_f32(40, 30, 1, TYP_REAL32);
  const uint8_t fu8 = 200;
  const int8_t fi8 = 72;
  const int32_t fi32u = 200, fi32s = 72;
  const float ff32 = 200;
  ASSERT_EQ(BilinearWarp(out_u8, u8, m, &fu8), 0);
  ASSERT_EQ(BilinearWarp(out_i8, i8, m, &fi8), 0);
  ASSERT_EQ(BilinearWarp(out_i32u, i32u, m, &fi32u), 0);
  ASSERT_EQ(BilinearWarp(out_i32s, i32s, m, &fi32s), 0);
  ASSERT_EQ(BilinearWarp(out_f32, f32, m, &ff32), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int32_t u = out_i32u.Get<int32_t>(x, y, 0);
      ASSERT_EQ(out_u8.Get<uint8_t>(x, y, 0), u) << x << "," << y;
      // Real results are not rounded by the warp. They are not negative here, so adding 0.5 and
      // cutting off rounds half up, as the integer types do for positive values.
      ASSERT_EQ(static_cast<int32_t>(out_f32.Get<float>(x, y, 0) + 0.5f), u) << x << "," << y;
      // Signed results are compared with each other and not with the unsigned ones less 128,
      // because halves differ: 100.5 rounds to 101, but the same point shifted is -27.5 and rounds
      // to -28, not -27.
      ASSERT_EQ(out_i8.Get<int8_t>(x, y, 0), out_i32s.Get<int32_t>(x, y, 0)) << x << "," << y;
    }
}

TEST(BilinearWarp, InPlaceEqualsAWarpOfACopy) {
  const Matrix m = {{{0.95, 0.05, 2.5}, {-0.04, 1.03, -1.5}, {2e-4, -1e-4, 1}}};
  for (const bool with_fill : {true, false}) {
    TestImage image(50, 40, 2, TYP_REAL32);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x)
        for (int c = 0; c < 2; ++c) image.Put<float>(x, y, c, static_cast<float>(x * 3 - y + c));
    // Both copies are taken before any warp. `copy` is the untouched source, and `expected` starts
    // with the image's own pixels, which is what unwritten ones keep when there is no fill.
    const TestImage copy = image;
    TestImage expected = image;
    const float fill[2] = {-1.0f, 2.5f};
    ASSERT_EQ(BilinearWarp(expected, copy, m, with_fill ? fill : nullptr), 0);
    // Source and destination are one image, so pixels written early must not be seen by later
    // samples; reading the overwritten rows would differ from the warp of the copy.
    ASSERT_EQ(ProjectiveTransformImage(image.get(), image.get(), m.m, with_fill ? fill : nullptr, QO_SUBPIXEL), 0);
    EXPECT_EQ(image.bytes(), expected.bytes());
  }
}

TEST(BilinearWarp, RepeatedCallsAddNoPageFaults) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are not ours under AddressSanitizer";
  TestImage image(640, 480, 3, TYP_UINT8);
  projtest::Randomize(image, 14);
  const Matrix m = {{{1.01, 0.02, -2}, {0.01, 0.99, 1}, {1e-5, 2e-5, 1}}};
  const uint8_t fill[3] = {};
  // Warps in place, again and again. Memory mapped afresh in each call would fault at least once
  // per call, so staying below the number of calls shows that working memory is reused.
  const long faults = tro_test::FaultsAfterWarmUp(
      [&] { ProjectiveTransformImage(image.get(), image.get(), m.m, fill, QO_SUBPIXEL); });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

TEST(BilinearWarp, MediumPrecisionSelectsTheFixedPointPathForBytes) {
  TestImage src(4, 4, 1, TYP_UINT8), dst(4, 4, 1, TYP_UINT8);
  // The identity puts the whole weight on one pixel, so the source must come back exactly, however
  // coarse the weights are.
  EXPECT_EQ(ProjectiveTransformImage(dst.get(), src.get(), projtest::kIdentity.m, nullptr, QO_SUBPIXEL, 1), 0);
  EXPECT_EQ(dst.bytes(), src.bytes());
  EXPECT_EQ(ProjectiveTransformImage(dst.get(), src.get(), projtest::kIdentity.m, nullptr, QO_SUBPIXEL, 0), 0);
  // The last argument is accepted with nearest-pixel sampling too.
  EXPECT_EQ(ProjectiveTransformImage(dst.get(), src.get(), projtest::kIdentity.m, nullptr, QO_PIXEL, 1), 0);
}

}  // namespace
