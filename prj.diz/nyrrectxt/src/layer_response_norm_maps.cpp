// The forward pass of LayerResponseNormalizationAcrossMaps (contract in
// layer_response_norm_maps.h): one kernel template over the element type, instantiated here for
// float and the five Fixed16 types.
#include "nyrrectxt/src/layer_response_norm_maps.h"

#include <algorithm>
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
// double, the quotient lane by lane (four at once for beta 0.75). Returns the elements done.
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
    if constexpr (std::is_same_v<T, float>) k = AcrossMapsFloats(input, source, target, map_elements, first, last, p);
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
