// The element rules of MergeImage written apart from the library's kernels, for the merge tests
// and the operations that share its rules: exact integer arithmetic in 128 bits, then the type's
// saturation or low bits.
#ifndef NYRIMGPRC_TEST_TEST_MERGE_MODEL_H
#define NYRIMGPRC_TEST_TEST_MERGE_MODEL_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "nyrimgprc/merge.h"
#include "test-support/values.h"

namespace mergetest {

// Every code with a kernel for some type, and the codes that keep the order of their operands.
inline constexpr int kAllOps[] = {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_DIF, BIOP_ADF, BIOP_MUL, BIOP_AVG,
                                  BIOP_EUC, BIOP_DIV, BIOP_SSQ, BIOP_POW, BIOP_AND, BIOP_OR,  BIOP_XOR};
inline bool IsOrdered(int op) { return op == BIOP_DIF || op == BIOP_DIV || op == BIOP_POW; }
inline bool IsBitwise(int op) { return op == BIOP_AND || op == BIOP_OR || op == BIOP_XOR; }
template <class T>
bool HasKernel(int op) {
  return !(std::is_floating_point_v<T> && IsBitwise(op));
}

using tro_test::UWide;
using tro_test::Wide;

template <class T>
T Saturated(Wide x) {
  const Wide lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(x < lo ? lo : x > hi ? hi : x);
}

template <class T>
T LowBits(UWide x) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x));
}

// Real to integer: truncation toward zero, saturated.
template <class T, class R>
T TruncatedSaturated(R x) {
  const long double t = std::trunc(static_cast<long double>(x));
  if (std::isnan(t)) return std::numeric_limits<T>::min();
  if (t <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

template <class T>
T ReferenceInteger(int op, T a, T b) {
  const bool narrow = sizeof(T) <= 2;
  const Wide wa = a, wb = b;
  const auto sat_or_wrap = [&](Wide exact, UWide low) { return narrow ? Saturated<T>(exact) : LowBits<T>(low); };
  switch (op) {
    case BIOP_MIN: return a < b ? a : b;
    case BIOP_MAX: return a > b ? a : b;
    case BIOP_ADD: return sat_or_wrap(wa + wb, static_cast<UWide>(wa) + static_cast<UWide>(wb));
    case BIOP_DIF: return sat_or_wrap(wa - wb, static_cast<UWide>(wa) - static_cast<UWide>(wb));
    case BIOP_ADF: {
      const Wide d = wa > wb ? wa - wb : wb - wa;
      return narrow ? Saturated<T>(d) : LowBits<T>(static_cast<UWide>(d));
    }
    case BIOP_MUL: return sat_or_wrap(narrow ? wa * wb : 0, static_cast<UWide>(wa) * static_cast<UWide>(wb));
    case BIOP_AVG: {
      const Wide s = wa + wb + 1;
      return static_cast<T>(s >= 0 ? s / 2 : -((-s + 1) / 2));
    }
    case BIOP_SSQ: {
      const UWide ua = static_cast<UWide>(wa), ub = static_cast<UWide>(wb);
      return sat_or_wrap(narrow ? wa * wa + wb * wb : 0, ua * ua + ub * ub);
    }
    case BIOP_EUC:
      if constexpr (sizeof(T) <= 2) {
        const float fa = static_cast<float>(a), fb = static_cast<float>(b);
        return TruncatedSaturated<T>(std::sqrt(std::fma(fa, fa, fb * fb)));
      } else {
        const double da = static_cast<double>(a), db = static_cast<double>(b);
        return TruncatedSaturated<T>(std::sqrt(std::fma(da, da, db * db)));
      }
    case BIOP_DIV: {
      if (b == 0) return a > 0 ? std::numeric_limits<T>::max() : a < 0 ? std::numeric_limits<T>::min() : T(0);
      // Nearest, halves away from zero (halves up for unsigned: the same thing there).
      const Wide ma = wa < 0 ? -wa : wa, mb = wb < 0 ? -wb : wb;
      const Wide q = (2 * ma + mb) / (2 * mb);
      return Saturated<T>((wa < 0) != (wb < 0) ? -q : q);
    }
    case BIOP_POW:
      return TruncatedSaturated<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
    case BIOP_AND: return static_cast<T>(a & b);
    case BIOP_OR: return static_cast<T>(a | b);
    case BIOP_XOR: return static_cast<T>(a ^ b);
    default: return T(0);
  }
}

template <class T>
T ReferenceReal(int op, T a, T b) {
  switch (op) {
    case BIOP_MIN: return b < a ? b : a;
    case BIOP_MAX: return b > a ? b : a;
    case BIOP_ADD: return a + b;
    case BIOP_DIF: return a - b;
    // Not fabs: the rule gives -0 for (+0, -0).
    case BIOP_ADF: return a > b ? a - b : b - a;
    case BIOP_MUL: return a * b;
    case BIOP_AVG: return (a + b) / T(2);
    case BIOP_EUC: return std::sqrt(std::fma(a, a, b * b));
    case BIOP_DIV: return a / b;
    case BIOP_SSQ: return std::fma(a, a, b * b);
    case BIOP_POW: return std::pow(a, b);
    default: return T(0);
  }
}

template <class T>
T Reference(int op, T a, T b) {
  if constexpr (std::is_floating_point_v<T>) return ReferenceReal(op, a, b);
  else return ReferenceInteger(op, a, b);
}

// Bit i of row y of a one-bit image, the first bit the most significant of its byte.
inline bool BitAt(const tro_test::TestImage& image, int y, int64_t i) {
  return (image.Row(y)[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace mergetest

#endif  // NYRIMGPRC_TEST_TEST_MERGE_MODEL_H
