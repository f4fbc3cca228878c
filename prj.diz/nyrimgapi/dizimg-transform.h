// Flips, transposition and quarter turns of DizImg images.
//
// Every element type 0 .. 11 and every channel count: pixels move as whole units of their bits
// (the channels of a pixel keep their order), so real types come through bit for bit. Top-down
// and bottom-up images (negative strides) and views with gaps between rows are accepted, and the
// destination may share pixel memory with the source in any way, the source itself included:
// the operations read from a temporary copy when the memory relation requires it. Destinations
// are allocated by the caller; bits of a partial last row byte that lie beyond the row keep
// their values. Status results as in dizimg.h.
#ifndef NYRIMGAPI_DIZIMG_TRANSFORM_H
#define NYRIMGAPI_DIZIMG_TRANSFORM_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

// Mirror image into a destination of the source's prototype. mode: FO_VERTICAL (rows reversed),
// FO_HORIZONTAL (pixels of each row reversed) or FO_BOTH (a half turn, answered by
// RotateDizImageBy90(destination, source, 2) with its checks and codes). Another mode gives -4
// on a non-empty image.
int FlipDizImage(DizImg* destination, const DizImg* source, int mode);

// Destination pixel (y, x) = source pixel (x, y). The destination has the source's prototype
// with width and height exchanged (CloneTransposedDizImagePrototype makes one). Each call is
// timed by the stopwatch "gsw_TransposeDizImage".
int TransposeDizImage(DizImg* destination, const DizImg* source);

// Turns the source clockwise by quarter_turns quarter turns; only the two low bits count
// (4 acts as 0, -1 as 3). The destination has the prototype of the result: the source's for an
// even number of turns, with width and height exchanged for an odd one. Turns 1 and 2 of an
// empty source and turn 3 into an empty destination give -4; turn 0 is CopyDizImage.
int RotateDizImageBy90(DizImg* destination, const DizImg* source, int quarter_turns);

DIZ_EXTERN_C_END

#endif  // NYRIMGAPI_DIZIMG_TRANSFORM_H
