// Blending: BlendImage mixes two images element by element through a weight,
// destination = a * first source + (1 - a) * second source.
//
// The weight is a TYP_REAL32 image of the destination's width, height and channels (one weight
// per element) or a single value (1 x 1, one channel). The first source has the destination's
// prototype; the second has it too, or is a single value (width 1 and height 1, its first
// element used everywhere). Forms: one weight with a second-source image (every destination
// type), a weight image with a single second source (TYP_UINT8 only), a weight image with a
// second-source image (every type); one weight with a single second source is not computed.
//
// Element rule, with 1 - a rounded to float and (1 - a) s2 rounded before one fused step:
// - integer destinations: in float, x = fma(s1, a, (1 - a) s2), sources converted correctly
//   rounded; unsigned destinations add 0.5 (not in the single-second-source form); x is
//   truncated toward zero and saturated to the destination's range (NaN gives the minimum), so
//   results that leave the range through rounding or weights outside [0, 1] clamp, never wrap;
// - TYP_REAL32: fma(a, s1, (1 - a) s2) in float; TYP_REAL64: the same in double, a widened and
//   1 - a computed in float, then widened.
// The destination may be one of the sources (the running averages blend into their own state);
// the result is that of a separate destination.
// Statuses: 0; -1 a missing operand, operands that do not fit each other, sizes below 1 or a
// missing pixel pointer; -3 element types or forms that are not computed (TYP_UINT1,
// TYP_REAL16, above 11, a weight type other than TYP_REAL32); -2 when an operand whose memory
// the destination's writes would reach before it is read cannot be copied first.
#ifndef NYRIMGPRC_BLEND_H
#define NYRIMGPRC_BLEND_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int BlendImage(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* alpha);

DIZ_EXTERN_C_END

#ifdef __cplusplus

// Row kernels of the TYP_REAL32 rule over count elements: vblnd with one weight per element
// (alpha a row), vblndwc with the one weight *alpha for the whole row. 0, or -1 for a null
// pointer or a count below 1. Instantiated for T = float only.
template <class T>
int vblnd(T* dst, const T* src1, const T* src2, const float* alpha, int count);
template <class T>
int vblndwc(T* dst, const T* src1, const T* src2, const float* alpha, int count);

extern template int vblnd<float>(float*, const float*, const float*, const float*, int);
extern template int vblndwc<float>(float*, const float*, const float*, const float*, int);

#endif  // __cplusplus

#endif  // NYRIMGPRC_BLEND_H
