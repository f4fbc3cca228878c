// Exact comparison of elements and images, with the first difference spelled out.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "nyrimgapi/dizimg.h"

namespace tro_test {

// Equal values; for reals equal bits, or both NaN.
template <class T>
bool SameElement(T x, T y) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::memcmp(&x, &y, sizeof x) == 0;
  } else {
    return x == y;
  }
}

// A value as text; reals in hexadecimal and decimal, so that signed zeros and last bits show.
template <class T>
std::string Show(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (%.17g)", static_cast<double>(x), static_cast<double>(x));
    return text;
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(x));
  } else {
    return std::to_string(static_cast<unsigned long long>(x));
  }
}

// The bit pattern of an element: reals compare with their sign and NaN payload.
template <class T>
uint64_t BitsOf(T x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof x);
  return bits;
}

// The same shape, element type and element bits (NaN payloads and signed zeros included) in
// every pixel; otherwise names the first differing pixel, its channel and both values.
::testing::AssertionResult SameImages(const DizImg& got, const DizImg& expected);

}  // namespace tro_test
