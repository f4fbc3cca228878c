// Separable smoothing filters: the Gauss filter GaussFilterImage and the box (mean) filter
// AverFilterImage.
//
// Both take a destination of the source's prototype (width, height, channels, element type,
// memory kind, extra pointer; strides may differ) and may run in place or over shared memory.
// Channels are filtered independently. The border option (DizBorderOption, 0 .. 5) says what
// the window reads beyond the image edge; BO_IGNORE reads the memory around the image, which
// the caller guarantees to be an enclosing image with the same stride, at least one window
// wing wide on every side. BO_CONSTANT reads borderValue: one pixel of `channels` elements of
// the image's own element type. Other option values are refused with -3.
//
// GaussFilterImage: a vertical pass with sigmaY, then a horizontal pass with sigmaX (a sigma of
// 0 leaves that direction out; both 0 is a copy). The window wing is trunc(fma(3, sigma, 0.5)),
// at least 1. Element types TYP_UINT8 and TYP_UINT16 are filtered in fixed point with integer
// kernels whose taps add up to 256 or 65536, rounding half up; where such a kernel cannot be
// formed (its centre tap would be 0 or the whole) that pass uses the floating-point kernel.
// The other integer types and TYP_REAL64 use a float (double for 64-bit types) kernel and
// round half away from zero (unsigned: half up), saturating; the vertical result is stored in
// the element type before the horizontal pass. BO_VOID leaves the outside taps out and divides
// by the weights that took part. Every call is timed by the stopwatch "gsw_GaussFilterImage".
//
// AverFilterImage: the mean over 2 * wingX + 1 columns by 2 * wingY + 1 rows, computed by
// running sums, vertical pass first, each pass rounded to the nearest value (window sizes are
// odd: no ties). Positions beyond the edge take their values from the border option, and the
// divisor is always the full window; BO_VOID is refused with -3 (a copy when both wings are 0).
//
// Statuses: 0; -1 missing or mismatched images, a negative sigma or wing, a NaN or infinite
// sigma, BO_CONSTANT without borderValue, an image without pixels given to a Gauss pass; -2 out
// of memory; -3 an unsupported element type (TYP_UINT1, TYP_REAL16) or border option; other
// statuses of the image container are passed on.
#ifndef NYRIMGPRC_FILTER_H
#define NYRIMGPRC_FILTER_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int GaussFilterImage(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                     const void* borderValue DIZ_DEFAULT(NULL));

int AverFilterImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border,
                    const void* borderValue DIZ_DEFAULT(NULL));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_FILTER_H
