// The warp geometry: ProjectiveTransform_RowSpans on worked rows (crossings given by rectangles,
// whose vertical edges cross every row exactly where they stand), its invariants and the
// promise of its zones on random quadrilaterals, the convexity and denominator tests, and the
// strategy each kind of matrix takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "test_projective_model.h"

namespace {

using nyrimgprc::warp::DenominatorKeepsSign;
using nyrimgprc::warp::DescribeProjectiveFrame;
using nyrimgprc::warp::IsConvexQuadrilateral;
using nyrimgprc::warp::ProjectiveFrame;
using nyrimgprc::warp::ProjectiveTransform_RowSpans;
using nyrimgprc::warp::Quadrilateral;
using nyrimgprc::warp::RowStrategy;
using projtest::Matrix;

using Quad = std::array<float, 8>;
constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// A rectangle from x0 to x1 covering the rows 0 .. 100, corners in the warp's order.
Quad Band(float x0, float x1) { return {x0, 0, x1, 0, x1, 100, x0, 100}; }
// A quadrilateral no row crosses at the heights used here.
Quad Above() { return {0, -20, 50, -20, 50, -10, 0, -10}; }

std::array<int32_t, 4> Spans(const Quad& outer, const Quad& inner, int32_t width, float y) {
  std::array<int32_t, 4> s{-7, -7, -7, -7};
  ProjectiveTransform_RowSpans(s.data(), width, *reinterpret_cast<const Quadrilateral*>(outer.data()),
                               *reinterpret_cast<const Quadrilateral*>(inner.data()), y);
  return s;
}

struct SpanCase {
  const char* name;
  Quad outer, inner;
  int32_t width;
  float y;
  std::array<int32_t, 4> expected;  // outer start, inner start, inner end, outer end
};

const SpanCase kSpanCases[] = {
    {"Worked", Band(2.3f, 40.6f), Band(5.2f, 30.9f), 64, 10.5f, {2, 8, 28, 41}},
    {"ShortInnerBecomesEmpty", Band(2.3f, 40.6f), Band(5.2f, 9.9f), 64, 10.5f, {2, 8, 8, 41}},
    {"RowAboveBoth", Band(2.3f, 40.6f), Band(5.2f, 30.9f), 64, -3.5f, {0, 0, 0, 0}},
    {"RowBelowBoth", Band(2.3f, 40.6f), Band(5.2f, 30.9f), 64, 100.5f, {0, 0, 0, 0}},
    {"LeftClampNoInner", Band(-3.7f, 10.2f), Above(), 64, 10.5f, {0, 0, 0, 10}},
    {"RightClamp", Band(60.2f, 70.0f), Band(61.0f, 69.0f), 64, 10.5f, {60, 64, 64, 64}},
    {"InnerStartBeyondOuterEnd", Band(13.1f, 14.2f), Above(), 64, 10.5f, {13, 16, 16, 14}},
    {"CentreOnLeftCrossingIsOutside", Band(2.5f, 40.5f), Band(3.5f, 30.0f), 64, 10.5f, {3, 4, 28, 41}},
    {"CentreJustRightOfCrossing", Band(2.4999998f, 40.0f), Above(), 64, 10.5f, {2, 4, 4, 40}},
    {"WhollyLeft", Band(-20.0f, -10.0f), Band(-18.0f, -12.0f), 64, 10.5f, {0, 0, 0, 0}},
    {"WhollyRight", Band(70.0f, 80.0f), Band(72.0f, 78.0f), 64, 10.5f, {64, 64, 64, 64}},
    {"InnerEndLoweredToOuterEnd", Band(0.0f, 20.3f), Band(1.0f, 30.0f), 64, 10.5f, {0, 4, 20, 20}},
    {"InnerStartAtWidthNotMultipleOf4", Band(40.0f, 70.0f), Band(61.0f, 69.0f), 62, 10.5f, {40, 62, 62, 62}},
    {"FlatQuadrilateral", {0, 10.5f, 40, 10.5f, 50, 10.5f, 5, 10.5f}, Above(), 64, 10.5f, {0, 0, 0, 0}},
    {"NaNHeights", {0, kFloatNaN, 40, kFloatNaN, 40, kFloatNaN, 0, kFloatNaN}, Above(), 64, 10.5f, {0, 0, 0, 0}},
    // A corner exactly on the row is met by both of its edges.
    {"CornersOnTheRow", {10, 0, 20, 10.5f, 10, 21, 0, 10.5f}, {10, 4, 16, 10.5f, 10, 17, 4, 10.5f}, 64, 10.5f,
     {0, 4, 16, 20}},
    {"WidthOne", Band(-1.0f, 2.0f), Band(0.0f, 1.0f), 1, 10.5f, {0, 0, 0, 1}},
};

class RowSpansTable : public ::testing::TestWithParam<SpanCase> {};

TEST_P(RowSpansTable, GivesTheListedColumns) {
  const SpanCase& c = GetParam();
  EXPECT_EQ(Spans(c.outer, c.inner, c.width, c.y), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowSpansTable, ::testing::ValuesIn(kSpanCases),
                         [](const ::testing::TestParamInfo<SpanCase>& param) { return std::string(param.param.name); });

// ---- Random quadrilaterals -------------------------------------------------------------------

// Distance-signed side of point p against edge a -> b (positive on the left).
double Side(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Inside or on the edge of a convex quadrilateral (either orientation), with a tolerance for the
// float rounding of the crossings.
bool InsideConvex(const Quad& q, double px, double py, double tolerance) {
  bool negative = false, positive = false;
  for (int e = 0; e < 4; ++e) {
    const double ax = q[2 * e], ay = q[2 * e + 1], bx = q[(2 * e + 2) % 8], by = q[(2 * e + 3) % 8];
    const double length = std::hypot(bx - ax, by - ay);
    if (length == 0) continue;
    const double s = Side(ax, ay, bx, by, px, py) / length;
    if (s < -tolerance) negative = true;
    if (s > tolerance) positive = true;
  }
  return !(negative && positive);
}
bool StrictlyInsideConvex(const Quad& q, double px, double py, double tolerance) {
  bool all_negative = true, all_positive = true;
  for (int e = 0; e < 4; ++e) {
    const double ax = q[2 * e], ay = q[2 * e + 1], bx = q[(2 * e + 2) % 8], by = q[(2 * e + 3) % 8];
    const double s = Side(ax, ay, bx, by, px, py) / std::hypot(bx - ax, by - ay);
    if (!(s < -tolerance)) all_negative = false;
    if (!(s > tolerance)) all_positive = false;
  }
  return all_negative || all_positive;
}

Quad RandomQuad(std::mt19937& random, float low, float high) {
  std::uniform_real_distribution<float> coordinate(low, high);
  Quad q;
  for (float& v : q) v = coordinate(random);
  return q;
}

TEST(RowSpans, InvariantsHoldOnRandomQuadrilaterals) {
  std::mt19937 random(19);
  std::uniform_int_distribution<int32_t> widths(1, 100);
  std::uniform_real_distribution<float> heights(-10.0f, 110.0f);
  for (int trial = 0; trial < 20000; ++trial) {
    const Quad outer = RandomQuad(random, -30.0f, 130.0f), inner = RandomQuad(random, -30.0f, 130.0f);
    const int32_t width = widths(random);
    const float y = std::floor(heights(random)) + 0.5f;
    const auto s = Spans(outer, inner, width, y);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " width " << width);
    ASSERT_LE(0, s[0]);
    ASSERT_LE(s[0], s[3]);
    ASSERT_LE(s[3], width);
    ASSERT_LE(s[0], s[1]);
    ASSERT_LE(s[1], s[2]);
    ASSERT_LE(s[2], width);
    ASSERT_TRUE(s[1] % 4 == 0 || s[1] == width);
    ASSERT_TRUE(s[2] % 4 == 0 || s[2] == s[1]);
    if (s[2] > s[1]) {
      ASSERT_LE(s[2], s[3]);
    }
  }
}

// Under convex quadrilaterals (the only ones the span strategy takes) the zones keep their
// promise: outside columns have centres outside the outer quadrilateral or on its edge, the
// unchecked columns centres inside the inner one or on its edge.
TEST(RowSpans, ZonesKeepTheirPromiseOnConvexQuadrilaterals) {
  std::mt19937 random(23);
  int checked = 0;
  for (int trial = 0; checked < 1000 && trial < 100000; ++trial) {
    const Quad outer = RandomQuad(random, -20.0f, 120.0f), inner = RandomQuad(random, -20.0f, 120.0f);
    if (!IsConvexQuadrilateral(*reinterpret_cast<const Quadrilateral*>(outer.data())) ||
        !IsConvexQuadrilateral(*reinterpret_cast<const Quadrilateral*>(inner.data())))
      continue;
    ++checked;
    for (int row = 0; row < 100; row += 3) {
      const float y = static_cast<float>(row) + 0.5f;
      const auto s = Spans(outer, inner, 100, y);
      for (int x = 0; x < 100; ++x) {
        const double cx = x + 0.5;
        if (x < s[0] || x >= s[3]) {
          ASSERT_FALSE(StrictlyInsideConvex(outer, cx, y, 1e-4)) << x << "," << row;
        }
        if (x >= s[1] && x < s[2]) {
          ASSERT_TRUE(InsideConvex(inner, cx, y, 1e-4)) << x << "," << row;
        }
      }
    }
  }
  EXPECT_EQ(checked, 1000);
}

// ---- Convexity and denominator -----------------------------------------------------------------

TEST(Convexity, DiagonalsCrossingWithinTheirEnds) {
  struct Case {
    Quad q;
    bool convex;
  };
  const Case cases[] = {
      {{0, 0, 10, 0, 10, 10, 0, 10}, true},                 // square
      {{0, 0, 0, 10, 10, 10, 10, 0}, true},                 // the other orientation
      {{0, 0, 10, 0, 0, 10, 10, 10}, false},                // bow-tie
      {{0, 0, 10, 0, 2, 2, 0, 10}, false},                  // arrow head: one corner inside
      {{0, 0, 10, 0, 5, 5, 0, 10}, true},                   // corner on the other diagonal: t = 1
      {{0, 0, 10, 0, 20, 0, 30, 0}, false},                 // all on one line
      {{0, 0, 0, 0, 10, 10, 10, 10}, false},                // a source two pixels wide: corners meet
      {{0, 0, 10, 0, 10, kFloatNaN, 0, 10}, false},              // NaN
      {{0, 0, std::numeric_limits<float>::infinity(), 0, 10, 10, 0, 10}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsConvexQuadrilateral(*reinterpret_cast<const Quadrilateral*>(c.q.data())), c.convex)
        << c.q[0] << " " << c.q[2] << " " << c.q[4] << " " << c.q[5];
}

TEST(Denominator, KeepsOneSignOverTheDestination) {
  struct Case {
    float m20, m21, m22;
    int32_t width, height;
    bool keeps;
  };
  const Case cases[] = {
      {0, 0, 1, 100, 50, true},
      {0, 0, -1, 100, 50, true},                     // negative everywhere
      {0.015625f, 0, -0.5078125f, 100, 50, false},   // zero at x = 32.5
      {0, 0, 0, 100, 50, false},
      {0, 0, 0.0009f, 100, 50, false},               // products below 1e-6
      {0, 0, 0.0011f, 100, 50, true},
      {0.001f, 0.002f, 1, 100, 50, true},
      {-0.01f, 0, 1, 99, 50, true},
      {-0.01f, 0, 1, 100, 50, false},                // D = 0 at the corner x = 100 already fails
      {kFloatNaN, 0, 1, 100, 50, false},
  };
  for (const Case& c : cases) {
    const float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {c.m20, c.m21, c.m22}};
    EXPECT_EQ(DenominatorKeepsSign(m, c.width, c.height), c.keeps) << c.m20 << " " << c.m21 << " " << c.m22;
  }
}

// ---- Strategy --------------------------------------------------------------------------------

RowStrategy StrategyOf(const Matrix& m, int dw, int dh, int sw, int sh) {
  const DizImg dst{dw, dh, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  const DizImg src{sw, sh, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  ProjectiveFrame frame;
  DescribeProjectiveFrame(&frame, m.m, dst, src);
  return frame.strategy;
}

constexpr Matrix kMild = {{{1.02, 0.03, -5}, {0.01, 0.98, 3}, {1e-4, 2e-4, 1}}};
// The source's rows beyond 1 / 0.02 lie past the horizon of the inverse: its outline maps to a
// figure whose diagonals do not cross, while D stays positive over a 40 x 30 destination.
constexpr Matrix kBowTie = {{{1, 0, 0}, {0, 1, 0}, {0, 0.02, 1}}};

TEST(Strategy, FollowsWidthInverseDenominatorConvexityAndSourceSize) {
  struct Case {
    const char* name;
    Matrix m;
    int dw, dh, sw, sh;
    RowStrategy expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"Identity25", projtest::kIdentity, 25, 20, 30, 30, RowStrategy::kSpan},
      {"Identity24", projtest::kIdentity, 24, 20, 30, 30, RowStrategy::kGuarded},
      {"Mild", kMild, 64, 40, 64, 40, RowStrategy::kSpan},
      {"MildNegated", projtest::Negated(kMild), 64, 40, 64, 40, RowStrategy::kSpan},
      {"BowTie", kBowTie, 40, 30, 40, 60, RowStrategy::kChecked},
      {"Singular", {{{0, 0, 3.2}, {0, 0, 1.7}, {0, 0, 1}}}, 40, 30, 10, 10, RowStrategy::kGuarded},
      {"ZeroDenominator", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}}, 40, 30, 10, 10, RowStrategy::kGuarded},
      {"DenominatorChangesSign", {{{1, 0, 0}, {0, 1, 0}, {0.015625, 0, -0.5078125}}}, 100, 50, 100, 50,
       RowStrategy::kGuarded},
      {"NaN", {{{1, 0, 0}, {0, nan, 0}, {0, 0, 1}}}, 40, 30, 40, 30, RowStrategy::kGuarded},
      {"SourceOneWide", {{{1.0 / 64, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 64, 40, 1, 40, RowStrategy::kChecked},
      {"SourceOneHigh", {{{1, 0, 0}, {0, 1.0 / 40, 0}, {0, 0, 1}}}, 64, 40, 64, 1, RowStrategy::kChecked},
      {"SourceTwoWide", {{{2.0 / 64, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 64, 40, 2, 40, RowStrategy::kChecked},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StrategyOf(c.m, c.dw, c.dh, c.sw, c.sh), c.expected) << c.name;
}

}  // namespace
