// AffineTransformImage: the checks in their order, all before anything is leased or written, the
// copy of a source that is the destination's own pixels, and the nearest-pixel kernel. Contract in "nyrimgprc/warp.h"; the
// bilinear forms are in affine-bilinear.cpp.
//
// A destination that shares pixel memory with its source other than by the same pixel pointer is
// refused: the kernels read the source anywhere while they write the destination row by row.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nyrimgprc/src/warps/affine-internal.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/warp.h"
#include "nyrimgprc/src/warps/warp-internal.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::warp {
namespace {

bool HasPixels(const DizImg& image) { return image.width > 0 && image.height > 0 && image.channels > 0; }

// Whether every byte offset j * stride + 4 i of a four-byte pixel of src fits int32, as the
// gathers of the vector rows take it.
bool GatherOffsetsFit(const DizImg& src) {
  const int64_t rows = (int64_t{src.height} - 1) * (src.stride < 0 ? -int64_t{src.stride} : int64_t{src.stride});
  return rows + 4 * int64_t{src.width} <= INT32_MAX;
}

// Destination pixels [0, width & ~7) of one row of four-byte pixels, eight at a time: the
// positions are formed as the scalar rule forms them (wrapping sums, arithmetic shifts), the
// unsigned bounds test becomes a slot mask, and one gather takes the inside pixels over the fill
// or, with a null fill, over the pixels the row already holds. Returns the pixels done.
int32_t AffineNearestRow4(uint8_t* out, const DizImg& src, const FixedPoint* columns, FixedPoint row, int32_t width,
                          const uint8_t* fill) {
  const __m256i deinterleave = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i row_x = _mm256_set1_epi32(row.x), row_y = _mm256_set1_epi32(row.y);
  const __m256i last_i = _mm256_set1_epi32(src.width - 1), last_j = _mm256_set1_epi32(src.height - 1);
  const __m256i stride = _mm256_set1_epi32(src.stride);
  int32_t fill_bits = 0;
  if (fill != nullptr) std::memcpy(&fill_bits, fill, 4);
  const __m256i fill_slots = _mm256_set1_epi32(fill_bits);
  const auto* base = reinterpret_cast<const int*>(src.data);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    // x0 y0 .. x3 y3 and x4 y4 .. x7 y7, each slot's halves sorted into xs then ys.
    const __m256i a = _mm256_permutevar8x32_epi32(simd::Load<__m256i>(columns + x), deinterleave);
    const __m256i b = _mm256_permutevar8x32_epi32(simd::Load<__m256i>(columns + x + 4), deinterleave);
    const __m256i i = _mm256_srai_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), row_x), 8);
    const __m256i j = _mm256_srai_epi32(_mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x31), row_y), 8);
    // i <= width - 1 as unsigned, so negative i is outside too.
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(i, last_i), i),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(j, last_j), j));
    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(j, stride), _mm256_slli_epi32(i, 2));
    uint8_t* const to = out + static_cast<ptrdiff_t>(x) * 4;
    const __m256i kept = fill != nullptr ? fill_slots : simd::Load<__m256i>(to);
    simd::Store(to, _mm256_mask_i32gather_epi32(kept, base, offset, inside, 1));
  }
  return x;
}

// The source pixel that contains each destination pixel's centre, or the fill (nothing for a
// null fill). The source position is outside when negative or at or beyond the width or height.
template <int kElementBytes, bool kVector>
int AffineNearestKernel(const DizImg& dst, const DizImg& src, const double* m, const uint8_t* fill) {
  const size_t pixel_bytes = static_cast<size_t>(kElementBytes) * static_cast<size_t>(dst.channels);
  diz::ScratchBuffer table;
  const FixedPoint* const columns = ColumnPositions(&table, dst.width, m);
  if (columns == nullptr) return NO_MEMORY;
  const bool gathers = kVector && pixel_bytes == 4 && GatherOffsetsFit(src);
  for (int32_t y = 0; y < dst.height; ++y) {
    const FixedPoint row = RowPosition(y, m);
    uint8_t* const row_start = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
    const int32_t first = gathers ? AffineNearestRow4(row_start, src, columns, row, dst.width, fill) : 0;
    uint8_t* out = row_start + static_cast<ptrdiff_t>(first) * static_cast<ptrdiff_t>(pixel_bytes);
    for (int32_t x = first; x < dst.width; ++x, out += pixel_bytes) {
      const FixedPoint p = Sum(columns[x], row);
      const uint8_t* from = fill;
      // A negative position shifts to a negative index, which as unsigned is beyond any size.
      const int32_t i = p.x >> 8;
      const int32_t j = p.y >> 8;
      if (static_cast<uint32_t>(i) < static_cast<uint32_t>(src.width) &&
          static_cast<uint32_t>(j) < static_cast<uint32_t>(src.height))
        from = src.data + static_cast<ptrdiff_t>(j) * src.stride + static_cast<ptrdiff_t>(i) * pixel_bytes;
      if (from != nullptr) CopyPixel<kElementBytes>(out, from, pixel_bytes);
    }
  }
  return NO_ERRORS;
}

// -1 when the two images share pixel memory other than through one pixel pointer (that case is
// served from a copy); images without pixels share nothing.
int CheckSharedMemory(const DizImg& dst, const DizImg& src) {
  if (dst.data == src.data || !HasPixels(dst) || !HasPixels(src)) return NO_ERRORS;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, &dst, &src); status < 0) return status;
  return relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART) ? NO_ERRORS : BAD_ARGS;
}

bool HasBilinearKernel(int type) { return type == TYP_UINT8 || type == TYP_REAL32; }

// The shapes the kernel of the quality and type accepts: the bilinear kernels take valid images
// of one pixel layout, empty ones included; the nearest-pixel kernel, and the refusal of the
// other types for QO_SUBPIXEL, want the same channels and positive sizes.
int KernelShapeStatus(const DizImg& dst, const DizImg& src, int quality) {
  if (quality == QO_SUBPIXEL && HasBilinearKernel(dst.element_type)) {
    if (const int status = AssureDizImagePrototypeIsValid(&src); status < 0) return status;
    if (const int status = AssureDizImagePrototypeIsValid(&dst); status < 0) return status;
    return CompareDizImagePixels(&dst, &src) != 0 ? BAD_ARGS : NO_ERRORS;
  }
  if (dst.channels != src.channels || src.width <= 0 || dst.width <= 0 || src.height <= 0 || dst.height <= 0)
    return BAD_ARGS;
  return quality == QO_PIXEL ? NO_ERRORS : NOT_IMPLEMENTED;
}

}  // namespace

template <bool kVector>
int AffineNearest(const DizImg& dst, const DizImg& src, const double* m, const uint8_t* fill) {
  switch (GetDizTypeBytes(dst.element_type)) {
    case 1: return AffineNearestKernel<1, kVector>(dst, src, m, fill);
    case 2: return AffineNearestKernel<2, kVector>(dst, src, m, fill);
    case 4: return AffineNearestKernel<4, kVector>(dst, src, m, fill);
    default: return AffineNearestKernel<8, kVector>(dst, src, m, fill);
  }
}

template int AffineNearest<true>(const DizImg&, const DizImg&, const double*, const uint8_t*);
template int AffineNearest<false>(const DizImg&, const DizImg&, const double*, const uint8_t*);

}  // namespace nyrimgprc::warp

int AffineTransformImage(DizImg* dst, const DizImg* src, const double* matrix, const void* fill, int quality) {
  using namespace nyrimgprc::warp;
  return nyrimgprc::StatusOfCall([&]() -> int {
    if (src == nullptr || dst == nullptr) return BAD_ARGS;
    if (src->element_type != dst->element_type) return NOT_IMPLEMENTED;
    const int type = dst->element_type;
    if (type < 0 || type >= TYP_COUNT || type == TYP_UINT1 || type == TYP_REAL16) return NOT_IMPLEMENTED;
    if (src->data == nullptr || dst->data == nullptr || matrix == nullptr) return BAD_ARGS;
    if (src->channels < 0 || dst->channels < 0) return BAD_ARGS;
    if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return INTERNAL_ERROR;
    if (quality == QO_SUBPIXEL && fill == nullptr) return BAD_ARGS;
    if (const int status = CheckSharedMemory(*dst, *src); status < 0) return status;
    if (const int status = KernelShapeStatus(*dst, *src, quality)) return status;

    diz::ScratchImage copy;
    const bool in_place = src->data == dst->data;
    if (in_place) {
      if (const int status = DuplicateSource(src, &copy)) return status;
    }
    const DizImg& readable = in_place ? copy.image() : *src;
    const auto* fill_pixel = static_cast<const uint8_t*>(fill);
    if (quality == QO_PIXEL) return AffineNearest<true>(*dst, readable, matrix, fill_pixel);
    return AffineBilinear(dst, &readable, matrix, fill_pixel);
  });
}
