// IntegrateImage: running sums (integral images) down the columns, along the rows or both, in
// the destination's element type.
//
// - Modes (IntegrationMode): IM_VERTICAL sums each column from row 0, IM_HORIZONTAL each row
//   from pixel 0, channel by channel, IM_FULL both: the column sums first, then the running
//   sums of those along each row. Every sum is inclusive; no zero row or column is written (a
//   caller that wants them integrates into a view one row and one column inside a larger image).
// - Pairs (destination, source): within one category (unsigned, signed, real) the destination
//   is at least as wide as the source; an integer or real source goes into a real destination at
//   least as wide; an integer source goes into an integer of the other signedness only when
//   strictly wider; a real source never into an integer. Every other pair gives -1. TYP_UINT1
//   and TYP_REAL16 pass that rule with some partners and then give -3.
// - Arithmetic of the destination type only: integers wrap modulo 2^bits (a signed source is
//   sign-extended first), reals add in their own precision with one rounding per addition, each
//   running sum strictly in index order from +0 (so -0 in the first row or column becomes +0).
// - The images agree in width, height and channel count; strides are independent and may be
//   negative. The destination may be the source itself when both have one element type; any
//   other sharing of pixel memory is refused with -1.
// Statuses, checked in this order: -1 a missing header or a negative element type; -3 an element
// type of 12 or more; -1 a refused pair; -3 TYP_UINT1 or TYP_REAL16; -1 a missing pixel
// pointer, widths or heights that differ or are not positive, channel counts that differ or are
// negative, shared pixel memory; -4 a mode other than the three; 0 success. Nothing is written
// unless every check has passed; zero channels give 0 with nothing written.
#ifndef NYRIMGPRC_INTEGRATE_H
#define NYRIMGPRC_INTEGRATE_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum IntegrationMode { IM_VERTICAL = 0, IM_HORIZONTAL = 1, IM_FULL = 2 };

int IntegrateImage(DizImg* dst, const DizImg* src, int mode);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_INTEGRATE_H
