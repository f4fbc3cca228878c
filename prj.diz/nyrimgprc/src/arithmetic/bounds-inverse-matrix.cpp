// InverseMatrix3x3: the inverse of a 3 x 3 matrix by cofactors, in double or in float.
//
// Every step is fixed so that callers get the same bits everywhere: the determinant follows
// Sarrus' rule in a fixed order of fused steps (each product in parentheses rounded first),
// each cofactor p q - r s is fma(p, q, -(r s)), and each entry is its cofactor, sign applied,
// divided by the determinant (no reciprocal is formed). A determinant whose magnitude is below
// the threshold of the precision is singular, and so is a NaN determinant: dividing by it
// would hand the caller a matrix of NaN as a success.
#include <cmath>

#include "nyrimgprc/bounds.h"

namespace {

template <class R>
R Cofactor(R p, R q, R r, R s) {
  return std::fma(p, q, -(r * s));
}

template <class R>
int Invert3x3(R out[3][3], const R a[3][3], R threshold) {
  R d = (a[0][1] * a[1][2]) * a[2][0];
  d = std::fma(a[0][0] * a[1][1], a[2][2], d);
  d = std::fma(a[0][2] * a[1][0], a[2][1], d);
  // d - p q as one fused step is fma(-p, q, d): the negation is exact.
  d = std::fma(-(a[0][0] * a[1][2]), a[2][1], d);
  d = std::fma(-(a[0][1] * a[1][0]), a[2][2], d);
  d = std::fma(-a[2][0], a[1][1] * a[0][2], d);
  if (!(std::fabs(d) >= threshold)) return 0;

  // Formed apart from out, so that out may be the matrix being inverted.
  const R inverse[3][3] = {
      {Cofactor(a[1][1], a[2][2], a[1][2], a[2][1]) / d, -Cofactor(a[0][1], a[2][2], a[0][2], a[2][1]) / d,
       Cofactor(a[0][1], a[1][2], a[0][2], a[1][1]) / d},
      {-Cofactor(a[1][0], a[2][2], a[1][2], a[2][0]) / d, Cofactor(a[0][0], a[2][2], a[0][2], a[2][0]) / d,
       -Cofactor(a[0][0], a[1][2], a[0][2], a[1][0]) / d},
      {Cofactor(a[1][0], a[2][1], a[1][1], a[2][0]) / d, -Cofactor(a[0][0], a[2][1], a[0][1], a[2][0]) / d,
       Cofactor(a[0][0], a[1][1], a[0][1], a[1][0]) / d}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = inverse[i][j];
  return 1;
}

}  // namespace

int InverseMatrix3x3(double out[3][3], const double in[3][3]) { return Invert3x3(out, in, 1e-10); }

// 1e-6f is the float nearest 1e-6, 9.99999997e-7.
int InverseMatrix3x3(float out[3][3], const float in[3][3]) { return Invert3x3(out, in, 1e-6f); }
