// DizImg_FindMax: the first largest element of a real image in raster order. The running maximum
// starts at the lowest float and is replaced only by a strictly greater value, so ties keep the
// earlier position and NaN (which compares false) never wins.
//
// The track searches call it on a whole Hough image after every transform, and nearly every row
// of such an image holds nothing above the running maximum. A vector pass per row answers only
// whether some element is strictly greater; the rows that have one are scanned again by the
// scalar rule from their start, so the result is the scalar rule's by construction.
#include <limits>

#include "nyrimgprc/simd.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

namespace simd = nyrimgprc::simd;
using Floats8 = simd::Vec<float>;

// Whether some element of the row is strictly greater than best. Max keeps its first operand
// against NaN, so NaN slots never raise the running slots.
bool RowExceeds(const float* row, int width, float best) {
  constexpr int kSlots = static_cast<int>(simd::kSlots<float>);
  const Floats8 floor = simd::Broadcast<Floats8>(best);
  Floats8 a = floor, b = floor;
  int col = 0;
  for (; col + 2 * kSlots <= width; col += 2 * kSlots) {
    a = simd::Max(a, simd::LoadAt<Floats8>(row, col));
    b = simd::Max(b, simd::LoadAt<Floats8>(row, col + kSlots));
  }
  if (col + kSlots <= width) {
    a = simd::Max(a, simd::LoadAt<Floats8>(row, col));
    col += kSlots;
  }
  if (simd::MaskBits(simd::Max(a, b) > floor) != 0) return true;
  for (; col < width; ++col)
    if (row[col] > best) return true;
  return false;
}

}  // namespace

int DizImg_FindMax(const DizImg* img, int* x, int* y, float* value) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (!detail::IsReal(img)) return NOT_IMPLEMENTED;
  float best = std::numeric_limits<float>::lowest();
  int bestX = 0, bestY = 0;
  if (!detail::IsEmpty(img)) {
    for (int row = 0; row < img->height; ++row) {
      const float* r = detail::Row<const float>(img, row);
      if (!RowExceeds(r, img->width, best)) continue;
      for (int col = 0; col < img->width; ++col) {
        if (r[col] > best) {
          best = r[col];
          bestX = col;
          bestY = row;
        }
      }
    }
  }
  if (x != nullptr) *x = bestX;
  if (y != nullptr) *y = bestY;
  if (value != nullptr) *value = best;
  return NO_ERRORS;
}

}  // namespace ruvo
