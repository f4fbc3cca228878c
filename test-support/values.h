// Element values for tests: the edge values of each element type, seeded random values of which
// a third are edge values, random image contents, small images of given values, and integers
// wide enough for the exact sums and products of every element type.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "test-support/element-types.h"
#include "test-support/image.h"

namespace tro_test {

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Zero, one and the other small values, the limits and their neighbours, halves; for reals
// signed zeros, subnormals, infinities and NaN.
template <class T>
std::vector<T> EdgeValues() {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_floating_point_v<T>) {
    return {T(0), -T(0), T(1), T(-1), T(0.5), T(2), T(3), T(-8), L::max(), L::lowest(), L::min(), L::denorm_min(),
            L::infinity(), -L::infinity(), L::quiet_NaN(), T(1e-3), T(123.25), T(-7.5)};
  } else {
    std::vector<T> values = {T(0), T(1), T(2), T(3), L::max(), T(L::max() - 1), L::min(), T(L::max() / 2),
                             T(L::max() / 2 + 1)};
    if constexpr (std::is_signed_v<T>) {
      for (T v : {T(-1), T(-2), T(-3), T(L::min() + 1), T(L::min() / 2)}) values.push_back(v);
    }
    return values;
  }
}

// Random elements, a third of them edge values; small magnitudes now and then so that products,
// powers and quotients fall inside the range as well as outside.
template <class T>
std::vector<T> RandomValues(size_t count, std::mt19937_64& random) {
  const std::vector<T> edges = EdgeValues<T>();
  std::vector<T> values(count);
  for (T& v : values) {
    const uint64_t pick = random() % 6;
    if (pick < 2) {
      v = edges[random() % edges.size()];
    } else if (pick == 2) {
      const int64_t small = static_cast<int64_t>(random() % 41) - (std::is_signed_v<T> ? 20 : 0);
      v = static_cast<T>(small);
    } else if constexpr (std::is_floating_point_v<T>) {
      const double unit = static_cast<double>(random() >> 11) / 9007199254740992.0;  // [0, 1)
      v = static_cast<T>(std::ldexp(unit - 0.5, static_cast<int>(random() % 40) - 20));
    } else {
      using U = std::make_unsigned_t<T>;
      v = static_cast<T>(static_cast<U>(random()));
    }
  }
  return values;
}

// Every element of the image from RandomValues, row after row.
template <class T>
void FillRandom(TestImage& image, std::mt19937_64& random) {
  for (int y = 0; y < image.height(); ++y) {
    const std::vector<T> values = RandomValues<T>(static_cast<size_t>(image.RowElements()), random);
    for (int64_t i = 0; i < image.RowElements(); ++i) image.Set<T>(y, i, values[static_cast<size_t>(i)]);
  }
}

// A 1 x 1 image of `channels` elements.
template <class T>
TestImage PixelImage(std::initializer_list<T> values) {
  TestImage pixel(1, 1, static_cast<int>(values.size()), TypeCode<T>::kValue);
  int64_t i = 0;
  for (T v : values) pixel.Set<T>(0, i++, v);
  return pixel;
}

// A one-row image of the given elements.
template <class T>
TestImage RowImage(const std::vector<T>& values, int channels = 1) {
  TestImage row(static_cast<int>(values.size()) / channels, 1, channels, TypeCode<T>::kValue);
  for (size_t i = 0; i < values.size(); ++i) row.Set<T>(0, static_cast<int64_t>(i), values[i]);
  return row;
}

// Every pixel byte of every row, the spare bits of a partial last byte included, one byte per
// draw of the generator; gaps keep their bytes.
void FillRandomBytes(const DizImg& image, std::mt19937& random);
inline void FillRandomBytes(TestImage& image, std::mt19937& random) { FillRandomBytes(*image.get(), random); }
// The same from a fresh generator seeded with `seed`.
void FillRandomBytes(const DizImg& image, uint32_t seed);
// Every byte of `bytes`, one per draw of a generator seeded with `seed`.
void FillRandomBytes(std::vector<uint8_t>& bytes, uint32_t seed);

}  // namespace tro_test
