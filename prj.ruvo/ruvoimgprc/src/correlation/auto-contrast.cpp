// autoContrast32fTo8u: a real image stretched into bytes by LinTransformImage with scale
// 256 / (high - low), the difference taken in single precision. Without fromZero the shift is
// -scale * low, so the smallest value lands on 0 (the shift -low / (high - low) that stands
// beside this scale elsewhere would leave every value near 0). A constant source has no range to
// stretch and gives all 0 instead of a division by zero.
#include "nyrimgprc/bounds.h"
#include "nyrimgprc/lintransform.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

int autoContrast32fTo8u(const DizImg* src, const DizImg* dst, bool fromZero) {
  if (const int status = detail::AsStatus(AssureDizImageFits(src, TYP_REAL32, 1))) return status;
  if (const int status = detail::AsStatus(AssureDizImageFits(dst, TYP_UINT8, 1, src->width, src->height)))
    return status;
  // LinTransformImage refuses empty images; there is nothing to stretch.
  if (detail::IsEmpty(src)) return NO_ERRORS;
  float low = 0, high = 0;
  if (const int status = GetImageValueBounds(&low, &high, src); status < 0) return status;
  if (fromZero) low = 0;
  const float range = high - low;
  if (range == 0) return ZeroFillDizImage(detail::Writable(dst));
  const double scale = 256.0 / range;
  const double shift = fromZero ? 0.0 : -scale * low;
  return LinTransformImage(detail::Writable(dst), src, scale, shift);
}

}  // namespace ruvo
