// GetImageValueBounds with the vector scan (kVector) or the sequential one alone, for the tests
// that hold the vector scan against the sequential rule.
#ifndef NYRIMGPRC_SRC_BOUNDS_INTERNAL_H
#define NYRIMGPRC_SRC_BOUNDS_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

template <bool kVector>
int GetImageValueBoundsOnPaths(void* low, void* high, const DizImg* img);

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_BOUNDS_INTERNAL_H
