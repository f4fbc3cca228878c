// Unary pixel operations: OperateImageUnary applies one UnOp to every element of a source image
// and writes the results into a destination of the same prototype (width, height, channels,
// element type, memory kind, extra pointer; stride and pixels may differ, and the destination
// may be the source itself).
//
// Rules, by code and element type (channels are interleaved and not told apart):
// - UNOP_NEG: signed integers -x in the low bits (the minimum stays the minimum); reals the sign
//   bit inverted (+0 gives -0, NaN keeps its payload). Unsigned and one-bit types give -1.
// - UNOP_ABS: unsigned integers are copied; signed integers |x| in the low bits (the minimum
//   stays the minimum); reals the sign bit cleared (a negative NaN becomes a positive one).
// - UNOP_SQRT (reals): x < 0 gives +0, any other x its correctly rounded root (NaN stays NaN,
//   -0 stays -0).
// - UNOP_RCP (reals): 1 / x, an IEEE division (0 gives +infinity, -0 gives -infinity).
// - UNOP_NOT, UNOP_INVERT (one-bit images): every bit inverted; a partial last byte of a row
//   changes only in the bits of the row.
// - UNOP_LOG: the mathematics library's logarithm in the element's precision (mode 0), or for
//   TYP_REAL32 with mode 1 a fast polynomial logarithm: ±0 gives -infinity, negative numbers,
//   +infinity and NaN give the all-ones NaN, 1 gives 0, 2 gives the single-precision ln 2.
// The mode must be 0 except for UNOP_LOG on TYP_REAL32.
//
// Statuses: 0; -1 images missing or of different prototypes, an image without pixels, a
// negative height or width, UNOP_NEG on an unsigned or one-bit type; -3 a memory kind other
// than 0, a mode or code without a rule for the element type; -4 a header view that cannot be
// made; a negative element type as it is; the copy's status for UNOP_ABS on unsigned types;
// -2 when a source whose memory the destination's writes would reach before it is read cannot
// be copied first. Every check comes before the first element is written.
#ifndef NYRIMGPRC_UNARY_H
#define NYRIMGPRC_UNARY_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum UnOp {
  UNOP_NEG = 11,
  UNOP_ABS = 12,
  UNOP_SQRT = 13,
  UNOP_RCP = 14,
  UNOP_NOT = 16,
  UNOP_INVERT = 17,  // the same operation as UNOP_NOT
  UNOP_LOG = 21
};

int OperateImageUnary(DizImg* dst, const DizImg* src, int op, int mode);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_UNARY_H
