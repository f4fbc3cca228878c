// The oracle of the projective warp tests: the nearest-pixel rule written pixel by pixel from its
// statement (float matrix, fused row terms, column products, one true division, truncation toward
// zero), with no strategy, zone or table.
#ifndef NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H
#define NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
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

// ---- Bilinear ----------------------------------------------------------------------------------

template <class T>
struct BilinearModelTraits {
  using Work = float;
  // 64-bit integers sum border pixels in double and round the sum to float before dividing.
  using Border = std::conditional_t<sizeof(T) == 8, double, float>;
  static constexpr bool kRounds = !std::is_floating_point_v<T>;
  static constexpr float kHigh = static_cast<float>(std::numeric_limits<T>::max());
  static constexpr float kLow = static_cast<float>(std::numeric_limits<T>::min());
};
template <>
struct BilinearModelTraits<double> {
  using Work = double;
  using Border = double;
  static constexpr bool kRounds = false;
};

// Half away from zero in float, then the bounds: HI is the type's maximum rounded to float (2^31,
// 2^32, 2^63, 2^64 for the wide types), LO its minimum.
template <class T, class W>
T ModelStore(W v) {
  if constexpr (BilinearModelTraits<T>::kRounds) {
    const float r = v < 0 ? v - 0.5f : v + 0.5f;
    if (!(r < BilinearModelTraits<T>::kHigh)) return std::numeric_limits<T>::max();
    if (!(r > BilinearModelTraits<T>::kLow)) return std::numeric_limits<T>::min();
    if constexpr (sizeof(T) < 4) return static_cast<T>(static_cast<int32_t>(r));
    else if constexpr (sizeof(T) == 4) return static_cast<T>(static_cast<int64_t>(r));
    else return static_cast<T>(r);
  } else {
    return static_cast<T>(v);
  }
}

// The bilinear value of one pixel at source coordinates (sx, sy) into out (channels elements);
// false when it is outside with no fill (nothing written).
template <class T>
bool ModelBilinearSample(const tro_test::TestImage& src, const T* fill, float sx, float sy, T* out) {
  using W = typename BilinearModelTraits<T>::Work;
  const int sw = src.width(), sh = src.height(), channels = src.channels();
  const int32_t x0 = Trunc(std::signbit(sx) ? sx - 1.0f : sx), y0 = Trunc(std::signbit(sy) ? sy - 1.0f : sy);
  const int64_t x1 = int64_t{x0} + 1, y1 = int64_t{y0} + 1;
  const bool inside = x0 >= 0 && x1 < sw && y0 >= 0 && y1 < sh;
  const bool border = !inside && x0 < sw && x1 >= 0 && y0 < sh && y1 >= 0;
  if (!inside && !border) {
    if (fill == nullptr) return false;
    for (int c = 0; c < channels; ++c) out[c] = fill[c];
    return true;
  }
  const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  // Order of the terms: p10, p00, p01, p11.
  const int64_t cols[4] = {x1, x0, x0, x1}, rows[4] = {y0, y0, y1, y1};
  const float w1[4] = {fx, gx, gx, fx}, w2[4] = {gy, gy, fy, fy};
  bool present[4];
  for (int n = 0; n < 4; ++n)
    present[n] = (cols[n] >= 0 && cols[n] < sw && rows[n] >= 0 && rows[n] < sh) || fill != nullptr;
  float weight = 1.0f;
  if (border) {
    const float a10 = present[0] ? fx : 0.0f, a00 = present[1] ? 1.0f : 0.0f, a01 = present[2] ? 1.0f : 0.0f,
                a11 = present[3] ? fx : 0.0f;
    weight = std::fma(a11, fy, std::fma(a01 * gx, fy, std::fma(a00 * gx, gy, gy * a10)));
    if (std::fabs(weight) < 1e-16f) weight = 1.0f;
  }
  using B = typename BilinearModelTraits<T>::Border;
  for (int c = 0; c < channels; ++c) {
    W acc = 0;
    B border_acc = 0;
    bool started = false;
    for (int n = 0; n < 4; ++n) {
      if (!present[n]) continue;
      const bool in_source = cols[n] >= 0 && cols[n] < sw && rows[n] >= 0 && rows[n] < sh;
      const T p = in_source ? src.Get<T>(static_cast<int>(cols[n]), static_cast<int>(rows[n]), c) : fill[c];
      const W product = static_cast<W>(p) * static_cast<W>(w1[n]);
      acc = started ? std::fma(product, static_cast<W>(w2[n]), acc) : product * static_cast<W>(w2[n]);
      const B border_product = static_cast<B>(p) * static_cast<B>(w1[n]);
      border_acc = started ? std::fma(border_product, static_cast<B>(w2[n]), border_acc)
                           : border_product * static_cast<B>(w2[n]);
      started = true;
    }
    if (!border)
      out[c] = ModelStore<T>(acc);
    else if constexpr (std::is_same_v<B, W>)
      out[c] = ModelStore<T>(acc / static_cast<W>(weight));
    else
      out[c] = ModelStore<T>(static_cast<float>(border_acc) / weight);
  }
  return true;
}

// The whole warp by the rule into `expected` (holding the destination as it was before), the
// pixels whose D is zero left alone under the guarded strategy.
template <class T>
void ModelBilinearWarp(tro_test::TestImage& expected, const tro_test::TestImage& src, const Matrix& matrix, const T* fill,
                       bool guarded) {
  float m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(matrix.m[i][j]);
  std::vector<T> pixel(static_cast<size_t>(expected.channels()));
  for (int y = 0; y < expected.height(); ++y) {
    const float v = static_cast<float>(y) + 0.5f;
    const float rx = std::fma(m[0][1], v, m[0][2]), ry = std::fma(m[1][1], v, m[1][2]), rd = std::fma(m[2][1], v, m[2][2]);
    for (int x = 0; x < expected.width(); ++x) {
      const float h = static_cast<float>(x) + 0.5f;
      const float d = rd + h * m[2][0];
      if (guarded && d == 0.0f) continue;
      const float q = 1.0f / d;
      const float sx = std::fma(rx + h * m[0][0], q, -0.5f), sy = std::fma(ry + h * m[1][0], q, -0.5f);
      if (ModelBilinearSample<T>(src, fill, sx, sy, pixel.data()))
        for (int c = 0; c < expected.channels(); ++c) expected.Put<T>(x, y, c, pixel[static_cast<size_t>(c)]);
    }
  }
}

inline std::string Describe(const Matrix& a) {
  std::string text = "[";
  for (const auto& row : a.m)
    for (double v : row) text += std::to_string(v) + " ";
  return text + "]";
}

}  // namespace projtest

#endif  // NYRIMGPRC_TEST_TEST_PROJECTIVE_MODEL_H
