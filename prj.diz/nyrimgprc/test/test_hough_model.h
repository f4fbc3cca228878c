// Independent models of the fast Hough transform for its tests: the combination of two elements
// written from the rules in exact wide arithmetic, and the value of one line computed line by
// line from the recursion over row halves (the kernel computes whole rows per level instead).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <type_traits>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/fht.h"
#include "test-support/values.h"

namespace houghtest {

using tro_test::Wide;

// a is the upper half's line, b the lower half's.
template <class T>
T CombineModel(int op, T a, T b) {
  if (op == COOP_MAX) return b > a ? b : a;
  if (op == COOP_MIN) return b < a ? b : a;
  if constexpr (std::is_floating_point_v<T>) {
    const T sum = a + b;
    return op == COOP_ADD ? sum : sum * T(0.5);
  } else {
    const Wide sum = Wide{a} + Wide{b};
    if (op == COOP_AVER) return static_cast<T>(sum >= 0 ? (sum + 1) / 2 : -((-sum) / 2));
    if constexpr (sizeof(T) <= 2) {
      const Wide lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
      return static_cast<T>(sum < lo ? lo : sum > hi ? hi : sum);
    } else {
      return static_cast<T>(static_cast<std::make_unsigned_t<T>>(sum));
    }
  }
}

inline int64_t Mod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// The kernel's view of its input: element (row, column, channel) of a W-column image.
template <class T>
using Accessor = std::function<T(int64_t row, int64_t column, int channel)>;

// Line (i, c) of the block of n rows from f, channel ch; shear rotates row r right by
// trunc(r * shear) mod W where it enters.
template <class T>
T LineModel(const Accessor<T>& at, int64_t width, int64_t f, int64_t n, int64_t i, int64_t c, int ch, bool leftward,
            double shear, int op) {
  if (n == 1) {
    const int64_t rotation = static_cast<int64_t>(std::trunc(static_cast<double>(f) * shear)) % width;
    return at(f, Mod(c - rotation, width), ch);
  }
  const int64_t h = n / 2, m = n - h;
  const int64_t j_upper = (n - 1 + i * (2 * h - 2)) / (2 * n - 2);
  const int64_t j_lower = (n - 1 + i * (2 * m - 2)) / (2 * n - 2);
  const T a = LineModel(at, width, f, h, j_upper, c, ch, leftward, shear, op);
  const int64_t step = i - j_lower;
  const T b = LineModel(at, width, f + h, m, j_lower, Mod(leftward ? c - step : c + step, width), ch, leftward,
                        shear, op);
  return CombineModel(op, a, b);
}

// Calls f(T{}) with the C++ type of a computing element type code.
template <class F>
void WithElementType(int type, F&& f) {
  switch (type) {
    case TYP_UINT8: f(uint8_t{}); break;
    case TYP_UINT16: f(uint16_t{}); break;
    case TYP_UINT32: f(uint32_t{}); break;
    case TYP_UINT64: f(uint64_t{}); break;
    case TYP_INT8: f(int8_t{}); break;
    case TYP_INT16: f(int16_t{}); break;
    case TYP_INT32: f(int32_t{}); break;
    case TYP_INT64: f(int64_t{}); break;
    case TYP_REAL32: f(float{}); break;
    case TYP_REAL64: f(double{}); break;
    default: break;
  }
}

inline constexpr int kComputingTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                                          TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};
inline constexpr int kCoOps[] = {COOP_MIN, COOP_MAX, COOP_ADD, COOP_AVER};

}  // namespace houghtest
