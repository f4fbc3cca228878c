// LinTransformImage: the entry's checks and dispatch, the kernel frame that every pair runs in
// (header checks, size agreement, overlap policy with a copy of the source, row traversal) and
// the per-element rule, one template over the destination and source element types.
//
// Per element: the source element converted to the working precision P, x = fma(v, scale,
// shift) in P, then the destination's store rule. Real kernels of one type take vector steps
// of the same fused operation where a row allows it, so both paths give the same bytes.
#include "nyrimgprc/lintransform.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/src/core/guarded-image.h"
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

// The fused multiply-add of whole vectors: lane by lane what std::fma gives.
inline simd::Vec<float> FusedMultiplyAdd(simd::Vec<float> a, simd::Vec<float> b, simd::Vec<float> c) {
  return reinterpret_cast<simd::Vec<float>>(
      _mm256_fmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(c)));
}
inline simd::Vec<double> FusedMultiplyAdd(simd::Vec<double> a, simd::Vec<double> b, simd::Vec<double> c) {
  return reinterpret_cast<simd::Vec<double>>(
      _mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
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
      for (; i + kLanes <= n; i += kLanes)
        simd::StoreAt(out, i, FusedMultiplyAdd(simd::LoadAt<V>(in, i), scales, shifts));
    }
  }
  for (; i < n; ++i) {
    S v;
    std::memcpy(&v, s + i * ptrdiff_t{sizeof(S)}, sizeof v);
    const D out = StoreAs<D>(std::fma(static_cast<P>(v), scale, shift));
    std::memcpy(d + i * ptrdiff_t{sizeof(D)}, &out, sizeof out);
  }
}

bool SameGeometry(const DizImg& a, const DizImg& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.memory_kind == b.memory_kind &&
         a.extra == b.extra;
}

// The kernel frame: nothing is written before every check has passed.
template <class D, class S, bool kVector>
int LinTransformKernel(DizImg* dst, const DizImg* src, double scale, double shift) {
  if (const int status = AssureDizImageIsValid(dst)) return status;
  if (const int status = AssureDizImageIsValid(src)) return status;
  if (!SameGeometry(*dst, *src)) return BAD_ARGS;
  if (dst->width == 0 || dst->height == 0 || dst->channels == 0) return NO_ERRORS;
  int relation = 0;
  if (const int status = CheckDizImagesTangle(&relation, dst, src)) return status;
  ScopedDizImg copy;
  const DizImg* source = src;
  switch (relation) {
    case TO_TOP_DOWN:
    case TO_TOP_DOWN | TO_BOTTOM_UP:
    case TO_TOP_DOWN | TO_ROWS_APART:
    case TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART:
      break;
    case 0:
      if (const int status = CloneDizImagePrototype(copy.get(), src, AO_ALLOCATE)) return status;
      if (CopyDizImage(copy.get(), src) != NO_ERRORS) return INTERNAL_ERROR;
      source = copy.get();
      break;
    default:
      return INTERNAL_ERROR;
  }
  if (dst->memory_kind != source->memory_kind) return BAD_ARGS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  if (AssureDizImageIsValid(dst) != NO_ERRORS || AssureDizImageIsValid(source) != NO_ERRORS) return INTERNAL_ERROR;
  using P = WorkOf<D, S>;
  const P scale_p = static_cast<P>(scale), shift_p = static_cast<P>(shift);
  const ptrdiff_t elements = RowElements(*dst);
  for (int32_t y = 0; y < dst->height; ++y)
    TransformRow<D, S, kVector>(GetDizImageLine(dst, y), GetDizImageLine(source, y), elements, scale_p, shift_p);
  return NO_ERRORS;
}

using Kernel = int (*)(DizImg*, const DizImg*, double, double);
using KernelTable = std::array<std::array<Kernel, TYP_COUNT>, TYP_COUNT>;  // [destination][source]

// The pairs served: each of these types into itself.
using ServedTypes = TypeList<int8_t, int16_t, int32_t, int64_t, float, double>;

template <bool kVector>
constexpr KernelTable MakeKernelTable() {
  KernelTable table{};
  ForEachType(ServedTypes{}, [&table](auto tag) {
    using T = typename decltype(tag)::type;
    table[ElemTraits<T>::kType][ElemTraits<T>::kType] = &LinTransformKernel<T, T, kVector>;
  });
  return table;
}

constexpr KernelTable kVectorKernels = MakeKernelTable<true>();
constexpr KernelTable kScalarKernels = MakeKernelTable<false>();

bool IsUnsupportedType(int type) { return type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT; }

}  // namespace

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint,
                      bool scalar_only) {
  if (dst == nullptr) return BAD_ARGS;
  if (dst->element_type < 0) return dst->element_type;
  if (src == nullptr) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (dst->element_type == TYP_UINT1 || dst->element_type == TYP_REAL16) return NOT_IMPLEMENTED;
  // The fixed-point path belongs to TYP_UINT8 pairs, which have no kernel in the table.
  static_cast<void>(allowFixedPoint);
  if (IsUnsupportedType(dst->element_type) || IsUnsupportedType(src->element_type)) return NOT_IMPLEMENTED;
  const Kernel kernel = (scalar_only ? kScalarKernels : kVectorKernels)[dst->element_type][src->element_type];
  if (kernel == nullptr) return NOT_IMPLEMENTED;
  return kernel(dst, src, scale, shift);
}

}  // namespace nyrimgprc::lintransform

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint) {
  return nyrimgprc::lintransform::LinTransformImage(dst, src, scale, shift, allowFixedPoint, false);
}
