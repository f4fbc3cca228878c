// Orientation histogram per pixel: e = dst's channel count bins of 360 / e degrees. The
// gradient (the library's draft straight cross in 16 bits, 0 where a neighbour is missing) points at
// u = (atan2(dy, dx) + pi) * e / (2 pi) bins, all in single precision; u = e (exactly 180
// degrees) wraps to 0. The weight w = |dx| + |dy| is split between bins floor(u) and the next
// one by the fraction of u, each share truncated and kept in 8 bits (its low byte).
#include <cmath>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/gradients.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/map-support.h"

namespace vesko {

using detail::Row;

int PrepareHog45Image(const DizImg* dst, const DizImg* src) {
  if (!detail::IsGray8(src) || !detail::HasPixels(dst) || dst->element_type != TYP_UINT8 || dst->channels < 1 ||
      !detail::SameSize(dst, src))
    return BAD_ARGS;
  const auto int16_clone = [src](DizImg* target) {
    return CloneRetypifiedDizImagePrototype(target, src, TYP_INT16, AO_EMPTY);
  };
  diz::ScratchImage s16(int16_clone), dx(int16_clone), dy(int16_clone);
  if (const int status = diz::FirstScratchFailure(s16, dx, dy)) return status;
  int status = ConvertImage(s16.get(), src);
  if (status >= 0) status = GetImageGradient(dx.get(), dy.get(), s16.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID);
  if (status < 0) return status;
  const int bins = dst->channels;
  const float bins_real = static_cast<float>(bins);
  for (int y = 0; y < dst->height; ++y) {
    const int16_t* gx = Row<int16_t>(*dx.get(), y);
    const int16_t* gy = Row<int16_t>(*dy.get(), y);
    uint8_t* out = Row(*dst, y);
    for (int x = 0; x < dst->width; ++x, out += bins) {
      const float a = std::atan2(static_cast<float>(gy[x]), static_cast<float>(gx[x]));
      float u = (a + 3.1415927f) * bins_real / 6.2831855f;
      int b = static_cast<int>(u);
      if (b == bins) {
        u -= bins_real;
        b = static_cast<int>(u);
      }
      const float f = u - static_cast<float>(b);
      const auto w = static_cast<int16_t>(std::abs(gx[x]) + std::abs(gy[x]));
      for (int k = 0; k < bins; ++k) out[k] = 0;
      out[b] = static_cast<uint8_t>(static_cast<int>((1.0f - f) * static_cast<float>(w)));
      out[(b + 1) % bins] = static_cast<uint8_t>(static_cast<int>(f * static_cast<float>(w)));
    }
  }
  return NO_ERRORS;
}

}  // namespace vesko
