// Projective warp of an image through a 3 x 3 matrix, and the cutting of a warp or a filtering
// into bands that can be processed one by one or side by side.
//
// ProjectiveTransformImage: the matrix (nine doubles, row by row) takes the centre of destination
// pixel (x, y) to the homogeneous source point (X, Y, D) = m (x + 1/2, y + 1/2, 1); source pixel
// (i, j) covers [i, i + 1) x [j, j + 1). All mapping is done in single precision on the matrix
// rounded to float: per row the terms m01 v + m02, m11 v + m12, m21 v + m22 (v = y + 1/2, each one
// fused multiply-add), per column the products (x + 1/2) m00, (x + 1/2) m10, (x + 1/2) m20, per
// pixel their sums, q = 1 / D (a true division) and X q, Y q.
// - QO_PIXEL: the source pixel (trunc X q, trunc Y q), truncated toward zero (a point in (-1, 0)
//   lies in column or row 0; NaN, infinities and values beyond int32 are outside), copied bit for
//   bit. Outside the source the pixel takes `fill` (one pixel, channels x bytes per element),
//   or keeps its content when `fill` is null. A matrix and its negation give the same pixels; a
//   NaN anywhere in the matrix puts every pixel outside.
// - QO_SUBPIXEL, for every element type (TYP_UINT8 with mediumPrecision 0 or less; above 0 see
//   below): sample coordinates sx = X q - 1/2, sy = Y q - 1/2 (one fused step each), cell
//   x0 = trunc(sx - 1) where the sign bit of sx is set and trunc(sx) otherwise (sx = -1 is
//   outside), fractions fx = sx - x0, fy = sy - y0. With all four neighbours in the source, per
//   channel (p10 fx)(1 - fy) + p00 (1 - fx)(1 - fy) + p01 (1 - fx) fy + p11 fx fy, each product
//   rounded before its fused step. With some of them outside, those take the fill, or are left
//   out without one, and the sum is divided by the sum of the weights taken (a weighted mean of
//   the neighbours inside). With none, the fill or nothing. Integers round half away from zero
//   and saturate (the value plus or minus 1/2 in float, then truncated, so from 2^23 on the float
//   of the element decides); reals store the value; TYP_REAL64 sums in double on single-
//   precision weights; the 64-bit integers sum a border pixel in double and round that sum to
//   float before dividing by the weights.
//   A pixel whose D is exactly 0 is not written, even with a fill, where every pixel's D is
//   tested: destinations at most 24 wide, a matrix singular in float, or D changing sign or
//   coming near 0 over the destination. Elsewhere such a pixel maps to infinity: outside.
// - QO_SUBPIXEL, TYP_UINT8 with mediumPrecision above 0: fixed point. s = 32 / D, positions
//   qx = fma(X, s, -16), qy likewise in 1/32 pixel, truncated toward zero (NaN and out of range:
//   outside); but in the inner span of the span strategy rounded to nearest, ties to even, so this
//   path alone may give destinations 24 and 25 wide different common columns. x0 = qx >> 5,
//   fx = qx & 31; weights w00 = 32 (32 - fx)(32 - fy), w10 = 32 fx (32 - fy), w01, w11 likewise
//   (sum 32768). Inside: (sum of w p + 16384) >> 15. Partly inside: missing neighbours take the
//   fill bytes, or are dropped without a fill; (sum + S / 2) / S with S the weights taken (0 counts
//   as 1, so a pixel whose taken neighbours all weigh 0 gets 0). Outside: the fill or nothing. A
//   source one pixel wide or high is always handled pixel by pixel with D tested against 0.
// - Every element type but TYP_UINT1 and TYP_REAL16, any channel count (0 writes nothing), any
//   source and destination sizes above 0; rows may run bottom-up or have gaps.
// - The source may share memory with the destination in any way: it is then copied first.
// Statuses, in the order tested: -1 a missing header; -3 differing element types, TYP_UINT1,
// TYP_REAL16, types outside 0 .. 11; -1 missing pixels, a quality other than QO_PIXEL and
// QO_SUBPIXEL, differing channel counts, a width or height of 0 or less, a missing matrix, a
// negative channel count, a destination whose rows are shorter apart than one row is long; -2
// out of memory. The destination is written only when
// every check has passed.
//
// GetDecomposedProjectiveTransformImage: bands[k] becomes a view (no pixel copied) of the rows
// k h .. min((k + 1) h, H) - 1 of dst, h = ceil(H / n), and bandMatrices[k] the matrix that maps
// the band's own coordinates where m maps the destination's: m with column 2 replaced by
// m[i][2] + k h m[i][1] (one fused multiply-add in double). Warping band k with its matrix gives
// the rows of the whole warp exactly when the row terms of both are exact (dyadic matrices);
// otherwise the single-precision row terms of the two may round apart by one unit, and a pixel
// whose point lies that close to a pixel edge may take the neighbouring source pixel.
// Band headers must be empty on entry and are views: never free them. n <= 0 writes nothing and
// gives 0. Statuses: -1 a missing dst, bandMatrices or m; else the first failure of
// GetDizImageRegion (-1 for a null bands array, a band header that is not empty, a band
// beginning beyond the last row), the matrices and views made before it staying written.
//
// GetDecomposedGaussFilterImage: dstBands[k] and srcBands[k] become views of columns k w ..
// k w + w - 1 (cut at each image's right edge), w = ceil(Ws / n) with Ws the source width, with
// the images' full heights. Statuses: AssureDizImageIsValid of src, then of dst; n <= 0 gives 0
// with nothing written; then the first failure of GetDizImageRegion, earlier views staying
// written.
#ifndef NYRIMGPRC_PROJECTIVE_H
#define NYRIMGPRC_PROJECTIVE_H

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/scale.h"  // QualityOption, shared by the resampling operations

DIZ_EXTERN_C_BEGIN

int ProjectiveTransformImage(DizImg* dst, const DizImg* src, const double matrix[3][3], const void* fill,
                             int quality, int mediumPrecision DIZ_DEFAULT(0));

int GetDecomposedProjectiveTransformImage(int n, DizImg* bands, double bandMatrices[][3][3], const double m[3][3],
                                          const DizImg* dst);

int GetDecomposedGaussFilterImage(int n, DizImg* dstBands, DizImg* srcBands, const DizImg* dst, const DizImg* src);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_PROJECTIVE_H
