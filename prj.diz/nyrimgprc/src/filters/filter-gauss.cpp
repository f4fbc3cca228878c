// The Gauss window and its floating-point instances: the radius of a sigma, the normalised
// float and double kernels, and the passes and drivers of the element types 3 to 8, 10 and 11.
#include <cmath>
#include <cstdint>

#include "nyrimgprc/src/filters/filter-gauss.h"
#include "nyrimgprc/src/filters/filter-internal.h"

namespace nyrimgprc::filter {

int GaussRadius(double sigma) {
  const double wing = std::fma(3.0, sigma, 0.5);
  if (!(wing < 2147483648.0) || wing < 1) return 1;
  return static_cast<int>(wing);
}

template <class W>
int MakeGaussFilterKernel(W* kernel, int radius, double sigma) {
  if (radius < 1) return BAD_ARGS;
  const double denominator = (sigma + sigma) * sigma;
  const int64_t taps = 2 * int64_t{radius} + 1;
  W sum = 0;
  for (int64_t j = 0; j < taps; ++j) {
    const int64_t d = j - radius;
    // The centre weight is exp(-0) = 1 also when the denominator underflows to 0 (a sigma
    // below about 1e-162), where the quotient 0 / 0 would make the whole kernel NaN.
    kernel[j] = d == 0 ? W(1) : static_cast<W>(std::exp(-static_cast<double>(d * d) / denominator));
    sum += kernel[j];
  }
  for (int64_t j = 0; j < taps; ++j) kernel[j] /= sum;
  return NO_ERRORS;
}

template int MakeGaussFilterKernel<float>(float*, int, double);
template int MakeGaussFilterKernel<double>(double*, int, double);

NYRIMGPRC_INSTANTIATE_GAUSS(uint32_t)
NYRIMGPRC_INSTANTIATE_GAUSS(uint64_t)
NYRIMGPRC_INSTANTIATE_GAUSS(int8_t)
NYRIMGPRC_INSTANTIATE_GAUSS(int16_t)
NYRIMGPRC_INSTANTIATE_GAUSS(int32_t)
NYRIMGPRC_INSTANTIATE_GAUSS(int64_t)
NYRIMGPRC_INSTANTIATE_GAUSS(float)
NYRIMGPRC_INSTANTIATE_GAUSS(double)

}  // namespace nyrimgprc::filter
