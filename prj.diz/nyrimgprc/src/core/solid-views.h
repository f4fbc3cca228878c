// One-row views of solid operands, so that an operation over several images makes one pass over
// their whole buffers.
#ifndef NYRIMGPRC_SRC_SOLID_VIEWS_H
#define NYRIMGPRC_SRC_SOLID_VIEWS_H

#include <cstddef>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

// Fills rows with one-row views of the images (width x height elements wide, same stride and
// pixels) when every image stores its rows without gaps and at least one has more than one
// row; a single row or value stays as it is. False when the call cannot be one pass.
template <std::size_t N>
bool UnrollSolidImages(const DizImg* const (&images)[N], DizImg (&rows)[N]) {
  bool tall = false;
  for (const DizImg* image : images) {
    if (AssureDizImageIsSolid(image) != 0) return false;
    tall = tall || image->height > 1;
  }
  if (!tall) return false;
  for (std::size_t i = 0; i < N; ++i) {
    rows[i] = DizImg{};
    if (UnrollSolidDizImage(&rows[i], images[i]) != NO_ERRORS) return false;
  }
  return true;
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_SOLID_VIEWS_H
