// The rounding and the argument checks that the direction analyzers and the averaged pass image
// share.
//
// round: halves away from zero; a value that is not finite or does not fit in an int32 gives
// INT32_MIN, which lies outside every speed range, so such a value never counts as a speed.
// checkEqualSizeDizImg: -1 when an image is invalid or differs in a flagged property (element
// type, width and height, channels); the three- and four-image forms log the first failing pair
// as a guarded call under the logger "?" and answer -4. roundImg: every element of a one- or
// many-channel TYP_INT32 image becomes round of the same element of a TYP_REAL32 image of the
// same size and channel count.
#pragma once

#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace tro::diranalyzer {

// Logger name of the guarded calls of these helpers and of the averaged image.
inline constexpr const char* kImgUtilsLogger = "?";

std::int32_t round(double x);

int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, bool type, bool size, bool channels);
int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, const DizImg* img3, bool type, bool size,
                         bool channels);
int checkEqualSizeDizImg(const DizImg* img1, const DizImg* img2, const DizImg* img3, const DizImg* img4, bool type,
                         bool size, bool channels);

int roundImg(const DizImg* pDst, const DizImg* pSrc);

}  // namespace tro::diranalyzer
