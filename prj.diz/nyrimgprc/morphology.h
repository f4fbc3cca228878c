// Rectangular morphology: erosion (minimum), dilation (maximum), opening (erosion, then
// dilation) and closing (dilation, then erosion) over a flat window of 2 * wingX + 1 columns by
// 2 * wingY + 1 rows centred on each pixel, every channel on its own.
//
// - Element types TYP_UINT8 .. TYP_INT64, TYP_REAL32 and TYP_REAL64; integers compare by their
//   signedness, reals as IEEE numbers (with NaN elements the result is not specified).
// - dst and src share one element type; dst has src's width, height and channels (or any shape
//   with the same width x channels and height), memory kind and extra pointer. dst may be src.
// - Wings are >= 0; a zero wing leaves that direction out, both zero copy src into dst.
// - Border options (DizBorderOption): BO_IGNORE reads the pixels around src where they lie in
//   memory (src must be a view with wingX pixels beside every row and wingY rows above and
//   below, corners included; for OpenImage and CloseImage dst too, since their second step
//   reads the memory around dst the same way); BO_REPEAT the nearest edge pixel; BO_SYMMETRIC the mirror with
//   the edge repeated; BO_CYCLIC wraps; BO_CONSTANT takes borderValue, one pixel of src's type
//   and channels; BO_VOID lets outside pixels take no part. Other values give -3.
// Statuses: 0; -1 missing or mismatched images, a negative wing, BO_CONSTANT without a border
// value; -2 out of memory; -3 TYP_UINT1, TYP_REAL16, element types of 12 or more, or an unknown
// border option. Every refusal (also of the second step of an opening or closing) and every
// allocation failure comes before the first write: nothing is changed then.
#ifndef NYRIMGPRC_MORPHOLOGY_H
#define NYRIMGPRC_MORPHOLOGY_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum MorphOp { MOP_ERODE = 1, MOP_DILATE = 2 };

int ErodeImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border,
               const void* borderValue DIZ_DEFAULT(NULL));
int DilateImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border,
                const void* borderValue DIZ_DEFAULT(NULL));
int OpenImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border,
              const void* borderValue DIZ_DEFAULT(NULL));
int CloseImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border,
               const void* borderValue DIZ_DEFAULT(NULL));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_MORPHOLOGY_H
