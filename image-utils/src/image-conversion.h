// What the image helpers share: the scaled element-type conversion into an allocated image.
#pragma once

#include "nyrimgapi/dizimg.h"

namespace qx::utils::image_detail {

// dst = scale x src, converted into dst's element type; 0 or the transform's negative code.
int Transform(DizImg* dst, const DizImg* src, double scale);

}  // namespace qx::utils::image_detail
