// The element rules that the two response normalisations share: the window energy S and the
// division of an element by the factor D (layer_response_norm.h, layer_response_norm_maps.h).
//
// - float: S sums single-precision squares in the caller's order; the output is the element in
//   double divided by D, rounded to float.
// - Fixed16<N>: each square by the type's product rule (an operand beyond the shift wraps; with
//   the unequal shifts of N = 8 and 10 the two operands of a large value can wrap to opposite
//   signs, giving a negative square), summed by the type's saturating addition, S = F 2^-N. Within a map the divisor is the integer part of D;
//   across maps it is D as a raw value (D in single precision times 2^N, truncated, its low 16
//   bits) and the quotient, a whole number, is shifted back by N bits without saturation. Both
//   quotients are (v + d - 1) / d formed in 64 bits and kept to 16 bits. A factor that gives no
//   divisor (d = 0; NaN, infinite or beyond int32 before the truncation) gives 0.
#ifndef NYRRECTXT_SRC_LAYER_RESPONSE_NORM_RULES_H
#define NYRRECTXT_SRC_LAYER_RESPONSE_NORM_RULES_H

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron::response_norm {

template <class T>
struct EnergySum;

template <>
struct EnergySum<float> {
  float sum = 0.0f;
  void Add(float v) { sum = sum + v * v; }
  double Value() const { return sum; }
};

template <int N>
struct EnergySum<Fixed16<N>> {
  Fixed16<N> sum = Fixed16<N>::FromRaw(0);
  void Add(Fixed16<N> v) { sum += v * v; }
  double Value() const { return sum.raw / static_cast<double>(Fixed16<N>::kOneRaw); }
};

// The truncated value of x when it fits int32; 0 (no divisor) for NaN and values beyond.
inline int32_t TruncatedOrZero(double x) {
  return x > -2147483649.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : 0;
}

inline int16_t RawQuotient(int16_t v, int64_t d) {
  return d == 0 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>((v + d - 1) / d));
}

// float(v / pow(base, beta)), both steps in double. For beta 0.75 the power is first taken as
// sqrt(base) * sqrt(sqrt(base)) (within 3.5 units of the last place of the exact power, pow
// within one), so the two quotients in double differ by less than 2^-50 of either; the float
// of that quotient is the float of pow's unless a point halfway between neighbouring floats
// lies within 2^-46 of it, and only then, or where the base or quotient is not an ordinary
// number, is pow called.
inline float QuotientOfPower(float v, double base, double beta) {
  if (beta == 0.75 && base > 0 && base < 1e300) {
    const double root = std::sqrt(base);
    const double q = v / (root * std::sqrt(root));
    const float f = static_cast<float>(q);
    if (f == 0 && q == 0) return f;
    if (f != 0 && std::fabs(q) < 0x1p127) {
      const uint32_t bits = std::bit_cast<uint32_t>(f);
      const double twice = 2 * q, margin = std::fabs(q) * 0x1p-45, r = f;
      const double below = r + std::bit_cast<float>(bits - 1), above = r + std::bit_cast<float>(bits + 1);
      if (std::fabs(twice - below) > margin && std::fabs(twice - above) > margin) return f;
    }
  }
  return static_cast<float>(v / std::pow(base, beta));
}

// D = pow(base, beta), base = S * alpha / divisor + 1 (layer_response_norm.h).
inline float NormalisedWithinMap(float v, double base, double beta) { return QuotientOfPower(v, base, beta); }

template <int N>
Fixed16<N> NormalisedWithinMap(Fixed16<N> v, double base, double beta) {
  return Fixed16<N>::FromRaw(RawQuotient(v.raw, TruncatedOrZero(std::pow(base, beta))));
}

inline float NormalisedAcrossMaps(float v, double base, double beta) { return QuotientOfPower(v, base, beta); }

template <int N>
Fixed16<N> NormalisedAcrossMaps(Fixed16<N> v, double base, double beta) {
  const double factor = std::pow(base, beta);
  // The factor in single precision: beyond float's range it is infinite, which has no divisor.
  if (!(factor >= -FLT_MAX && factor <= FLT_MAX)) return Fixed16<N>::FromRaw(0);
  const float raw_factor = static_cast<float>(factor) * static_cast<float>(Fixed16<N>::kOneRaw);
  const auto d = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TruncatedOrZero(raw_factor))));
  if (d == 0) return Fixed16<N>::FromRaw(0);
  const int64_t q = (int64_t{v.raw} + d - 1) / d;
  return Fixed16<N>::FromRaw(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(q) << N)));
}

}  // namespace Perceptron::response_norm

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_RULES_H
