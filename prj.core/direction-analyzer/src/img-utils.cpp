/*
 * Small numeric and image helpers shared by the analyzers: rounding to 32-bit integers, for single
 * values and whole images, and checks that images agree in type, size and channels. The checks
 * return BAD_ARGS on a mismatch, so callers can run them before touching pixels.
 */
#include "direction-analyzer/img-utils.h"

#include <cmath>
#include <limits>

#include "mxlog/mxlog.h"

namespace tro::diranalyzer {

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN and values out of range give the
// lowest integer, which callers can catch with a lower bound.
std::int32_t round(double x) {
  const double magnitude = std::fabs(x) + 0.5;
  // The comparison also refuses NaN; a bare conversion of these values would be undefined.
  if (!(magnitude < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  const auto whole = static_cast<std::int32_t>(magnitude);
  return x > 0 ? whole : -whole;
}

int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, bool type, bool size, bool channels) {
  if (AssureDizImageIsValid(img1) != NO_ERRORS || AssureDizImageIsValid(img2) != NO_ERRORS) return BAD_ARGS;
  if (type && img1->element_type != img2->element_type) return BAD_ARGS;
  if (size && CompareDizImage2DSizes(img1, img2) != 0) return BAD_ARGS;
  if (channels && img1->channels != img2->channels) return BAD_ARGS;
  return NO_ERRORS;
}

// Comparing each image with the first is enough, as equality with img1 makes the others equal to
// each other.
int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, const DizImg* img3, bool type, bool size,
                         bool channels) {
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(img1, img2, type, size, channels));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(img1, img3, type, size, channels));
  return NO_ERRORS;
}

int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, const DizImg* img3, const DizImg* img4, bool type,
                         bool size, bool channels) {
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(img1, img2, type, size, channels));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(img1, img3, type, size, channels));
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(img1, img4, type, size, channels));
  return NO_ERRORS;
}

// The const on pDst covers only the descriptor; its pixels are overwritten.
int roundImg(const DizImg* pDst, const DizImg* pSrc) {
  if (AssureDizImageFits(pDst, TYP_INT32, -1) != NO_ERRORS) return BAD_ARGS;
  if (AssureDizImageFits(pSrc, TYP_REAL32, -1) != NO_ERRORS) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kImgUtilsLogger, checkEqualSizeDizImg(pDst, pSrc, false, true, true));
  const std::ptrdiff_t rowElements = static_cast<std::ptrdiff_t>(pDst->width) * pDst->channels;
  for (int y = 0; y < pDst->height; ++y) {
    // The stride is added to the byte pointer before the cast, and each image uses its own, so the
    // two may pad their rows differently.
    auto* dst = reinterpret_cast<std::int32_t*>(pDst->data + static_cast<std::ptrdiff_t>(y) * pDst->stride);
    const auto* src =
        reinterpret_cast<const float*>(pSrc->data + static_cast<std::ptrdiff_t>(y) * pSrc->stride);
    for (std::ptrdiff_t i = 0; i < rowElements; ++i) dst[i] = round(src[i]);
  }
  return NO_ERRORS;
}

}  // namespace tro::diranalyzer
