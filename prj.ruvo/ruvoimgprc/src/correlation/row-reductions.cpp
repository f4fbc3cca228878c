// rowMaxT32f1 and rowMeanT32f1: one value per row of a real image into the columns of a one-row
// image. The maximum keeps the first element unless a later one is larger (NaN never replaces
// it); the mean sums from the left in single precision and divides by the width.
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

int CheckRowReduction(const DizImg* src, const DizImg* dst) {
  if (const int status = detail::AsStatus(AssureDizImageFits(src, TYP_REAL32, 1))) return status;
  if (const int status = detail::AsStatus(AssureDizImageFits(dst, TYP_REAL32, 1))) return status;
  if (dst->height != 1 || dst->width != src->height) return BAD_ARGS;
  // A row without elements has neither a first element nor a mean.
  if (src->width == 0 && src->height > 0) return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace

int rowMaxT32f1(const DizImg* src, const DizImg* dst) {
  if (const int status = CheckRowReduction(src, dst)) return status;
  float* out = detail::Row<float>(dst, 0);
  for (int y = 0; y < src->height; ++y) {
    const float* row = detail::Row<const float>(src, y);
    float best = row[0];
    for (int x = 1; x < src->width; ++x)
      if (row[x] > best) best = row[x];
    out[y] = best;
  }
  return NO_ERRORS;
}

int rowMeanT32f1(const DizImg* src, const DizImg* dst) {
  if (const int status = CheckRowReduction(src, dst)) return status;
  float* out = detail::Row<float>(dst, 0);
  const float width = static_cast<float>(src->width);
  for (int y = 0; y < src->height; ++y) {
    const float* row = detail::Row<const float>(src, y);
    float sum = 0;
    for (int x = 0; x < src->width; ++x) sum += row[x];
    out[y] = sum / width;
  }
  return NO_ERRORS;
}

}  // namespace ruvo
