// GetImageValueBounds with the vector scan on or off, for the tests that hold the vector scan
// against the sequential rule.
#ifndef NYRIMGPRC_SRC_BOUNDS_INTERNAL_H
#define NYRIMGPRC_SRC_BOUNDS_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

int GetImageValueBoundsOnPaths(void* low, void* high, const DizImg* img, bool vector_steps);

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_BOUNDS_INTERNAL_H
