// Masked projections: the mean of the elements of each row (maskedYProjectImage) or each column
// (maskedXProjectImage) of a one-channel TYP_UINT8 or TYP_REAL32 image whose mask element reaches
// the threshold, summed in single precision; rows or columns without any take the fill value.
// Byte results are truncated; a fill outside the byte range saturates (NaN as 0), since a bare
// conversion of such a float is undefined. The column form runs the row form on transposed copies
// in scratch memory.
#include <cmath>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

using detail::Row;

uint8_t SaturatedByte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

template <class T>
void ProjectRows(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill) {
  for (int y = 0; y < src->height; ++y) {
    float sum = 0.0f;
    int count = 0;
    // An image without columns may have no pixel memory at all: its rows are never addressed.
    const T* s = src->width > 0 ? Row<const T>(src, y) : nullptr;
    const T* m = src->width > 0 ? Row<const T>(mask, y) : nullptr;
    for (int x = 0; x < src->width; ++x) {
      if (static_cast<float>(m[x]) >= thresh) {
        sum += static_cast<float>(s[x]);
        ++count;
      }
    }
    const float mean = count > 0 ? sum / static_cast<float>(count) : fill;
    if constexpr (sizeof(T) == 1) {
      Row<uint8_t>(dst, y)[0] = count > 0 ? static_cast<uint8_t>(mean) : SaturatedByte(fill);
    } else {
      Row<float>(dst, y)[0] = mean;
    }
  }
}

// The checks both forms share, with the shape dst must have.
int CheckProjection(const DizImg* dst, const DizImg* src, const DizImg* mask, int dstWidth, int dstHeight) {
  const int type = GetDizImageType(src);
  if (type < 0) return type;
  if (type != TYP_UINT8 && type != TYP_REAL32) return NOT_IMPLEMENTED;
  for (const DizImg* img : {dst, src, mask})
    if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::AsStatus(CompareDizImagePixels(dst, src))) return status;
  if (dst->width != dstWidth || dst->height != dstHeight) return BAD_ARGS;
  if (const int status = detail::AsStatus(CompareDizImagePrototypes(mask, src))) return status;
  if (src->channels != 1) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

void ProjectRowsOf(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill) {
  if (src->element_type == TYP_UINT8)
    ProjectRows<uint8_t>(dst, src, mask, thresh, fill);
  else
    ProjectRows<float>(dst, src, mask, thresh, fill);
}

}  // namespace

int maskedYProjectImage(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill) {
  if (dst == nullptr || src == nullptr || mask == nullptr) return BAD_ARGS;
  if (const int status = CheckProjection(dst, src, mask, 1, src->height)) return status;
  if (src->height == 0) return NO_ERRORS;
  ProjectRowsOf(dst, src, mask, thresh, fill);
  return NO_ERRORS;
}

int maskedXProjectImage(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill) {
  if (dst == nullptr || src == nullptr || mask == nullptr) return BAD_ARGS;
  if (const int status = CheckProjection(dst, src, mask, src->width, 1)) return status;
  if (src->width == 0) return NO_ERRORS;
  if (src->height == 0) {
    // No element in any column: every column takes the fill value.
    diz::ScratchImage column([dst](DizImg* t) { return CloneTransposedDizImagePrototype(t, dst, AO_EMPTY); });
    if (column.status()) return column.status();
    for (int y = 0; y < column.get()->height; ++y) {
      if (dst->element_type == TYP_UINT8)
        Row<uint8_t>(column.get(), y)[0] = SaturatedByte(fill);
      else
        Row<float>(column.get(), y)[0] = fill;
    }
    return TransposeDizImage(detail::Writable(dst), column.get());
  }
  auto transposed = [](const DizImg* model) {
    return [model](DizImg* t) { return CloneTransposedDizImagePrototype(t, model, AO_EMPTY); };
  };
  diz::ScratchImage srcT(transposed(src)), maskT(transposed(mask)), dstT(transposed(dst));
  if (const int status = diz::FirstScratchFailure(srcT, maskT, dstT)) return status;
  if (const int status = TransposeDizImage(srcT.get(), src)) return status;
  if (const int status = TransposeDizImage(maskT.get(), mask)) return status;
  ProjectRowsOf(dstT.get(), srcT.get(), maskT.get(), thresh, fill);
  return TransposeDizImage(detail::Writable(dst), dstT.get());
}

}  // namespace ruvo
