// GeneralTransformImage: one map lookup and one element copy per destination pixel.
//
// The checks come first, in a fixed order, so that a failed call writes nothing. Elements move
// as unsigned integers of their width; map and destination rows are found through their own
// strides and may lie at any byte address. The loop keeps the order the contract fixes (rows
// from the top, pixels from the left), which is what a destination over the source relies on.
#include "nyrimgprc/remap.h"

#include <cstdint>
#include <cstring>

#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc {
namespace {

using simd::LoadAt;
using simd::StoreAt;

template <class E>
void RemapRows(DizImg* dst, const DizImg* src, const DizImg* map, const uint8_t* fill) {
  const uint8_t* origin = src->data;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* entries = map->data + static_cast<ptrdiff_t>(y) * map->stride;
    uint8_t* out = dst->data + static_cast<ptrdiff_t>(y) * dst->stride;
    for (int32_t x = 0; x < dst->width; ++x) {
      const int32_t offset = LoadAt<int32_t>(entries, ptrdiff_t{x} * 4);
      const uint8_t* from = static_cast<uint32_t>(offset) == GENERAL_TRANSFORM_SENTINEL ? fill : origin + offset;
      if (from != nullptr) StoreAt(out, ptrdiff_t{x} * static_cast<ptrdiff_t>(sizeof(E)), LoadAt<E>(from, 0));
    }
  }
}

using RemapKernel = void (*)(DizImg* dst, const DizImg* src, const DizImg* map, const uint8_t* fill);

RemapKernel RemapKernelOf(int type) {
  if (type == TYP_REAL16) return nullptr;
  return ByElementWord(type, [](auto tag) -> RemapKernel { return &RemapRows<typename decltype(tag)::type>; });
}

// The checks in their order, then the kernel.
int Remap(DizImg* dst, const DizImg* src, const DizImg* map, const void* fill, int option) {
  if (src == nullptr || map == nullptr || dst == nullptr) return BAD_ARGS;
  if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
  if (GetDizImageType(map) != TYP_INT32 || map->channels != 1 || option != 0) return NOT_IMPLEMENTED;
  if (dst->element_type < 0) return BAD_ARGS;
  const RemapKernel kernel = RemapKernelOf(dst->element_type);
  if (kernel == nullptr) return NOT_IMPLEMENTED;
  if (src->data == nullptr || dst->data == nullptr || map->data == nullptr) return BAD_ARGS;
  if (src->width <= 0 || dst->width <= 0 || dst->width != map->width || src->height <= 0 || dst->height <= 0 ||
      dst->height != map->height)
    return BAD_ARGS;
  if (dst->channels != 1) return NOT_IMPLEMENTED;
  kernel(dst, src, map, static_cast<const uint8_t*>(fill));
  return NO_ERRORS;
}

}  // namespace
}  // namespace nyrimgprc

int GeneralTransformImage(DizImg* dst, const DizImg* src, const DizImg* map, const void* fill, int option) {
  return nyrimgprc::StatusOfCall([&] { return nyrimgprc::Remap(dst, src, map, fill, option); });
}
