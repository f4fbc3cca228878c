// GetImageValueBounds: the smallest and the largest element, scanned in row order.
//
// The rule is sequential: both bounds start as the first element, and an element replaces the
// lower (upper) bound when it compares below (above) it. The vector scan keeps one running pair
// of bounds per slot and merges the slots at the end. The values agree with the sequential rule
// because comparisons are exact and a NaN never replaces a bound; the one thing slots can
// change is which of +0 and -0 survives as a bound of zero, and the sequential rule keeps the
// first zero of the image there, which a second scan finds.
#include "nyrimgprc/bounds.h"

#include <cstring>

#include "nyrimgprc/src/arithmetic/bounds-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc {
namespace {

using simd::kSlots;
using simd::LoadAt;
using simd::Vec;

// The rows of an image as the scan walks them: a solid image is one row.
struct ScanRows {
  const uint8_t* data;
  ptrdiff_t stride;
  ptrdiff_t rows;
  ptrdiff_t elements;  // per row, channels interleaved
};

// The running bound keeps its value when the comparison fails: a NaN never replaces it.
template <class V>
void Update(V x, V& low, V& high) {
  low = simd::Min(low, x);
  high = simd::Max(high, x);
}

// The first element of the scan that equals zero; the caller knows there is one.
template <class T>
T FirstZero(const ScanRows& scan) {
  for (ptrdiff_t y = 0; y < scan.rows; ++y) {
    const auto* row = reinterpret_cast<const T*>(scan.data + y * scan.stride);
    for (ptrdiff_t i = 0; i < scan.elements; ++i) {
      if (const T x = LoadAt<T>(row, i); x == T{0}) return x;
    }
  }
  return T{0};
}

template <class T, bool kVector>
void ScanBounds(const ScanRows& scan, void* low_out, void* high_out) {
  T low = LoadAt<T>(reinterpret_cast<const T*>(scan.data), 0), high = low;
  Vec<T> slots_low = simd::Splat(low), slots_high = slots_low;
  for (ptrdiff_t y = 0; y < scan.rows; ++y) {
    const auto* row = reinterpret_cast<const T*>(scan.data + y * scan.stride);
    ptrdiff_t i = 0;
    if constexpr (kVector) {
      for (; i + kSlots<T> <= scan.elements; i += kSlots<T>) Update(LoadAt<Vec<T>>(row, i), slots_low, slots_high);
    }
    for (; i < scan.elements; ++i) Update(LoadAt<T>(row, i), low, high);
  }
  if constexpr (kVector) {
    for (ptrdiff_t slot = 0; slot < kSlots<T>; ++slot) {
      Update(T{slots_low[slot]}, low, high);
      Update(T{slots_high[slot]}, low, high);
    }
    if constexpr (ElemTraits<T>::kIsFloat) {
      if (low == T{0}) low = FirstZero<T>(scan);
      if (high == T{0}) high = FirstZero<T>(scan);
    }
  }
  std::memcpy(low_out, &low, sizeof low);
  std::memcpy(high_out, &high, sizeof high);
}

using BoundsScan = void (*)(const ScanRows& scan, void* low, void* high);

template <bool kVector>
constexpr std::array<BoundsScan, TYP_COUNT> kScans =
    MakeTypeTable<BoundsScan>([](auto tag) -> BoundsScan { return &ScanBounds<typename decltype(tag)::type, kVector>; });

}  // namespace

template <bool kVector>
int GetImageValueBoundsOnPaths(void* low, void* high, const DizImg* img) {
  if (img == nullptr || GetDizImageType(img) < 0) return BAD_ARGS;
  const int type = img->element_type;
  const BoundsScan scan = type < TYP_COUNT ? kScans<kVector>[type] : nullptr;
  if (scan == nullptr) return NOT_IMPLEMENTED;
  if (low == nullptr || high == nullptr || img->width <= 0 || img->height <= 0 || img->channels <= 0 ||
      img->data == nullptr)
    return BAD_ARGS;
  if (img->memory_kind != 0) return NOT_IMPLEMENTED;

  ScanRows rows{img->data, img->stride, img->height, RowElements(*img)};
  // Rows that follow one another without gaps are one row (a negative stride never does).
  if (rows.rows > 1 && rows.stride == rows.elements * GetDizTypeBytes(type)) {
    rows.elements *= rows.rows;
    rows.rows = 1;
  }
  scan(rows, low, high);
  return NO_ERRORS;
}

template int GetImageValueBoundsOnPaths<true>(void*, void*, const DizImg*);
template int GetImageValueBoundsOnPaths<false>(void*, void*, const DizImg*);

}  // namespace nyrimgprc

extern "C" int GetImageValueBounds(void* low, void* high, const DizImg* img) {
  return nyrimgprc::GetImageValueBoundsOnPaths<true>(low, high, img);
}
