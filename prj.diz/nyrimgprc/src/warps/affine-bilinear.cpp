// The bilinear forms of AffineTransformImage (QO_SUBPIXEL): TYP_UINT8 and TYP_REAL32.
//
// The position, less half a pixel, is measured from the centre of source pixel 0: its integer
// part (i, j) is the top-left of the four neighbouring centres and its low 8 bits the fractions
// fx, fy. Neighbours outside the source are the fill pixel, so the fill blends in between the
// outermost centres and half a pixel beyond the edge; further out the result is the fill.
// - 8-bit: the exact bilinear value in integers, rounded half up:
//   ((256 - fx)(256 - fy) TL + fx (256 - fy) TR + (256 - fx) fy BL + fx fy BR + 2^15) >> 16.
// - float: gx = fx / 256, hx = 1 - gx (likewise y), all exact; t = (TR gx) hy, then
//   t = fma(TL hx, hy, t), t = fma(BL hx, gy, t), value = fma(BR gx, gy, t).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nyrimgprc/src/warps/affine-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::warp {
namespace {

struct Blend8 {
  using T = uint8_t;
  static inline void Pixel(T* out, const T* tl, const T* tr, const T* bl, const T* br, int32_t fx, int32_t fy, int channels) {
    const int32_t w_tl = (256 - fx) * (256 - fy);
    const int32_t w_tr = fx * (256 - fy);
    const int32_t w_bl = (256 - fx) * fy;
    const int32_t w_br = fx * fy;
    for (int k = 0; k < channels; ++k)
      out[k] = static_cast<T>((w_tl * tl[k] + w_tr * tr[k] + w_bl * bl[k] + w_br * br[k] + 32768) >> 16);
  }
};

struct BlendFloat {
  using T = float;
  static inline void Pixel(T* out, const T* tl, const T* tr, const T* bl, const T* br, int32_t fx, int32_t fy, int channels) {
    const float gx = static_cast<float>(fx) / 256.0f;
    const float gy = static_cast<float>(fy) / 256.0f;
    const float hx = 1.0f - gx;
    const float hy = 1.0f - gy;
    for (int k = 0; k < channels; ++k) {
      const float t1 = (tr[k] * gx) * hy;
      const float t2 = std::fma(tl[k] * hx, hy, t1);
      const float t3 = std::fma(bl[k] * hx, gy, t2);
      out[k] = std::fma(br[k] * gx, gy, t3);
    }
  }
};

// kChannels is the channel count when fixed at compile time, 0 when it comes from the image.
template <class Blend, int kChannels>
void BilinearRows(const DizImg& dst, const DizImg& src, const double* m, const FixedPoint* columns,
                  const uint8_t* fill_bytes) {
  using T = typename Blend::T;
  const int channels = kChannels > 0 ? kChannels : dst.channels;
  const auto* fill = reinterpret_cast<const T*>(fill_bytes);
  const size_t pixel_bytes = sizeof(T) * static_cast<size_t>(channels);
  const ptrdiff_t src_stride = src.stride;
  for (int32_t y = 0; y < dst.height; ++y) {
    const FixedPoint row = Sum(RowPosition(y, m), {-128, -128});
    T* out = reinterpret_cast<T*>(dst.data + static_cast<ptrdiff_t>(y) * dst.stride);
    for (int32_t x = 0; x < dst.width; ++x, out += channels) {
      const FixedPoint p = Sum(columns[x], row);
      const int32_t i = p.x >> 8;
      const int32_t j = p.y >> 8;
      const ptrdiff_t at = static_cast<ptrdiff_t>(i) * channels;
      // All four neighbours inside: 0 <= i <= width - 2 and 0 <= j <= height - 2.
      if (static_cast<uint32_t>(i) < static_cast<uint32_t>(src.width - 1) &&
          static_cast<uint32_t>(j) < static_cast<uint32_t>(src.height - 1)) {
        const T* top = reinterpret_cast<const T*>(src.data + static_cast<ptrdiff_t>(j) * src_stride) + at;
        const T* bottom = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(top) + src_stride);
        Blend::Pixel(out, top, top + channels, bottom, bottom + channels, p.x & 255, p.y & 255, channels);
        continue;
      }
      if (i < -1 || i >= src.width || j < -1 || j >= src.height) {
        std::memcpy(out, fill, pixel_bytes);
        continue;
      }
      const T* top = j >= 0 ? reinterpret_cast<const T*>(src.data + static_cast<ptrdiff_t>(j) * src_stride) : nullptr;
      const T* bottom =
          j + 1 < src.height ? reinterpret_cast<const T*>(src.data + static_cast<ptrdiff_t>(j + 1) * src_stride) : nullptr;
      const bool left = i >= 0;
      const bool right = i + 1 < src.width;
      Blend::Pixel(out, top != nullptr && left ? top + at : fill, top != nullptr && right ? top + at + channels : fill,
                   bottom != nullptr && left ? bottom + at : fill,
                   bottom != nullptr && right ? bottom + at + channels : fill, p.x & 255, p.y & 255, channels);
    }
  }
}

template <class Blend>
void BilinearImage(const DizImg& dst, const DizImg& src, const double* m, const FixedPoint* columns,
                   const uint8_t* fill) {
  if (dst.channels == 1) BilinearRows<Blend, 1>(dst, src, m, columns, fill);
  else BilinearRows<Blend, 0>(dst, src, m, columns, fill);
}

}  // namespace

int AffineBilinear(DizImg* dst, const DizImg* src, const double* m, const uint8_t* fill) {
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;
  if (src->width == 0 || src->height == 0 || src->channels == 0) return FillDizImage(dst, fill, 0);
  diz::ScratchBuffer table;
  const FixedPoint* const columns = ColumnPositions(&table, dst->width, m);
  if (columns == nullptr) return NO_MEMORY;
  if (dst->element_type == TYP_UINT8) BilinearImage<Blend8>(*dst, *src, m, columns, fill);
  else BilinearImage<BlendFloat>(*dst, *src, m, columns, fill);
  return NO_ERRORS;
}

}  // namespace nyrimgprc::warp
