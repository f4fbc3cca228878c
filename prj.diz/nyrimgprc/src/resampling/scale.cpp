// ScaleImage: the routing of a resize by the direction of each axis.
//
// Shrink (no axis grows): ShrinkImage, QO_SUBPIXEL with the checks of a strict shrink.
// Enlarge (no axis shrinks): the nearest-pixel or bilinear kernel by the quality.
// Mixed: the source is shrunk along its shrinking axis into a temporary of the smaller width and
// the smaller height, which is then enlarged along the other axis into the destination; the
// temporary has been read whole before the destination is written, so the two may share pixels.
// TYP_UINT1 images are only ever copied. Scratch that cannot be had gives -2 before the
// destination is written.
#include "nyrimgprc/scale.h"

#include <algorithm>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc {
namespace {

// Packed bits have no averaging: equal sizes are copied, any size change refused.
int ScaleBitImage(DizImg* dst, const DizImg* src) {
  if (const int status = ResizePairStatus(dst, src)) return status == kEmptyDestination ? NO_ERRORS : status;
  if (dst->width == src->width && dst->height == src->height) return CopyDizImage(dst, src);
  return dst->memory_kind == src->memory_kind ? NOT_IMPLEMENTED : BAD_ARGS;
}

bool IsQuality(int quality) { return quality == QO_PIXEL || quality == QO_SUBPIXEL; }

template <bool kVector>
int EnlargeByQuality(DizImg* dst, const DizImg* src, int quality) {
  return quality == QO_PIXEL ? EnlargeImageNearest(dst, src) : EnlargeImageBilinear<kVector>(dst, src);
}

template <bool kVector>
int ScaleMixed(DizImg* dst, const DizImg* src, int quality) {
  DizImg described{};
  if (const int status = CloneResizedDizImagePrototype(&described, src, std::min(dst->width, src->width),
                                                       std::min(dst->height, src->height), AO_EMPTY);
      status < 0)
    return status;
  if (!IsQuality(quality)) return NOT_IMPLEMENTED;
  if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
  diz::ScratchImage temporary([&](DizImg* header) {
    *header = described;
    return NO_ERRORS;
  });
  if (const int status = temporary.status()) return status;
  const int shrunk = ShrinkImage<kVector>(temporary.get(), src, quality);
  if (shrunk < 0) return shrunk;
  return EnlargeByQuality<kVector>(dst, temporary.get(), quality);
}

}  // namespace

int ResizePairStatus(const DizImg* dst, const DizImg* src) {
  if (const int status = AssureDizImageIsValid(dst); status < 0) return status;
  if (const int status = AssureDizImageIsValid(src); status < 0) return status;
  if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
  if (AssureDizImageIsEmpty(dst) == 0) return kEmptyDestination;
  if (AssureDizImageIsEmpty(src) == 0) return BAD_ARGS;
  return NO_ERRORS;
}

int SharePixelMemory(const DizImg* a, const DizImg* b) {
  if (AssureDizImageIsEmpty(a) == 0 || AssureDizImageIsEmpty(b) == 0) return 0;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, a, b); status < 0) return status;
  return relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART) ? 0 : 1;
}

template <bool kVector>
int ScaleImageOnPath(DizImg* dst, const DizImg* src, int quality) {
  return StatusOfCall([&]() -> int {
    const int type = GetDizImageType(dst);
    if (type < 0) return type;
    if (type >= TYP_COUNT) return NOT_IMPLEMENTED;
    if (type == TYP_UINT1) return ScaleBitImage(dst, src);
    if (src == nullptr) return BAD_ARGS;
    const bool no_axis_grows = dst->width <= src->width && dst->height <= src->height;
    const bool no_axis_shrinks = dst->width >= src->width && dst->height >= src->height;
    if (no_axis_grows) return IsQuality(quality) ? ShrinkImage<kVector>(dst, src, quality) : NOT_IMPLEMENTED;
    if (no_axis_shrinks) return IsQuality(quality) ? EnlargeByQuality<kVector>(dst, src, quality) : NOT_IMPLEMENTED;
    return ScaleMixed<kVector>(dst, src, quality);
  });
}

template int ScaleImageOnPath<true>(DizImg* dst, const DizImg* src, int quality);
template int ScaleImageOnPath<false>(DizImg* dst, const DizImg* src, int quality);

}  // namespace nyrimgprc

int ScaleImage(DizImg* dst, const DizImg* src, int quality) {
  return nyrimgprc::ScaleImageOnPath<true>(dst, src, quality);
}
