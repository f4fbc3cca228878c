// The sampling kernels behind ProjectiveTransformImage. The entry has made every check and, where
// the source shares memory with the destination, hands in a private copy of it; a kernel leases
// its tables before it writes anything and answers NO_ERRORS or NO_MEMORY.
#ifndef NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H
#define NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H

#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::warp {

// Nearest pixel, every element type with a whole-byte size, fill one pixel or null.
int ProjectiveNearest(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill);

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_WARPS_PROJECTIVE_INTERNAL_H
