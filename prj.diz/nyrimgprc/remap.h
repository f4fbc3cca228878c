// Offset-map remapping: GeneralTransformImage fills a destination element by element from a
// source through a precomputed map of byte offsets, so that a fixed geometric correction costs
// one lookup and one copy per pixel.
//
// The map is a one-channel TYP_INT32 image of the destination's width and height. Its entry
// (x, y) is the signed byte offset, from the source's pixel pointer (row 0), of the source
// element copied to destination pixel (x, y): sy * stride + sx * element size, negative for the
// rows of a bottom-up source. Entries are not bounds-checked: every entry must address an
// element of the source. The entry GENERAL_TRANSFORM_SENTINEL selects the fill element instead,
// or, with a null fill pointer, leaves the destination pixel as it was.
//
// Destination and source have one channel and the same element type of 1, 2, 4 or 8 bytes
// (TYP_UINT1 and TYP_REAL16 are refused); their sizes are independent. Elements are copied bit
// for bit. Pixels are visited row by row from the top, left to right, so a destination sharing
// memory with the source reads every write made before.
// Statuses: 0; -1 a missing image or pixel pointer, another element type or channel count, a
// negative element type, a size of 0 or less, a map of another size; -3 a map that is not one
// channel of TYP_INT32, an option other than 0, TYP_UINT1, TYP_REAL16, an element type of 12 or
// more, more than one channel.
#ifndef NYRIMGPRC_REMAP_H
#define NYRIMGPRC_REMAP_H

#include "nyrimgapi/dizimg.h"

// The map entry of a destination pixel without a source pixel (compared as a 32-bit pattern).
#define GENERAL_TRANSFORM_SENTINEL 0xDEADBEEFu

DIZ_EXTERN_C_BEGIN

// fill points to one element of the images' type or is null; option must be 0.
int GeneralTransformImage(DizImg* dst, const DizImg* src, const DizImg* map, const void* fill, int option);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_REMAP_H
