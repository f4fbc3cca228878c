// Conditional combine: CombineImage builds a destination pixel by pixel from src1 where a
// relation between two key images holds at that pixel, and from src2 where it does not.
//
// - dst, src1 and src2 share one element type and channel count; their pixels are moved as raw
//   bytes (bits per pixel / 8 of them; 16-bit reals are simply 2-byte pixels), never converted.
// - key1 and key2 share one element type, Uint8 .. Int64, Real32 or Real64, and have one channel
//   (one key per pixel) or dst's channel count (one key per element). Keys compare in their own
//   type: unsigned, two's complement, or IEEE (==, <, <=, >, >= false with a NaN, != true).
// - op (CombineOp) is key1 R key2. The absolute ops compare abs in the key's width: the most
//   negative integer keeps its value and ranks below every other absolute value; a real loses
//   its sign unless x >= 0 holds, so a NaN stays a NaN. For unsigned keys they are the plain ops.
// - Each of src1, src2, key1 and key2 has dst's width and height or is one pixel. Two one-pixel
//   keys decide once and dst becomes the chosen source (filled from it when it is one pixel). A
//   lone one-pixel source or key is moved to the second slot (op XOR 7 for the sources, less
//   and greater exchanged for the keys); what still has one there is refused with -3.
// - In place: dst may be the very same image as any source or key; other overlaps are not
//   supported.
// Statuses: 0; -1 a missing image, mismatched types, channels or sizes, a negative element type
// (for ops other than 0 and 7), multi-channel keys with a one-pixel operand and a larger dst;
// -3 op 8, 15 or outside 0 .. 15, key types TYP_UINT1, TYP_REAL16 and above TYP_REAL64, a pixel
// of less than one byte; -4 an invalid image where multi-channel keys are unfolded; otherwise
// the status of the fill, copy or kernel. Nothing is written when the entry refuses; a kernel
// that meets a key or source with fewer rows stops with -1 after the rows before it. Nothing is
// allocated.
#ifndef NYRIMGPRC_COMBINE_H
#define NYRIMGPRC_COMBINE_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum CombineOp {
  COMBINE_NEVER = 0,  // every pixel from src2
  COMBINE_EQ = 1,
  COMBINE_LT = 2,
  COMBINE_LE = 3,
  COMBINE_GT = 4,
  COMBINE_GE = 5,
  COMBINE_NE = 6,
  COMBINE_ALWAYS = 7,  // every pixel from src1
  COMBINE_ABS = 8,     // added to 1 .. 6: the same relation on absolute key values
};

int CombineImage(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* key1, const DizImg* key2,
                 int op);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_COMBINE_H
