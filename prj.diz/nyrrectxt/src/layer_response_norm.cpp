// The forward pass of LayerResponseNormalization (contract in layer_response_norm.h): one kernel
// template over the element type, instantiated here for float and the five Fixed16 types.
#include "nyrrectxt/src/layer_response_norm.h"

#include <algorithm>
#include <cstddef>

#include "nyrrectxt/src/layer_response_norm_rules.h"

namespace Perceptron {

// Normalises planar maps one at a time, visiting every cell and summing its clipped window afresh.
// EnergySum gathers the squares, FactorBase turns the sum into the base of the power, and
// NormalisedWithinMap divides the source element by it. Later windows still read earlier input
// cells, so output must not overlap input.
DizStopwatch gsw_MLP_RN_Apply("gsw_MLP_RN_Apply", __FILE__, __LINE__, "");

namespace response_norm {

template <class T>
int WithinMaps(const T* input, T* output, int32_t width, int32_t height, int32_t maps, const Parameters& p) {
  constexpr int kType = NumericTraits<T>::kImageType;
  // Widened before multiplying, so the product and the map offsets do not overflow int32.
  const ptrdiff_t map_elements = ptrdiff_t{width} * height;
  const int32_t half_width = p.windowWidth / 2, half_height = p.windowHeight / 2;
  for (int32_t c = 0; c < maps; ++c) {
    DizImg in{}, out{};
    int status = WrapSolidBufferWithDizImage(&out, output + c * map_elements, width, height, 1, kType,
                                             RO_REUSE_CONTAINER);
    // A failure at map c leaves maps 0 to c - 1 already written.
    if (status < 0) return status;
    status = WrapSolidBufferWithDizImage(&in, const_cast<T*>(input) + c * map_elements, width, height, 1, kType,
                                         RO_REUSE_CONTAINER);
    if (status < 0) return status;
    // The stride is applied before the cast, so it counts in units of image.data, not in elements.
    const auto row_of = [](const DizImg& image, int32_t y) {
      return reinterpret_cast<T*>(image.data + ptrdiff_t{y} * image.stride);
    };
    for (int32_t y = 0; y < height; ++y) {
      // With height 10 and half_height 2, row 0 sums rows 0 to 2 and row 9 sums rows 7 to 9.
      const int32_t top = std::max(0, y - half_height), bottom = std::min(height - 1, y + half_height);
      const T* source = row_of(in, y);
      T* target = row_of(out, y);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t left = std::max(0, x - half_width), right = std::min(width - 1, x + half_width);
        EnergySum<T> sum;
        // Order matters: float rounding and saturating addition both depend on it.
        for (int32_t r = top; r <= bottom; ++r) {
          const T* cells = row_of(in, r);
          for (int32_t k = left; k <= right; ++k) sum.Add(cells[k]);
        }
        target[x] = NormalisedWithinMap(source[x], FactorBase(sum.Value(), p), p.beta);
      }
    }
  }
  return NO_ERRORS;
}

NYRRECTXT_FOR_FLOAT_AND_FIXED16(NYRRECTXT_WITHIN_MAPS, template)

}  // namespace response_norm

}  // namespace Perceptron
