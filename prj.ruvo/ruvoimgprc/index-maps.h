// Index maps: geometric remapping through precomputed tables. A remap is described once as an
// index map and applied to many images of one layout.
//
// - Index map: two channels of TYP_INT32; pixel (x, y) holds the source position (column, row)
//   that destination pixel (x, y) shows. A position outside the source, by convention (-1, -1),
//   marks a pixel without source.
// - General transform: one channel of TYP_INT32 holding each source pixel's byte offset from the
//   source's row 0 (row stride x y + channels x element size x x), GENERAL_TRANSFORM_SENTINEL
//   (0xDEADBEEF) for a pixel without source.
// - Fast general transform: the same, but pixels without source hold the offset of one chosen
//   default pixel, so applying it needs no test per pixel.
//
// Offsets are computed in 64 bits; a prototype whose offsets do not all fit int32, or whose
// offsets could meet the sentinel's pattern, is refused with -1, and TYP_UINT1 or an invalid
// element type (no whole-byte pixel) with -3. A table is valid only for images of exactly the
// prototype's layout (stride included): FastGeneralTransformImage trusts its table as
// GeneralTransformImage does, and a table made for another layout reads outside the source.
//
// Statuses: 0; a check's negative answer as it is; -1 a check that does not hold; -3 as stated.
// Outputs are written only after every check has passed. Nothing here logs or keeps state.
#pragma once

#include "nyrimgapi/dizimg.h"

namespace ruvo {

// map: an index map; writes (x, y) into every pixel (x, y).
int FillIdentityIndexMap(DizImg* map);

// gt: valid, of map's width and height, one channel (else -1) of TYP_INT32 (else -3); map an
// index map; proto a valid prototype (pixels not needed) of the source layout. Positions inside
// proto become their byte offsets, any other position the sentinel.
int IndexMap2GeneralTransform(DizImg* gt, const DizImg* map, const DizImg* proto);

// The reverse: map an index map of gt's width and height; gt one channel (else -1) of TYP_INT32
// (else -3) and of proto's width and height (else -1). The sentinel becomes (-1, -1), another
// offset v becomes y = v / stride, x = (v mod stride) / (channels x element size) (integer
// divisions truncating toward zero); for bottom-up rows (negative stride) y is the row whose start
// lies at or below v within one stride, so every offset gives back the position it came from.
int GeneralTransform2IndexMap(DizImg* map, const DizImg* gt, const DizImg* proto);

// As IndexMap2GeneralTransform, with positions outside proto taking the offset of the default
// pixel (xd, yd), which must lie inside proto (else -1).
int IndexMap2FastGeneralTransform(DizImg* fgt, const DizImg* map, const DizImg* proto, int xd, int yd);

// dst(x, y) = the src pixel at byte offset fgt(x, y) from src's row 0. dst and src of one
// element type and channel count (else -1); fgt one channel of TYP_INT32 (else -3). Sources other
// than one-channel TYP_UINT8 go to GeneralTransformImage without a fill. For one-channel bytes
// all three must be valid and fgt of dst's width and height (else -1).
int FastGeneralTransformImage(DizImg* dst, const DizImg* src, const DizImg* fgt);

// Each dst pixel becomes src pixel map(x, y) when that lies inside src, else a copy of *fill (one
// pixel of dst's layout). fill not null (else -1), dst and src valid, map an index map of dst's
// width and height, dst and src of one channel count and element type (else -1); element types
// without a whole-byte size give -3.
int IndexMapTransformImage(DizImg* dst, const DizImg* src, const DizImg* map, const void* fill);

// inv (an index map of the size wanted for the inverse) becomes, for each position p, a position
// q of map with map(q) = p, the last such q in row order; positions that no entry shows take the
// nearest filled one by a ring search (Chebyshev rings, each read top row, bottom row, left
// column, right column), and stay (-1, -1) when there is none. -3 when inv and map share pixel
// memory; -2 when scratch memory runs out.
int InvertIndexMap(DizImg* inv, const DizImg* map);

// map an index map; (x, y) inside it (else -1, outputs untouched): writes map(x, y) as stored,
// (-1, -1) included. Null outputs give -1.
int applyIndexMapToPoint(int* outX, int* outY, int x, int y, const DizImg* map);

}  // namespace ruvo
