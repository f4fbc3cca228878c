/*
 * Maps points of an axis-aligned rectangle onto a quadrilateral with a 3x3 projective matrix.
 * calcProjectiveMatrix goes through the unit square: the inverse of the square-to-rectangle map,
 * followed by the square-to-quadrilateral map. getPointTransform applies the stored matrix and
 * truncates to int. Degenerate corners raise no error but leave zeros, infinities or NaN in the
 * matrix, so isFinite has to be asked before mapped points are used.
 */
#include "shield-controller/rectangle-projective-transform.h"

#include <cmath>
#include <limits>

namespace {

using Matrix = double[3][3];

// The matrix that carries the unit square's corners (0, 0), (0, 1), (1, 0), (1, 1) onto p[0] .. p[3].
void squareToQuadrilateral(Matrix m, const double p[4][2]) {
  const double x0 = p[0][0], y0 = p[0][1], x1 = p[1][0], y1 = p[1][1];
  const double x2 = p[2][0], y2 = p[2][1], x3 = p[3][0], y3 = p[3][1];
  // h is zero when p[1], p[2] and p[3] lie on one line; g and k then become infinite or NaN and
  // carry that into the matrix.
  const double h = (x3 - x2) * (y3 - y1) - (x3 - x1) * (y3 - y2);
  const double g = ((x3 - x0) * (y3 - y1) - (x3 - x1) * (y3 - y0)) / h - 1;
  const double k = ((x3 - x2) * (y3 - y0) - (x3 - x0) * (y3 - y2)) / h - 1;
  m[0][0] = (g + 1) * x2 - x0;
  m[0][1] = (k + 1) * x1 - x0;
  m[0][2] = x0;
  m[1][0] = (g + 1) * y2 - y0;
  m[1][1] = (k + 1) * y1 - y0;
  m[1][2] = y0;
  m[2][0] = g;
  m[2][1] = k;
  m[2][2] = 1;
}

// The inverse by the adjugate; the zero matrix when the determinant is below 1e-10 in magnitude.
void invert(Matrix out, const Matrix a) {
  const double det = a[0][0] * a[1][1] * a[2][2] + a[0][1] * a[1][2] * a[2][0] + a[0][2] * a[1][0] * a[2][1] -
                     a[0][2] * a[1][1] * a[2][0] - a[0][0] * a[1][2] * a[2][1] - a[0][1] * a[1][0] * a[2][2];
  // A NaN determinant fails this test, so the divisions below spread the NaN; either outcome is
  // caught later by isFinite.
  if (std::fabs(det) < 1e-10) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out[r][c] = 0;
    return;
  }
  out[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  out[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  out[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  out[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  out[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  out[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  out[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  out[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
}

}  // namespace

// Corner i of src goes to corner i of dst. Any corner order works if both use the same one, since
// the unit square in between cancels out.
void CalcProjection(double matrix[3][3], const double dst[4][2], const double src[4][2]) {
  Matrix d, a, inverse;
  squareToQuadrilateral(d, dst);
  squareToQuadrilateral(a, src);
  invert(inverse, a);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix[r][c] = d[r][0] * inverse[0][c] + d[r][1] * inverse[1][c] + d[r][2] * inverse[2][c];
}

// out and in may be the same array, as in getPointTransform, so x and y are copied before out is
// written. A zero w yields infinity or NaN.
void ProjectiveTransformPoint(double out[2], const double in[2], const double matrix[3][3]) {
  const double x = in[0], y = in[1];
  const double xw = matrix[0][0] * x + matrix[0][1] * y + matrix[0][2];
  const double yw = matrix[1][0] * x + matrix[1][1] * y + matrix[1][2];
  const double w = matrix[2][0] * x + matrix[2][1] * y + matrix[2][2];
  out[0] = xw / w;
  out[1] = yw / w;
}

// Drops the fraction towards zero (12.9 gives 12, -0.7 gives 0). Casting NaN or a value beyond int
// is undefined, hence 0 and the int limits.
int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

bool RectangleProjectiveTransform::pointToArray(double out[2], const ruvo::TPoint<int>& point) {
  out[0] = point.x;
  out[1] = point.y;
  return true;
}

bool RectangleProjectiveTransform::pointsToArray(double out[4][2], const ruvo::TPoint<int>* points) {
  for (int i = 0; i < 4; ++i) pointToArray(out[i], points[i]);
  return true;
}

bool RectangleProjectiveTransform::arrayToPoint(ruvo::TPoint<int>& point, const double in[2]) {
  point = {TruncateToInt(in[0]), TruncateToInt(in[1])};
  return true;
}

// The corners run around the rectangle: {0, 0, 300, 2000} gives (0,0), (300,0), (300,2000),
// (0,2000). calcProjectiveMatrix needs its points in this order.
bool RectangleProjectiveTransform::rectangleToArray(double out[4][2], const ruvo::TRect<int>& rect) {
  // In doubles, so a rectangle reaching past the int range keeps its true corners.
  const double x0 = rect.x, y0 = rect.y;
  const double x1 = x0 + rect.width, y1 = y0 + rect.height;
  out[0][0] = x0, out[0][1] = y0;
  out[1][0] = x1, out[1][1] = y0;
  out[2][0] = x1, out[2][1] = y1;
  out[3][0] = x0, out[3][1] = y1;
  return true;
}

bool RectangleProjectiveTransform::calcProjectiveMatrix(const ruvo::TRect<int>& rect, const ruvo::TPoint<int>* points) {
  double dst[4][2], src[4][2];
  pointsToArray(dst, points);
  rectangleToArray(src, rect);
  CalcProjection(matrix_, dst, src);
  return true;
}

void RectangleProjectiveTransform::getPointTransform(ruvo::TPoint<int>& out, const ruvo::TPoint<int>& in) const {
  double p[2];
  pointToArray(p, in);
  ProjectiveTransformPoint(p, p, matrix_);
  arrayToPoint(out, p);
}

// An all-zero matrix counts as not finite, because that is what invert leaves for a singular one.
// A finite matrix can still send single points to infinity.
bool RectangleProjectiveTransform::isFinite() const {
  bool anyNonZero = false;
  for (const auto& row : matrix_)
    for (const double v : row) {
      if (!std::isfinite(v)) return false;
      anyNonZero = anyNonZero || v != 0;
    }
  return anyNonZero;
}
