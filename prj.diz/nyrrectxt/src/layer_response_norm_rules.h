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

#include <cfloat>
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

inline float NormalisedWithinMap(float v, double factor) { return static_cast<float>(v / factor); }

template <int N>
Fixed16<N> NormalisedWithinMap(Fixed16<N> v, double factor) {
  return Fixed16<N>::FromRaw(RawQuotient(v.raw, TruncatedOrZero(factor)));
}

inline float NormalisedAcrossMaps(float v, double factor) { return static_cast<float>(v / factor); }

template <int N>
Fixed16<N> NormalisedAcrossMaps(Fixed16<N> v, double factor) {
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
