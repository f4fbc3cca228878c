// The forward pass of LayerResponseNormalizationAcrossMaps (contract in
// layer_response_norm_maps.h): one kernel template over the element type, instantiated here for
// float and the five Fixed16 types.
#include "nyrrectxt/src/layer_response_norm_maps.h"

#include <algorithm>
#include <cstddef>

#include "nyrrectxt/src/layer_response_norm_rules.h"

namespace Perceptron {

DizStopwatch gsw_MLP_RNAM_Configure("gsw_MLP_RNAM_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_RNAM_Apply("gsw_MLP_RNAM_Apply", __FILE__, __LINE__, "");

namespace response_norm {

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
    for (ptrdiff_t k = 0; k < map_elements; ++k) {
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
