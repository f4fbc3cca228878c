// Radial distortion correction by nearest pixel. The arithmetic follows the order stated in the
// header exactly (no fused steps: the build has -ffp-contract=off), so the map it gives is the
// same on every machine and equal to a reference computed in numpy float32.
#include "frame-normalizer/radial-correct-image.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "nyrimgapi/dizimg-scratch.h"

namespace {

// The index of a position outside the row.
constexpr int64_t kOutside = -1;
// The element size of a type that has none.
constexpr int kNoElementSize = -1;

// The column of position v of a row, or kOutside when v lies outside 0 .. limit - 1 or is not a
// number: the comparisons are made on the float, so no out-of-range conversion happens.
inline int64_t InsideIndex(float v, int limit) {
  const float t = std::trunc(v);
  return t >= 0.0f && t < static_cast<float>(limit) ? static_cast<int64_t>(t) : kOutside;
}

int ElementBytes(int type) {
  switch (type) {
    case TYP_UINT8: case TYP_INT8: return 1;
    case TYP_UINT16: case TYP_INT16: return 2;
    case TYP_UINT32: case TYP_INT32: case TYP_REAL32: return 4;
    case TYP_UINT64: case TYP_INT64: case TYP_REAL64: return 8;
    default: return kNoElementSize;
  }
}

struct Coefficients {
  float a, b, c, norm;
};

Coefficients CoefficientsOf(double alpha, double beta, double gamma, double f, double stableRadius) {
  const double f2 = f * f;
  const float a = static_cast<float>(alpha / f2);
  const float b = static_cast<float>(beta / (f2 * f2));
  const float c = static_cast<float>(gamma / (f2 * f2 * f2));
  const float r2 = static_cast<float>(stableRadius * stableRadius);
  const float r4 = r2 * r2;
  const float r6 = r4 * r2;
  return {a, b, c, ((1.0f + a * r2) + b * r4) + c * r6};
}

void Correct(DizImg* dst, const DizImg* src, const Coefficients& k, double srcX0, double srcY0, double dstX0,
             double dstY0, const uint8_t* ooi, size_t pixelBytes, float* dxTable) {
  const float sx0 = static_cast<float>(srcX0), sy0 = static_cast<float>(srcY0);
  for (int j = 0; j < dst->width; ++j) dxTable[j] = static_cast<float>(j - dstX0);
  for (int i = 0; i < dst->height; ++i) {
    const float dy = static_cast<float>(i - dstY0);
    const float dy2 = dy * dy;
    uint8_t* out = dst->data + int64_t{i} * dst->stride;
    for (int j = 0; j < dst->width; ++j, out += pixelBytes) {
      const float dx = dxTable[j];
      const float r2 = dx * dx + dy2;
      const float r4 = r2 * r2;
      const float r6 = r4 * r2;
      const float scale = (((1.0f + k.a * r2) + k.b * r4) + k.c * r6) / k.norm;
      const int64_t sx = InsideIndex(scale * dx + sx0, src->width);
      const int64_t sy = InsideIndex(scale * dy + sy0, src->height);
      const uint8_t* from =
          sx != kOutside && sy != kOutside ? src->data + sy * src->stride + sx * static_cast<int64_t>(pixelBytes) : ooi;
      std::memcpy(out, from, pixelBytes);
    }
  }
}

}  // namespace

int RadialCorrectImage(DizImg* dst, const DizImg* src, double alpha, double beta, double gamma, double f, double srcX0,
                       double srcY0, double dstX0, double dstY0, double stableRadius, const void* ooiPixel,
                       int /*quality: sampling is always nearest-pixel*/) {
  if (dst == nullptr || src == nullptr || ooiPixel == nullptr) return BAD_ARGS;
  const int elementBytes = ElementBytes(src->element_type);
  if (elementBytes < 0 || ElementBytes(dst->element_type) < 0) return NOT_IMPLEMENTED;
  if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
  for (const DizImg* image : {static_cast<const DizImg*>(dst), src})
    if (const int valid = AssureDizImageIsValid(image)) return valid < 0 ? valid : BAD_ARGS;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;

  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src); status < 0) return status;
  const bool apart = tangle == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART);
  std::optional<diz::ScratchImage> copy;
  if (!apart)
    if (const int status = copy.emplace(diz::ScratchCloneOf(src)).status()) return status;
  diz::ScratchBuffer dxTable;
  if (const int status = dxTable.AcquireElements<float>(static_cast<size_t>(dst->width))) return status;
  if (copy)
    if (const int status = CopyDizImage(copy->get(), src); status < 0) return status;

  const size_t pixelBytes = static_cast<size_t>(elementBytes) * static_cast<size_t>(src->channels);
  Correct(dst, copy ? copy->get() : src, CoefficientsOf(alpha, beta, gamma, f, stableRadius), srcX0, srcY0, dstX0,
          dstY0, static_cast<const uint8_t*>(ooiPixel), pixelBytes, dxTable.as<float>());
  return NO_ERRORS;
}
