/*
 * Checks the projective mapping between a rectangle or quadrilateral and four destination points,
 * both through the free functions on double arrays and through the class that works on integer
 * points. A matrix is calculated first and points are then sent through it; the class reports with
 * isFinite whether its matrix can be used. Simple shifts, degenerate shapes and extreme
 * coordinates have fixed expected results, while seeded random shapes are compared with OpenCV's
 * solver. The tests share no state, since each builds its own matrices.
 */
#include "shield-controller/rectangle-projective-transform.h"

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

using Point = ruvo::TPoint<int>;

TEST(ProjectiveTransform, TranslationRectangleGivesTheTranslationMatrix) {
  RectangleProjectiveTransform t;
  const std::array<Point, 4> points{{{10, 20}, {110, 20}, {110, 70}, {10, 70}}};
  ASSERT_TRUE(t.calcProjectiveMatrix({0, 0, 100, 50}, points.data()));
  const double expected[3][3] = {{1, 0, 10}, {0, 1, 20}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.matrix()[r][c], expected[r][c], 1e-12) << r << "," << c;
  Point out{-1, -1};
  t.getPointTransform(out, {50, 25});
  // Results are truncated, not rounded, so a mapped x even slightly below 60 would come out as 59
  // here.
  EXPECT_EQ(out, (Point{60, 45}));
  EXPECT_TRUE(t.isFinite());
}

TEST(ProjectiveTransform, FreshTransformHoldsZerosAndIsNotUsable) {
  const RectangleProjectiveTransform t;
  for (const auto& row : t.matrix())
    for (const double v : row) EXPECT_EQ(v, 0.0);
  // Zeros are finite numbers, yet the answer is false: isFinite also rejects the zero matrix of a
  // transform that has not been calculated.
  EXPECT_FALSE(t.isFinite());
}

struct TruncCase {
  double in;
  int out;
};

// Truncation goes towards zero, so -0.5 becomes 0 where rounding down would give -1. A plain cast
// of 3e9, an infinity or NaN to int is undefined in C++, so these rows pin down the defined
// replacements: the nearest limit, or 0 for NaN.
TEST(ProjectiveTransform, PixelsAreTruncatedTowardsZeroAndSaturated) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  const TruncCase cases[] = {{9.999999999999995, 9},
                             {-0.5, 0},
                             {-1.5, -1},
                             {2.0, 2},
                             {3e9, kMax},
                             {-3e9, kMin},
                             {std::numeric_limits<double>::infinity(), kMax},
                             {-std::numeric_limits<double>::infinity(), kMin},
                             {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const TruncCase& c : cases) {
    // Starting from 7, which no row expects, shows whether both coordinates were really written.
    Point p{7, 7};
    const double in[2] = {c.in, -c.in};
    ASSERT_TRUE(RectangleProjectiveTransform::arrayToPoint(p, in));
    EXPECT_EQ(p.x, c.out) << c.in;
    EXPECT_EQ(p.y, TruncateToInt(-c.in)) << c.in;
  }
}

TEST(ProjectiveTransform, DegenerateSourceGivesTheZeroMatrix) {
  double m[3][3];
  const double dst[4][2] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  // The source square has sides of 1e-6, small enough to be treated as having no area. The result
  // must then be all zeros instead of huge entries.
  const double src[4][2] = {{0, 0}, {1e-6, 0}, {1e-6, 1e-6}, {0, 1e-6}};
  // The destination comes before the source in this call, the reverse of
  // cv::getPerspectiveTransform.
  CalcProjection(m, dst, src);
  for (const auto& row : m)
    for (const double v : row) EXPECT_EQ(v, 0.0);
  // A degenerate destination gives entries that are not numbers, which the check reports.
  RectangleProjectiveTransform t;
  const std::array<Point, 4> point{{{5, 5}, {5, 5}, {5, 5}, {5, 5}}};
  t.calcProjectiveMatrix({0, 0, 100, 50}, point.data());
  EXPECT_FALSE(t.isFinite());
  Point p{1, 1};
  t.getPointTransform(p, {50, 25});  // defined even here: NaN maps to 0
  EXPECT_EQ(p, (Point{0, 0}));
}

// Seeded convex quadrilaterals ordered top-left, top-right, bottom-right, bottom-left, with integer
// corners (exact in the floats that OpenCV's solver takes).
std::vector<std::array<cv::Point2f, 4>> convexQuadrilaterals(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  // The jitter can exceed the half size: with a half width of 20, the left corner may move to 10
  // right of the centre and the right one to 10 left of it. Such crossed shapes are why candidates
  // are tested and redrawn until enough remain.
  std::uniform_int_distribution<int> centre(150, 600), half(20, 140), jitter(-30, 30);
  std::vector<std::array<cv::Point2f, 4>> out;
  while (static_cast<int>(out.size()) < count) {
    const int cx = centre(random), cy = centre(random), hw = half(random), hh = half(random);
    std::array<cv::Point2f, 4> q{cv::Point2f(cx - hw + jitter(random), cy - hh + jitter(random)),
                                 cv::Point2f(cx + hw + jitter(random), cy - hh + jitter(random)),
                                 cv::Point2f(cx + hw + jitter(random), cy + hh + jitter(random)),
                                 cv::Point2f(cx - hw + jitter(random), cy + hh + jitter(random))};
    bool convex = true;
    for (int i = 0; i < 4; ++i) {
      // a and b are consecutive edges, and their cross product must exceed 100 at all four
      // corners. An upright square of side 40 gives 40 * 40 = 1600.
      const cv::Point2f a = q[(i + 1) % 4] - q[i], b = q[(i + 2) % 4] - q[(i + 1) % 4];
      convex = convex && a.x * b.y - a.y * b.x > 100.0f;  // clockwise in image coordinates, not thin
    }
    if (convex) out.push_back(q);
  }
  return out;
}

TEST(ProjectiveTransform, AgreesWithOpenCvOnSeededConvexQuadrilaterals) {
  const auto dsts = convexQuadrilaterals(1000, 75);
  const auto srcs = convexQuadrilaterals(1000, 7500);
  double worstMatrix = 0, worstBack = 0, worstPoints = 0;
  for (std::size_t n = 0; n < dsts.size(); ++n) {
    double dst[4][2], src[4][2];
    for (int i = 0; i < 4; ++i) {
      dst[i][0] = dsts[n][i].x, dst[i][1] = dsts[n][i].y;
      src[i][0] = srcs[n][i].x, src[i][1] = srcs[n][i].y;
    }
    double m[3][3];
    CalcProjection(m, dst, src);
    const cv::Mat reference = cv::getPerspectiveTransform(srcs[n].data(), dsts[n].data());
    // The largest entry of the reference is the scale for the matrix error. A projective matrix is
    // defined only up to a factor, so ours is first divided by its last entry, which OpenCV sets
    // to 1.
    double norm = 0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) norm = std::max(norm, std::fabs(reference.at<double>(r, c)));
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        worstMatrix = std::max(worstMatrix, std::fabs(m[r][c] / m[2][2] - reference.at<double>(r, c)) / norm);
    // Each source corner lands on its destination corner.
    for (int i = 0; i < 4; ++i) {
      double out[2];
      ProjectiveTransformPoint(out, src[i], m);
      worstBack = std::max({worstBack, std::fabs(out[0] - dst[i][0]), std::fabs(out[1] - dst[i][1])});
    }
    // Inner points against cv::perspectiveTransform with OpenCV's own matrix.
    std::vector<cv::Point2d> inner, mapped;
    for (int k = 0; k < 5; ++k)
      inner.emplace_back(src[0][0] + (src[2][0] - src[0][0]) * k / 5.0, src[0][1] + (src[2][1] - src[0][1]) * k / 4.0);
    cv::perspectiveTransform(inner, mapped, reference);
    for (std::size_t k = 0; k < inner.size(); ++k) {
      const double in[2] = {inner[k].x, inner[k].y};
      double out[2];
      ProjectiveTransformPoint(out, in, m);
      // Errors are relative for large coordinates, since a point near the line that maps to
      // infinity lands very far away, and absolute for coordinates below 1.
      const double scale = std::max({1.0, std::fabs(mapped[k].x), std::fabs(mapped[k].y)});
      worstPoints = std::max({worstPoints, std::fabs(out[0] - mapped[k].x) / scale, std::fabs(out[1] - mapped[k].y) / scale});
    }
  }
  EXPECT_LT(worstMatrix, 1e-9);
  EXPECT_LT(worstBack, 1e-9);
  EXPECT_LT(worstPoints, 1e-9);
}

TEST(ProjectiveTransform, RectangleCornersMapBackThroughTheClass) {
  RectangleProjectiveTransform t;
  const std::array<Point, 4> points{{{301, 231}, {390, 238}, {389, 311}, {299, 318}}};
  // The rectangle is far larger than the quadrilateral of roughly 90 x 80 pixels, so the mapping
  // shrinks strongly, and the corners must still land within 1e-9.
  const ruvo::TRect<int> rect{0, 0, 4000, 2000};
  t.calcProjectiveMatrix(rect, points.data());
  double corners[4][2];
  // The corners come out in the order of the points given to calcProjectiveMatrix, which lets the
  // loop compare them index by index.
  RectangleProjectiveTransform::rectangleToArray(corners, rect);
  for (int i = 0; i < 4; ++i) {
    double out[2];
    ProjectiveTransformPoint(out, corners[i], t.matrix());
    EXPECT_NEAR(out[0], points[i].x, 1e-9);
    EXPECT_NEAR(out[1], points[i].y, 1e-9);
  }
}

}  // namespace
