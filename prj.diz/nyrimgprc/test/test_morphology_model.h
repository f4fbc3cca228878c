// The model of the morphology tests: contents without NaN and signed zeros, images framed by
// such contents (so that BO_IGNORE reads them), and a plain reference of the rectangular window
// extreme under every border option.
#ifndef NYRIMGPRC_TEST_TEST_MORPHOLOGY_MODEL_H
#define NYRIMGPRC_TEST_TEST_MORPHOLOGY_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/morphology.h"
#include "nyrimgprc/src/morphology/morphology-internal.h"
#include "test-support/element-types.h"
#include "test-support/image.h"

namespace morphtest {

using tro_test::AllElementTypes;
using tro_test::ElementAt;
using tro_test::Elements;
using tro_test::TestImage;
using tro_test::TypeCode;

// The first horizontal wing the morphology transposes for; narrower row windows are filtered in
// line buffers.
inline constexpr int kTransposedWing = nyrimgprc::morph::kLastSmallWingX + 1;

// Random elements over the whole range of an integer type; integral values and infinities for
// reals (no NaN, no -0, whose extremes depend on the order of comparisons).
template <class T>
T RandomElement(std::mt19937_64& rng) {
  if constexpr (std::is_floating_point_v<T>) {
    const uint64_t r = rng();
    if (r % 61 == 0) return (r & 64) ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
    return static_cast<T>(static_cast<int32_t>(r >> 40) - (1 << 23));
  } else {
    return static_cast<T>(rng());
  }
}

// An image of width x height x channels with `margin` pixels on every side and `gap` extra
// bytes per row; every element, margins included, is random.
template <class T>
TestImage FramedImage(int width, int height, int channels, int margin, int gap, uint64_t seed) {
  TestImage image(width, height, channels, TypeCode<T>::kValue, tro_test::Layout{gap, false, margin});
  std::mt19937_64 rng(seed);
  for (int y = -margin; y < height + margin; ++y)
    for (int64_t i = -int64_t{margin} * channels; i < (int64_t{width} + margin) * channels; ++i)
      image.Set<T>(y, i, RandomElement<T>(rng));
  return image;
}

// Index p of a line of n mapped by the border rule (none under BO_VOID, p itself under BO_IGNORE).
inline std::optional<int64_t> MapIndex(int64_t p, int64_t n, int border) {
  if (p >= 0 && p < n) return p;
  switch (border) {
    case BO_REPEAT:
      return p < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      const int64_t q = ((p % (2 * n)) + 2 * n) % (2 * n);
      return std::min(q, 2 * n - 1 - q);
    }
    case BO_CYCLIC:
      return ((p % n) + n) % n;
    case BO_IGNORE:
      return p;
    default:
      return std::nullopt;
  }
}

// The extreme over the 2wx+1 by 2wy+1 window of every element, applied as two one-dimensional
// passes (rows first): outside pixels by the border rule, absent under BO_VOID, the border
// value under BO_CONSTANT, memory beside the image under BO_IGNORE.
template <class T>
std::vector<T> ReferenceMorph(const DizImg& src, int wx, int wy, int op, int border, const T* border_value) {
  const int64_t w = src.width, h = src.height, ch = src.channels;
  const auto join = [op](std::optional<T> a, std::optional<T> b) -> std::optional<T> {
    if (!a) return b;
    if (!b) return a;
    return op == MOP_DILATE ? std::max(*a, *b) : std::min(*a, *b);
  };
  const auto pixel = [&](int64_t x, int64_t y, int64_t c) -> std::optional<T> {
    const bool inside = x >= 0 && x < w && y >= 0 && y < h;
    if (!inside && border == BO_CONSTANT) return border_value[c];
    const auto mx = MapIndex(x, w, border), my = MapIndex(y, h, border);
    if (!mx || !my) return std::nullopt;
    return ElementAt<T>(src, *my, *mx * ch + c);
  };
  // Vertical extremes of the columns -wx .. w + wx - 1.
  const int64_t cols = w + 2 * wx;
  std::vector<std::optional<T>> vertical(static_cast<size_t>(cols * h * ch));
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = -wx; x < w + wx; ++x)
      for (int64_t c = 0; c < ch; ++c) {
        std::optional<T> e;
        for (int64_t d = -wy; d <= wy; ++d) e = join(e, pixel(x, y + d, c));
        vertical[static_cast<size_t>((y * cols + x + wx) * ch + c)] = e;
      }
  std::vector<T> out;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      for (int64_t c = 0; c < ch; ++c) {
        std::optional<T> e;
        for (int64_t d = -wx; d <= wx; ++d) {
          const int64_t xx = x + d;
          std::optional<T> v;
          if (xx >= 0 && xx < w)
            v = vertical[static_cast<size_t>((y * cols + xx + wx) * ch + c)];
          else if (border == BO_CONSTANT)
            v = border_value[c];
          else if (const auto mx = MapIndex(xx, w, border))
            v = vertical[static_cast<size_t>((y * cols + *mx + wx) * ch + c)];
          e = join(e, v);
        }
        out.push_back(*e);
      }
  return out;
}

}  // namespace morphtest

#endif  // NYRIMGPRC_TEST_TEST_MORPHOLOGY_MODEL_H
