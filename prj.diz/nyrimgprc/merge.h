// Binary pixel operations: MergeImage combines two source images element by element into a
// destination under a BiOp code.
//
// Element types TYP_UINT8 .. TYP_INT64, TYP_REAL32 and TYP_REAL64, and TYP_UINT1 under bit
// rules; all three images share one element type. Channels are interleaved and not told apart.
// - 8- and 16-bit integers saturate; 32- and 64-bit sums, differences, products and sums of
//   squares keep the low bits. Means round half up (half toward plus infinity when signed),
//   quotients to nearest with halves up (unsigned) or away from zero (signed); roots and powers
//   are computed in floating point, truncated toward zero and saturated to the type's range.
// - An integer quotient by zero gives the type's maximum for a positive dividend, its minimum
//   for a negative one and 0 for 0 / 0; the most negative value divided by -1 gives the maximum.
// - Real elements follow IEEE 754 in their own precision; the sum of squares is
//   fma(a, a, b * b); the minimum and maximum are comparisons that keep the first source's
//   element when they fail (NaN, or +0 against -0).
// - A source with fewer rows than the destination is used cyclically (a one-row source serves
//   every row); the taller source is as tall as the destination. A 1 x 1 source stands for a
//   constant: with one channel its element serves every element of every channel, with the
//   destination's channel count its pixel serves every pixel.
// - The destination may be one of the sources (in place). Every check comes before the first
//   element is written, so a failed call leaves the destination untouched.
// Statuses: 0; -1 missing or mismatched images, element type 12, a destination size of 0 or
// less, bitwise codes on real types; -3 an unsupported element type or a code that is no
// operation; -4 an image without pixels; -2 (or the allocation status) when a temporary row
// cannot be allocated.
#ifndef NYRIMGPRC_MERGE_H
#define NYRIMGPRC_MERGE_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum BiOp {
  BIOP_MIN = 1,
  BIOP_MAX = 2,
  BIOP_ADD = 3,
  BIOP_DIF = 4,  // a - b
  BIOP_ADF = 5,  // |a - b|
  BIOP_MUL = 6,
  BIOP_AVG = 7,
  BIOP_EUC = 8,  // sqrt(a^2 + b^2)
  BIOP_DIV = 9,  // a / b
  BIOP_SSQ = 10,  // a^2 + b^2
  BIOP_POW = 15,  // a to the power b
  BIOP_AND = 18,
  BIOP_OR = 19,
  BIOP_XOR = 20
};

// One-bit images (TYP_UINT1, rows packed eight elements a byte) take bit rules: MIN and MUL
// are a and b; MAX, ADD and AVG a or b; DIF a and not b; ADF a xor b; POW a or not b; EUC, DIV
// and SSQ give -1, the bitwise codes -3. Their sources are never used cyclically, and a 1 x 1
// one-bit source turns the call into a copy, a fill or an inversion of the other source.
int MergeImage(DizImg* destination, const DizImg* source1, const DizImg* source2, int op);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_MERGE_H
