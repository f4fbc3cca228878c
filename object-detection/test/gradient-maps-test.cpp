// Gradient maps, fast and plain, against per-pixel models on every small size and on gapped
// views; the worked examples; and the single-precision root of the fast form held against the
// double-precision one over every pair of byte differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "object-detection/preprocessing.h"
#include "object-detection/test/map-runner.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"

namespace {

using od_test::Plane;

TEST(GradientFast, EveryModeMatchesThePixelModel) {
  for (int mode = 0; mode <= 4; ++mode) {
    od_test::SweepSizes(
        "gradient" + std::to_string(mode),
        [mode](const DizImg* dst, const DizImg* src) { return vesko::PrepareGradientImageFast(dst, src, mode); },
        [mode](const Plane& s) { return od_test::GradientFast(s, mode); });
  }
}

TEST(GradientPlain, EveryModeMatchesThePixelModel) {
  for (const int mode : {0, 1, 2, 3, 7}) {
    od_test::SweepSizes(
        "plain gradient" + std::to_string(mode),
        [mode](const DizImg* dst, const DizImg* src) {
          vesko::PrepareGradientImage(dst, src, mode);
          return 0;
        },
        [mode](const Plane& s) { return od_test::GradientPlain(s, mode); });
  }
}

// Interior pixel 4k + 1 of row 1 sees ax = a and ay = b for pair k = 256 a + b.
TEST(GradientFast, SinglePrecisionRootEqualsDoubleForEveryPair) {
  const int pairs = 256 * 256, width = 4 * pairs + 2;
  tro_test::TestImage src(width, 3, 1, TYP_UINT8), dst(width, 3, 1, TYP_UINT8);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < width; ++x) src.Put<uint8_t>(x, y, 0, 0);
  for (int k = 0; k < pairs; ++k) {
    src.Put<uint8_t>(4 * k + 2, 1, 0, static_cast<uint8_t>(k / 256));
    src.Put<uint8_t>(4 * k + 1, 2, 0, static_cast<uint8_t>(k % 256));
  }
  ASSERT_EQ(vesko::PrepareGradientImageFast(dst.get(), src.get(), 0), 0);
  int wrong = 0;
  for (int k = 0; k < pairs; ++k) {
    const int a = k / 256, b = k % 256;
    const int expected = static_cast<int>(std::sqrt(static_cast<double>(static_cast<float>(a * a + b * b) * 0.5f)));
    wrong += dst.Get<uint8_t>(4 * k + 1, 1, 0) != expected;
  }
  EXPECT_EQ(wrong, 0);
}

Plane Rows(std::initializer_list<std::vector<uint8_t>> rows) {
  Plane plane(static_cast<int>(rows.begin()->size()), static_cast<int>(rows.size()));
  int i = 0;
  for (const auto& row : rows) {
    for (size_t j = 0; j < row.size(); ++j) plane.Ref(i, static_cast<int>(j)) = row[j];
    ++i;
  }
  return plane;
}

// Runs the fast gradient on a plane; the status and the pixels.
int Fast(Plane& src, int mode, Plane& out) {
  out = Plane(src.width, src.height, 1, 0x77);
  const DizImg s = od_test::HeaderOf(src), d = od_test::HeaderOf(out);
  return vesko::PrepareGradientImageFast(&d, &s, mode);
}
Plane Plain(Plane& src, int mode) {
  Plane out(src.width, src.height, 1, 0x77);
  const DizImg s = od_test::HeaderOf(src), d = od_test::HeaderOf(out);
  vesko::PrepareGradientImage(&d, &s, mode);
  return out;
}

TEST(GradientExamples, FramesWithoutInteriorAreAllBorder) {
  // Differences are 0 everywhere: magnitude 0, orientation 128.
  const int fast_expected[] = {0, 128, 128, 0, 128};
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 7}, {9, 2}}) {
    Plane src(w, h);
    for (size_t k = 0; k < src.px.size(); ++k) src.px[k] = static_cast<uint8_t>(37 * k + 11);
    for (int mode = 0; mode <= 4; ++mode) {
      Plane out;
      ASSERT_EQ(Fast(src, mode, out), 0);
      EXPECT_EQ(out.px, std::vector<uint8_t>(src.px.size(), fast_expected[mode])) << w << "x" << h << " mode " << mode;
    }
    for (int mode = 0; mode <= 2; ++mode)
      EXPECT_EQ(Plain(src, mode).px, std::vector<uint8_t>(src.px.size(), mode == 0 ? 0 : 128)) << w << "x" << h;
  }
}

TEST(GradientExamples, FlatFrame) {
  Plane src(9, 6, 1, 90);
  const int expected[] = {0, 128, 128, 0, 128};
  for (int mode = 0; mode <= 4; ++mode) {
    Plane out;
    ASSERT_EQ(Fast(src, mode, out), 0);
    EXPECT_EQ(out.px, std::vector<uint8_t>(src.px.size(), expected[mode])) << "mode " << mode;
  }
}

TEST(GradientExamples, VerticalStepEdge) {
  // Columns 0..2 hold 0, columns 3..5 hold 200: gx = 200, gy = 0 at columns 2 and 3.
  Plane src(6, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 3; j < 6; ++j) src.Ref(i, j) = 200;
  Plane g0, g1;
  ASSERT_EQ(Fast(src, 0, g0), 0);
  ASSERT_EQ(Fast(src, 1, g1), 0);
  const Plane p0 = Plain(src, 0), p1 = Plain(src, 1);
  for (int i = 1; i <= 2; ++i)
    for (int j = 0; j < 6; ++j) {
      const bool beside = j == 2 || j == 3;
      EXPECT_EQ(g0.At(i, j), beside ? 141 : 0) << i << "," << j;
      EXPECT_EQ(g1.At(i, j), beside ? 198 : 128) << i << "," << j;
      EXPECT_EQ(p0.At(i, j), beside ? 141 : 0) << i << "," << j;
      EXPECT_EQ(p1.At(i, j), beside ? 198 : 128) << i << "," << j;
    }
}

TEST(GradientExamples, UnknownModesZeroFillAndReportMinusThree) {
  for (const int mode : {5, -1, 100}) {
    Plane src(7, 5);
    for (size_t k = 0; k < src.px.size(); ++k) src.px[k] = static_cast<uint8_t>(k * 31);
    Plane out;
    EXPECT_EQ(Fast(src, mode, out), -3) << mode;
    EXPECT_EQ(out.px, std::vector<uint8_t>(src.px.size(), 0)) << mode;
  }
}

// The two forms round differently: fast takes the root of half the sum of squares, plain scales
// the root by 0.70710677f (just below 1 / sqrt 2). Side by side on single differences (a, b) at
// the centre of a 3x3 frame.
TEST(GradientSideBySide, FastAndPlainMagnitudesWhereTheirRoundingsMeet) {
  const struct {
    int a, b, fast, plain;
  } cases[] = {
      {0, 0, 0, 0}, {1, 1, 1, 0}, {200, 0, 141, 141}, {3, 4, 3, 3}, {255, 255, 255, 254}, {10, 10, 10, 10}, {32, 32, 32, 31},
  };
  for (const auto& c : cases) {
    Plane src = Rows({{0, 0, 0}, {0, 0, static_cast<uint8_t>(c.a)}, {0, static_cast<uint8_t>(c.b), 0}});
    Plane fast;
    ASSERT_EQ(Fast(src, 0, fast), 0);
    EXPECT_EQ(fast.At(1, 1), c.fast) << c.a << "," << c.b;
    EXPECT_EQ(Plain(src, 0).At(1, 1), c.plain) << c.a << "," << c.b;
  }
}

// Mode 2 of the fast form marks every pixel by the sign of dx * dy; the plain form only pixels
// whose direction code is diagonal (2) or anti-diagonal (8).
TEST(GradientSideBySide, ModeTwoMarksAllSignedPixelsFastButOnlyDiagonalsPlain) {
  const struct {
    int a, b, fast, plain;
  } cases[] = {
      {100, 100, 128 + 50, 128 + 50},  // diagonal: both, r = v = 100
      {100, 10, 128 + 35, 128},        // near horizontal, dx * dy > 0: fast only (r = 71)
      {10, 100, 128 + 35, 128},        // near vertical: fast only
      {100, 0, 128, 128},              // dx * dy = 0: neither
  };
  for (const auto& c : cases) {
    Plane src = Rows({{0, 0, 0}, {0, 0, static_cast<uint8_t>(c.a)}, {0, static_cast<uint8_t>(c.b), 0}});
    Plane fast;
    ASSERT_EQ(Fast(src, 2, fast), 0);
    EXPECT_EQ(fast.At(1, 1), c.fast) << c.a << "," << c.b;
    EXPECT_EQ(Plain(src, 2).At(1, 1), c.plain) << c.a << "," << c.b;
  }
}

TEST(GradientFast, RefusesSourcesOfAnotherPrototype) {
  tro_test::TestImage gray(5, 5, 1, TYP_UINT8), rgb(5, 5, 3, TYP_UINT8), wide(5, 5, 1, TYP_UINT16), small(4, 5, 1, TYP_UINT8);
  EXPECT_EQ(vesko::PrepareGradientImageFast(gray.get(), rgb.get(), 0), -1);
  EXPECT_EQ(vesko::PrepareGradientImageFast(gray.get(), wide.get(), 0), -1);
  EXPECT_EQ(vesko::PrepareGradientImageFast(small.get(), gray.get(), 0), -1);
  EXPECT_EQ(vesko::PrepareGradientImageFast(nullptr, gray.get(), 0), -1);
}

}  // namespace
