// The forward pass of LayerResponseNormalizationAcrossMaps (contract in
// layer_response_norm_maps.h): one kernel template over the element type, instantiated here for
// float and the five Fixed16 types.
#include "nyrrectxt/src/layer_response_norm_maps.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <immintrin.h>
#include <type_traits>

#include "nyrrectxt/src/layer_response_norm_rules.h"

namespace Perceptron {

DizStopwatch gsw_MLP_RNAM_Configure("gsw_MLP_RNAM_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_RNAM_Apply("gsw_MLP_RNAM_Apply", __FILE__, __LINE__, "");

namespace response_norm {

namespace {

// Eight elements at a time from the start of map `source`, as many as fill whole registers: the
// squares summed in single precision over the maps first .. last in order, the factor's base in
// double, the quotient slot by slot (four at once for beta 0.75). Returns the elements done.
ptrdiff_t AcrossMapsFloats(const float* input, const float* source, float* target, ptrdiff_t map_elements,
                           int32_t first, int32_t last, const Parameters& p) {
  const __m256d alpha = _mm256_set1_pd(p.alpha), divisor = _mm256_set1_pd(static_cast<double>(p.divisor));
  const __m256d one = _mm256_set1_pd(1.0);
  const auto base = [&](__m128 sums) {
    return _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(_mm256_cvtps_pd(sums), alpha), divisor), one);
  };
  const bool three_quarters = p.beta == 0.75;
  ptrdiff_t k = 0;
  for (; k + 8 <= map_elements; k += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int32_t m = first; m <= last; ++m) {
      const __m256 v = _mm256_loadu_ps(input + m * map_elements + k);
      sum = _mm256_add_ps(sum, _mm256_mul_ps(v, v));
    }
    const __m256 v = _mm256_loadu_ps(source + k);
    const __m256d low = base(_mm256_castps256_ps128(sum)), high = base(_mm256_extractf128_ps(sum, 1));
    if (three_quarters) {
      _mm_storeu_ps(target + k, QuotientsOfPowerThreeQuarters(_mm256_castps256_ps128(v), low));
      _mm_storeu_ps(target + k + 4, QuotientsOfPowerThreeQuarters(_mm256_extractf128_ps(v, 1), high));
    } else {
      alignas(32) double bases[8];
      _mm256_store_pd(bases, low);
      _mm256_store_pd(bases + 4, high);
      for (int j = 0; j < 8; ++j) target[k + j] = NormalisedAcrossMaps(source[k + j], bases[j], p.beta);
    }
  }
  return k;
}

// Fixed16, eight elements at a time as whole registers fill: the squares by the type's product
// rule (PMULHRSW, whose one wrapping result, both shifted operands -32768, counts as 32767)
// summed with saturation over the maps in order; S and the base in double; the factor's float
// from the square roots for beta 0.75, else from pow slot by slot; the divisor its raw value truncated, low 16 bits; and
// (v + d - 1) / d truncated in double, exact since both are whole numbers below 2^17 in
// magnitude, whose quotient is either whole or at least 2^-17 from the next whole number. Slots
// the roots leave open take the one-element rule. Returns the elements done.
template <int N>
ptrdiff_t AcrossMapsFixed16(const Fixed16<N>* input, const Fixed16<N>* source, Fixed16<N>* target,
                            ptrdiff_t map_elements, int32_t first, int32_t last, const Parameters& p) {
  using F = Fixed16<N>;
  const bool three_quarters = p.beta == 0.75;
  const __m256d alpha = _mm256_set1_pd(p.alpha), divisor = _mm256_set1_pd(static_cast<double>(p.divisor));
  const __m256d one = _mm256_set1_pd(1.0), step = _mm256_set1_pd(1.0 / F::kOneRaw);
  const __m128i most_negative = _mm_set1_epi16(-32768);
  const auto raw = [](const F* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // Four slots: v and S's raw value as int32, the raw results in the low 16 bits of int32 slots.
  const auto quotients = [&](__m128i v, __m128i sums, const F* values, ptrdiff_t at) {
    const __m256d base = _mm256_add_pd(
        _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), step), alpha), divisor), one);
    __m256d served = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    DecidedFloats factor;
    if (three_quarters) {
      factor = FloatsDecided(PowersThreeQuarters(base, &served));
    } else {
      // pow's factor slot by slot; one beyond float's range has no divisor, as an infinite
      // raw factor has none below.
      alignas(32) double bases[4];
      alignas(16) float singles[4];
      _mm256_store_pd(bases, base);
      for (int i = 0; i < 4; ++i) {
        const double power = std::pow(bases[i], p.beta);
        singles[i] = power >= -FLT_MAX && power <= FLT_MAX ? static_cast<float>(power) : HUGE_VALF;
      }
      factor = {_mm_load_ps(singles), served};
    }
    const __m256d raw_factor =
        _mm256_cvtps_pd(_mm_mul_ps(factor.floats, _mm_set1_ps(static_cast<float>(F::kOneRaw))));
    const __m256d fits = _mm256_and_pd(_mm256_cmp_pd(raw_factor, _mm256_set1_pd(-2147483649.0), _CMP_GT_OQ),
                                       _mm256_cmp_pd(raw_factor, _mm256_set1_pd(2147483648.0), _CMP_LT_OQ));
    // A raw factor beyond int32 (or NaN) becomes 0.0 first: no divisor.
    const __m128i whole = _mm256_cvttpd_epi32(_mm256_and_pd(fits, raw_factor));
    const __m128i d = _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16);
    const __m128i no_divisor = _mm_cmpeq_epi32(d, _mm_setzero_si128());
    const __m256d numerator = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_add_epi32(v, d), _mm_set1_epi32(1)));
    const __m256d safe_d = _mm256_cvtepi32_pd(_mm_or_si128(d, _mm_and_si128(no_divisor, _mm_set1_epi32(1))));
    const __m128i q = _mm256_cvttpd_epi32(_mm256_div_pd(numerator, safe_d));
    __m128i out = _mm_andnot_si128(no_divisor, _mm_slli_epi32(q, N));
    const int open = ~_mm256_movemask_pd(_mm256_and_pd(served, factor.decided)) & 0xF;
    if (open != 0) {
      alignas(16) int32_t slots[4];
      alignas(32) double bases[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(slots), out);
      _mm256_store_pd(bases, base);
      for (int i = 0; i < 4; ++i)
        if ((open >> i) & 1) slots[i] = NormalisedAcrossMaps(values[at + i], bases[i], p.beta).raw;
      out = _mm_load_si128(reinterpret_cast<const __m128i*>(slots));
    }
    return _mm_srai_epi32(_mm_slli_epi32(out, 16), 16);
  };
  ptrdiff_t k = 0;
  for (; k + 8 <= map_elements; k += 8) {
    __m128i sum = _mm_setzero_si128();
    for (int32_t m = first; m <= last; ++m) {
      const __m128i x = raw(input + m * map_elements + k);
      const __m128i left = _mm_slli_epi16(x, F::kLeftShift), right = _mm_slli_epi16(x, F::kRightShift);
      const __m128i wrapped = _mm_and_si128(_mm_cmpeq_epi16(left, most_negative), _mm_cmpeq_epi16(right, most_negative));
      sum = _mm_adds_epi16(sum, _mm_xor_si128(_mm_mulhrs_epi16(left, right), wrapped));
    }
    const __m128i v = raw(source + k);
    const __m128i low = quotients(_mm_cvtepi16_epi32(v), _mm_cvtepi16_epi32(sum), source, k);
    const __m128i high = quotients(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)), _mm_cvtepi16_epi32(_mm_srli_si128(sum, 8)),
                                   source, k + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + k), _mm_packs_epi32(low, high));
  }
  return k;
}

}  // namespace

template <class T>
int AcrossMaps(const T* input, T* output, int32_t width, int32_t height, int32_t maps, const Parameters& p) {
  constexpr int kType = NumericTraits<T>::kImageType;
  const ptrdiff_t map_elements = ptrdiff_t{width} * height;
  const int32_t half = p.windowHeight / 2;
  for (int32_t i = 0; i < maps; ++i) {
    const int32_t first = std::max(0, i - half), last = std::min(maps - 1, i + half);
    // The maps are solid, so a wrap only decides whether the map size can be an image at all.
    DizImg image{};
    int status = WrapSolidBufferWithDizImage(&image, output + i * map_elements, width, height, 1, kType,
                                             RO_REUSE_CONTAINER);
    for (int32_t m = first; m <= last && status >= 0; ++m)
      status = WrapSolidBufferWithDizImage(&image, const_cast<T*>(input) + m * map_elements, width, height, 1,
                                           kType, RO_REUSE_CONTAINER);
    if (status < 0) return status;
    const T* source = input + i * map_elements;
    T* target = output + i * map_elements;
    ptrdiff_t k = 0;
    if constexpr (std::is_same_v<T, float>) {
      k = AcrossMapsFloats(input, source, target, map_elements, first, last, p);
    } else {
      k = AcrossMapsFixed16(input, source, target, map_elements, first, last, p);
    }
    for (; k < map_elements; ++k) {
      EnergySum<T> sum;
      for (int32_t m = first; m <= last; ++m) sum.Add(input[m * map_elements + k]);
      target[k] = NormalisedAcrossMaps(source[k], FactorBase(sum.Value(), p), p.beta);
    }
  }
  return NO_ERRORS;
}

NYRRECTXT_FOR_FLOAT_AND_FIXED16(NYRRECTXT_ACROSS_MAPS, template)

}  // namespace response_norm

}  // namespace Perceptron
