// RadialCorrectAndScaleImage: for each destination pixel, the source pixel under a
// three-coefficient radial model, found by truncation, or the fill. Contract in
// "nyrimgprc/warp.h".
//
// The arithmetic is single precision and its order is part of the result: the coefficients are
// divided in double and rounded once, dx and its scaled square are tabulated per column, dy and
// its square computed per row, and the polynomial and both coordinates are fused multiply-adds
// (std::fma, never a separate multiply and add). The source is read from a copy unless it shares
// no pixel memory with the destination, so calls in place give the result of a separate source;
// the copy and the column table are had before the destination is written.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/warp.h"
#include "nyrimgprc/src/warps/warp-internal.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::warp {
namespace {

// The call's constants in the precision the pixel loop uses.
struct RadialModel {
  float c1, c2, c3;  // alpha / f^2, beta / f^4, gamma / f^6
  float scale, scale2;
  float x0, y0, dst_x0, dst_y0;
};

RadialModel ModelOf(double alpha, double beta, double gamma, double f, double x0, double y0, double dst_x0,
                    double dst_y0, double scale) {
  const double focal2 = f * f;
  RadialModel m{};
  m.c1 = RoundToFloat(alpha / focal2);
  m.c2 = RoundToFloat(beta / (focal2 * focal2));
  m.c3 = RoundToFloat(gamma / (focal2 * (focal2 * focal2)));
  m.scale = RoundToFloat(scale);
  m.scale2 = m.scale * m.scale;
  m.x0 = RoundToFloat(x0);
  m.y0 = RoundToFloat(y0);
  m.dst_x0 = RoundToFloat(dst_x0);
  m.dst_y0 = RoundToFloat(dst_y0);
  return m;
}

struct RadialColumn {
  float dx;   // x - dstX0
  float tx;   // dx^2 scale^2
};

// The columns of a destination row in `table`, or null when the table cannot be had.
const RadialColumn* RadialColumns(diz::ScratchBuffer* table, int32_t width, const RadialModel& m) {
  RadialColumn* const columns = TakeTable<RadialColumn>(table, static_cast<size_t>(width));
  if (columns == nullptr) return nullptr;
  for (int32_t x = 0; x < width; ++x) {
    const float dx = static_cast<float>(x) - m.dst_x0;
    columns[x] = {dx, (dx * dx) * m.scale2};
  }
  return columns;
}

template <int kElementBytes>
void RadialKernel(const DizImg& dst, const DizImg& src, const RadialModel& m, const RadialColumn* columns,
                  const uint8_t* fill) {
  const size_t pixel_bytes = static_cast<size_t>(kElementBytes) * static_cast<size_t>(dst.channels);
  for (int32_t y = 0; y < dst.height; ++y) {
    const float dy = static_cast<float>(y) - m.dst_y0;
    const float ty = (dy * dy) * m.scale2;
    uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
    for (int32_t x = 0; x < dst.width; ++x, out += pixel_bytes) {
      const float rho = ty + columns[x].tx;
      const float rho2 = rho * rho;
      const float rho3 = rho * rho2;
      const float k = std::fma(rho3, m.c3, std::fma(rho2, m.c2, std::fma(rho, m.c1, 1.0f))) * m.scale;
      const uint8_t* from = fill;
      const int32_t sx = TruncateToInt32(std::fma(k, columns[x].dx, m.x0));
      if (sx >= 0 && sx < src.width) {
        const int32_t sy = TruncateToInt32(std::fma(k, dy, m.y0));
        if (sy >= 0 && sy < src.height)
          from = src.data + static_cast<ptrdiff_t>(sy) * src.stride + static_cast<ptrdiff_t>(sx) * pixel_bytes;
      }
      if (from != nullptr) CopyPixel<kElementBytes>(out, from, pixel_bytes);
    }
  }
}

using RadialKernelFn = void (*)(const DizImg&, const DizImg&, const RadialModel&, const RadialColumn*,
                                const uint8_t*);

RadialKernelFn KernelOfElementBytes(int bytes) {
  switch (bytes) {
    case 1: return &RadialKernel<1>;
    case 2: return &RadialKernel<2>;
    case 4: return &RadialKernel<4>;
    default: return &RadialKernel<8>;
  }
}

}  // namespace
}  // namespace nyrimgprc::warp

int RadialCorrectAndScaleImage(DizImg* dst, const DizImg* src, double radialAlpha, double radialBeta,
                               double radialGamma, double f, double x0, double y0, double dstX0, double dstY0,
                               double scale, const void* fill, int quality) {
  using namespace nyrimgprc::warp;
  return nyrimgprc::StatusOfCall([&]() -> int {
    if (dst == nullptr || src == nullptr) return BAD_ARGS;
    if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
    const int type = dst->element_type;
    if (type < 0) return BAD_ARGS;
    if (type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT) return NOT_IMPLEMENTED;
    if (const int status = AssureDizImageIsValid(src); status < 0) return status;
    if (const int status = AssureDizImageIsValid(dst); status < 0) return status;
    int relation = 0;
    if (const int status = CheckDizImagesTangle(&relation, dst, src); status < 0) return status;
    if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return INTERNAL_ERROR;
    if (quality == QO_SUBPIXEL) return NOT_IMPLEMENTED;

    const RadialModel model = ModelOf(radialAlpha, radialBeta, radialGamma, f, x0, y0, dstX0, dstY0, scale);
    diz::ScratchImage copy;
    const bool apart = relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART);
    if (!apart) {
      if (const int status = DuplicateSource(src, &copy)) return status;
    }
    diz::ScratchBuffer table;
    const RadialColumn* const columns = RadialColumns(&table, dst->width, model);
    if (columns == nullptr) return NO_MEMORY;
    KernelOfElementBytes(GetDizTypeBytes(type))(*dst, apart ? *src : copy.image(), model, columns,
                                                static_cast<const uint8_t*>(fill));
    return NO_ERRORS;
  });
}
