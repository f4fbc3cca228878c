// LinTransformImage: the entry's checks in their fixed order, the overlap copy of the source in
// scratch memory, then the pair's rows, one template over the destination and source element
// types.
//
// Per element: the source element converted to the working precision P, x = fma(v, scale,
// shift) in P, then the destination's store rule. Real kernels of one type take vector steps
// of the same fused operation where a row allows it, so both paths give the same bytes.
#include "nyrimgprc/lintransform.h"

#include <array>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/src/core/simd.h"

namespace nyrimgprc::lintransform {
namespace {

// Single precision when both sides are 8- or 16-bit integers or TYP_REAL32, double otherwise.
template <class T>
inline constexpr bool kNarrowSide = sizeof(T) <= 2 || std::is_same_v<T, float>;
template <class D, class S>
using WorkOf = std::conditional_t<kNarrowSide<D> && kNarrowSide<S>, float, double>;

// Reals store x (narrowed to float where P is double). Integers round half away from zero in
// P, then saturate by ordered comparisons (NaN fails them all) and truncate toward zero.
template <class D, class P>
D StoreAs(P x) {
  if constexpr (ElemTraits<D>::kIsFloat) {
    return static_cast<D>(x);
  } else {
    static_assert(!std::is_same_v<D, uint64_t>, "TYP_UINT64 saturates against 2^64, not against its maximum");
    const P r = x < P(0) ? x - P(0.5) : x + P(0.5);
    if constexpr (std::is_same_v<D, int64_t>) {
      // Tested from the non-negative side first, so NaN gives the maximum.
      constexpr P kTwoTo63 = P(9223372036854775808.0);
      if (!(r < P(0))) return r < kTwoTo63 ? static_cast<D>(r) : ElemTraits<D>::kMax;
      return r > -kTwoTo63 ? static_cast<D>(r) : ElemTraits<D>::kMin;
    } else {
      if (r > static_cast<P>(ElemTraits<D>::kMax)) return ElemTraits<D>::kMax;
      if (r > static_cast<P>(ElemTraits<D>::kMin)) return static_cast<D>(r);
      return ElemTraits<D>::kMin;
    }
  }
}

template <class D, class S, bool kVector>
void TransformRow(uint8_t* d, const uint8_t* s, ptrdiff_t n, WorkOf<D, S> scale, WorkOf<D, S> shift) {
  using P = WorkOf<D, S>;
  ptrdiff_t i = 0;
  if constexpr (kVector && std::is_same_v<D, S> && ElemTraits<D>::kIsFloat) {
    using V = simd::Vec<D>;
    constexpr ptrdiff_t kLanes = simd::kLanes<D>;
    // A destination row that starts less than one step after its source row would let a step
    // read elements that the element-by-element pass has already rewritten.
    const uintptr_t gap = reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s);
    if (gap == 0 || gap >= static_cast<uintptr_t>(simd::kVectorBytes)) {
      D* out = reinterpret_cast<D*>(d);
      const D* in = reinterpret_cast<const D*>(s);
      const V scales = simd::Splat(scale), shifts = simd::Splat(shift);
      for (; i + kLanes <= n; i += kLanes) simd::StoreAt(out, i, simd::Fma(simd::LoadAt<V>(in, i), scales, shifts));
    }
  }
  for (; i < n; ++i) {
    const S v = simd::LoadAt<S>(reinterpret_cast<const S*>(s), i);
    simd::StoreAt(reinterpret_cast<D*>(d), i, StoreAs<D>(simd::Fma(static_cast<P>(v), scale, shift)));
  }
}

// The rows of a pair whose every check has passed.
template <class D, class S, bool kVector>
void TransformRows(DizImg* dst, const DizImg* src, double scale, double shift) {
  using P = WorkOf<D, S>;
  const P scale_p = static_cast<P>(scale), shift_p = static_cast<P>(shift);
  const ptrdiff_t elements = RowElements(*dst);
  for (int32_t y = 0; y < dst->height; ++y)
    TransformRow<D, S, kVector>(GetDizImageLine(dst, y), GetDizImageLine(src, y), elements, scale_p, shift_p);
}

using RowsFn = void (*)(DizImg*, const DizImg*, double, double);
using RowsTable = std::array<std::array<RowsFn, TYP_COUNT>, TYP_COUNT>;  // [destination][source]

// The pairs served: each of these types into itself.
using ServedTypes = TypeList<int8_t, int16_t, int32_t, int64_t, float, double>;

template <bool kVector>
constexpr RowsTable MakeRowsTable() {
  RowsTable table{};
  ForEachType(ServedTypes{}, [&table](auto tag) {
    using T = typename decltype(tag)::type;
    table[ElemTraits<T>::kType][ElemTraits<T>::kType] = &TransformRows<T, T, kVector>;
  });
  return table;
}

template <bool kVector>
constexpr RowsTable kRowsTable = MakeRowsTable<kVector>();

bool IsUnsupportedType(int type) { return type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT; }

bool SameGeometry(const DizImg& a, const DizImg& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.memory_kind == b.memory_kind &&
         a.extra == b.extra;
}

// Every check in its fixed order, the overlap copy, then the pair's rows: nothing is written
// before every check has passed and the copy is made.
template <bool kVector>
int LinTransformChecked(DizImg* dst, const DizImg* src, double scale, double shift) {
  if (dst == nullptr) return BAD_ARGS;
  if (dst->element_type < 0) return dst->element_type;
  if (src == nullptr) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (IsUnsupportedType(dst->element_type) || IsUnsupportedType(src->element_type)) return NOT_IMPLEMENTED;
  const RowsFn rows = kRowsTable<kVector>[dst->element_type][src->element_type];
  if (rows == nullptr) return NOT_IMPLEMENTED;
  if (const int status = AssureDizImageIsValid(dst)) return status;
  if (const int status = AssureDizImageIsValid(src)) return status;
  if (!SameGeometry(*dst, *src)) return BAD_ARGS;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, src)) return status;
  // Without TO_TOP_DOWN an ascending pass would overwrite source elements before reading them.
  diz::ScratchImage copy;
  const DizImg* source = src;
  if ((relation & TO_TOP_DOWN) == 0) {
    if (const int status = copy.AllocateLike(src)) return status;
    if (CopyDizImage(copy.get(), src) != NO_ERRORS) return INTERNAL_ERROR;
    source = copy.get();
  }
  rows(dst, source, scale, shift);
  return NO_ERRORS;
}

}  // namespace

template <bool kVector>
int LinTransform(DizImg* dst, const DizImg* src, double scale, double shift) {
  return StatusOfCall([&] { return LinTransformChecked<kVector>(dst, src, scale, shift); });
}

template int LinTransform<true>(DizImg*, const DizImg*, double, double);
template int LinTransform<false>(DizImg*, const DizImg*, double, double);

}  // namespace nyrimgprc::lintransform

// The fixed-point path belongs to TYP_UINT8 pairs, which have no kernel in the table.
int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int /*allowFixedPoint*/) {
  return nyrimgprc::lintransform::LinTransform<true>(dst, src, scale, shift);
}
