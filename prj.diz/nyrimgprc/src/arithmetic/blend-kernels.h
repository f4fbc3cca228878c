// The row kernels of BlendImage: one element rule and one loop template for every destination
// type and form.
//
// The loop takes vector steps of 8 elements (4 for TYP_REAL64), computing in the same working
// precision as the element rule with the same roundings, and ends each row with the rule itself,
// so both give the same bytes. Per destination type only the vector load (widening elements to
// the working type) and the vector store (truncation, saturation and narrowing) differ; the
// 64-bit integer types have no vector step.
#ifndef NYRIMGPRC_SRC_BLEND_KERNELS_H
#define NYRIMGPRC_SRC_BLEND_KERNELS_H

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::blend {

using simd::Fma;
using simd::LoadAt;
using simd::Splat;
using simd::StoreAt;
using simd::Vec;

// double for TYP_REAL64 destinations, float for every other type.
template <class T>
using Work = std::conditional_t<std::is_same_v<T, double>, double, float>;

// Correctly rounded, unsigned elements as unsigned numbers.
template <class T>
Work<T> ToWork(T x) {
  return static_cast<Work<T>>(x);
}

// x = s1 a + (1 - a) s2 with (1 - a) s2 rounded first and one rounding for the rest; s2 is
// already in the working type and complement is 1 - a rounded to float.
template <class T, bool kAddHalf>
T BlendElement(T s1, Work<T> s2, float a, float complement) {
  if constexpr (std::is_floating_point_v<T>) {
    return Fma(static_cast<Work<T>>(a), s1, static_cast<Work<T>>(complement) * s2);
  } else {
    float x = Fma(ToWork(s1), a, s2 * complement);
    if constexpr (kAddHalf) x += 0.5f;
    return TruncateSaturate<T>(x);
  }
}

// ---- Vector loads and stores by destination type --------------------------------------------

// Eight weights as float slots, and 1 - a of each rounded to float.
struct FloatSlots {
  using W = Vec<float>;
  static constexpr ptrdiff_t kSlots = 8;
  static W Broadcast(float x) { return Splat(x); }
  static W Weight(const float* p) { return LoadAt<W>(p, 0); }
  static W Complement(const float* p) { return Splat(1.0f) - Weight(p); }
};

// Four weights widened to double slots; 1 - a is taken in float before widening.
struct DoubleSlots {
  using W = Vec<double>;
  static constexpr ptrdiff_t kSlots = 4;
  static W Broadcast(float x) { return Splat(static_cast<double>(x)); }
  static W Widen(__m128 x) { return reinterpret_cast<W>(_mm256_cvtps_pd(x)); }
  static W Weight(const float* p) { return Widen(_mm_loadu_ps(p)); }
  static W Complement(const float* p) { return Widen(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(p))); }
};

template <class T>
struct BlendSlots;

template <>
struct BlendSlots<float> : FloatSlots {
  static W Load(const float* p) { return LoadAt<W>(p, 0); }
  static void Store(float* p, W x) { StoreAt(p, 0, x); }
};

template <>
struct BlendSlots<double> : DoubleSlots {
  static W Load(const double* p) { return LoadAt<W>(p, 0); }
  static void Store(double* p, W x) { StoreAt(p, 0, x); }
};

// The slots of TruncateSaturate<T>: truncation toward zero, the range's ends beyond it, NaN the
// minimum (maxps hands its second operand on where the first is NaN).
template <class T>
__m256i TruncatedSlots(__m256 x) {
  if constexpr (sizeof(T) <= 2) {
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(static_cast<float>(ElemTraits<T>::kMin))),
                                         _mm256_set1_ps(static_cast<float>(ElemTraits<T>::kMax)));
    return _mm256_cvttps_epi32(clamped);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    // cvttps gives 0x80000000 beyond the range and for NaN; inverted, the maximum for 2^31 on.
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
    return _mm256_xor_si256(_mm256_cvttps_epi32(x), above);
  } else {
    static_assert(std::is_same_v<T, uint32_t>);
    // From 2^31 on the slots convert x - 2^31 (exact there) and set the top bit again.
    const __m256 positive = _mm256_max_ps(x, _mm256_setzero_ps());
    const __m256 high = _mm256_cmp_ps(positive, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
    const __m256 lowered = _mm256_sub_ps(positive, _mm256_and_ps(high, _mm256_set1_ps(2147483648.0f)));
    const __m256i truncated =
        _mm256_xor_si256(_mm256_cvttps_epi32(lowered), _mm256_slli_epi32(_mm256_castps_si256(high), 31));
    const __m256 beyond = _mm256_cmp_ps(positive, _mm256_set1_ps(4294967296.0f), _CMP_GE_OQ);
    return _mm256_or_si256(truncated, _mm256_castps_si256(beyond));
  }
}

// 32-bit unsigned slots as floats, correctly rounded: the high and the low halves are exact in
// float, and their sum is rounded once.
inline __m256 UnsignedSlotsAsFloat(__m256i v) {
  const __m256 high = _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16));
  const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)));
  return _mm256_fmadd_ps(high, _mm256_set1_ps(65536.0f), low);
}

template <class T>
  requires(std::is_integral_v<T> && sizeof(T) <= 4)
struct BlendSlots<T> : FloatSlots {
  static W Load(const T* p) {
    const __m256i slots = simd::AsM256i(simd::LoadAs<int32_t, 8>(p));
    if constexpr (std::is_same_v<T, uint32_t>) return reinterpret_cast<W>(UnsignedSlotsAsFloat(slots));
    else return reinterpret_cast<W>(_mm256_cvtepi32_ps(slots));
  }
  static void Store(T* p, W x) {
    const __m256i slots = TruncatedSlots<T>(reinterpret_cast<__m256>(x));
    if constexpr (sizeof(T) == 4) StoreAt(p, 0, slots);
    else StoreAt(p, 0, simd::Narrow32<T>(slots));
  }
};

template <class T>
concept HasBlendSlots = requires { BlendSlots<T>::kSlots; };

// ---- Operands ------------------------------------------------------------------------------

// A second-source row, or its single value converted once.
template <class T>
struct SecondRow {
  const T* row;
  Work<T> At(ptrdiff_t i) const { return ToWork(LoadAt<T>(row, i)); }
  template <class L>
  typename L::W InSlots(ptrdiff_t i) const {
    return L::Load(row + i);
  }
  const void* Address() const { return row; }
};

template <class T>
struct SecondValue {
  Work<T> value;
  Work<T> At(ptrdiff_t) const { return value; }
  template <class L>
  typename L::W InSlots(ptrdiff_t) const {
    return Splat(value);
  }
  const void* Address() const { return nullptr; }
};

// A weight row, or one weight with its complement formed once.
struct WeightRow {
  const float* row;
  float At(ptrdiff_t i) const { return LoadAt<float>(row, i); }
  float ComplementAt(ptrdiff_t i) const { return 1.0f - At(i); }
  template <class L>
  typename L::W InSlots(ptrdiff_t i) const {
    return L::Weight(row + i);
  }
  template <class L>
  typename L::W ComplementInSlots(ptrdiff_t i) const {
    return L::Complement(row + i);
  }
  const void* Address() const { return row; }
};

struct WeightValue {
  float weight;
  float complement = 1.0f - weight;
  float At(ptrdiff_t) const { return weight; }
  float ComplementAt(ptrdiff_t) const { return complement; }
  template <class L>
  typename L::W InSlots(ptrdiff_t) const {
    return L::Broadcast(weight);
  }
  template <class L>
  typename L::W ComplementInSlots(ptrdiff_t) const {
    return L::Broadcast(complement);
  }
  const void* Address() const { return nullptr; }
};

// ---- The loop ------------------------------------------------------------------------------

// d[i] = the rule over s1[i], s2[i] and the weight a[i], for i in [0, n), in increasing order.
// A destination that starts less than one vector away from an operand row of its element size
// (without being that row) goes element by element; the other overlaps that reach this loop
// leave every operand ahead of the writes.
// The operands are taken by value: the stores through d then cannot make the compiler reload
// them on every step.
template <bool kVector, bool kAddHalf, class T, class Second, class Weight>
void BlendLine(T* d, const T* s1, const Second s2, const Weight a, ptrdiff_t n) {
  ptrdiff_t i = 0;
  if constexpr (kVector && HasBlendSlots<T>) {
    using L = BlendSlots<T>;
    const bool weight_apart = sizeof(T) != sizeof(float) || !StartsWithinOneVector(d, a.Address());
    if (weight_apart && !StartsWithinOneVector(d, s1) && !StartsWithinOneVector(d, s2.Address())) {
      for (; i + L::kSlots <= n; i += L::kSlots) {
        auto x = Fma(L::Load(s1 + i), a.template InSlots<L>(i),
                     s2.template InSlots<L>(i) * a.template ComplementInSlots<L>(i));
        if constexpr (kAddHalf) x += Splat(0.5f);
        L::Store(d + i, x);
      }
    }
  }
  for (; i < n; ++i) StoreAt(d, i, BlendElement<T, kAddHalf>(LoadAt<T>(s1, i), s2.At(i), a.At(i), a.ComplementAt(i)));
}

}  // namespace nyrimgprc::blend

#endif  // NYRIMGPRC_SRC_BLEND_KERNELS_H
