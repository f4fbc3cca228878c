// LinTransformImage: every destination element becomes scale x source element + shift,
// converted into the destination's element type, for every pair of TYP_UINT8 .. TYP_INT64,
// TYP_REAL32 and TYP_REAL64 (100 pairs).
// - Working precision P: single when both element types are among TYP_UINT8, TYP_INT8,
//   TYP_UINT16, TYP_INT16 and TYP_REAL32 (scale and shift rounded to float once per call),
//   double otherwise. The source element is converted to P exactly (64-bit integers: the
//   nearest double, TYP_UINT64 as unsigned); the product and the shift are one fused
//   multiply-add in P.
// - Real destinations store the value (rounded to float where P is double); NaN and infinities
//   pass through. Integer destinations round half away from zero in P (x + 0.5, or x - 0.5
//   below 0), then saturate by ordered comparisons and truncate: NaN gives the type's minimum
//   (0 for unsigned types), except TYP_INT64, where it gives the maximum; TYP_UINT64 saturates
//   at 2^64.
// - allowFixedPoint > 0 with two TYP_UINT8 images, a scale that rounds to a float in [0, 128]
//   and a float shift + 0.5 in [-32768, 32767]: integer arithmetic with the scale rounded to
//   1/65536 and the shift to a whole number, x -> clamp(ip * x + floor(fr * x / 65536) + sh,
//   0, 255). Equal to the general rule or one lower for almost every byte; otherwise the
//   general rule runs.
// - dst and src agree in width, height, channels, memory kind and extra pointer (else -1);
//   memory kind 0 only (else -3). They may be the same image or overlap: a source that an
//   ascending pass would spoil is read from a copy in scratch memory (-2 when that copy cannot
//   be allocated), among them in-place calls whose destination element is wider than the
//   source element.
// - An empty pair (zero width, height or channels) gives -4 with nothing written, for every
//   pair: callers that accept empty images test for them before calling.
// Statuses in the order checked: -1 a null dst; dst's negative element type as it is; -1 a null
// src; src's negative element type; -3 a dst of TYP_UINT1 or TYP_REAL16; -3 types of 12 or more
// and a src of TYP_UINT1 or TYP_REAL16; then -1 an invalid image (dst first) or mismatched
// images; the overlap check's failure (-4 for empty images); -3 another memory kind; -4 an
// empty pair; -2 no memory for the copy. Nothing is written before every check has passed.
//
// LinTransformImageEx: the matrix form. With D destination and S source channels, destination
// channel j of a pixel is shifts[j] + sum over k of rows[j][k] x source channel k of the same
// pixel, for every pair of the ten element types; D and S may differ.
// - rows holds D pointers to S doubles each, shifts D doubles; they are only read. A null rows,
//   a null row among the D used, or a null shifts gives -1 before anything else is looked at
//   but the element types.
// - Working precision P, source conversion and store as for LinTransformImage of the same pair.
//   Per destination channel: acc = shift, then acc = fma(x_k, M[j][k], acc) for k ascending.
//   Where the source element is P itself (TYP_REAL32 in single, TYP_REAL64 in double precision),
//   whole blocks of 8 (floats) or 4 (doubles) channels from channel 0 are products rounded on
//   their own and added one by one in channel order; only the last S mod 8 (mod 4) are fused.
//   In single precision the coefficients and shifts act as their nearest floats (beyond the
//   float range: infinities, so 1e39 x 0 is NaN there but the shift in double precision).
// - The half added before truncation is rounded in P, so in double precision the identity from
//   TYP_INT64 to TYP_INT64 moves the odd values of magnitude 2^52 + 1 .. 2^53 one step away
//   from zero (2^52 + 1 gives 2^52 + 2), and TYP_UINT64 or TYP_INT64 values beyond 2^53 arrive
//   as their nearest double.
// - Only width and height must agree (else -1); channel counts and extra pointers may differ.
//   Memory kinds as for LinTransformImage. The source is read from a copy in scratch memory
//   whenever it starts within the destination's rows (overlap reports 0, 1 and 3, in place
//   included), so every destination channel is computed from the source as it was; sources in
//   rows of their own (reports 5 and 7) are read directly.
// - An empty image on either side (zero width, height or channels) gives -4 with nothing
//   written. -2 when the copy or, in single precision, the float copies of the coefficients
//   (D x S values, counted in 64 bits) cannot be had; nothing is written then either.
// Statuses in the order checked: -1 a null dst; dst's negative element type as it is; -3 a dst of
// TYP_UINT1, TYP_REAL16 or 12 and more; -1 a null src; src's negative element type; -3 an
// unsupported src; -1 missing coefficients; then the checks of LinTransformImage's frame.
#ifndef NYRIMGPRC_LINTRANSFORM_H
#define NYRIMGPRC_LINTRANSFORM_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint DIZ_DEFAULT(0));
int LinTransformImageEx(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_LINTRANSFORM_H
