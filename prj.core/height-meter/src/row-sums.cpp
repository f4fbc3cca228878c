/*
 * Checks one-row real images and builds the running sums that let the mean and squared deviation
 * of any stretch of a profile be read off in constant time. RowSums::compute fills both rows
 * through integrateRow, and its results stand until the next compute.
 */
#include "row-sums.h"

#include <initializer_list>

#include "nyrimgprc/merge.h"

namespace tro::heightmeter::detail {

bool isValid(const DizImg* image) { return image != nullptr && AssureDizImageIsValid(image) == 0; }

bool isRealRow(const DizImg* image) {
  return isValid(image) && image->element_type == TYP_REAL32 && image->channels == 1 && image->height == 1;
}

// Reads both images without a null check, so callers test them with isValid first.
bool samePrototype(const DizImg* a, const DizImg* b) {
  return a->width == b->width && a->height == b->height && a->channels == b->channels &&
         a->element_type == b->element_type;
}

int zeroFill(DizImg* image) {
  const float zero = 0.0f;
  return FillDizImage(image, &zero, sizeof(zero));
}

int integrateRow(DizImg* dst, const DizImg* src) {
  if (!isRealRow(dst) || !isValid(src) || !samePrototype(dst, src)) return BAD_ARGS;
  if (const int status = CopyDizImage(dst, src); status < 0) return status;
  float* v = valuesOf(dst);
  for (int i = 1; i < dst->width; ++i) v[i] += v[i - 1];
  return 0;
}

int RowSums::compute(const DizImg* row) {
  if (!isRealRow(row)) return BAD_ARGS;
  // Kept between calls: a profile of the same length reuses the pixels.
  for (Scoped_DizImg* image : {&sums, &squares})
    if (!image->hasPixels() || image->get()->width != row->width) {
      image->release();
      if (const int status = CloneDizImagePrototype(*image, row); status < 0) return status;
    }
  if (const int status = integrateRow(sums, row); status < 0) return status;
  if (const int status = MergeImage(squares, row, row, BIOP_MUL); status < 0) return status;
  // Integrates in place, which works because each step needs only the value to its left, already
  // summed. A row 1, 2, 3 gives sums 1, 3, 6 and squares 1, 5, 14.
  return integrateRow(squares, squares);
}

}  // namespace tro::heightmeter::detail
