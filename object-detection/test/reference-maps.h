// Plain per-pixel models of the pool's maps, written from their rules one pixel at a time (no
// vector steps, no library call), and the frames the tests feed them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "test-support/image.h"

namespace od_test {

inline constexpr float kT = 0.41421357f;

// The pixels of a one- or multi-channel 8-bit image, row after row.
struct Plane {
  int width = 0, height = 0, channels = 1;
  std::vector<uint8_t> px;

  Plane() = default;
  Plane(int w, int h, int c = 1, uint8_t fill = 0)
      : width(w), height(h), channels(c), px(static_cast<size_t>(w) * h * c, fill) {}
  // Row first, then column, then channel, with channels interleaved. No bounds are checked, so
  // callers must stay inside the plane.
  int At(int i, int j, int c = 0) const { return px[(static_cast<size_t>(i) * width + j) * channels + c]; }
  uint8_t& Ref(int i, int j, int c = 0) { return px[(static_cast<size_t>(i) * width + j) * channels + c]; }
  // False everywhere in a plane with fewer than 3 rows or columns, so Dx and Dy are 0 throughout
  // such frames. Both differences also vanish on all four borders, unlike those that Hog computes
  // for itself.
  bool Interior(int i, int j) const { return i > 0 && j > 0 && i + 1 < height && j + 1 < width; }
  int Dx(int i, int j) const { return Interior(i, j) ? At(i, j + 1) - At(i, j - 1) : 0; }
  int Dy(int i, int j) const { return Interior(i, j) ? At(i + 1, j) - At(i - 1, j) : 0; }
};

inline Plane PlaneOf(const DizImg& image) {
  Plane plane(image.width, image.height, image.channels);
  // Copies the pixels row by row without the gaps that the image's stride may leave, so planes can
  // be compared as plain vectors.
  for (int i = 0; i < image.height; ++i)
    for (int j = 0; j < image.width * image.channels; ++j)
      plane.px[static_cast<size_t>(i) * image.width * image.channels + j] = tro_test::RowOf(image, i)[j];
  return plane;
}

// A header over the plane's pixels, for exact comparison with tro_test::SameImages.
inline DizImg HeaderOf(Plane& plane) {
  // The header borrows the plane's buffer, so the plane must outlive it and px must not be resized
  // meanwhile.
  DizImg image{};
  WrapSolidBufferWithDizImage(&image, plane.px.data(), plane.width, plane.height, plane.channels, TYP_UINT8);
  return image;
}

// The direction code, products with t in single precision.
inline int Code(float gx, float gy) {
  const float ax = std::fabs(gx), ay = std::fabs(gy);
  // (10, 4) gives 1, since 10 * kT = 4.14 > 4, and (4, -10) gives 4. (10, 5) passes neither axis
  // test and gives 2 for its positive product, while (10, -5) gives 8. A result of 0 is left for
  // the zero gradient.
  if (ax * kT > ay) return 1;
  if (ax < ay * kT) return 4;
  if (gx * gy > 0) return 2;
  if (gx * gy < 0) return 8;
  return 0;
}

inline int HalfRoot(int a, int b) {
  // The root of half the sum of squares, truncated. The largest differences, 255 and 255, give
  // sqrt(65025) = 255, so the result fits a byte.
  return static_cast<int>(std::sqrt(static_cast<double>(static_cast<float>(a * a + b * b) * 0.5f)));
}

inline Plane GradientFast(const Plane& s, int mode) {
  Plane out(s.width, s.height);
  for (int i = 0; i < s.height; ++i)
    for (int j = 0; j < s.width; ++j) {
      const int dx = s.Dx(i, j), dy = s.Dy(i, j), ax = std::abs(dx), ay = std::abs(dy);
      // Half the root is at most 127, so 128 + k and 128 - k stay within 1 to 255. For dx = 10, dy
      // = 4 the root is 7 and k = 3, which mode 1 turns into 131.
      int k = (HalfRoot(dx, dy) >> 1) & 127, v = 0;
      switch (mode) {
        case 0: v = HalfRoot(ax, ay); break;
        case 1:
        case 4:
          // Mode 4 shares the direction test with mode 1 but takes its strength from the mean of
          // the absolute differences instead of the root.
          if (mode == 4) k = (static_cast<int>(static_cast<float>(ax + ay) * 0.5f) >> 1) & 127;
          v = static_cast<float>(ax) * kT > static_cast<float>(ay)   ? 128 + k
              : static_cast<float>(ax) < static_cast<float>(ay) * kT ? 128 - k
                                                                     : 128;
          break;
        case 2: v = dx * dy > 0 ? 128 + k : dx * dy < 0 ? 128 - k : 128; break;
        // Adding 1 before halving rounds odd sums up: 2 and 1 give 2. The largest sum gives 511 /
        // 2 = 255, which still fits a byte.
        case 3: v = (ax + ay + 1) / 2; break;
        default: v = 0;
      }
      out.Ref(i, j) = static_cast<uint8_t>(v);
    }
  return out;
}

// Single precision throughout: the magnitude as fma(gx, gx, gy * gy) under the root, scaled by
// 1 / sqrt(2) rounded to float in one rounding.
inline Plane GradientPlain(const Plane& s, int mode) {
  Plane out(s.width, s.height);
  for (int i = 0; i < s.height; ++i)
    for (int j = 0; j < s.width; ++j) {
      const float gx = static_cast<float>(s.Dx(i, j)), gy = static_cast<float>(s.Dy(i, j));
      // Kept as fma because it rounds once where a separate product and sum round twice. The
      // truncation to int below could turn that small difference into a whole level.
      const float m = std::sqrt(std::fma(gx, gx, gy * gy));
      const int v = static_cast<int>(m * static_cast<float>(0.7071067811865475));
      const int code = s.Interior(i, j) ? Code(gx, gy) : 0;
      // 128 is the neutral value of the signed modes. It remains for pixels whose code is not one
      // of the two the mode looks for, the border included.
      int result = 128;
      if (mode == 0) result = v;
      else if (mode == 1) result = code == 1 ? 128 + (v >> 1) : code == 4 ? 128 - (v >> 1) : 128;
      else if (mode == 2) result = code == 2 ? 128 + (v >> 1) : code == 8 ? 128 - (v >> 1) : 128;
      out.Ref(i, j) = static_cast<uint8_t>(result);
    }
  return out;
}

// Whole numbers make ties exact, which the maxima tests depend on. Border pixels have zero
// differences and so count as 0 when they are a neighbour.
inline long SquaredMagnitude(const Plane& s, int i, int j) {
  const long dx = s.Dx(i, j), dy = s.Dy(i, j);
  return dx * dx + dy * dy;
}

// Neighbours of (i, j) along code c: first then second.
inline void NeighboursOf(int c, int i, int j, int& i1, int& j1, int& i2, int& j2) {
  // The default branch serves code 8, so callers must sort out code 0 first. They must also pass
  // an interior pixel, or the neighbours fall outside the plane.
  switch (c) {
    case 1: i1 = i, j1 = j - 1, i2 = i, j2 = j + 1; break;
    case 2: i1 = i - 1, j1 = j - 1, i2 = i + 1, j2 = j + 1; break;
    case 4: i1 = i - 1, j1 = j, i2 = i + 1, j2 = j; break;
    default: i1 = i - 1, j1 = j + 1, i2 = i + 1, j2 = j - 1; break;
  }
}

inline Plane RawCanny(const Plane& s) {
  Plane out(s.width, s.height);
  for (int i = 1; i + 1 < s.height; ++i)
    for (int j = 1; j + 1 < s.width; ++j) {
      const int c = Code(static_cast<float>(s.Dx(i, j)), static_cast<float>(s.Dy(i, j)));
      if (c == 0) continue;
      int i1, j1, i2, j2;
      NeighboursOf(c, i, j, i1, j1, i2, j2);
      const long m = SquaredMagnitude(s, i, j);
      // Strict on both sides: a pixel that ties with either neighbour is dropped, so two equal
      // pixels side by side along the gradient both vanish. Canny below treats ties differently.
      if (m > SquaredMagnitude(s, i1, j1) && m > SquaredMagnitude(s, i2, j2)) out.Ref(i, j) = static_cast<uint8_t>(c);
    }
  return out;
}

inline Plane Canny(const Plane& s, int direction) {
  // The directional maps use 128 for "no edge", as 0 there marks an edge of the opposite
  // direction. The loops skip the border, so this fill is its final value.
  const uint8_t border = direction == 0 ? 0 : 128;
  Plane out(s.width, s.height, 1, border);
  for (int i = 1; i + 1 < s.height; ++i)
    for (int j = 1; j + 1 < s.width; ++j) {
      const int c = Code(static_cast<float>(s.Dx(i, j)), static_cast<float>(s.Dy(i, j)));
      bool is_max = false;
      if (c != 0) {
        int i1, j1, i2, j2;
        NeighboursOf(c, i, j, i1, j1, i2, j2);
        const long m = SquaredMagnitude(s, i, j);
        // Strict against the first neighbour but not the second, so of two equal maxima along the
        // gradient the first is kept and the second dropped, and the edge stays one pixel wide.
        is_max = m > SquaredMagnitude(s, i1, j1) && m >= SquaredMagnitude(s, i2, j2);
      }
      int v;
      // Direction 0 marks maxima of any code. Direction 1 separates code 1 (255) from code 4 (0),
      // and the remaining directions separate code 2 (255) from code 8 (0).
      if (direction == 0) v = is_max ? 255 : 0;
      else if (direction == 1) v = is_max && c == 1 ? 255 : is_max && c == 4 ? 0 : 128;
      else v = is_max && c == 2 ? 255 : is_max && c == 8 ? 0 : 128;
      out.Ref(i, j) = static_cast<uint8_t>(v);
    }
  return out;
}

inline Plane Filter(const Plane& s, int value) {
  Plane out(s.width, s.height);
  for (size_t k = 0; k < s.px.size(); ++k) out.px[k] = s.px[k] == value ? 255 : 0;
  return out;
}

inline Plane NoSalt(const Plane& s) {
  Plane out(s.width, s.height);
  for (int i = 1; i + 1 < s.height; ++i)
    for (int j = 1; j + 1 < s.width; ++j) {
      bool neighbour = false;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
          if ((di != 0 || dj != 0) && s.At(i + di, j + dj) != 0) neighbour = true;
      // The pixel itself must be 255, but a neighbour of any nonzero value is enough to keep it.
      // Border pixels are not visited and stay 0 even if they are 255 in the source.
      out.Ref(i, j) = s.At(i, j) == 255 && neighbour ? 255 : 0;
    }
  return out;
}

inline Plane Hog(const Plane& s, int bins = 8) {
  Plane out(s.width, s.height, bins);
  for (int i = 0; i < s.height; ++i)
    for (int j = 0; j < s.width; ++j) {
      // The library's draft straight cross with a zero frame: each difference along its own
      // axis wherever both neighbours exist (border rows of dx and columns of dy included).
      const int dx = j > 0 && j + 1 < s.width ? s.At(i, j + 1) - s.At(i, j - 1) : 0;
      const int dy = i > 0 && i + 1 < s.height ? s.At(i + 1, j) - s.At(i - 1, j) : 0;
      const float a = std::atan2(static_cast<float>(dy), static_cast<float>(dx));
      // Shifts the angle from -pi..pi to 0..2 pi and scales it to bins. As u is not negative, the
      // cast below rounds down to the lower bin.
      float u = (a + 3.1415927f) * static_cast<float>(bins) / 6.2831855f;
      int b = static_cast<int>(u);
      // An angle of +pi gives u = bins, one past the last bin. Taking off a full turn maps it to
      // bin 0 and keeps the write below inside the pixel.
      if (b == bins) {
        u -= static_cast<float>(bins);
        b = static_cast<int>(u);
      }
      const float f = u - static_cast<float>(b);
      const float w = static_cast<float>(std::abs(dx) + std::abs(dy));
      // For dx = 10, dy = 4, u is about 4.48 and w is 14: bin 4 gets 0.52 * 14, cut to 7, and bin
      // 5 gets 0.48 * 14, cut to 6. Both shares truncate, so their sum can fall one short of w.
      out.Ref(i, j, b) = static_cast<uint8_t>(static_cast<int>((1.0f - f) * w));
      out.Ref(i, j, (b + 1) % bins) = static_cast<uint8_t>(static_cast<int>(f * w));
    }
  return out;
}

// Random frames: bytes over the whole range, or a few levels (0, 50, 100), whose equal
// magnitudes test the maxima's strict and non-strict comparisons.
inline void FillFrame(const DizImg& image, uint32_t seed, bool few_levels) {
  // The standard fixes the sequence of mt19937 for a given seed, so a failing frame can be
  // reproduced. One number is drawn per byte in row order, and the image's stride does not affect
  // the contents.
  std::mt19937 random(seed);
  for (int i = 0; i < image.height; ++i)
    for (int j = 0; j < image.width * image.channels; ++j)
      tro_test::RowOf(image, i)[j] = few_levels ? static_cast<uint8_t>(50 * (random() % 3)) : static_cast<uint8_t>(random());
}

}  // namespace od_test
