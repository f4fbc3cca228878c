// LinTransformImage: every destination element becomes scale x source element + shift,
// converted into the destination's element type.
//
// Pairs served: a destination of the source's element type, for TYP_INT8, TYP_INT16,
// TYP_INT32, TYP_INT64, TYP_REAL32 and TYP_REAL64. Every other pair of supported types answers
// -3.
// - Working precision: single for TYP_INT8, TYP_INT16 and TYP_REAL32 (scale and shift rounded
//   to float once per call), double otherwise. The product and the shift are one fused
//   multiply-add.
// - Integer destinations round half away from zero in the working precision (x + 0.5, or
//   x - 0.5 below 0), then saturate by ordered comparisons and truncate: NaN gives the type's
//   minimum, except TYP_INT64, where it gives the maximum. Real destinations store the value.
// - dst and src agree in width, height, channels, memory kind and extra pointer (else -1);
//   memory kind 0 only (else -3). They may be the same image; a source that overlaps the
//   destination in a way an ascending pass would spoil is copied first (-2 when that copy
//   cannot be allocated). Empty images give 0 with nothing written.
// Statuses: 0; -1 a missing or invalid image or mismatched images; a negative element type of
// dst, then of src, as it is; -3 TYP_UINT1, TYP_REAL16, types of 12 or more, pairs not served;
// -4 internal failure. Nothing is written before every check has passed. allowFixedPoint
// (default 0) concerns TYP_UINT8 to TYP_UINT8 transforms only.
#ifndef NYRIMGPRC_LINTRANSFORM_H
#define NYRIMGPRC_LINTRANSFORM_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint DIZ_DEFAULT(0));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_LINTRANSFORM_H
