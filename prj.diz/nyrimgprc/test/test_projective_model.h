// The oracle of the projective warp tests: the nearest-pixel rule written pixel by pixel from its
// statement (float matrix, fused row terms, column products, one true division, truncation toward
// zero), with no strategy, zone or table.
#ifndef NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H
#define NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "test-support/image.h"
#include "test-support/values.h"
#include "test_warp_model.h"

namespace projtest {

struct Matrix {
  double m[3][3];
};

inline constexpr Matrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

inline Matrix Negated(const Matrix& a) {
  Matrix n = a;
  for (auto& row : n.m)
    for (double& v : row) v = -v;
  return n;
}

// Random bytes in every pixel of the image, gaps and margins left as they are.
inline void Randomize(tro_test::TestImage& image, uint32_t seed) { tro_test::FillRandomBytes(*image.get(), seed); }

inline Matrix Shift(double dx, double dy) { return {{{1, 0, dx}, {0, 1, dy}, {0, 0, 1}}}; }

// Truncation toward zero; NaN and values outside int32 give INT32_MIN.
inline int32_t Trunc(float v) {
  if (v >= -2147483648.0f && v < 2147483648.0f) return static_cast<int32_t>(v);
  return INT32_MIN;
}

// Source pixel (x, y) of destination pixel (dx, dy), or -1 for a point outside the source.
inline int64_t NearestIndex(const Matrix& matrix, int dx, int dy, int sw, int sh) {
  float m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(matrix.m[i][j]);
  const float v = static_cast<float>(dy) + 0.5f;
  const float h = static_cast<float>(dx) + 0.5f;
  const float d = std::fma(m[2][1], v, m[2][2]) + h * m[2][0];
  const float q = 1.0f / d;
  const int32_t sx = Trunc((std::fma(m[0][1], v, m[0][2]) + h * m[0][0]) * q);
  const int32_t sy = Trunc((std::fma(m[1][1], v, m[1][2]) + h * m[1][0]) * q);
  if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return -1;
  return int64_t{sy} * sw + sx;
}

inline warptest::SourceMap NearestMap(const Matrix& matrix, int dw, int dh, int sw, int sh) {
  warptest::SourceMap map(static_cast<size_t>(int64_t{dw} * dh));
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) map[static_cast<size_t>(int64_t{y} * dw + x)] = NearestIndex(matrix, x, y, sw, sh);
  return map;
}

inline std::string Describe(const Matrix& a) {
  std::string text = "[";
  for (const auto& row : a.m)
    for (double v : row) text += std::to_string(v) + " ";
  return text + "]";
}

}  // namespace projtest

#endif  // NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H
