// RectangleProjectiveTransform, CalcProjection and ProjectiveTransformPoint: the homography
// arithmetic between an upright picture of the calibration shield and its quadrilateral in the
// frame.
//
// A matrix is 3 x 3 doubles, row-major; (x, y) maps to ((m0 x + m1 y + m2) / w, (m3 x + m4 y + m5) / w)
// with w = m6 x + m7 y + m8. CalcProjection composes S(dst) * inverse(S(src)), where S(P) carries
// the unit square onto the quadrilateral P (corners in the order top-left, top-right,
// bottom-right, bottom-left), so the result is the projective map of the four correspondences; it
// is not normalised. A source whose S has a determinant below 1e-10 in magnitude gives the zero
// matrix; nothing else is checked (callers pass convex, ordered quadrilaterals), so a degenerate
// destination may give entries that are not finite: `isFinite` tells a caller before it relies
// on the matrix.
//
// Mapped points are turned into pixels by truncation towards zero (9.999999999999995 -> 9,
// -0.5 -> 0), saturated at the int limits, NaN giving 0. Pure arithmetic, no locking.
#pragma once

#include "geometry/geometry.h"

// Fills `matrix` so that it maps src[i] onto dst[i] for i = 0 .. 3.
void CalcProjection(double matrix[3][3], const double dst[4][2], const double src[4][2]);
// out = the image of `in` under `matrix` (out may be in).
void ProjectiveTransformPoint(double out[2], const double in[2], const double matrix[3][3]);

class RectangleProjectiveTransform {
 public:
  // Each conversion answers true.
  static bool pointToArray(double out[2], const ruvo::TPoint<int>& point);
  // points: four points.
  static bool pointsToArray(double out[4][2], const ruvo::TPoint<int>* points);
  static bool arrayToPoint(ruvo::TPoint<int>& point, const double in[2]);
  // The corners (x, y), (x + width, y), (x + width, y + height), (x, y + height).
  static bool rectangleToArray(double out[4][2], const ruvo::TRect<int>& rect);

  // The held matrix maps each corner of `rect` onto the point of the same place in `points`
  // (top-left, top-right, bottom-right, bottom-left). True.
  bool calcProjectiveMatrix(const ruvo::TRect<int>& rect, const ruvo::TPoint<int>* points);
  void getPointTransform(ruvo::TPoint<int>& out, const ruvo::TPoint<int>& in) const;

  // Every entry is finite and at least one is not zero (the zero matrix is the answer to a
  // degenerate source).
  bool isFinite() const;
  const double (&matrix() const)[3][3] { return matrix_; }

 private:
  double matrix_[3][3] = {};  // zero until calcProjectiveMatrix
};

// The double to int conversion of the pixel positions: truncation towards zero, saturated at the
// int limits, NaN -> 0 (a bare cast is undefined there).
int TruncateToInt(double v);
