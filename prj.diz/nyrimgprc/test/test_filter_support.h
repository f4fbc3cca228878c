// Shared pieces of the filter tests: a grid of pixels addressed by signed coordinates (an image
// and the frame of pixels around it), library images over exact-size buffers in several
// layouts, and plain references of the Gauss and box rules written from the rules themselves:
// each output pixel from its own window, positions beyond the image resolved one by one.
#ifndef NYRIMGPRC_TEST_TEST_FILTER_SUPPORT_H
#define NYRIMGPRC_TEST_TEST_FILTER_SUPPORT_H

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
#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/filters/filter-internal.h"

namespace filtertest {

using nyrimgprc::ElemTraits;

using AllElementTypes =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float, double>;

template <class T>
constexpr int kType = ElemTraits<T>::kType;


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

// How the rows of a test image lie in memory.
struct Layout {
  int gap_bytes = 0;  // bytes between the end of a row and the next row
  bool bottom_up = false;
};

// A library image of w x h pixels inside a frame of `margin` pixels on every side, over a buffer
// of exactly the bytes it spans, so that the address sanitizer sees a read outside it.
template <class T>
class TestImage {
 public:
  TestImage(int w, int h, int ch, int margin = 0, Layout layout = {})
      : w_(w), h_(h), ch_(ch), margin_(margin) {
    const int64_t outer_w = w + 2 * margin, outer_h = h + 2 * margin;
    const int64_t row_bytes = outer_w * ch * static_cast<int64_t>(sizeof(T));
    stride_ = row_bytes + layout.gap_bytes;
    bytes_.assign(static_cast<size_t>(outer_h > 0 ? stride_ * (outer_h - 1) + row_bytes : 0), 0x5A);
    uint8_t* top = bytes_.empty() ? nullptr : bytes_.data();
    if (layout.bottom_up) {
      top = bytes_.empty() ? nullptr : bytes_.data() + stride_ * (outer_h - 1);
      stride_ = -stride_;
    }
    top_ = top;
    image_ = DizImg{w, h, static_cast<int32_t>(stride_), ch, kType<T>, 0, nullptr, nullptr};
    if (top != nullptr) image_.data = top + margin * stride_ + int64_t{margin} * ch * static_cast<int64_t>(sizeof(T));
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  DizImg* get() { return &image_; }

  T Get(int x, int y, int c) const {
    T value;
    std::memcpy(&value, Address(x, y, c), sizeof value);
    return value;
  }
  void Set(int x, int y, int c, T value) { std::memcpy(Address(x, y, c), &value, sizeof value); }

  // Writes every pixel of the grid that lies in the buffer (grid coordinates are the image's).
  void Write(const Grid<T>& grid) {
    for (int y = grid.y0; y < grid.y0 + grid.h; ++y)
      for (int x = grid.x0; x < grid.x0 + grid.w; ++x)
        for (int c = 0; c < ch_; ++c)
          if (Holds(x, y)) Set(x, y, c, grid.at(x, y, c));
  }
  Grid<T> Read() const {
    Grid<T> grid(0, 0, w_, h_, ch_);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        for (int c = 0; c < ch_; ++c) grid.at(x, y, c) = Get(x, y, c);
    return grid;
  }
  std::vector<uint8_t> Bytes() const { return bytes_; }

 private:
  bool Holds(int x, int y) const { return x >= -margin_ && x < w_ + margin_ && y >= -margin_ && y < h_ + margin_; }
  uint8_t* Address(int x, int y, int c) const {
    return const_cast<uint8_t*>(top_) + int64_t{y + margin_} * stride_ +
           (int64_t{x + margin_} * ch_ + c) * static_cast<int64_t>(sizeof(T));
  }

  int w_, h_, ch_, margin_;
  int64_t stride_ = 0;
  const uint8_t* top_ = nullptr;
  std::vector<uint8_t> bytes_;
  DizImg image_{};
};

// Exact equality, NaN included; reports the first difference.
template <class T>
::testing::AssertionResult SameGrid(const Grid<T>& got, const Grid<T>& expected) {
  for (int y = 0; y < expected.h; ++y)
    for (int x = 0; x < expected.w; ++x)
      for (int c = 0; c < expected.ch; ++c) {
        const T a = got.at(x + expected.x0, y + expected.y0, c), b = expected.at(x + expected.x0, y + expected.y0, c);
        if (std::memcmp(&a, &b, sizeof a) != 0)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << ": " << +a << ", expected " << +b;
      }
  return ::testing::AssertionSuccess();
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
void ExpectFilterAsReference(int w, int h, int ch, int margin, Layout layout, bool in_place, std::mt19937_64& random,
                             Filter&& filter, Reference&& reference, const std::string& what) {
  const Grid<T> frame = RandomGrid<T>(-margin, -margin, w + 2 * margin, h + 2 * margin, ch, random);
  const std::vector<T> value = RandomPixel<T>(ch, random);
  TestImage<T> src(w, h, ch, margin, layout), other(w, h, ch, 0, {3, !layout.bottom_up});
  src.Write(frame);
  DizImg* dst = in_place ? src.get() : other.get();
  ASSERT_EQ(filter(dst, src.get(), value.data()), NO_ERRORS) << what;
  EXPECT_TRUE(SameGrid(in_place ? src.Read() : other.Read(), reference(frame, value.data())))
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
          const Layout layout{variant % 3 == 0 ? 0 : 3, variant % 4 == 1};
          ++variant;
          ExpectFilterAsReference<T>(
              s.w, s.h, s.ch, border == BO_IGNORE ? margin(pair) : 0, layout, in_place, random,
              [&](DizImg* dst, DizImg* src, const T* value) { return filter(dst, src, pair, border, value); },
              [&](const Grid<T>& in, const T* value) { return reference(in, s, pair, border, value); },
              BorderName(border) + " parameters " + std::to_string(pair[0]) + ", " + std::to_string(pair[1]));
        }
}

// The filter gives the same bytes on its vector paths as on its scalar paths, at row lengths
// around every vector width, with 1, 3 and 4 channels, in rows with gaps. filter(path, ...)
// takes the vector path for path = std::true_type, the scalar one for std::false_type.
template <class T, class Filter>
void ExpectVectorBytesAsScalar(std::mt19937_64& random, Filter&& filter) {
  for (const int w : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127})
    for (const int ch : {1, 3, 4}) {
      const int h = 9 + 3 * (w % 5);
      const Grid<T> image = RandomGrid<T>(0, 0, w, h, ch, random);
      const std::vector<T> value = RandomPixel<T>(ch, random);
      TestImage<T> src(w, h, ch, 0, {7}), vector_dst(w, h, ch, 0, {1}), scalar_dst(w, h, ch, 0, {1});
      src.Write(image);
      ASSERT_EQ(filter(std::true_type{}, vector_dst.get(), src.get(), value.data()), NO_ERRORS);
      ASSERT_EQ(filter(std::false_type{}, scalar_dst.get(), src.get(), value.data()), NO_ERRORS);
      EXPECT_TRUE(SameGrid(vector_dst.Read(), scalar_dst.Read())) << w << " x " << ch;
    }
}

}  // namespace filtertest

#endif  // NYRIMGPRC_TEST_TEST_FILTER_SUPPORT_H
