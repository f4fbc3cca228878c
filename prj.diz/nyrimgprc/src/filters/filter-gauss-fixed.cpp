// The fixed-point Gauss filter of TYP_UINT8 and TYP_UINT16 images: the integer kernel whose
// taps add up exactly to 2^8 or 2^16, and the passes and drivers of the two types.
//
// The integer running total follows the single-precision cumulative weight from the centre
// outwards: the centre is rounded up to an even number, each symmetric pair is rounded half up
// (capped so that the total is never exceeded), and the outermost pair takes what remains.
#include <cmath>
#include <cstdint>

#include "nyrimgprc/src/filters/filter-gauss.h"
#include "nyrimgprc/src/filters/filter-internal.h"

namespace nyrimgprc::filter {

template <class T>
void ConvertGaussFilterKernelFloatToIntTpl(T* taps, const float* kernel, int radius, unsigned total) {
  const float scale = static_cast<float>(total);
  float cumulative = scale * kernel[radius];
  const unsigned centre =
      cumulative >= 0 && cumulative < scale ? (static_cast<unsigned>(cumulative) + 1u) & ~1u : 0u;
  if (centre == 0 || centre >= total) {
    for (int j = 0; j <= 2 * radius; ++j) taps[j] = 0;
    return;
  }
  taps[radius] = static_cast<T>(centre);
  unsigned sum = centre;
  for (int i = radius - 1; i >= 1; --i) {
    cumulative = std::fma(2 * kernel[i], scale, cumulative);
    const unsigned room = (total - sum) / 2;
    const float pair = std::fma(cumulative - static_cast<float>(sum), 0.5f, 0.5f);
    const unsigned w = !(pair >= 1.0f) ? 0u : pair >= static_cast<float>(room) ? room : static_cast<unsigned>(pair);
    taps[i] = taps[2 * radius - i] = static_cast<T>(w);
    sum += 2 * w;
  }
  taps[0] = taps[2 * radius] = static_cast<T>((total - sum) / 2);
}

template void ConvertGaussFilterKernelFloatToIntTpl<uint8_t>(uint8_t*, const float*, int, unsigned);
template void ConvertGaussFilterKernelFloatToIntTpl<uint16_t>(uint16_t*, const float*, int, unsigned);

NYRIMGPRC_INSTANTIATE_GAUSS(uint8_t)
NYRIMGPRC_INSTANTIATE_GAUSS(uint16_t)

}  // namespace nyrimgprc::filter
