// RadialCorrectImage: removes radial lens distortion by nearest-pixel resampling.
//
// For destination pixel (j, i), with dx = j - dstX0 and dy = i - dstY0 (computed in double,
// rounded to float once), r2 = dx dx + dy dy, r4 = r2 r2, r6 = r4 r2 and
// k = (((1 + a r2) + b r4) + c r6) / norm, all in single precision without fused steps, the source
// position is sx = trunc(k dx + srcX0), sy = trunc(k dy + srcY0) (centres rounded to float once).
// The coefficients are computed in double and rounded to float once: a = alpha / f^2,
// b = beta / f^4, c = gamma / f^6; norm = ((1 + a R2) + b R4) + c R6 with R2 = stableRadius^2 as a
// float, so that k is 1 on the circle of the stable radius. A position inside the source is
// copied (whole pixels, channels x element size bytes); any other one, and a position that is not
// finite or beyond int32, takes the bytes at ooiPixel. The quality option is accepted, but
// sampling is always nearest-pixel by truncation.
//
// Element types of 1, 2, 4 or 8 bytes (others -3); dst and src of one element type and channel
// count (else -1), both valid (else the check's status or -1); a null ooiPixel -1. A destination
// that shares memory with the source is computed from a copy of the source in scratch memory
// (-2 when that cannot be had). Statuses otherwise 0.
#pragma once

#include "nyrimgapi/dizimg.h"

int RadialCorrectImage(DizImg* dst, const DizImg* src, double alpha, double beta, double gamma, double f, double srcX0,
                       double srcY0, double dstX0, double dstY0, double stableRadius, const void* ooiPixel,
                       int quality);
