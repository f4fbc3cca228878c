// Steps of GetImageEdgesCanny on their own, so that tests can feed them gradients and edge images
// that whole images would rarely produce.
#ifndef NYRIMGPRC_SRC_CANNY_INTERNAL_H
#define NYRIMGPRC_SRC_CANNY_INTERNAL_H

#include "nyrimgapi/dizimg.h"

#include <cstdint>

namespace nyrimgprc::canny {

// The direction code of a gradient: 1 when |dx| tan(22.5 deg) > |dy| (an edge running up and
// down), 4 when |dy| tan(22.5 deg) > |dx|, otherwise 2 for dx * dy > 0, 8 for dx * dy < 0 and
// 0 for no direction; single precision throughout.
uint8_t DirectionCode(float dx, float dy);

// The four thinning stages on a 255/0 TYP_UINT8 edge image whose outer frame is 0: a pixel is
// removed when it and its left-and-above, right-and-above, right-and-below, then left-and-below
// neighbours are 255 in the image as each stage finds it. Allocates the one scratch image.
// 0, or the status of the allocation, a view or the pixel arithmetic (-1 for an image one pixel
// wide or high).
int ThinEdgeLines(DizImg* dst);

}  // namespace nyrimgprc::canny

#endif  // NYRIMGPRC_SRC_CANNY_INTERNAL_H
