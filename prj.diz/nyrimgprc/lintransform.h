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
#ifndef NYRIMGPRC_LINTRANSFORM_H
#define NYRIMGPRC_LINTRANSFORM_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint DIZ_DEFAULT(0));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_LINTRANSFORM_H
