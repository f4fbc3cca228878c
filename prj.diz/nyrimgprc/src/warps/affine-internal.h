// The parts of AffineTransformImage: the fixed-point positions of the matrix and the two
// kernel families.
#ifndef NYRIMGPRC_SRC_AFFINE_INTERNAL_H
#define NYRIMGPRC_SRC_AFFINE_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {

// Positions in 1/256 pixel. The column part of destination column x: ((x + 0.5) m0) 256 and
// ((x + 0.5) m3) 256; the row part of destination row y: fma(y + 0.5, m1, m2) 256 and
// fma(y + 0.5, m4, m5) 256. A position is the wrapping sum of the two.
struct FixedPoint {
  int32_t x;
  int32_t y;
};

inline FixedPoint FixedPointOf(double x, double y) {
  return {TruncateToInt32(x * 256.0), TruncateToInt32(y * 256.0)};
}

// The column parts of a destination row in `table`, or null when the table cannot be had.
inline const FixedPoint* ColumnPositions(diz::ScratchBuffer* table, int32_t width, const double* m) {
  FixedPoint* const columns = TakeTable<FixedPoint>(table, static_cast<size_t>(width));
  if (columns == nullptr) return nullptr;
  for (int32_t x = 0; x < width; ++x) {
    const double centre = x + 0.5;
    columns[x] = FixedPointOf(centre * m[0], centre * m[3]);
  }
  return columns;
}

inline FixedPoint RowPosition(int32_t y, const double* m) {
  const double centre = y + 0.5;
  return FixedPointOf(std::fma(centre, m[1], m[2]), std::fma(centre, m[4], m[5]));
}

inline FixedPoint Sum(FixedPoint a, FixedPoint b) { return {WrappingSum(a.x, b.x), WrappingSum(a.y, b.y)}; }

// QO_PIXEL once the entry's checks have passed. kVector false runs every pixel by the scalar
// rule alone (the reference of the parity tests); true takes rows of four-byte pixels eight at a
// time where the source's byte offsets fit int32.
template <bool kVector>
int AffineNearest(const DizImg& dst, const DizImg& src, const double* m, const uint8_t* fill);

// QO_SUBPIXEL for TYP_UINT8 and TYP_REAL32 on a source that shares no memory with dst, once
// the entry's checks have passed.
int AffineBilinear(DizImg* dst, const DizImg* src, const double* m, const uint8_t* fill);

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_AFFINE_INTERNAL_H
