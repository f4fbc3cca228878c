// Central-difference gradients without division (shifted views through MergeImage) and the
// discrete gradient direction codes.
#include <cmath>
#include <numbers>

#include "nyrimgprc/merge.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/structure-tensor.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_getGradient3("gsw_getGradient3", __FILE__, __LINE__, "getGradient");
DizStopwatch gsw_discretizeGradDir("gsw_discretizeGradDir", __FILE__, __LINE__, "discretizeGradDir");

// out(inner) = src(ahead) - src(behind) over the views shifted by (dx, dy).
int CentralDifference(const DizImg* out, const DizImg* src, int dx, int dy) {
  // For a width of 5 and dx = 1 the views are 3 wide and start at columns 1 (out), 2 (ahead) and 0
  // (behind), so out(1) = src(2) - src(0). Nothing is halved: a ramp rising by 1 per pixel gives
  // 2.
  const int w = src->width - 2 * dx, h = src->height - 2 * dy;
  // Fewer than three pixels in the direction leave no inner pixel; out then keeps the zeros the
  // caller filled in.
  if (w <= 0 || h <= 0) return NO_ERRORS;
  DizImg inner{}, ahead{}, behind{};
  if (const int status = GetDizImageRegion(&inner, out, dx, dy, w, h, 0)) return status;
  if (const int status = GetDizImageRegion(&ahead, src, 2 * dx, 2 * dy, w, h, 0)) return status;
  if (const int status = GetDizImageRegion(&behind, src, 0, 0, w, h, 0)) return status;
  const int status = MergeImage(&inner, &ahead, &behind, BIOP_DIF);
  // Callers take any nonzero value as a failure, so the non-negative results of MergeImage become
  // NO_ERRORS.
  return status < 0 ? status : NO_ERRORS;
}

}  // namespace

int getGradient(const DizImg* gx, const DizImg* gy, const DizImg* src) {
  DizStopwatchControl timing(gsw_getGradient3);
  if (const int status = detail::ValidStatus(src)) return status;
  // CentralDifference writes inner pixels only, so this fill is what gives gx its zero first and
  // last columns and gy its zero first and last rows. It also runs before src is read: neither
  // output may share pixels with src.
  if (const int status = ZeroFillDizImage(detail::Writable(gx))) return status;
  if (const int status = ZeroFillDizImage(detail::Writable(gy))) return status;
  if (const int status = CentralDifference(gx, src, 1, 0)) return status;
  return CentralDifference(gy, src, 0, 1);
}

int getGradient(const DizImg* gx, const DizImg* gy, const DizImg* magnitude, const DizImg* src) {
  // Cleared before src is read, so magnitude must not share pixels with src either.
  if (const int status = ZeroFillDizImage(detail::Writable(magnitude))) return status;
  if (const int status = getGradient(gx, gy, src)) return status;
  if (detail::IsEmpty(magnitude)) return NO_ERRORS;
  const int status = MergeImage(detail::Writable(magnitude), gx, gy, BIOP_EUC);
  return status < 0 ? status : NO_ERRORS;
}

int discretizeGradDir(const DizImg* dst, const DizImg* gx, const DizImg* gy, float angle) {
  DizStopwatchControl timing(gsw_discretizeGradDir);
  for (const DizImg* img : {dst, gx, gy})
    if (const int status = detail::ValidStatus(img)) return status;
  if (CompareDizImage2DSizes(dst, gx) != 0 || CompareDizImage2DSizes(dst, gy) != 0) return BAD_ARGS;
  if (!detail::IsReal(gx) || !detail::IsReal(gy) || dst->element_type != TYP_UINT8 || dst->channels != 1)
    return NOT_IMPLEMENTED;
  // For an angle of 22.5 degrees t is about 0.414. Then (a, b) = (10, 3) gives 4.14 > 3 and code
  // 1, (3, 10) gives code 4, and (10, 8) passes neither test and keeps the sign code 2, or 8 for
  // (10, -8).
  const float t = static_cast<float>(std::tan(angle * std::numbers::pi / 180));
  const int w = dst->width, h = dst->height;
  for (int y = 0; y < h; ++y) {
    uint8_t* out = detail::Row<uint8_t>(dst, y);
    const float* ra = detail::Row<const float>(gx, y);
    const float* rb = detail::Row<const float>(gy, y);
    for (int x = 0; x < w; ++x) {
      // getGradient leaves at least one of the two components at 0 on the frame's edge, so a
      // direction there would be meaningless.
      if (y == 0 || y == h - 1 || x == 0 || x == w - 1) {
        out[x] = 0;
        continue;
      }
      const float a = ra[x], b = rb[x];
      const float ab = a * b;
      uint8_t code = ab > 0 ? 2 : (ab < 0 ? 8 : 0);
      if (t * std::fabs(a) > std::fabs(b)) code = 1;
      // Tested last, so 4 wins where both tests hold, which takes t > 1. A zero gradient or a NaN
      // in either component fails every comparison and keeps code 0.
      if (std::fabs(a) < t * std::fabs(b)) code = 4;
      out[x] = code;
    }
  }
  return NO_ERRORS;
}

}  // namespace ruvo
