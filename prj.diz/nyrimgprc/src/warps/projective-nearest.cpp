// Nearest-pixel sampling of the projective warp: destination pixel (x, y) takes the source pixel
// (trunc(X / D), trunc(Y / D)) bit for bit, or the fill (nothing for a null fill) where that pixel
// does not exist. Pixels move as raw bytes, so one kernel per pixel size serves every element
// type; a guarded pixel with a zero denominator is outside, which is what the rule gives it too.
//
// The rule, for the row and column terms of the frame: D = rd + ds, q = 1 / D (a true division),
// X = (rx + xs) q, Y = (ry + ys) q, truncated toward zero with NaN and out-of-range values going
// to INT32_MIN. The unchecked zone forms the same values four slots at a time from the grouped
// table; slots round as the scalar does, so every zone gives the rule's bytes.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {
namespace {

using Float4 = simd::Vec<float, 4>;

// kPixelBytes 0: a size known only at run time.
template <int kPixelBytes>
struct NearestSampler {
  const ProjectiveFrame& frame;
  const uint8_t* source;
  ptrdiff_t source_stride;
  uint32_t source_width, source_height;
  size_t pixel_bytes;
  const uint8_t* fill;

  size_t Bytes() const { return kPixelBytes > 0 ? static_cast<size_t>(kPixelBytes) : pixel_bytes; }
  uint8_t* At(uint8_t* row, int32_t x) const { return row + static_cast<ptrdiff_t>(x) * static_cast<ptrdiff_t>(Bytes()); }
  void Copy(uint8_t* to, const uint8_t* from) const {
    if constexpr (kPixelBytes > 0)
      std::memcpy(to, from, kPixelBytes);
    else
      std::memcpy(to, from, pixel_bytes);
  }
  const uint8_t* SourcePixel(int32_t sx, int32_t sy) const {
    return source + static_cast<ptrdiff_t>(sy) * source_stride +
           static_cast<ptrdiff_t>(sx) * static_cast<ptrdiff_t>(Bytes());
  }

  void Outside(uint8_t* row, int32_t begin, int32_t end) const {
    if (fill == nullptr) return;
    for (int32_t x = begin; x < end; ++x) Copy(At(row, x), fill);
  }
  void ZeroDenominator(uint8_t* row, int32_t x) const { Outside(row, x, x + 1); }

  void Pixel(uint8_t* row, int32_t x, const RowTerms& t) const {
    const ColumnTerms& c = frame.columns[x];
    const float q = 1.0f / (t.rd + c.ds);
    const int32_t sx = TruncateToInt32((t.rx + c.xs) * q);
    const int32_t sy = TruncateToInt32((t.ry + c.ys) * q);
    // A negative index is beyond any size as unsigned.
    if (static_cast<uint32_t>(sx) < source_width && static_cast<uint32_t>(sy) < source_height)
      Copy(At(row, x), SourcePixel(sx, sy));
    else if (fill != nullptr)
      Copy(At(row, x), fill);
  }

  void Group(uint8_t* row, int32_t x, const RowTerms& t) const {
    const float* g = frame.groups + 3 * static_cast<ptrdiff_t>(x);
    const Float4 q = simd::Splat<float, 4>(1.0f) / (simd::Splat<float, 4>(t.rd) + simd::LoadAt<Float4>(g, 8));
    const Float4 xq = (simd::Splat<float, 4>(t.rx) + simd::LoadAt<Float4>(g, 0)) * q;
    const Float4 yq = (simd::Splat<float, 4>(t.ry) + simd::LoadAt<Float4>(g, 4)) * q;
    alignas(16) int32_t sx[4], sy[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sx), _mm_cvttps_epi32(simd::BitCast<__m128>(xq)));
    _mm_store_si128(reinterpret_cast<__m128i*>(sy), _mm_cvttps_epi32(simd::BitCast<__m128>(yq)));
    uint8_t* out = At(row, x);
    for (int j = 0; j < 4; ++j, out += Bytes()) Copy(out, SourcePixel(sx[j], sy[j]));
  }
};

template <int kPixelBytes>
void RunNearest(const ProjectiveFrame& frame, const DizImg& dst, const DizImg& src, size_t pixel_bytes,
                const uint8_t* fill) {
  NearestSampler<kPixelBytes> sampler{frame,
                                      src.data,
                                      static_cast<ptrdiff_t>(src.stride),
                                      static_cast<uint32_t>(src.width),
                                      static_cast<uint32_t>(src.height),
                                      pixel_bytes,
                                      fill};
  ProduceRows(frame, dst, sampler);
}

}  // namespace

int ProjectiveNearest(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill) {
  const size_t pixel_bytes =
      static_cast<size_t>(dst.channels) * static_cast<size_t>(GetDizTypeBytes(dst.element_type));
  ProjectiveFrame frame;
  DescribeProjectiveFrame(&frame, matrix, dst, src);
  diz::ScratchBuffer columns, groups;
  if (const int status = LeaseColumnTables(&frame, &columns, &groups)) return status;
  switch (pixel_bytes) {
    case 1: RunNearest<1>(frame, dst, src, pixel_bytes, fill); break;
    case 2: RunNearest<2>(frame, dst, src, pixel_bytes, fill); break;
    case 3: RunNearest<3>(frame, dst, src, pixel_bytes, fill); break;
    case 4: RunNearest<4>(frame, dst, src, pixel_bytes, fill); break;
    case 8: RunNearest<8>(frame, dst, src, pixel_bytes, fill); break;
    case 12: RunNearest<12>(frame, dst, src, pixel_bytes, fill); break;
    case 16: RunNearest<16>(frame, dst, src, pixel_bytes, fill); break;
    default: RunNearest<0>(frame, dst, src, pixel_bytes, fill); break;
  }
  return NO_ERRORS;
}

}  // namespace nyrimgprc::warp
