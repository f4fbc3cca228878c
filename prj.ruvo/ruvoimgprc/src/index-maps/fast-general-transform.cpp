// FastGeneralTransformImage: one table read and one byte read per pixel for one-channel bytes,
// with no bounds test: the table was built for the source's layout and every entry addresses a
// pixel of it (pixels without source were folded into the default pixel). Other pixel kinds go
// to GeneralTransformImage, which copies whole elements the same way.
#include <cstring>

#include "nyrimgprc/remap.h"
#include "ruvoimgprc/index-maps.h"
#include "ruvoimgprc/src/index-maps/index-map-common.h"

namespace ruvo {

using detail::AsStatus;

namespace {

void GatherRow(uint8_t* out, const uint8_t* source, const int32_t* offsets, int width) {
  int x = 0;
  // Four independent loads per step keep several reads in flight.
  for (; x + 4 <= width; x += 4) {
    const uint8_t a = source[offsets[x]];
    const uint8_t b = source[offsets[x + 1]];
    const uint8_t c = source[offsets[x + 2]];
    const uint8_t d = source[offsets[x + 3]];
    out[x] = a;
    out[x + 1] = b;
    out[x + 2] = c;
    out[x + 3] = d;
  }
  for (; x < width; ++x) out[x] = source[offsets[x]];
}

}  // namespace

int FastGeneralTransformImage(DizImg* dst, const DizImg* src, const DizImg* fgt) {
  if (const int status = AsStatus(CompareDizImagePixels(dst, src))) return status;
  if (const int fits = AssureDizImageFits(fgt, TYP_INT32, 1)) return fits < 0 ? fits : NOT_IMPLEMENTED;
  if (src->channels != 1 || src->element_type != TYP_UINT8) return GeneralTransformImage(dst, src, fgt, nullptr, 0);
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::ValidStatus(src)) return status;
  if (const int status = AsStatus(CompareDizImage2DSizes(dst, fgt))) return status;
  for (int y = 0; y < dst->height; ++y)
    GatherRow(detail::Row<uint8_t>(dst, y), src->data, detail::Row<int32_t>(fgt, y), dst->width);
  return NO_ERRORS;
}

int IndexMapTransformImage(DizImg* dst, const DizImg* src, const DizImg* map, const void* fill) {
  if (fill == nullptr) return BAD_ARGS;
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::ValidStatus(src)) return status;
  if (const int status = detail::IndexMapStatus(map)) return status;
  if (const int status = AsStatus(CompareDizImage2DSizes(dst, map))) return status;
  if (const int status = AsStatus(CompareDizImagePixels(dst, src))) return status;
  const int elementBytes = GetDizTypeBytes(src->element_type);
  if (elementBytes <= 0) return NOT_IMPLEMENTED;
  const size_t pixelBytes = static_cast<size_t>(elementBytes) * static_cast<size_t>(src->channels);
  for (int y = 0; y < dst->height; ++y) {
    const detail::MapEntry* entries = detail::MapRow(map, y);
    uint8_t* out = detail::Row<uint8_t>(dst, y);
    for (int x = 0; x < dst->width; ++x, out += pixelBytes) {
      const detail::MapEntry e = entries[x];
      const bool inside = e.x >= 0 && e.x < src->width && e.y >= 0 && e.y < src->height;
      const void* from = inside ? detail::Row<uint8_t>(src, e.y) + static_cast<size_t>(e.x) * pixelBytes : fill;
      std::memcpy(out, from, pixelBytes);
    }
  }
  return NO_ERRORS;
}

}  // namespace ruvo
