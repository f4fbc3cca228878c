// The general kernels of the linear transform: one row template over the destination element
// type D and the source element type S, instantiated for all 100 pairs.
//
// Per element: the source element converted to the working precision P (the conversion rule of
// ConvertImage: exact, or the nearest double for 64-bit integers), x = fma(v, scale, shift) in
// P, then the destination's store rule. P is single when both types are among TYP_UINT8,
// TYP_INT8, TYP_UINT16, TYP_INT16 and TYP_REAL32 (scale and shift rounded to float once per
// call), double otherwise. Vector steps run the same operations, slot by slot, where a slot can
// hold every step of the rule; the rest of a row goes element by element.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/conversion/lintransform-frame.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/src/conversion/lintransform-store.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::lintransform {
namespace {

// ---- Vector steps --------------------------------------------------------------------------

// Eight elements in the working precision: one register of floats or two of doubles.
template <class P>
struct Eight;
template <>
struct Eight<float> {
  using Register = __m256;
  __m256 v;
};
template <>
struct Eight<double> {
  using Register = __m256d;
  __m256d low, high;
};

// The pairs with a vector step: the source converts exactly in a slot (no 64-bit integers) and
// the destination's bounds and truncation fit int32 slots (no 64-bit integers, no TYP_UINT32).
template <class D, class S>
inline constexpr bool kHasVectorStep =
    !(std::is_integral_v<S> && sizeof(S) == 8) &&
    (ElemTraits<D>::kIsFloat || (sizeof(D) <= 4 && !std::is_same_v<D, uint32_t>));

// Elements per step: 32 bytes of the narrower type, at least one register of eight.
template <class D, class S>
inline constexpr ptrdiff_t kStepElements = std::max<ptrdiff_t>(8, 32 / std::min(sizeof(D), sizeof(S)));

template <class S, class P>
inline Eight<P> LoadEight(const uint8_t* src) {
  if constexpr (std::is_same_v<P, float>) {
    if constexpr (std::is_same_v<S, float>) return {simd::Load<__m256>(src)};
    else return {convert::IntegersToFloat8<S>(src)};
  } else if constexpr (std::is_same_v<S, double>) {
    return {simd::Load<__m256d>(src), simd::LoadAt<__m256d>(src, 32)};
  } else {
    const convert::Double8 d = convert::WidenToDouble8<S>(src);
    return {d.low, d.high};
  }
}

inline Eight<float> FmaEight(Eight<float> x, __m256 scale, __m256 shift) {
  return {_mm256_fmadd_ps(x.v, scale, shift)};
}
inline Eight<double> FmaEight(Eight<double> x, __m256d scale, __m256d shift) {
  return {_mm256_fmadd_pd(x.low, scale, shift), _mm256_fmadd_pd(x.high, scale, shift)};
}

// x - 0.5 below 0, else x + 0.5, for signed D: x plus one half with x's sign. The sign of -0
// and of NaN differs from the rule's test (x < 0), but both give the same truncation: 0 from
// -0.5 and from 0.5, NaN either way. Unsigned D takes x + 0.5 throughout: below 0 every value
// ends at 0 on either branch.
template <class D>
inline __m256 AddHalf(__m256 x) {
  if constexpr (!std::is_signed_v<D>) return _mm256_add_ps(x, _mm256_set1_ps(0.5f));
  const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
  return _mm256_add_ps(x, _mm256_or_ps(sign, _mm256_set1_ps(0.5f)));
}
template <class D>
inline __m256d AddHalf(__m256d x) {
  if constexpr (!std::is_signed_v<D>) return _mm256_add_pd(x, _mm256_set1_pd(0.5));
  const __m256d sign = _mm256_and_pd(x, _mm256_set1_pd(-0.0));
  return _mm256_add_pd(x, _mm256_or_pd(sign, _mm256_set1_pd(0.5)));
}

// The rounded slots, limited to D's maximum and truncated into int32 slots. min keeps its
// second operand when either is NaN, so NaN reaches the truncation and becomes INT32_MIN, as
// does every value below the int32 range; every other slot holds its exact truncation. The
// saturating narrowing that follows (or the int32 store) then gives the rule's result: the
// minimum, 0 for unsigned D, for NaN and everything at or below the lower bound.
// Without kLimit the upper limit is left out, for the calls where no slot can leave int32 (see
// SlotsStayInInt32): the saturating packs then bound the exact truncations as the rule does.
template <class D, bool kLimit = true>
inline __m256i Truncate(Eight<float> x) {
  if constexpr (!kLimit) return _mm256_cvttps_epi32(AddHalf<D>(x.v));
  const __m256 high = _mm256_set1_ps(static_cast<float>(ElemTraits<D>::kMax));
  return _mm256_cvttps_epi32(_mm256_min_ps(high, AddHalf<D>(x.v)));
}
template <class D>
inline __m128i Truncate(__m256d x) {
  const __m256d high = _mm256_set1_pd(static_cast<double>(ElemTraits<D>::kMax));
  return _mm256_cvttpd_epi32(_mm256_min_pd(high, AddHalf<D>(x)));
}
template <class D, bool kLimit = true>
inline __m256i Truncate(Eight<double> x) {
  return _mm256_set_m128i(Truncate<D>(x.high), Truncate<D>(x.low));
}

// 32 bytes of D from 32 / sizeof(D) int32 slots, saturating: 8-bit types through signed 16-bit
// slots, so that every int32 keeps its side of D's range.
template <class D>
inline __m256i NarrowInt32(const __m256i* slots) {
  constexpr bool kSigned = std::is_signed_v<D>;
  if constexpr (sizeof(D) == 2) {
    return simd::PackPair<4, kSigned>(slots[0], slots[1]);
  } else {
    const __m256i bytes = simd::PackInHalves<2, kSigned>(simd::PackInHalves<4, true>(slots[0], slots[1]),
                                                         simd::PackInHalves<4, true>(slots[2], slots[3]));
    // The two packs within the halves leave the 4-byte groups in the order 0 2 4 6 1 3 5 7.
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
}

// One step of kStepElements<D, S> elements: every source element is loaded before the first
// destination element of the step is stored.
template <class D, class S, int kEights, bool kLimit, class V>
inline void TransformStep(uint8_t* dst, const uint8_t* src, V scale, V shift) {
  using P = WorkOf<D, S>;
  Eight<P> x[kEights];
#pragma GCC unroll 8
  for (int k = 0; k < kEights; ++k) x[k] = FmaEight(LoadEight<S, P>(src + 8 * k * sizeof(S)), scale, shift);
  if constexpr (std::is_same_v<D, float> && std::is_same_v<P, float>) {
#pragma GCC unroll 8
    for (int k = 0; k < kEights; ++k) simd::StoreAt(reinterpret_cast<float*>(dst), 8 * k, x[k].v);
  } else if constexpr (std::is_same_v<D, float>) {
#pragma GCC unroll 8
    for (int k = 0; k < kEights; ++k)
      simd::StoreAt(reinterpret_cast<float*>(dst), 8 * k,
                    _mm256_set_m128(_mm256_cvtpd_ps(x[k].high), _mm256_cvtpd_ps(x[k].low)));
  } else if constexpr (std::is_same_v<D, double>) {
#pragma GCC unroll 8
    for (int k = 0; k < kEights; ++k) {
      simd::StoreAt(reinterpret_cast<double*>(dst), 8 * k, x[k].low);
      simd::StoreAt(reinterpret_cast<double*>(dst), 8 * k + 4, x[k].high);
    }
  } else {
    __m256i slots[kEights];
#pragma GCC unroll 8
    for (int k = 0; k < kEights; ++k) slots[k] = Truncate<D, kLimit>(x[k]);
    if constexpr (sizeof(D) == 4) {
#pragma GCC unroll 8
      for (int k = 0; k < kEights; ++k) simd::StoreAt(reinterpret_cast<__m256i*>(dst), k, slots[k]);
    } else if constexpr (kEights * sizeof(D) < 4) {
      // Less than a register of D: each register of eight on its own.
#pragma GCC unroll 8
      for (int k = 0; k < kEights; ++k) {
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(slots[k]), _mm256_extracti128_si256(slots[k], 1));
        if constexpr (sizeof(D) == 2) {
          const __m128i narrow = std::is_signed_v<D> ? words
                                                     : _mm_packus_epi32(_mm256_castsi256_si128(slots[k]),
                                                                        _mm256_extracti128_si256(slots[k], 1));
          simd::StoreAt(reinterpret_cast<__m128i*>(dst), k, narrow);
        } else {
          const __m128i bytes = std::is_signed_v<D> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
          simd::StoreAt(reinterpret_cast<int64_t*>(dst), k, _mm_cvtsi128_si64(bytes));
        }
      }
    } else {
      constexpr int kGroup = 4 / static_cast<int>(sizeof(D));
#pragma GCC unroll 8
      for (int g = 0; g < kEights / kGroup; ++g)
        simd::StoreAt(reinterpret_cast<__m256i*>(dst), g, NarrowInt32<D>(slots + g * kGroup));
    }
  }
}

// ---- Rows and kernels ----------------------------------------------------------------------

// True when every x = fma(v, scale, shift) of the pair, plus its half, is an int32 of magnitude
// below 2^30, so that its truncation is exact and no slot becomes INT32_MIN: integer D and S of
// at most 16 bits and a finite scale and shift small enough (NaN fails the comparison).
template <class D, class S, class P>
bool SlotsStayInInt32(P scale, P shift) {
  if constexpr (!(std::is_integral_v<D> && sizeof(D) <= 2 && std::is_integral_v<S> && sizeof(S) <= 2)) {
    return false;
  } else {
    const double reach = std::fabs(static_cast<double>(scale)) * 65536.0 + std::fabs(static_cast<double>(shift)) + 1.0;
    return reach < 1073741824.0;
  }
}

template <class D, class S, bool kVector>
struct TransformRow {
  using P = WorkOf<D, S>;
  P scale, shift;
  bool limit = true;  // false: SlotsStayInInt32 holds and the steps leave the upper limit out

  // Ascending steps give the transform of the source as it was: the frame reads the source
  // directly only where each source element lies at or after its destination element and the
  // destination element is not wider, so a step never reads bytes an earlier step wrote.
  void operator()(uint8_t* d, const uint8_t* s, ptrdiff_t n) const {
    ptrdiff_t i = 0;
    if constexpr (kVector && kHasVectorStep<D, S>) {
      if (limit) i = Steps<true>(d, s, n);
      else i = Steps<false>(d, s, n);
    }
    for (; i < n; ++i) {
      const P v = convert::ConvertElement<P, S>(simd::LoadAt<S>(reinterpret_cast<const S*>(s), i));
      simd::StoreAt(reinterpret_cast<D*>(d), i, StoreAs<D>(simd::Fma(v, scale, shift)));
    }
  }

  // The vector steps of a row; the elements done.
  template <bool kLimit>
  ptrdiff_t Steps(uint8_t* d, const uint8_t* s, ptrdiff_t n) const {
    constexpr ptrdiff_t kStep = kStepElements<D, S>;
    using V = typename Eight<P>::Register;
    const V scales = simd::BitCast<V>(simd::Splat(scale)), shifts = simd::BitCast<V>(simd::Splat(shift));
    ptrdiff_t i = 0;
    for (; i + kStep <= n; i += kStep)
      TransformStep<D, S, kStep / 8, kLimit>(d + i * static_cast<ptrdiff_t>(sizeof(D)),
                                             s + i * static_cast<ptrdiff_t>(sizeof(S)), scales, shifts);
    // Most of the rest in steps of eight: the element-by-element rule costs ten times more.
    for (; i + 8 <= n; i += 8)
      TransformStep<D, S, 1, kLimit>(d + i * static_cast<ptrdiff_t>(sizeof(D)),
                                     s + i * static_cast<ptrdiff_t>(sizeof(S)), scales, shifts);
    return i;
  }
};

template <class D, class S, bool kVector>
int TransformPair(DizImg* dst, const DizImg* src, double scale, double shift) {
  using P = WorkOf<D, S>;
  const P p_scale = static_cast<P>(scale), p_shift = static_cast<P>(shift);
  const TransformRow<D, S, kVector> row{p_scale, p_shift, !SlotsStayInInt32<D, S>(p_scale, p_shift)};
  return RunFrame(dst, src, FramePolicy{.wider_destination = sizeof(D) > sizeof(S)}, row);
}

template <bool kVector>
constexpr auto kPairTable = MakePairTypeTable<PairKernel>([](auto dst, auto src) {
  return &TransformPair<typename decltype(dst)::type, typename decltype(src)::type, kVector>;
});

}  // namespace

template <bool kVector>
PairKernel PairKernelOf(int dst_type, int src_type) {
  if (dst_type < 0 || dst_type >= TYP_COUNT || src_type < 0 || src_type >= TYP_COUNT) return nullptr;
  return kPairTable<kVector>[dst_type][src_type];
}

template PairKernel PairKernelOf<true>(int, int);
template PairKernel PairKernelOf<false>(int, int);

}  // namespace nyrimgprc::lintransform
