// GaussFilterImage: its entry (checks in the documented order, then the per-type driver), the
// Gauss window and its floating-point instances: the radius of a sigma, the normalised float
// and double kernels, and the passes and drivers of the element types 3 to 8, 10 and 11. Every
// call is timed by the stopwatch "gsw_GaussFilterImage", whatever its result.
#include "nyrimgprc/filter.h"

#include <cmath>
#include <cstdint>

#include "nyrimgprc/src/filters/filter-gauss.h"
#include "nyrimgprc/src/filters/filter-internal.h"
#include "stopwatch/dizstopwatch.h"
#include "nyrimgprc/status-of-call.h"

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

namespace {

DizStopwatch gsw_GaussFilterImage("gsw_GaussFilterImage", __FILE__, __LINE__, "GaussFilterImage");

using GaussDriver = int (*)(DizImg*, const DizImg*, double, double, int, const void*);
template <bool kVector>
constexpr auto kGaussDrivers = MakeTypeTable<GaussDriver>([](auto tag) -> GaussDriver {
  return &GaussFilterImageTpl<typename decltype(tag)::type, kVector>;
});
static_assert(kGaussDrivers<true>[TYP_UINT1] == nullptr && kGaussDrivers<true>[TYP_REAL16] == nullptr);

}  // namespace

template <bool kVector>
int GaussFilterImagePath(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                         const void* borderValue) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  const int type = src->element_type;
  if (dst->element_type != type || type < 0) return BAD_ARGS;
  if (type >= TYP_COUNT || !IsBorderOption(border)) return NOT_IMPLEMENTED;
  const GaussDriver driver = kGaussDrivers<kVector>[type];
  if (driver == nullptr) return NOT_IMPLEMENTED;
  if (!IsUsableSigma(sigmaX) || !IsUsableSigma(sigmaY)) return BAD_ARGS;
  if (sigmaX == 0 && sigmaY == 0) return CopyDizImage(dst, src);
  if (AssureDizImageIsValid(src) != 0 || AssureDizImageIsValid(dst) != 0) return BAD_ARGS;
  if (CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (src->width == 0 || src->height == 0 || src->channels == 0) return BAD_ARGS;
  if (src->data == nullptr || dst->data == nullptr) return BAD_ARGS;
  if (border == BO_CONSTANT && borderValue == nullptr) return BAD_ARGS;
  return driver(dst, src, sigmaX, sigmaY, border, borderValue);
}

template int GaussFilterImagePath<true>(DizImg*, const DizImg*, double, double, int, const void*);
template int GaussFilterImagePath<false>(DizImg*, const DizImg*, double, double, int, const void*);

}  // namespace nyrimgprc::filter

int GaussFilterImage(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                     const void* borderValue) {
  DizStopwatchControl timing(nyrimgprc::filter::gsw_GaussFilterImage);
  return nyrimgprc::StatusOfCall([&] {
    return nyrimgprc::filter::GaussFilterImagePath<true>(dst, src, sigmaX, sigmaY, border, borderValue);
  });
}
