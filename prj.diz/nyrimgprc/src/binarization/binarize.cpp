// BinarizeSimpleImage: a fixed threshold of the source's own element type.
//
// Source TYP_UINT8 .. TYP_INT64, TYP_REAL32, TYP_REAL64; destination one-channel TYP_UINT8 of
// the same size. An element strictly less than the threshold (in the type's own comparison: a
// NaN is never less) becomes 0, any other 255; the inverse flag swaps them. A destination that
// the top-down pass may write without overtaking the source's reads (same pixels, or rows ahead
// of the source) is written in place; any other overlap reads the source from a copy. One scalar
// loop per element type: a byte store per element leaves nothing for vectors to win here.
#include "nyrimgprc/binarize.h"

#include <algorithm>
#include <cstring>

#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/core/guarded-image.h"

namespace nyrimgprc::binarize {
namespace {

// Rows are taken in chunks copied to the stack: each chunk is read whole before its mask is
// stored, which keeps a destination lying at or behind its source correct, and the chunk loop,
// free of aliasing, is one the compiler turns into vector steps.
template <Element T>
void ThresholdRows(const DizImg& dst, const DizImg& src, T threshold, MaskValues values) {
  constexpr ptrdiff_t kChunk = 64;
  T elements[kChunk] = {};
  uint8_t mask[kChunk];
  for (ptrdiff_t y = 0; y < dst.height; ++y) {
    uint8_t* d = dst.data + y * dst.stride;
    const uint8_t* s = src.data + y * src.stride;
    for (ptrdiff_t x = 0; x < dst.width; x += kChunk) {
      const ptrdiff_t n = std::min(kChunk, dst.width - x);
      std::memcpy(elements, s + x * ptrdiff_t{sizeof(T)}, static_cast<size_t>(n) * sizeof(T));
      for (ptrdiff_t i = 0; i < kChunk; ++i) mask[i] = elements[i] < threshold ? values.fails : values.holds;
      std::memcpy(d + x, mask, static_cast<size_t>(n));
    }
  }
}

// The steps after the element type has been found supported.
template <Element T>
int BinarizeTyped(DizImg* dst, const DizImg* src, const void* threshold, bool inverse) {
  if (const int status = CheckMasks(dst, src)) return status;
  if (dst->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src); status < 0) return status;
  T value;
  std::memcpy(&value, threshold, sizeof value);
  if ((tangle & TO_TOP_DOWN) != 0) {
    ThresholdRows<T>(*dst, *src, value, MaskValuesOf(inverse));
    return NO_ERRORS;
  }
  GuardedImage copy(CloneOf(src));
  if (const int status = copy.status()) return status;
  if (CopyDizImage(copy.get(), src) != NO_ERRORS) return INTERNAL_ERROR;
  ThresholdRows<T>(*dst, copy.image(), value, MaskValuesOf(inverse));
  return NO_ERRORS;
}

using BinarizeFn = int (*)(DizImg*, const DizImg*, const void*, bool);

constexpr auto kBinarizers = MakeTypeTable<BinarizeFn>([](auto tag) -> BinarizeFn {
  return &BinarizeTyped<typename decltype(tag)::type>;
});

}  // namespace
}  // namespace nyrimgprc::binarize

extern "C" int BinarizeSimpleImage(DizImg* dst, const DizImg* src, const void* threshold, bool inverse) {
  using namespace nyrimgprc::binarize;
  if (dst == nullptr || src == nullptr || threshold == nullptr) return BAD_ARGS;
  const int type = GetDizImageType(src);
  if (type < 0) return BAD_ARGS;
  if (type >= TYP_COUNT || kBinarizers[static_cast<size_t>(type)] == nullptr) return NOT_IMPLEMENTED;
  return kBinarizers[static_cast<size_t>(type)](dst, src, threshold, inverse);
}
