// BinarizeSimpleImage: a fixed threshold of the source's own element type.
//
// Source TYP_UINT8 .. TYP_INT64, TYP_REAL32, TYP_REAL64; destination one-channel TYP_UINT8 of
// the same size. An element strictly less than the threshold (in the type's own comparison: a
// NaN is never less) becomes 0, any other 255; the inverse flag swaps them. A destination that
// the top-down pass may write without overtaking the source's reads (same pixels, or rows ahead
// of the source) is written in place; any other overlap reads the source from a copy. Bytes take
// vector steps of 32 (the Otsu binarization ends here); the wider types a chunked loop that the
// compiler vectorises.
#include "nyrimgprc/binarize.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::binarize {
namespace {

// Rows of bytes take the vector row. Wider rows are taken in chunks copied to the stack: each
// chunk is read whole before its mask is stored, which keeps a destination lying at or behind
// its source correct, and the chunk loop, free of aliasing, is one the compiler turns into
// vector steps.
template <Element T>
void ThresholdRows(const DizImg& dst, const DizImg& src, T threshold, MaskValues values) {
  constexpr ptrdiff_t kChunk = 64;
  for (ptrdiff_t y = 0; y < dst.height; ++y) {
    uint8_t* d = dst.data + y * dst.stride;
    const uint8_t* s = src.data + y * src.stride;
    if constexpr (std::is_same_v<T, uint8_t>) {
      ThresholdByteRow<true>(d, s, dst.width, threshold, values);
    } else {
      T elements[kChunk] = {};
      uint8_t mask[kChunk];
      for (ptrdiff_t x = 0; x < dst.width; x += kChunk) {
        const ptrdiff_t n = std::min(kChunk, dst.width - x);
        std::memcpy(elements, s + x * ptrdiff_t{sizeof(T)}, static_cast<size_t>(n) * sizeof(T));
        for (ptrdiff_t i = 0; i < kChunk; ++i) mask[i] = elements[i] < threshold ? values.fails : values.holds;
        std::memcpy(d + x, mask, static_cast<size_t>(n));
      }
    }
  }
}

// The steps after the entry's checks. A source that the top-down pass could overtake is read
// from a scratch copy, taken before the first write.
template <Element T>
int BinarizeTyped(DizImg* dst, const DizImg* src, T threshold, MaskValues values) {
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src); status < 0) return status;
  if ((tangle & TO_TOP_DOWN) != 0) {
    ThresholdRows<T>(*dst, *src, threshold, values);
    return NO_ERRORS;
  }
  diz::ScratchImage copy(diz::ScratchCloneOf(src));
  if (const int status = copy.status()) return status;
  if (CopyDizImage(copy.get(), src) != NO_ERRORS) return INTERNAL_ERROR;
  ThresholdRows<T>(*dst, copy.image(), threshold, values);
  return NO_ERRORS;
}

using BinarizeFn = int (*)(DizImg*, const DizImg*, const void*, MaskValues);

constexpr auto kBinarizers = MakeTypeTable<BinarizeFn>([](auto tag) -> BinarizeFn {
  return [](DizImg* dst, const DizImg* src, const void* threshold, MaskValues values) {
    using T = typename decltype(tag)::type;
    T value;
    std::memcpy(&value, threshold, sizeof value);
    return BinarizeTyped<T>(dst, src, value, values);
  };
});

}  // namespace

template <bool kVector>
void ThresholdByteRow(uint8_t* dst, const uint8_t* src, ptrdiff_t n, uint8_t level, MaskValues values) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    const __m256i floor = _mm256_set1_epi8(static_cast<char>(level));
    const __m256i holds = _mm256_set1_epi8(static_cast<char>(values.holds));
    const __m256i fails = _mm256_set1_epi8(static_cast<char>(values.fails));
    for (; n - i >= 32; i += 32) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
      // x >= level exactly where max(x, level) is x.
      const __m256i at_least = _mm256_cmpeq_epi8(_mm256_max_epu8(x, floor), x);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(fails, holds, at_least));
    }
  }
  for (; i < n; ++i) dst[i] = src[i] < level ? values.fails : values.holds;
}

template void ThresholdByteRow<false>(uint8_t*, const uint8_t*, ptrdiff_t, uint8_t, MaskValues);
template void ThresholdByteRow<true>(uint8_t*, const uint8_t*, ptrdiff_t, uint8_t, MaskValues);

int ThresholdBytes(DizImg* dst, const DizImg* src, uint8_t level, MaskValues values) {
  return BinarizeTyped<uint8_t>(dst, src, level, values);
}

}  // namespace nyrimgprc::binarize

extern "C" int BinarizeSimpleImage(DizImg* dst, const DizImg* src, const void* threshold, bool inverse) {
  using namespace nyrimgprc::binarize;
  if (dst == nullptr || src == nullptr || threshold == nullptr) return BAD_ARGS;
  const int type = GetDizImageType(src);
  if (type < 0) return BAD_ARGS;
  if (type >= TYP_COUNT || kBinarizers[static_cast<size_t>(type)] == nullptr) return NOT_IMPLEMENTED;
  if (const int status = CheckMasks(dst, src)) return status;
  if (dst->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  return nyrimgprc::StatusOfCall(
      [&] { return kBinarizers[static_cast<size_t>(type)](dst, src, threshold, MaskValuesOf(inverse)); });
}
