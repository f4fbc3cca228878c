// DizImg_FindMax: the first largest element of a real image in raster order. The running maximum
// starts at the lowest float and is replaced only by a strictly greater value, so ties keep the
// earlier position and NaN (which compares false) never wins.
#include <limits>

#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

int DizImg_FindMax(const DizImg* img, int* x, int* y, float* value) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (!detail::IsReal(img)) return NOT_IMPLEMENTED;
  float best = std::numeric_limits<float>::lowest();
  int bestX = 0, bestY = 0;
  if (!detail::IsEmpty(img)) {
    for (int row = 0; row < img->height; ++row) {
      const float* r = detail::Row<const float>(img, row);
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
