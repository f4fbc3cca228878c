// Geometric warps: radial lens distortion correction with scaling, and affine warps.
//
// Both take, for every destination pixel, the source pixel found at a mapped position and copy
// it (or blend four of them); the caller describes and allocates the destination, whose size
// sets the output grid, and both images keep one element type and channel count. Where a
// position has no source pixel the destination pixel takes `fill`, one whole pixel (channels x
// bytes per element) copied bit for bit; a null `fill` leaves such pixels unchanged where it is
// accepted. Source and destination may be the same image.
#ifndef NYRIMGPRC_WARP_H
#define NYRIMGPRC_WARP_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/scale.h"  // QualityOption, shared by the resampling operations

DIZ_EXTERN_C_BEGIN

// RadialCorrectAndScaleImage: destination pixel (x, y), with dx = x - dstX0, dy = y - dstY0,
// rho = (dx^2 + dy^2) scale^2 and k = (1 + alpha rho / f^2 + beta rho^2 / f^4 + gamma rho^3 / f^6)
// scale, takes source pixel (trunc(x0 + k dx), trunc(y0 + k dy)) (integer pixel coordinates, no
// half-pixel offset, row 0 at the pixel pointer), or the fill when that lies outside the source.
// - Single precision throughout: the coefficients alpha / f^2, beta / f^4 and gamma / f^6 are
//   formed in double and rounded once; the polynomial is three fused multiply-adds, each
//   coordinate one more. A position that is not finite or does not fit 32 bits (f = 0) is outside.
// - Every element type but TYP_UINT1 and TYP_REAL16, any channel count, any source size; the
//   source may share memory with the destination in any way (it is copied first).
// - quality: QO_PIXEL only. fill may be null.
// Statuses: -1 a missing header, differing element types or channel counts, a negative type, an
// invalid image (the status of AssureDizImageIsValid or CheckDizImagesTangle, -4 for an empty
// image); -3 TYP_UINT1, TYP_REAL16, types of 12 or more, QO_SUBPIXEL; -4 another quality value;
// -2 out of memory. The destination is written only when every check has passed.
int RadialCorrectAndScaleImage(DizImg* dst, const DizImg* src, double radialAlpha, double radialBeta,
                               double radialGamma, double f, double x0, double y0, double dstX0, double dstY0,
                               double scale, const void* fill, int quality);

// AffineTransformImage: matrix m (six doubles, row by row) takes destination points to source
// points, source x = m0 xd + m1 yd + m2, source y = m3 xd + m4 yd + m5. Destination pixel (x, y)
// is sampled at its centre (x + 0.5, y + 0.5); source pixel (i, j) covers [i, i + 1) x [j, j + 1).
// - Positions are carried in 32-bit fixed point with 8 fractional bits (doubles truncated toward
//   zero, NaN or out of range becoming -2^31; sums wrap).
// - QO_PIXEL, every element type but TYP_UINT1 and TYP_REAL16: the source pixel that contains the
//   position, or the fill (a null fill leaves the pixel unchanged).
// - QO_SUBPIXEL, TYP_UINT8 and TYP_REAL32 only: bilinear between the four nearest pixel centres,
//   fractions of 1/256; beyond the outermost centres the fill stands in for the missing pixels,
//   and more than half a pixel outside the source the result is the fill. UINT8 rounds the exact
//   value half up; REAL32 is (TR gx) hy, then three fused multiply-adds with TL hx, BL hx, BR gx.
//   A fill is required. An empty source fills the destination; an empty destination gives 0.
// - dst may be src (the source is then copied first); other sharing of pixel memory gives -1.
// Statuses: -1 a missing header, matrix or pixel pointer, a QO_SUBPIXEL call without fill, a
// negative channel count, differing channel counts, shared pixel memory, non-positive sizes (for
// QO_PIXEL); -3 differing element types, TYP_UINT1, TYP_REAL16, types outside 0 .. 11,
// QO_SUBPIXEL for other types; -4 a quality other than the two; -2 out of memory. The
// destination is written only when every check has passed.
int AffineTransformImage(DizImg* dst, const DizImg* src, const double* matrix, const void* fill, int quality);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_WARP_H
