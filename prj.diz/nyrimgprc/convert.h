// ConvertImage: the elements of one image converted into the element type of another.
//
// The destination (first argument) and the source must agree in width, height, channels,
// memory kind and extra pointer; only the element type differs. Every pair of the ten computing
// types TYP_UINT8 .. TYP_INT64, TYP_REAL32 and TYP_REAL64 converts, and TYP_REAL16 converts to
// and from TYP_REAL32; equal element types are copied with CopyDizImage.
//
// Rounding and saturation, by destination:
// - integers from integers: a narrower source is widened by sign or zero extension (a negative
//   signed source into a wider unsigned type wraps: TYP_INT8 -1 gives 65535 in TYP_UINT16); a
//   source as wide or wider saturates to the destination's range.
// - integers from reals: one half is added in the source's own precision (for signed
//   destinations subtracted from negative values), the sum truncated toward zero and saturated.
//   NaN gives 0, except into TYP_INT64 (its maximum) and TYP_INT32 (its maximum from
//   TYP_REAL32, its minimum from TYP_REAL64).
// - reals: IEEE conversion rounding to nearest even; TYP_REAL32 into TYP_REAL16 truncates toward
//   zero (65536 and more give infinity) and TYP_REAL16 into TYP_REAL32 is exact.
//
// Status: 0; -1 for a missing image, an invalid header or headers that disagree; a negative
// element type returned as it is (the destination's first); -3 for TYP_UINT1, element types of
// 12 or more, TYP_REAL16 paired with any type but TYP_REAL32 or TYP_REAL16, and memory kinds
// other than 0; -4 for empty images of different types; -2 when overlapping pixels need a
// temporary copy that cannot be allocated. Every check precedes the first write, so a failed
// call leaves the destination untouched. Source and destination pixels may overlap: where the
// writes could reach source elements before they are read, the source is converted from a copy.
#ifndef NYRIMGPRC_CONVERT_H
#define NYRIMGPRC_CONVERT_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int ConvertImage(DizImg* dst, const DizImg* src);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_CONVERT_H
