// The sampling kernels behind ProjectiveTransformImage. The entry has made every check and, where
// the source shares memory with the destination, hands in a private copy of it; a kernel leases
// its tables before it writes anything and answers NO_ERRORS or NO_MEMORY.
#ifndef NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H
#define NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H

#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/src/warps/projective-geometry.h"

namespace nyrimgprc::warp {

// Nearest pixel, every element type with a whole-byte size, fill one pixel or null.
int ProjectiveNearest(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill);

// Whether bilinear sampling is offered for the element type (and, for TYP_UINT8, the choice of
// the fixed-point path by a mediumPrecision above 0).
bool HasProjectiveBilinear(int type, int medium_precision);
// Bilinear, the element types HasProjectiveBilinear accepts; TYP_UINT8 takes the fixed-point path
// where medium_precision is above 0.
int ProjectiveBilinear(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill,
                       int medium_precision);

// The border-zone routines of the signed 16- and 64-bit bilinear warps: columns [begin, end) of
// one destination row (`row` its first element) by the per-pixel rule, with the row terms rx, ry,
// rd and the column table; no test of D against zero. Nothing for begin >= end.
void bilinearInterpolateLineInt16(int16_t* row, int32_t begin, int32_t end, int32_t channels,
                                  const ColumnTerms* columns, const int16_t* fill, float rx, float ry, float rd,
                                  const DizImg& src);
void bilinearInterpolateLineInt64(int64_t* row, int32_t begin, int32_t end, int32_t channels,
                                  const ColumnTerms* columns, const int64_t* fill, float rx, float ry, float rd,
                                  const DizImg& src);

// Test hook: the bilinear sample of one pixel at source coordinates (sx, sy) into `out`, for the
// element types ProjectiveBilinear serves.
void SampleBilinearForTest(const DizImg& src, const uint8_t* fill, float sx, float sy, uint8_t* out);

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H
