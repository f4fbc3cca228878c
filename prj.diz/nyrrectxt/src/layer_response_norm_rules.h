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
#include <immintrin.h>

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

// For beta 0.75 the power is first taken as sqrt(base) * sqrt(sqrt(base)), within 3.5 units of
// the last place of the exact power (pow within one), so a quotient by it and the same quotient
// by pow's differ by less than 2^-50 of either, and so do the two powers. The float of such a
// value is the float of pow's unless a point halfway between neighbouring floats lies within
// 2^-46 of it; only then, or where the base or the value is not an ordinary number, is pow
// called. The bases that the square roots serve:
inline bool RootsServe(double base) { return base > 0 && base < 1e300; }
inline double PowerThreeQuarters(double base) {
  const double root = std::sqrt(base);
  return root * std::sqrt(root);
}

// Whether float(q) is the float of every double within 2^-50 |q| of q; *f = float(q) then.
inline bool FloatDecided(double q, float* f) {
  *f = static_cast<float>(q);
  if (*f == 0 && q == 0) return true;
  if (*f != 0 && std::fabs(q) < 0x1p127) {
    const uint32_t bits = std::bit_cast<uint32_t>(*f);
    const double twice = 2 * q, margin = std::fabs(q) * 0x1p-45, r = *f;
    const double below = r + std::bit_cast<float>(bits - 1), above = r + std::bit_cast<float>(bits + 1);
    return std::fabs(twice - below) > margin && std::fabs(twice - above) > margin;
  }
  return false;
}

// float(v / pow(base, beta)), both steps in double.
inline float QuotientOfPower(float v, double base, double beta) {
  float f;
  if (beta == 0.75 && RootsServe(base) && FloatDecided(v / PowerThreeQuarters(base), &f)) return f;
  return static_cast<float>(v / std::pow(base, beta));
}

// FloatDecided on four values at once: the floats, and all ones in the slots it decides.
struct DecidedFloats {
  __m128 floats;
  __m256d decided;
};
inline DecidedFloats FloatsDecided(__m256d q) {
  const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
  const __m128 f = _mm256_cvtpd_ps(q);
  const __m256d r = _mm256_cvtps_pd(f);
  const __m256d magnitude = _mm256_andnot_pd(sign, q);
  const __m128i bits = _mm_castps_si128(f);
  const __m256d below = _mm256_add_pd(r, _mm256_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(bits, _mm_set1_epi32(1)))));
  const __m256d above = _mm256_add_pd(r, _mm256_cvtps_pd(_mm_castsi128_ps(_mm_add_epi32(bits, _mm_set1_epi32(1)))));
  const __m256d twice = _mm256_mul_pd(_mm256_set1_pd(2.0), q);
  const __m256d margin = _mm256_mul_pd(magnitude, _mm256_set1_pd(0x1p-45));
  const __m256d apart = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(twice, below)), margin, _CMP_GT_OQ),
      _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(twice, above)), margin, _CMP_GT_OQ));
  const __m256d ordinary = _mm256_and_pd(_mm256_cmp_pd(r, zero, _CMP_NEQ_UQ),
                                         _mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p127), _CMP_LT_OQ));
  return {f, _mm256_or_pd(_mm256_cmp_pd(q, zero, _CMP_EQ_OQ), _mm256_and_pd(ordinary, apart))};
}

// PowerThreeQuarters of four bases, and all ones in the slots whose base RootsServe.
inline __m256d PowersThreeQuarters(__m256d base, __m256d* served) {
  *served = _mm256_and_pd(_mm256_cmp_pd(base, _mm256_setzero_pd(), _CMP_GT_OQ),
                          _mm256_cmp_pd(base, _mm256_set1_pd(1e300), _CMP_LT_OQ));
  const __m256d root = _mm256_sqrt_pd(base);
  return _mm256_mul_pd(root, _mm256_sqrt_pd(root));
}

// Four quotients at once, each the bits of QuotientOfPower(v, base, 0.75): a slot the square
// roots leave open goes through QuotientOfPower itself.
inline __m128 QuotientsOfPowerThreeQuarters(__m128 v, __m256d base) {
  __m256d served;
  const __m256d power = PowersThreeQuarters(base, &served);
  const DecidedFloats q = FloatsDecided(_mm256_div_pd(_mm256_cvtps_pd(v), power));
  const int open = ~_mm256_movemask_pd(_mm256_and_pd(served, q.decided)) & 0xF;
  if (open == 0) return q.floats;
  alignas(16) float out[4], values[4];
  alignas(32) double bases[4];
  _mm_store_ps(out, q.floats);
  _mm_store_ps(values, v);
  _mm256_store_pd(bases, base);
  for (int i = 0; i < 4; ++i)
    if ((open >> i) & 1) out[i] = QuotientOfPower(values[i], bases[i], 0.75);
  return _mm_load_ps(out);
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
  // The factor in single precision: beyond float's range it is infinite, which has no divisor.
  // A factor the square roots decide lies below 2^127.
  float single;
  if (!(beta == 0.75 && RootsServe(base) && FloatDecided(PowerThreeQuarters(base), &single))) {
    const double factor = std::pow(base, beta);
    if (!(factor >= -FLT_MAX && factor <= FLT_MAX)) return Fixed16<N>::FromRaw(0);
    single = static_cast<float>(factor);
  }
  const float raw_factor = single * static_cast<float>(Fixed16<N>::kOneRaw);
  const auto d = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TruncatedOrZero(raw_factor))));
  if (d == 0) return Fixed16<N>::FromRaw(0);
  const int64_t q = (int64_t{v.raw} + d - 1) / d;
  return Fixed16<N>::FromRaw(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(q) << N)));
}

}  // namespace Perceptron::response_norm

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_RULES_H
