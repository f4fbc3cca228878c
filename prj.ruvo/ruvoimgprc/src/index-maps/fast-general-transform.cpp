// FastGeneralTransformImage: one table read and one byte read per pixel for one-channel bytes
// (runs of consecutive offsets copied eight at a time), with no bounds test: the table was built
// for the source's layout and every entry addresses a pixel of it (pixels without source were
// folded into the default pixel). Other pixel kinds go to GeneralTransformImage, which copies
// whole elements the same way.
#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "nyrimgprc/remap.h"
#include "ruvoimgprc/index-maps.h"
#include "ruvoimgprc/src/index-maps/index-map-common.h"

namespace ruvo {

using detail::AsStatus;

namespace {

constexpr int kStep = 8;

// Eight pixels at a time. A step whose offsets run on by one (an identity or near-identity map)
// is one eight-byte copy; every offset of such a run addresses a source pixel, so the copy stays
// inside the source. Other steps read pixel by pixel, four independent loads at a time to keep
// several reads in flight (an AVX2 gather was slower than these on the machines measured).
void GatherRow(uint8_t* out, const uint8_t* source, const int32_t* offsets, int width) {
  const __m256i ramp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int x = 0;
  for (; x + kStep <= width; x += kStep) {
    const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + x));
    const int32_t first = offsets[x];
    if (first <= INT32_MAX - kStep &&
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(step, _mm256_add_epi32(_mm256_set1_epi32(first), ramp))) == -1) {
      std::memcpy(out + x, source + first, kStep);
      continue;
    }
    for (int i = x; i < x + kStep; i += 4) {
      const uint8_t a = source[offsets[i]];
      const uint8_t b = source[offsets[i + 1]];
      const uint8_t c = source[offsets[i + 2]];
      const uint8_t d = source[offsets[i + 3]];
      out[i] = a;
      out[i + 1] = b;
      out[i + 2] = c;
      out[i + 3] = d;
    }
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
