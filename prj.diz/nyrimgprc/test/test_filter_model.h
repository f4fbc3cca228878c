// The model of the filter tests: a grid of pixels addressed by signed coordinates (an image and
// the frame of pixels around it), values that no window sum wraps, and plain references of the
// Gauss and box rules written from the rules themselves: each output pixel from its own window,
// positions beyond the image resolved one by one.
#ifndef NYRIMGPRC_TEST_TEST_FILTER_MODEL_H
#define NYRIMGPRC_TEST_TEST_FILTER_MODEL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/filters/filter-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/line-lengths.h"
#include "test-support/parity.h"

namespace filtertest {

using nyrimgprc::ElemTraits;
using tro_test::AllElementTypes;
using tro_test::TypedImage;


inline std::string BorderName(int border) {
  static const char* const kNames[] = {"ignore", "repeat", "symmetric", "cyclic", "constant", "void"};
  return border >= 0 && border <= 5 ? kNames[border] : std::to_string(border);
}

// Pixels at x0 <= x < x0 + w, y0 <= y < y0 + h, `ch` elements each.
template <class T>
struct Grid {
  Grid(int x0_, int y0_, int w_, int h_, int ch_)
      : x0(x0_), y0(y0_), w(w_), h(h_), ch(ch_), v(static_cast<size_t>(w_) * h_ * ch_) {}
  T& at(int x, int y, int c) { return v[(static_cast<size_t>(y - y0) * w + (x - x0)) * ch + c]; }
  const T& at(int x, int y, int c) const { return v[(static_cast<size_t>(y - y0) * w + (x - x0)) * ch + c]; }
  // The pixels at 0 <= x < width, 0 <= y < height.
  Grid Inner(int width, int height) const {
    Grid inner(0, 0, width, height, ch);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < ch; ++c) inner.at(x, y, c) = at(x, y, c);
    return inner;
  }

  int x0, y0, w, h, ch;
  std::vector<T> v;
};

template <class T>
T RandomValue(std::mt19937_64& random, double low, double high) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(std::uniform_real_distribution<double>(low, high)(random));
  } else {
    const auto lo = static_cast<int64_t>(std::max<double>(low, static_cast<double>(ElemTraits<T>::kMin)));
    const auto hi = static_cast<int64_t>(std::min<double>(high, static_cast<double>(ElemTraits<T>::kMax) / 2));
    return static_cast<T>(std::uniform_int_distribution<int64_t>(lo, hi)(random));
  }
}

// Values that exercise rounding and saturation without wrapping any window sum: the whole
// range for 8- and 16-bit types, +-2^40 for wider integers, +-1000 for reals.
template <class T>
Grid<T> RandomGrid(int x0, int y0, int w, int h, int ch, std::mt19937_64& random) {
  Grid<T> grid(x0, y0, w, h, ch);
  const double limit = std::is_floating_point_v<T> ? 1000.0 : sizeof(T) <= 2 ? 1e300 : 1099511627776.0;
  for (T& value : grid.v) value = RandomValue<T>(random, std::is_signed_v<T> ? -limit : 0, limit);
  return grid;
}

template <class T>
std::vector<T> RandomPixel(int ch, std::mt19937_64& random) {
  return RandomGrid<T>(0, 0, 1, 1, ch, random).v;
}

// Writes every pixel of the grid that lies in the image or its margin (grid coordinates are the
// image's).
template <class T>
void WriteGrid(TypedImage<T>& image, const Grid<T>& grid, int margin = 0) {
  for (int y = grid.y0; y < grid.y0 + grid.h; ++y)
    for (int x = grid.x0; x < grid.x0 + grid.w; ++x)
      for (int c = 0; c < grid.ch; ++c)
        if (x >= -margin && x < image.width() + margin && y >= -margin && y < image.height() + margin)
          image.Set(x, y, c, grid.at(x, y, c));
}

template <class T>
Grid<T> ReadGrid(const TypedImage<T>& image) {
  Grid<T> grid(0, 0, image.width(), image.height(), image.channels());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      for (int c = 0; c < image.channels(); ++c) grid.at(x, y, c) = image.Get(x, y, c);
  return grid;
}

// Exact equality of the pixels at 0 <= x < expected.w, 0 <= y < expected.h (offset by the
// expected grid's origin), NaN payloads included; names the first difference.
template <class T>
::testing::AssertionResult SameGrid(const Grid<T>& got, const Grid<T>& expected) {
  TypedImage<T> got_image(expected.w, expected.h, expected.ch), expected_image(expected.w, expected.h, expected.ch);
  for (int y = 0; y < expected.h; ++y)
    for (int x = 0; x < expected.w; ++x)
      for (int c = 0; c < expected.ch; ++c) {
        got_image.Set(x, y, c, got.at(x + expected.x0, y + expected.y0, c));
        expected_image.Set(x, y, c, expected.at(x + expected.x0, y + expected.y0, c));
      }
  return tro_test::SameImages(*got_image.get(), *expected_image.get());
}

// ---- References ----------------------------------------------------------------------------

// Where position p of a line of n positions is read: an index (p itself under BO_IGNORE),
// kAbsent under BO_VOID, kBorderValue under BO_CONSTANT.
constexpr int kAbsent = -1000000;
constexpr int kBorderValue = -1000001;
inline int ResolvePosition(int p, int n, int border) {
  if ((p >= 0 && p < n) || border == BO_IGNORE) return p;
  switch (border) {
    case BO_REPEAT: return p < 0 ? 0 : n - 1;
    case BO_SYMMETRIC:
      while (p < 0 || p >= n) p = p < 0 ? -1 - p : 2 * n - 1 - p;
      return p;
    case BO_CYCLIC: return ((p % n) + n) % n;
    case BO_CONSTANT: return kBorderValue;
    default: return kAbsent;
  }
}

// The window of output position `pos` (along x or y) over the line of n positions: f(j, value)
// for every present tap j = 0 .. 2r; returns whether every tap was present.
template <class T, class F>
bool ForWindow(const Grid<T>& in, bool vertical, int x, int y, int c, int r, int n, int border, const T* value, F&& f) {
  const int pos = vertical ? y : x;
  bool complete = true;
  for (int j = 0; j <= 2 * r; ++j) {
    const int q = ResolvePosition(pos - r + j, n, border);
    if (q == kAbsent) complete = false;
    else if (q == kBorderValue) f(j, value[c]);
    else f(j, vertical ? in.at(x, q, c) : in.at(q, y, c));
  }
  return complete;
}

inline int RefGaussRadius(double sigma) {
  const double wing = std::fma(3.0, sigma, 0.5);
  return wing >= 1 && wing < 2147483648.0 ? static_cast<int>(wing) : 1;
}

template <class W>
std::vector<W> RefFloatKernel(double sigma) {
  const int r = RefGaussRadius(sigma);
  std::vector<W> k(2 * static_cast<size_t>(r) + 1);
  W sum = 0;
  for (int j = 0; j <= 2 * r; ++j) {
    k[j] = static_cast<W>(std::exp(-static_cast<double>((j - r) * (j - r)) / ((sigma + sigma) * sigma)));
    sum += k[j];
  }
  for (W& w : k) w /= sum;
  return k;
}

// The integer taps of a TYP_UINT8 or TYP_UINT16 pass, empty where the fixed-point kernel cannot
// be formed and the pass uses the floating-point kernel.
template <class T>
std::vector<unsigned> RefFixedKernel(double sigma) {
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
    const std::vector<float> k = RefFloatKernel<float>(sigma);
    std::vector<T> taps(k.size());
    const int r = static_cast<int>(k.size() / 2);
    nyrimgprc::filter::ConvertGaussFilterKernelFloatToIntTpl(taps.data(), k.data(), r, sizeof(T) == 1 ? 256u : 65536u);
    if (taps[r] == 0) return {};
    return std::vector<unsigned>(taps.begin(), taps.end());
  } else {
    return {};
  }
}

// One Gauss pass over the outputs x0 <= x < x1, 0 <= y < h of an image of w x h pixels whose
// pixels (and under BO_IGNORE their surroundings) `in` holds. row_rule: the rule of the direct
// row pass of short images (a complete floating-point window keeps its sum).
template <class T>
Grid<T> RefGaussPass(const Grid<T>& in, bool vertical, int w, int h, int x0, int x1, double sigma, int border,
                     const T* value, bool row_rule) {
  using W = std::conditional_t<sizeof(T) == 8, double, float>;
  const std::vector<unsigned> fixed = RefFixedKernel<T>(sigma);
  const std::vector<W> k = RefFloatKernel<W>(sigma);
  const int r = static_cast<int>(k.size() / 2);
  Grid<T> out(x0, 0, x1 - x0, h, in.ch);
  for (int y = 0; y < h; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < in.ch; ++c) {
        if (!fixed.empty()) {
          uint64_t acc = 0, weight = 0;
          ForWindow(in, vertical, x, y, c, r, vertical ? h : w, border, value, [&](int j, T v) {
            acc += uint64_t{fixed[j]} * v;
            weight += fixed[j];
          });
          out.at(x, y, c) = static_cast<T>((acc + weight / 2) / weight);
        } else {
          W acc = 0, weight = 0;
          const bool complete = ForWindow(in, vertical, x, y, c, r, vertical ? h : w, border, value, [&](int j, T v) {
            acc = std::fma(k[j], static_cast<W>(v), acc);
            weight += k[j];
          });
          if (!complete || (!row_rule && !std::is_same_v<T, float>)) acc /= weight;
          out.at(x, y, c) = nyrimgprc::convert::ConvertElement<T, W>(acc);
        }
      }
  return out;
}

inline bool IsShortImage(int element_size, int height) { return height < (element_size == 1 ? 16 : 8); }

// GaussFilterImage by its rules: `in` holds the w x h image at (0, 0) and, under BO_IGNORE, the
// memory around it.
template <class T>
Grid<T> RefGauss(const Grid<T>& in, int w, int h, double sigmaX, double sigmaY, int border, const T* value) {
  const int margin = border == BO_IGNORE && sigmaX > 0 ? RefGaussRadius(sigmaX) : 0;
  const Grid<T> vertical =
      sigmaY > 0 ? RefGaussPass(in, true, w, h, -margin, w + margin, sigmaY, border, value, false) : in;
  if (sigmaX == 0) return vertical.Inner(w, h);
  return RefGaussPass(vertical, false, w, h, 0, w, sigmaX, border, value, IsShortImage(sizeof(T), h));
}

// One box pass over the outputs x0 <= x < x1, 0 <= y < h: running sums down each line (the
// order of the real additions matters), the mean of the window rounded to nearest.
template <class T>
Grid<T> RefBoxPass(const Grid<T>& in, bool vertical, int w, int h, int x0, int x1, int wing, int border,
                   const T* value) {
  Grid<T> out(x0, 0, x1 - x0, h, in.ch);
  const int n = vertical ? h : w;
  const int64_t d = 2 * int64_t{wing} + 1;
  for (int line = vertical ? x0 : 0; line < (vertical ? x1 : h); ++line)
    for (int c = 0; c < in.ch; ++c) {
      const auto sample = [&](int p) {
        const int q = ResolvePosition(p, n, border);
        if (q == kBorderValue) return value[c];
        return vertical ? in.at(line, q, c) : in.at(q, line, c);
      };
      if constexpr (std::is_floating_point_v<T>) {
        T sum = 0;
        for (int p = -wing; p <= wing; ++p) sum += sample(p);
        for (int pos = 0; pos < n; ++pos) {
          if (pos > 0) sum = (sum + sample(pos + wing)) - sample(pos - wing - 1);
          (vertical ? out.at(line, pos, c) : out.at(pos, line, c)) = sum / static_cast<T>(d);
        }
      } else {
        for (int pos = 0; pos < n; ++pos) {
          // Exact: the test values keep every window sum far inside 64 bits.
          int64_t sum = 0;
          for (int p = pos - wing; p <= pos + wing; ++p) sum += static_cast<int64_t>(sample(p));
          const int64_t mean = sum >= 0 ? (sum + wing) / d : (sum - wing) / d;
          (vertical ? out.at(line, pos, c) : out.at(pos, line, c)) = static_cast<T>(mean);
        }
      }
    }
  return out;
}

template <class T>
Grid<T> RefBox(const Grid<T>& in, int w, int h, int wingX, int wingY, int border, const T* value) {
  const int margin = border == BO_IGNORE ? wingX : 0;
  const Grid<T> vertical = wingY > 0 ? RefBoxPass(in, true, w, h, -margin, w + margin, wingY, border, value) : in;
  if (wingX == 0) return vertical.Inner(w, h);
  return RefBoxPass(vertical, false, w, h, 0, w, wingX, border, value);
}

// ---- Test drivers ----------------------------------------------------------------------------

// Filters a random w x h image (inside a random frame of `margin` pixels, which BO_IGNORE reads)
// with filter(dst, src, border value), in place or into another image, and compares the result
// with reference(frame, border value).
template <class T, class Filter, class Reference>
void ExpectFilterAsReference(int w, int h, int ch, tro_test::Layout layout, bool in_place, std::mt19937_64& random,
                             Filter&& filter, Reference&& reference, const std::string& what) {
  const int margin = layout.margin;
  const Grid<T> frame = RandomGrid<T>(-margin, -margin, w + 2 * margin, h + 2 * margin, ch, random);
  const std::vector<T> value = RandomPixel<T>(ch, random);
  TypedImage<T> src(w, h, ch, layout), other(w, h, ch, {3, !layout.bottom_up});
  WriteGrid(src, frame, margin);
  DizImg* dst = in_place ? src.get() : other.get();
  ASSERT_EQ(filter(dst, src.get(), value.data()), NO_ERRORS) << what;
  EXPECT_TRUE(SameGrid(in_place ? ReadGrid(src) : ReadGrid(other), reference(frame, value.data())))
      << w << "x" << h << "x" << ch << " " << what << (in_place ? " in place" : "");
}

struct Shape {
  int w, h, ch;
};

// ExpectFilterAsReference for every border option, shape and parameter pair, in place and
// apart, in rows with and without gaps, top-down and bottom-up: filter(dst, src, pair, border,
// value) against reference(frame, shape, pair, border, value). Under BO_IGNORE the frame is
// margin(pair) pixels wide.
template <class T, class Pairs, class Filter, class Reference, class Margin>
void SweepAgainstReference(std::initializer_list<int> borders, std::initializer_list<Shape> shapes, const Pairs& pairs,
                           std::mt19937_64& random, Filter&& filter, Reference&& reference, Margin&& margin) {
  int variant = 0;
  for (const int border : borders)
    for (const Shape& s : shapes)
      for (const auto& pair : pairs)
        for (const bool in_place : {false, true}) {
          const tro_test::Layout layout{variant % 3 == 0 ? 0 : 3, variant % 4 == 1,
                                        border == BO_IGNORE ? margin(pair) : 0};
          ++variant;
          ExpectFilterAsReference<T>(
              s.w, s.h, s.ch, layout, in_place, random,
              [&](DizImg* dst, DizImg* src, const T* value) { return filter(dst, src, pair, border, value); },
              [&](const Grid<T>& in, const T* value) { return reference(in, s, pair, border, value); },
              BorderName(border) + " parameters " + std::to_string(pair[0]) + ", " + std::to_string(pair[1]));
        }
}

// The filter gives the same bytes on its vector paths as on its scalar paths, at every standard
// line length, with 1, 3 and 4 channels, in every layout, on values that no window sum wraps.
// filter(path, ...) takes the vector path for path = std::true_type, the scalar one for
// std::false_type.
template <class T, class Filter>
void ExpectVectorBytesAsScalar(std::mt19937_64& random, Filter&& filter) {
  const std::vector<T> value = RandomPixel<T>(4, random);
  const auto run = [&](auto path) {
    return [&, path](DizImg* dst, const DizImg* src) { return filter(path, dst, const_cast<DizImg*>(src), value.data()); };
  };
  tro_test::ExpectSamePaths({ElemTraits<T>::kType, ElemTraits<T>::kType}, run(std::true_type{}), run(std::false_type{}), random(),
                            [](tro_test::TestImage& image, std::mt19937_64& values) {
                              const Grid<T> grid =
                                  RandomGrid<T>(0, 0, image.width(), image.height(), image.channels(), values);
                              for (int y = 0; y < grid.h; ++y)
                                for (int x = 0; x < grid.w; ++x)
                                  for (int c = 0; c < grid.ch; ++c) image.Put<T>(x, y, c, grid.at(x, y, c));
                            });
}

}  // namespace filtertest

#endif  // NYRIMGPRC_TEST_TEST_FILTER_MODEL_H
