// Small services beside the pixel arithmetic: the value bounds of an image, the inverse of a
// 3 x 3 matrix, the histogram of a byte image and scratch buffers for an image and its transpose.
//
// GetImageValueBounds: the smallest and the largest element of an image of any integer or real
// element type (TYP_UINT8 .. TYP_INT64, TYP_REAL32, TYP_REAL64), channels not told apart.
// Unsigned types compare as unsigned, signed as signed, reals as IEEE numbers: a NaN never
// becomes a bound, except that a NaN first element leaves both bounds NaN; between +0 and -0
// the first one met stays. low and high each receive one element of the image's type.
// Statuses: 0; -1 a missing image, output or pixels, a negative element type, sizes of 0 or
// less; -3 TYP_UINT1, TYP_REAL16, element types above 11 or a memory kind other than 0.
#ifndef NYRIMGPRC_BOUNDS_H
#define NYRIMGPRC_BOUNDS_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int GetImageValueBounds(void* low, void* high, const DizImg* img);

DIZ_EXTERN_C_END

#ifdef __cplusplus

// 1 when in was inverted into out; 0 when the determinant's magnitude is below 1e-10 (double)
// or below the float nearest 1e-6 (float), or is NaN: out is then untouched. The determinant is
// accumulated by Sarrus' rule and each cofactor formed with fused multiply-adds, then divided
// by the determinant, all in the precision of the overload. out may be in itself.
int InverseMatrix3x3(double out[3][3], const double in[3][3]);
int InverseMatrix3x3(float out[3][3], const float in[3][3]);

// Counts the elements of a one-channel TYP_UINT8 image by value into hist[0 .. count - 1] after
// clearing it; values at or above count are not counted. 0; -1 count of 0 or less, a missing
// histogram, image or pixels, more than one channel; -3 an element type other than TYP_UINT8.
int ImageHist(uint32_t* hist, int count, const DizImg* img);

// Allocates count equal buffers into the empty entries bufs[0 .. count - 1], each large enough
// for the image with rows aligned to align bytes and for its transpose likewise; align is a
// power of two and the buffers start at multiples of it (of 8 for 2 and 4). The caller releases
// each with free(). 0; -1 bad align, count, array or image, an entry already set, TYP_UINT1 or
// an invalid element type; -2 when a buffer cannot be had, and then none is kept.
int allocUniOrientBufs(void** bufs, int count, const DizImg* img, int align);

#endif  // __cplusplus

#endif  // NYRIMGPRC_BOUNDS_H
