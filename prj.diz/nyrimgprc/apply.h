// Masked value application: ApplyImage copies a source image into a destination except where a
// real mask lies at or below a threshold; there it writes one fixed value.
//
// For every element position p: destination[p] = value if *threshold >= mask[p], else
// source[p]. A NaN mask element, or a NaN threshold, takes the source element. Computed for a
// one-channel TYP_UINT8 or TYP_UINT16 destination with a TYP_REAL32 mask of the destination's
// size and a value given as a single pixel of the destination's type; the source has the
// destination's prototype and may be the destination itself. Solid images are one row.
// Statuses: 0; -1 a missing image or threshold, a value without pixels, a source unlike the
// destination, a value or mask that neither has the destination's size nor is a single pixel
// (a one-channel one for the mask), a negative element type; -3 element types 0, 9 or above 11,
// any other pair of element types, and for the computed pair a value that is not a single
// pixel, a mask of another size or more than one channel; -2 when a source or mask whose
// memory the destination's writes would reach before it is read cannot be copied first. Every
// check precedes the first write.
#ifndef NYRIMGPRC_APPLY_H
#define NYRIMGPRC_APPLY_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int ApplyImage(DizImg* dst, const DizImg* src, const DizImg* value, const DizImg* mask, const float* threshold);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_APPLY_H
