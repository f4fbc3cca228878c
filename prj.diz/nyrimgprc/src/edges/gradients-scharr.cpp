// The 3-10-3 (Scharr) modes of GetImageGradient, inside a zero frame one pixel wide:
//   dx = 3 [(s(x+1,y-1) - s(x-1,y-1)) + (s(x+1,y+1) - s(x-1,y+1))] + 10 (s(x+1,y) - s(x-1,y))
//   dy = 3 [(s(x-1,y+1) - s(x-1,y-1)) + (s(x+1,y+1) - s(x+1,y-1))] + 10 (s(x,y+1) - s(x,y-1))
// mode 8 divides by 32. The general path forms each derivative from one scratch image of the
// two-apart differences with five steps of the pixel arithmetic, so integer sums saturate after
// every step; both scratch images are taken before dx is written. A one-channel TYP_REAL32 source takes one pass over sliding rows instead, with the
// 10-weighted term fused: fma(mid, 10, 3 outer), vector steps of eight and an element tail of
// the same rule.

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/edges/gradients-internal.h"
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/merge.h"

namespace nyrimgprc::gradients {
namespace {

// The scalar operands 3, 10 and 32 as elements of the source's type.
using StoreInt = void (*)(void*, int);
constexpr auto kStoreAs = MakeTypeTable<StoreInt>([](auto tag) -> StoreInt {
  return [](void* buffer, int value) {
    const auto element = static_cast<typename decltype(tag)::type>(value);
    std::memcpy(buffer, &element, sizeof element);
  };
});

// The scratch image of one derivative's two-apart differences: the source shrunk by two columns
// (dx) or two rows (dy).
int TakeDifferences(diz::ScratchImage& t, const DizImg* src, bool is_dy) {
  const int status = CloneResizedDizImagePrototype(t.get(), src, src->width - (is_dy ? 0 : 2),
                                                   src->height - (is_dy ? 2 : 0), AO_EMPTY);
  return status < 0 ? status : t.Allocate();
}

// One derivative on the general path: T = src at (a, b) - src at (0, 0), the two-apart
// differences; D = T + T at (b, a) (the outer pair), x 3, + 10 x (T at (c, d)), / 32 for mode 8.
int ComputeScharrComponent(DizImg* dst, DizImg* t, const DizImg* src, int mode, int a, int b, int c, int d) {
  const int w = src->width, h = src->height;
  const int type = GetDizImageType(src);
  if (const int status = MergeViews(BIOP_DIF, t->width, t->height, t, {0, 0}, src, {a, b}, src, {0, 0})) return status;
  if (const int status = MergeViews(BIOP_ADD, w - 2, h - 2, dst, {1, 1}, t, {0, 0}, t, {b, a})) return status;
  if (type < 0 || type >= TYP_COUNT || kStoreAs[type] == nullptr) return NOT_IMPLEMENTED;
  DizImg inner{}, middle{}, scalar{};
  alignas(8) unsigned char value[8] = {};
  if (const int status = GetDizImageRegion(&inner, dst, 1, 1, w - 2, h - 2)) return status;
  if (const int status = GetDizImageRegion(&middle, t, c, d, w - 2, h - 2)) return status;
  if (const int status = WrapScalarWithDizImage(&scalar, value, type, RO_REUSE_CONTAINER)) return status;
  kStoreAs[type](value, 3);
  if (const int status = MergeImage(&inner, &inner, &scalar, BIOP_MUL)) return status;
  kStoreAs[type](value, 10);
  if (const int status = MergeImage(&middle, &middle, &scalar, BIOP_MUL)) return status;
  if (const int status = MergeImage(&inner, &inner, &middle, BIOP_ADD)) return status;
  if (mode == GMO_SCHARR) {
    kStoreAs[type](value, 32);
    if (const int status = MergeImage(&inner, &inner, &scalar, BIOP_DIV)) return status;
  }
  if (const int status = ZeroRect(dst, {0, 0}, w, 1)) return status;
  if (const int status = ZeroRect(dst, {0, 1}, 1, h - 2)) return status;
  if (const int status = ZeroRect(dst, {w - 1, 1}, 1, h - 2)) return status;
  return ZeroRect(dst, {0, h - 1}, w, 1);
}

// ---- One pass over TYP_REAL32 rows -----------------------------------------------------------

using Float8 = simd::Vec<float>;
constexpr ptrdiff_t kSlots = simd::kSlots<float>;

// Element x of a row of floats, or the vector starting there.
template <class V>
V Load(const uint8_t* row, ptrdiff_t x) {
  return simd::LoadAt<V>(reinterpret_cast<const float*>(row), x);
}

// 10 x mid + 3 x outer with one rounding of the sum.
template <class V>
V Combine(V outer, V mid) {
  return simd::Fma(mid, V{} + 10.0f, outer * 3.0f);
}

struct SourceRows {
  const uint8_t* above;
  const uint8_t* centre;
  const uint8_t* below;
};

template <class V>
V DxAt(const SourceRows& r, ptrdiff_t x) {
  const V outer =
      (Load<V>(r.above, x + 1) - Load<V>(r.above, x - 1)) + (Load<V>(r.below, x + 1) - Load<V>(r.below, x - 1));
  return Combine<V>(outer, Load<V>(r.centre, x + 1) - Load<V>(r.centre, x - 1));
}

template <class V>
V DyAt(const SourceRows& r, ptrdiff_t x) {
  const V outer =
      (Load<V>(r.below, x - 1) - Load<V>(r.above, x - 1)) + (Load<V>(r.below, x + 1) - Load<V>(r.above, x + 1));
  return Combine<V>(outer, Load<V>(r.below, x) - Load<V>(r.above, x));
}

// Elements 1 .. width - 2 of one output row from the operator `at`, the edge elements 0; mode 8
// then multiplies by 1/32, the same correctly rounded value as the general path's division.
template <bool kVector, class At>
void ScharrRow(uint8_t* out, const SourceRows& rows, ptrdiff_t width, bool scaled, At at) {
  const auto store = [out](ptrdiff_t x, auto v) { simd::StoreAt(reinterpret_cast<float*>(out), x, v); };
  store(0, 0.0f);
  ptrdiff_t x = 1;
  if constexpr (kVector) {
    for (; x + kSlots <= width - 1; x += kSlots) {
      const Float8 v = at.template operator()<Float8>(rows, x);
      store(x, scaled ? v * 0.03125f : v);
    }
  }
  for (; x < width - 1; ++x) {
    const float v = at.template operator()<float>(rows, x);
    store(x, scaled ? v * 0.03125f : v);
  }
  store(width - 1, 0.0f);
}

struct DxOperator {
  template <class V>
  V operator()(const SourceRows& r, ptrdiff_t x) const {
    return DxAt<V>(r, x);
  }
};
struct DyOperator {
  template <class V>
  V operator()(const SourceRows& r, ptrdiff_t x) const {
    return DyAt<V>(r, x);
  }
};

template <bool kVector>
int ScharrOnePass(DizImg* dx, DizImg* dy, const DizImg* src, bool scaled) {
  const int w = src->width, h = src->height;
  for (DizImg* d : {dx, dy})
    if (d != nullptr) {
      if (const int status = ZeroRect(d, {0, 0}, w, 1)) return status;
    }
  for (int y = 1; y < h - 1; ++y) {
    const SourceRows rows{GetDizImageLine(src, y - 1), GetDizImageLine(src, y), GetDizImageLine(src, y + 1)};
    if (dx != nullptr) ScharrRow<kVector>(GetDizImageLine(dx, y), rows, w, scaled, DxOperator{});
    if (dy != nullptr) ScharrRow<kVector>(GetDizImageLine(dy, y), rows, w, scaled, DyOperator{});
  }
  for (DizImg* d : {dx, dy})
    if (d != nullptr) {
      if (const int status = ZeroRect(d, {0, h - 1}, w, 1)) return status;
    }
  return NO_ERRORS;
}

}  // namespace

template <bool kVector>
int ScharrOnePassReal32(DizImg* dx, DizImg* dy, const DizImg* src, bool scaled) {
  return ScharrOnePass<kVector>(dx, dy, src, scaled);
}

template int ScharrOnePassReal32<false>(DizImg*, DizImg*, const DizImg*, bool);
template int ScharrOnePassReal32<true>(DizImg*, DizImg*, const DizImg*, bool);

int ScharrGradient(DizImg* dx, DizImg* dy, const DizImg* src, int mode, int border) {
  if (src->width < 3 || src->height < 3) {
    for (DizImg* d : {dx, dy})
      if (d != nullptr) {
        if (const int status = ZeroFillDizImage(d)) return status;
      }
    return NO_ERRORS;
  }
  if (border == BO_VOID && src->channels == 1 && src->element_type == TYP_REAL32)
    return ScharrOnePassReal32<true>(dx, dy, src, mode == GMO_SCHARR);
  diz::ScratchImage dx_differences, dy_differences;
  if (dx != nullptr) {
    if (const int status = TakeDifferences(dx_differences, src, false)) return status;
  }
  if (dy != nullptr) {
    if (const int status = TakeDifferences(dy_differences, src, true)) return status;
  }
  if (dx != nullptr) {
    if (const int status = ComputeScharrComponent(dx, dx_differences.get(), src, mode, 2, 0, 0, 1)) return status;
  }
  if (dy != nullptr) return ComputeScharrComponent(dy, dy_differences.get(), src, mode, 0, 2, 1, 0);
  return NO_ERRORS;
}

}  // namespace nyrimgprc::gradients
