// Image scaling: ScaleImage resamples a source into the width and height of a destination that
// the caller has described and allocated with the source's element type and channel count.
//
// Each axis by its direction:
// - an axis that shrinks (or stays) is box-averaged whatever the quality: every source row
//   (column) goes whole to the destination row (column) containing its centre, a centre on a
//   boundary to the later one; rows are averaged before columns. Means round to nearest, halves
//   up for unsigned and away from zero for signed integers; the 64-bit integers average in
//   double and truncate (saturating), except a one-channel 3:1 column reduction, which rounds;
//   reals divide in their own precision. Equal sizes are copied.
// - an axis that grows takes the nearest source pixel to each destination pixel's centre
//   (QO_PIXEL) or blends the four around it bilinearly in single precision (QO_SUBPIXEL;
//   TYP_REAL64 in double), integers rounded half away from zero and saturated.
// - when one axis grows and the other shrinks, the source is shrunk into a temporary first and
//   the temporary enlarged into the destination.
// Element types TYP_UINT8 .. TYP_INT64, TYP_REAL32, TYP_REAL64; TYP_REAL16 only enlarged by
// nearest pixel (or copied); TYP_UINT1 only copied at equal size.
//
// In place: shrinking works with a destination over the source's pixels; an enlargement whose
// destination shares pixel memory with the source gives -1.
// Statuses: 0 (also for an empty destination); -1 missing or invalid images, another element
// type or channel count, an empty source for a non-empty destination, different memory kinds,
// shared pixels when enlarging; -3 element type 12 or more, a quality other than QO_PIXEL and
// QO_SUBPIXEL, a size change of a TYP_UINT1 image, TYP_REAL16 shrinking or bilinear
// enlargement, a memory kind other than 0; -2 when scratch memory runs out; -4 when a row has
// no address. A failed mixed resize leaves the destination untouched when its first step fails.
#ifndef NYRIMGPRC_SCALE_H
#define NYRIMGPRC_SCALE_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum QualityOption {
  QO_PIXEL = 0,    // nearest source pixel
  QO_SUBPIXEL = 1  // bilinear interpolation
};

int ScaleImage(DizImg* dst, const DizImg* src, int quality);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_SCALE_H
