// An independent model of the resampling rules for the scaling, shrinking and channel-reduction
// tests (plain loops over whole images, exact integer sums in 128 bits, no tables, no vectors),
// and what those tests share: random images and the two-path check.
#ifndef NYRIMGPRC_TEST_TEST_SCALE_MODEL_H
#define NYRIMGPRC_TEST_TEST_SCALE_MODEL_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "nyrimgprc/src/resampling/scale-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace scaletest {

using tro_test::TestImage;
using tro_test::TypeCode;
using tro_test::Wide;

// The elements of an image, row after row, channels interleaved.
template <class T>
struct Plane {
  int width = 0;
  int height = 0;
  int channels = 1;
  std::vector<T> values;

  T& At(int x, int y, int k) { return values[(static_cast<size_t>(y) * width + x) * channels + k]; }
  T At(int x, int y, int k) const { return values[(static_cast<size_t>(y) * width + x) * channels + k]; }
};

template <class T>
Plane<T> PlaneOf(const TestImage& image) {
  const DizImg& d = *image.get();
  Plane<T> plane{d.width, d.height, d.channels, {}};
  for (int y = 0; y < d.height; ++y)
    for (int64_t i = 0; i < image.RowElements(); ++i) plane.values.push_back(image.At<T>(y, i));
  return plane;
}

template <class T>
void Store(TestImage& image, const Plane<T>& plane) {
  for (int y = 0; y < plane.height; ++y)
    for (int64_t i = 0; i < int64_t{plane.width} * plane.channels; ++i)
      image.Set<T>(y, i, plane.values[static_cast<size_t>(y * int64_t{plane.width} * plane.channels + i)]);
}

// The destination index that source index k belongs to.
inline int64_t BinOf(int64_t k, int64_t destination, int64_t source) {
  return (2 * k + 1) * destination / (2 * source);
}

// Truncation toward zero with saturation, from long double.
template <class T>
T Saturated(long double x) {
  const long double t = std::trunc(x);
  if (t <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// The general mean of a bin, its elements in order.
template <class T>
T BinMean(const std::vector<T>& bin) {
  const int64_t n = static_cast<int64_t>(bin.size());
  if constexpr (std::is_floating_point_v<T>) {
    T s = 0;
    for (T v : bin) s += v;
    return s / static_cast<T>(n);
  } else if constexpr (sizeof(T) == 8) {
    double s = 0;
    for (T v : bin) s += static_cast<double>(v);
    return Saturated<T>(static_cast<long double>(s / static_cast<double>(n)));
  } else {
    Wide s = 0;
    for (T v : bin) s += v;
    return static_cast<T>(s >= 0 ? (s + n / 2) / n : (s - n / 2) / n);
  }
}

// The 3:1 shortcut: the exact mean rounded to nearest (no ties for thirds); reals in order.
template <class T>
T ThirdMean(T a, T b, T c) {
  if constexpr (std::is_floating_point_v<T>) {
    return ((a + b) + c) / T(3);
  } else {
    const Wide t = Wide{a} + b + c;
    return static_cast<T>(t >= 0 ? (t + 1) / 3 : (t - 1) / 3);
  }
}

// Box averaging along the columns (narrowing) or the rows; a one-channel 3:1 narrowing takes
// the shortcut. Equal sizes are copies.
template <class T>
Plane<T> ShrinkAxis(const Plane<T>& src, int size, bool columns) {
  const int length = columns ? src.width : src.height;
  if (size == length) return src;
  Plane<T> out{columns ? size : src.width, columns ? src.height : size, src.channels, {}};
  out.values.resize(static_cast<size_t>(out.width) * out.height * out.channels);
  const bool shortcut = columns && src.channels == 1 && length == 3 * size;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int k = 0; k < src.channels; ++k) {
        const int index = columns ? x : y;
        const auto at = [&](int i) { return columns ? src.At(i, y, k) : src.At(x, i, k); };
        if (shortcut) {
          out.At(x, y, k) = ThirdMean(at(3 * x), at(3 * x + 1), at(3 * x + 2));
          continue;
        }
        std::vector<T> bin;
        for (int i = 0; i < length; ++i)
          if (BinOf(i, size, length) == index) bin.push_back(at(i));
        out.At(x, y, k) = BinMean(bin);
      }
  return out;
}

// Rows before columns, each pass rounded.
template <class T>
Plane<T> ShrinkModel(const Plane<T>& src, int dw, int dh) {
  return ShrinkAxis(ShrinkAxis(src, dh, false), dw, true);
}

// ---- Enlargement ---------------------------------------------------------------------------

inline int ClampTo(long long i, int size) { return static_cast<int>(i < 0 ? 0 : i > size - 1 ? size - 1 : i); }

inline int NearestIndex(int i, int source, int destination) {
  const double position = (i + 0.5) * (static_cast<double>(source) / destination);
  return ClampTo(static_cast<long long>(position), source);
}

template <class T>
Plane<T> NearestModel(const Plane<T>& src, int dw, int dh) {
  Plane<T> out{dw, dh, src.channels, std::vector<T>(static_cast<size_t>(dw) * dh * src.channels)};
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < src.channels; ++k)
        out.At(x, y, k) = src.At(NearestIndex(x, src.width, dw), NearestIndex(y, src.height, dh), k);
  return out;
}

struct LinearSample {
  int low;
  int high;
  float weight;
};

inline LinearSample LinearIndex(int i, int source, int destination) {
  const double ratio = static_cast<double>(source) / destination;
  const float f = static_cast<float>(std::fma(i + 0.5, ratio, -0.5));
  const int low = ClampTo(static_cast<long long>(std::trunc(f)), source);
  float w = f - static_cast<float>(low);
  if (!(w > 0.0f)) w = 0.0f;
  if (w > 1.0f) w = 1.0f;
  return {low, low + 1 < source ? low + 1 : source - 1, w};
}

template <class T>
T LinearStore(std::conditional_t<std::is_same_v<T, double>, double, float> t) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(t);
  } else {
    const long double rounded = t >= 0 ? static_cast<long double>(t + 0.5f) : static_cast<long double>(t - 0.5f);
    return Saturated<T>(rounded);
  }
}

template <class T>
Plane<T> BilinearModel(const Plane<T>& src, int dw, int dh) {
  using W = std::conditional_t<std::is_same_v<T, double>, double, float>;
  Plane<T> out{dw, dh, src.channels, std::vector<T>(static_cast<size_t>(dw) * dh * src.channels)};
  for (int y = 0; y < dh; ++y) {
    const LinearSample sy = LinearIndex(y, src.height, dh);
    const W wy = sy.weight, v = 1.0f - sy.weight;
    for (int x = 0; x < dw; ++x) {
      const LinearSample sx = LinearIndex(x, src.width, dw);
      const W w = sx.weight, u = 1.0f - sx.weight;
      for (int k = 0; k < src.channels; ++k) {
        const W a = static_cast<W>(src.At(sx.low, sy.low, k)), b = static_cast<W>(src.At(sx.high, sy.low, k));
        const W c = static_cast<W>(src.At(sx.low, sy.high, k)), d = static_cast<W>(src.At(sx.high, sy.high, k));
        W t = (b * w) * v;
        t = std::fma(a * u, v, t);
        t = std::fma(c * u, wy, t);
        t = std::fma(d * w, wy, t);
        out.At(x, y, k) = LinearStore<T>(t);
      }
    }
  }
  return out;
}

// Elementwise equality (reals by bits, NaN with NaN); on failure names the first difference.
template <class T>
::testing::AssertionResult SamePlanes(const Plane<T>& expected, const Plane<T>& actual) {
  if (expected.width != actual.width || expected.height != actual.height || expected.channels != actual.channels)
    return ::testing::AssertionFailure() << "shapes differ";
  for (size_t i = 0; i < expected.values.size(); ++i)
    if (!tro_test::SameElement(expected.values[i], actual.values[i])) {
      const size_t per_row = static_cast<size_t>(expected.width) * expected.channels;
      return ::testing::AssertionFailure()
             << "row " << i / per_row << " element " << i % per_row << ": expected "
             << tro_test::Show(expected.values[i]) << ", got " << tro_test::Show(actual.values[i]);
    }
  return ::testing::AssertionSuccess();
}

// A one-row or one-column image of the given values.
template <class T>
TestImage LineImage(const std::vector<T>& values, bool column = false, int channels = 1) {
  const int pixels = static_cast<int>(values.size()) / channels;
  TestImage image(column ? 1 : pixels, column ? pixels : 1, channels, TypeCode<T>::kValue);
  Plane<T> plane{image.width(), image.height(), channels, values};
  Store(image, plane);
  return image;
}

// An image of random elements (a third of them the type's edge values).
template <class T>
TestImage RandomImage(int width, int height, int channels, uint64_t seed, int gap = 0, bool bottom_up = false) {
  TestImage image(width, height, channels, TypeCode<T>::kValue, gap, bottom_up);
  std::mt19937_64 random(seed);
  tro_test::FillRandom<T>(image, random);
  return image;
}

// ScaleImage on the kernels with vector steps, or on their scalar paths alone.
inline auto ScaleImageOnPath(bool vector_steps) {
  return vector_steps ? &nyrimgprc::ScaleImageOnPath<true> : &nyrimgprc::ScaleImageOnPath<false>;
}

// ScaleImage on the vector and on the scalar path into a destination of the expected shape
// (with the given layout) must give the expected elements.
template <class T>
void ExpectScaledOnBothPaths(const Plane<T>& expected, const TestImage& src, int quality, int gap, bool bottom_up,
                             int misalign) {
  for (const bool vector_steps : {true, false}) {
    TestImage dst(expected.width, expected.height, expected.channels, TypeCode<T>::kValue, gap, bottom_up, misalign);
    ASSERT_EQ(ScaleImageOnPath(vector_steps)(dst.get(), src.get(), quality), 0);
    EXPECT_TRUE(SamePlanes(expected, PlaneOf<T>(dst)))
        << src.width() << "x" << src.height() << "x" << expected.channels << " -> " << expected.width << "x"
        << expected.height << " quality " << quality << (vector_steps ? "" : " scalar") << " gap " << gap;
  }
}

}  // namespace scaletest

#endif  // NYRIMGPRC_TEST_TEST_SCALE_MODEL_H
