// The one vector vocabulary of the image operations: GCC vector types over AVX2 registers, and
// the few steps that GCC's generic vector arithmetic does not express exactly or well.
//
// Every kernel with a vector step writes it once over Vec<T, N> (256 bits unless a kernel needs
// a half register beside a whole one) and its scalar rule over T; the helpers below take both
// forms where the rule is the same, so the two paths of a kernel share one expression.
// Rows of wrapped buffers need not be aligned to their element size, so every access goes
// through memcpy, which compiles to one unaligned load or store.
#ifndef NYRIMGPRC_SIMD_H
#define NYRIMGPRC_SIMD_H

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "nyrimgprc/element-traits.h"

namespace nyrimgprc::simd {

// ---- Types ---------------------------------------------------------------------------------

inline constexpr ptrdiff_t kVectorBytes = 32;

// Slots of T in one 256-bit register.
template <class T>
inline constexpr ptrdiff_t kSlots = kVectorBytes / static_cast<ptrdiff_t>(sizeof(T));

template <class T, ptrdiff_t N>
struct VecOf {
  typedef T type __attribute__((vector_size(N * static_cast<ptrdiff_t>(sizeof(T)))));
};
// N slots of T: a whole 256-bit register by default.
template <class T, ptrdiff_t N = kSlots<T>>
using Vec = typename VecOf<T, N>::type;

// The slot type and slot count of a vector type; a scalar is its own slot, one of it.
template <class V>
struct SlotsOf {
  using Slot = V;
  static constexpr ptrdiff_t kCount = 1;
};
template <class V>
  requires requires(V v) { v[0]; }
struct SlotsOf<V> {
  using Slot = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
  static constexpr ptrdiff_t kCount = static_cast<ptrdiff_t>(sizeof(V) / sizeof(Slot));
};
template <class V>
using SlotOf = typename SlotsOf<V>::Slot;
template <class V>
inline constexpr bool kIsVector = SlotsOf<V>::kCount > 1 || !std::is_arithmetic_v<V>;

// ---- Loads and stores ----------------------------------------------------------------------

template <class X, class T>
inline X LoadAt(const T* p, ptrdiff_t i) {
  X x;
  std::memcpy(&x, p + i, sizeof x);
  return x;
}
template <class X, class T>
inline void StoreAt(T* p, ptrdiff_t i, X x) {
  std::memcpy(p + i, &x, sizeof x);
}
// Element i of a row as its own type, and its store.
template <class T>
inline T Get(const T* p, ptrdiff_t i) {
  return LoadAt<T>(p, i);
}
template <class T>
inline void Put(T* p, ptrdiff_t i, T x) {
  StoreAt(p, i, x);
}
template <class X, class T>
inline X Load(const T* p) {
  return LoadAt<X>(p, 0);
}
template <class X, class T>
inline void Store(T* p, X x) {
  StoreAt(p, 0, x);
}

// The first kBytes bytes at p in the low end of a 128-bit register, the rest zero; nothing
// beyond p + kBytes is read.
template <int kBytes>
inline __m128i LoadLow(const void* p) {
  static_assert(kBytes == 4 || kBytes == 8 || kBytes == 16);
  __m128i v = _mm_setzero_si128();
  std::memcpy(&v, p, kBytes);
  return v;
}

// ---- Slots from values and bits ----------------------------------------------------------

// Slot by slot (the compiler makes one broadcast of it): 0 + x would turn -0 into +0.
template <class T, ptrdiff_t N = kSlots<T>>
inline Vec<T, N> Splat(T x) {
  Vec<T, N> v{};
  for (ptrdiff_t i = 0; i < N; ++i) v[i] = x;
  return v;
}

// value in every slot of V, or value itself where V is a scalar: for rules written once for
// both forms.
template <class V, class S>
inline V Broadcast(S value) {
  if constexpr (kIsVector<V>) return Splat<SlotOf<V>, SlotsOf<V>::kCount>(static_cast<SlotOf<V>>(value));
  else return static_cast<V>(value);
}

// The same bits as another type of the same size (vector, intrinsic register or scalar).
template <class To, class From>
inline To BitCast(From x) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &x, sizeof to);
  return to;
}

template <class V>
inline __m256i AsM256i(V v) {
  return BitCast<__m256i>(v);
}
template <class V>
inline V FromM256i(__m256i v) {
  return BitCast<V>(v);
}

// The slots as unsigned integers of their width: wrapping arithmetic, bitwise operations and
// the bit patterns of reals.
template <class V>
using BitsSlots = std::conditional_t<kIsVector<V>,
                                     Vec<typename ElemTraits<SlotOf<V>>::Bits, SlotsOf<V>::kCount>,
                                     typename ElemTraits<SlotOf<V>>::Bits>;
template <class V>
inline BitsSlots<V> AsBits(V v) {
  return BitCast<BitsSlots<V>>(v);
}

// A whole register of T for sums on the generic operators: reals as they are, integers as
// unsigned slots of T's width, whose + and - wrap where signed slots would overflow.
template <class T>
using WrapVec = std::conditional_t<ElemTraits<T>::kIsFloat, Vec<T>, Vec<typename ElemTraits<T>::Bits>>;

// ---- Comparison, selection, extremes -------------------------------------------------------

// m ? a : b slot by slot, m a comparison's result (or a bool for scalars).
template <class M, class V>
inline V Select(M m, V a, V b) {
  return m ? a : b;
}

// The comparison keeps the first operand when it fails: a NaN second operand, and +0 against
// -0, leave a as it is.
template <class V>
inline V Min(V a, V b) {
  return b < a ? b : a;
}
template <class V>
inline V Max(V a, V b) {
  return b > a ? b : a;
}

// Min and Max as functors of one element type, for kernel templates that take an operation.
template <class T>
struct Minimum {
  template <class V>
  V operator()(V a, V b) const {
    return Min(a, b);
  }
};
template <class T>
struct Maximum {
  template <class V>
  V operator()(V a, V b) const {
    return Max(a, b);
  }
};

// ---- Real arithmetic -----------------------------------------------------------------------

// a * b + c rounded once, as std::fma rounds it (never left to the compiler's contraction).
inline float Fma(float a, float b, float c) { return std::fma(a, b, c); }
inline double Fma(double a, double b, double c) { return std::fma(a, b, c); }
inline Vec<float, 4> Fma(Vec<float, 4> a, Vec<float, 4> b, Vec<float, 4> c) {
  return BitCast<Vec<float, 4>>(_mm_fmadd_ps(BitCast<__m128>(a), BitCast<__m128>(b), BitCast<__m128>(c)));
}
inline Vec<float> Fma(Vec<float> a, Vec<float> b, Vec<float> c) {
  return BitCast<Vec<float>>(_mm256_fmadd_ps(BitCast<__m256>(a), BitCast<__m256>(b), BitCast<__m256>(c)));
}
inline Vec<double, 2> Fma(Vec<double, 2> a, Vec<double, 2> b, Vec<double, 2> c) {
  return BitCast<Vec<double, 2>>(_mm_fmadd_pd(BitCast<__m128d>(a), BitCast<__m128d>(b), BitCast<__m128d>(c)));
}
inline Vec<double> Fma(Vec<double> a, Vec<double> b, Vec<double> c) {
  return BitCast<Vec<double>>(_mm256_fmadd_pd(BitCast<__m256d>(a), BitCast<__m256d>(b), BitCast<__m256d>(c)));
}

// The correctly rounded square root.
inline float Sqrt(float x) { return std::sqrt(x); }
inline double Sqrt(double x) { return std::sqrt(x); }
inline Vec<float> Sqrt(Vec<float> x) { return BitCast<Vec<float>>(_mm256_sqrt_ps(BitCast<__m256>(x))); }
inline Vec<double> Sqrt(Vec<double> x) { return BitCast<Vec<double>>(_mm256_sqrt_pd(BitCast<__m256d>(x))); }

// ---- Real to integer -----------------------------------------------------------------------

// Toward zero, as cvttss2si and cvttps2dq give it: NaN and values outside int32 give INT32_MIN.
// The bounds are compared before any conversion, so the scalar form never converts out of range.
inline int32_t TruncateToInt32(float x) {
  return x >= -2147483648.0f && x < 2147483648.0f ? static_cast<int32_t>(x) : std::numeric_limits<int32_t>::min();
}
inline int32_t TruncateToInt32(double x) {
  return x > -2147483649.0 && x < 2147483648.0 ? static_cast<int32_t>(x) : std::numeric_limits<int32_t>::min();
}
inline Vec<int32_t, 4> TruncateToInt32(Vec<float, 4> x) {
  return BitCast<Vec<int32_t, 4>>(_mm_cvttps_epi32(BitCast<__m128>(x)));
}
inline Vec<int32_t> TruncateToInt32(Vec<float> x) {
  return BitCast<Vec<int32_t>>(_mm256_cvttps_epi32(BitCast<__m256>(x)));
}

// To the nearest integer with ties to even, as cvtps2dq gives it in the default rounding mode;
// NaN and values outside int32 give INT32_MIN. Not the image operations' rounding (their halves
// go up or away from zero): kept for the rules that name this instruction.
inline int32_t RoundEvenToInt32(float x) {
  return x >= -2147483648.0f && x < 2147483648.0f ? static_cast<int32_t>(std::nearbyint(x))
                                                  : std::numeric_limits<int32_t>::min();
}
inline Vec<int32_t> RoundEvenToInt32(Vec<float> x) {
  return BitCast<Vec<int32_t>>(_mm256_cvtps_epi32(BitCast<__m256>(x)));
}

// ---- Halves and interleaving ---------------------------------------------------------------

namespace detail {

template <class V, std::size_t... kIndex>
inline auto Shuffle(V a, V b, std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(a, b, static_cast<int>(kIndex)...);
}
template <class V, std::size_t kFirst, std::size_t... kIndex>
inline auto Half(V v, std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(v, v, static_cast<int>(kFirst + kIndex)...);
}
template <class V, std::size_t kFirst, std::size_t... kIndex>
inline V Interleave(V a, V b, std::index_sequence<kIndex...>) {
  constexpr std::size_t kCount = sizeof...(kIndex);
  return __builtin_shufflevector(a, b, static_cast<int>(kFirst + kIndex / 2 + kIndex % 2 * kCount)...);
}

}  // namespace detail

// The low and the high half of a vector's elements, and two halves joined into one vector (the
// low one first); on 256-bit registers one extract or insert of a 128-bit half.
template <class V>
inline auto LowHalf(V v) {
  return detail::Half<V, 0>(v, std::make_index_sequence<SlotsOf<V>::kCount / 2>{});
}
template <class V>
inline auto HighHalf(V v) {
  constexpr std::size_t kHalf = SlotsOf<V>::kCount / 2;
  return detail::Half<V, kHalf>(v, std::make_index_sequence<kHalf>{});
}
template <class V>
inline auto Join(V low, V high) {
  if constexpr (sizeof(V) == 16 && std::is_integral_v<SlotOf<V>>) {
    // One vinserti128, which takes a freshly loaded high half straight from memory; the generic
    // shuffle of two registers becomes a cross-half permute on the busiest port.
    using Joined = Vec<SlotOf<V>, 2 * SlotsOf<V>::kCount>;
    return BitCast<Joined>(
        _mm256_inserti128_si256(_mm256_castsi128_si256(BitCast<__m128i>(low)), BitCast<__m128i>(high), 1));
  } else {
    return detail::Shuffle(low, high, std::make_index_sequence<2 * SlotsOf<V>::kCount>{});
  }
}

// The elements of the low (high) halves of a and b in turn, a first: a0 b0 a1 b1 ... over the
// whole vector. On 128-bit vectors one punpckl (punpckh); on 256-bit vectors this is not the
// instruction's in-half order.
template <class V>
inline V InterleaveLow(V a, V b) {
  return detail::Interleave<V, 0>(a, b, std::make_index_sequence<SlotsOf<V>::kCount>{});
}
template <class V>
inline V InterleaveHigh(V a, V b) {
  return detail::Interleave<V, SlotsOf<V>::kCount / 2>(a, b, std::make_index_sequence<SlotsOf<V>::kCount>{});
}

// ---- Integer arithmetic --------------------------------------------------------------------

// The high 32 bits of the 64-bit product a * m, slot by slot with one multiplier m.
inline uint32_t MulHigh(uint32_t a, uint32_t m) { return static_cast<uint32_t>((uint64_t{a} * m) >> 32); }
inline Vec<uint32_t> MulHigh(Vec<uint32_t> a, uint32_t m) {
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(m));
  // vpmuludq multiplies the even 32-bit slots: the odd ones are moved down for a second product.
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(AsM256i(a), multiplier), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(AsM256i(a), 32), multiplier);
  return FromM256i<Vec<uint32_t>>(_mm256_blend_epi32(even, odd, 0xAA));
}

// (a * b + 2^14) >> 15 of signed 16-bit slots, kept to 16 bits (pmulhrsw): the one result that
// does not fit, 32768 from -32768 * -32768, wraps to -32768.
inline int16_t MulRoundedHigh(int16_t a, int16_t b) {
  const int32_t rounded = (int32_t{a} * b + (1 << 14)) >> 15;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(rounded)));
}
inline Vec<int16_t, 8> MulRoundedHigh(Vec<int16_t, 8> a, Vec<int16_t, 8> b) {
  return BitCast<Vec<int16_t, 8>>(_mm_mulhrs_epi16(BitCast<__m128i>(a), BitCast<__m128i>(b)));
}
inline Vec<int16_t> MulRoundedHigh(Vec<int16_t> a, Vec<int16_t> b) {
  return FromM256i<Vec<int16_t>>(_mm256_mulhrs_epi16(AsM256i(a), AsM256i(b)));
}

// a[2i] b[2i] + a[2i + 1] b[2i + 1] of signed 16-bit slots into 32-bit slot i (pmaddwd): exact
// but for -32768 * -32768 twice, which wraps to INT32_MIN.
inline Vec<int32_t> MulAddPairs(Vec<int16_t> a, Vec<int16_t> b) {
  return FromM256i<Vec<int32_t>>(_mm256_madd_epi16(AsM256i(a), AsM256i(b)));
}

// The magnitude of signed integers (vpabs): the most negative value has none and stays as it is.
template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T>
inline T Abs(T x) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(x < 0 ? static_cast<U>(U{0} - static_cast<U>(x)) : static_cast<U>(x));
}
template <class V>
  requires kIsVector<V> && std::is_signed_v<SlotOf<V>> && (sizeof(V) == kVectorBytes)
inline V Abs(V x) {
  constexpr std::size_t kBytes = sizeof(SlotOf<V>);
  static_assert(kBytes <= 4);
  if constexpr (kBytes == 1) return FromM256i<V>(_mm256_abs_epi8(AsM256i(x)));
  else if constexpr (kBytes == 2) return FromM256i<V>(_mm256_abs_epi16(AsM256i(x)));
  else return FromM256i<V>(_mm256_abs_epi32(AsM256i(x)));
}

// ---- Slot masks ----------------------------------------------------------------------------

// The top bit of every slot as one bit, slot k as bit k (movmsk): for comparison results, whose
// slots are all ones or zero. Slots of 4 bytes in 128- or 256-bit vectors, or of 1 byte in
// 256-bit vectors.
template <class V>
inline unsigned MaskBits(V m) {
  constexpr std::size_t kBytes = sizeof(SlotOf<V>);
  if constexpr (kBytes == 4 && sizeof(V) == 16) {
    return static_cast<unsigned>(_mm_movemask_ps(BitCast<__m128>(m)));
  } else if constexpr (kBytes == 4 && sizeof(V) == 32) {
    return static_cast<unsigned>(_mm256_movemask_ps(BitCast<__m256>(m)));
  } else {
    static_assert(kBytes == 1 && sizeof(V) == 32, "slots of 4 bytes, or of 1 byte in 256 bits");
    return static_cast<unsigned>(_mm256_movemask_epi8(AsM256i(m)));
  }
}

// ---- Widening and narrowing ----------------------------------------------------------------

// The low elements of v (of type S) extended to slots of kToBytes bytes filling a whole
// register, by one vpmovsx (signed S) or vpmovzx: GCC's generic conversion splits it in halves.
template <class S, int kToBytes>
inline __m256i Extend(__m128i v) {
  constexpr int kFrom = static_cast<int>(sizeof(S));
  static_assert(kFrom < kToBytes && kToBytes <= 8);
  constexpr bool kSigned = std::is_signed_v<S>;
  if constexpr (kFrom == 1 && kToBytes == 2) return kSigned ? _mm256_cvtepi8_epi16(v) : _mm256_cvtepu8_epi16(v);
  else if constexpr (kFrom == 1 && kToBytes == 4) return kSigned ? _mm256_cvtepi8_epi32(v) : _mm256_cvtepu8_epi32(v);
  else if constexpr (kFrom == 1) return kSigned ? _mm256_cvtepi8_epi64(v) : _mm256_cvtepu8_epi64(v);
  else if constexpr (kFrom == 2 && kToBytes == 4) return kSigned ? _mm256_cvtepi16_epi32(v) : _mm256_cvtepu16_epi32(v);
  else if constexpr (kFrom == 2) return kSigned ? _mm256_cvtepi16_epi64(v) : _mm256_cvtepu16_epi64(v);
  else return kSigned ? _mm256_cvtepi32_epi64(v) : _mm256_cvtepu32_epi64(v);
}

// N elements of T at p converted slot by slot into W, each as static_cast<W> converts it;
// integers widened into a whole register take one Extend.
template <class W, ptrdiff_t N, class T>
inline Vec<W, N> LoadAs(const T* p) {
  if constexpr (std::is_integral_v<T> && std::is_integral_v<W> && sizeof(W) > sizeof(T) &&
                sizeof(W) * N == kVectorBytes) {
    return FromM256i<Vec<W, N>>(Extend<T, sizeof(W)>(LoadLow<static_cast<int>(N * sizeof(T))>(p)));
  } else {
    return __builtin_convertvector(LoadAt<Vec<T, N>>(p, 0), Vec<W, N>);
  }
}

// Two registers of 4-byte or 2-byte slots packed into slots half as wide, saturated to the
// range of the narrower type of signedness kSigned, within each 128-bit half: the result's
// 64-bit quarters hold a's first, b's first, a's second and b's second quarter of elements.
template <int kFromBytes, bool kSigned>
inline __m256i PackInHalves(__m256i a, __m256i b) {
  static_assert(kFromBytes == 2 || kFromBytes == 4);
  if constexpr (kFromBytes == 4) return kSigned ? _mm256_packs_epi32(a, b) : _mm256_packus_epi32(a, b);
  else return kSigned ? _mm256_packs_epi16(a, b) : _mm256_packus_epi16(a, b);
}

// Two registers of kFromBytes-byte slots into one register of slots half as wide, a's elements
// first. 64-bit slots are cut to their low halves (they must be in range beforehand); narrower
// slots saturate as PackInHalves saturates.
template <int kFromBytes, bool kSigned>
inline __m256i PackPair(__m256i a, __m256i b) {
  __m256i packed;
  if constexpr (kFromBytes == 8)
    packed = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
  else
    packed = PackInHalves<kFromBytes, kSigned>(a, b);
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// N registers of kFromBytes-byte slots narrowed into one register of D, in order. Slots within
// D's range pass unchanged; each pack saturates as PackPair does, so 4-byte slots into unsigned
// bytes saturate only from below 2^15 (the 16-bit step in between is read as signed).
template <class D, int kFromBytes, std::size_t N>
inline __m256i NarrowTo(const __m256i (&regs)[N]) {
  constexpr bool kSigned = std::is_signed_v<D>;
  if constexpr (kFromBytes == static_cast<int>(sizeof(D))) {
    static_assert(N == 1);
    return regs[0];
  } else if constexpr (kFromBytes == 4 && sizeof(D) == 1) {
    // Packing twice within the halves leaves the 4-byte groups of elements in the order
    // 0 2 4 6 1 3 5 7 of their registers' quarters; one permutation puts them back.
    const __m256i bytes = PackInHalves<2, kSigned>(PackInHalves<4, kSigned>(regs[0], regs[1]),
                                                   PackInHalves<4, kSigned>(regs[2], regs[3]));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  } else {
    __m256i halves[N / 2];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < N / 2; ++k) halves[k] = PackPair<kFromBytes, kSigned>(regs[2 * k], regs[2 * k + 1]);
    return NarrowTo<D, kFromBytes / 2>(halves);
  }
}

// Eight 32-bit slots narrowed to eight elements of D (8 or 16 bits), saturating to D's range
// (into unsigned bytes only from below 2^15, as NarrowTo).
template <class D>
inline Vec<D, 8> Narrow32(__m256i v) {
  static_assert(std::is_integral_v<D> && sizeof(D) <= 2);
  constexpr bool kSigned = std::is_signed_v<D>;
  const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
  const __m128i words = kSigned ? _mm_packs_epi32(low, high) : _mm_packus_epi32(low, high);
  if constexpr (sizeof(D) == 2) {
    return BitCast<Vec<D, 8>>(words);
  } else {
    const __m128i bytes = kSigned ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
    return BitCast<Vec<D, 8>>(_mm_cvtsi128_si64(bytes));
  }
}

// Slots cut to a narrower integer type, keeping the low bits (C++'s integral conversion).
template <class D, class V>
inline Vec<D, SlotsOf<V>::kCount> Truncate(V v) {
  return __builtin_convertvector(v, Vec<D, SlotsOf<V>::kCount>);
}

// ---- Saturating 8- and 16-bit arithmetic ---------------------------------------------------

// For uint8_t, uint16_t, int8_t and int16_t: Add, Sub, Mul and SumOfSquares (a * a + b * b)
// saturated to the type's range, and Average = (a + b + 1) >> 1 exactly (rounded toward plus
// infinity), each slot by slot over a whole register; for int16_t also AddPairs.
template <class T>
struct Saturating;

namespace detail {

// The signed rounding average through the unsigned one: a + 2^(N-1) maps the signed range onto
// the unsigned one in order, and (a' + b' + 1) >> 1 = floor((a + b + 1) / 2) + 2^(N-1).
inline __m256i FlipSign8(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi8(-128)); }
inline __m256i FlipSign16(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi16(-32768)); }

// In-slot sign extension of the low or high eight bytes of each 128-bit slot to 16 bits.
inline __m256i WidenLow8(__m256i x) { return _mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8); }
inline __m256i WidenHigh8(__m256i x) { return _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8); }

// Exact 32-bit products of signed 16-bit slots, low and high four of each 128-bit slot.
struct Products16 {
  __m256i low;
  __m256i high;
};
inline Products16 Multiply16(__m256i a, __m256i b) {
  const __m256i lo = _mm256_mullo_epi16(a, b), hi = _mm256_mulhi_epi16(a, b);
  return {_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi)};
}

}  // namespace detail

template <>
struct Saturating<uint8_t> {
  using V = Vec<uint8_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epu8(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epu8(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) { return FromM256i<V>(_mm256_avg_epu8(AsM256i(a), AsM256i(b))); }
  // Products and squares of bytes fit 16 bits; clamped to 255 before the (in-slot) narrowing.
  static V Mul(V a, V b) {
    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi16(255);
    const __m256i wa = AsM256i(a), wb = AsM256i(b);
    const __m256i low = _mm256_mullo_epi16(_mm256_unpacklo_epi8(wa, zero), _mm256_unpacklo_epi8(wb, zero));
    const __m256i high = _mm256_mullo_epi16(_mm256_unpackhi_epi8(wa, zero), _mm256_unpackhi_epi8(wb, zero));
    return FromM256i<V>(_mm256_packus_epi16(_mm256_min_epu16(low, cap), _mm256_min_epu16(high, cap)));
  }
  static V SumOfSquares(V a, V b) {
    const __m256i zero = _mm256_setzero_si256(), cap = _mm256_set1_epi16(255);
    const auto half_sum = [&](auto unpack) {
      const __m256i wa = unpack(AsM256i(a), zero), wb = unpack(AsM256i(b), zero);
      return _mm256_min_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(wa, wa), _mm256_mullo_epi16(wb, wb)), cap);
    };
    return FromM256i<V>(_mm256_packus_epi16(half_sum([](__m256i x, __m256i y) { return _mm256_unpacklo_epi8(x, y); }),
                                            half_sum([](__m256i x, __m256i y) { return _mm256_unpackhi_epi8(x, y); })));
  }
};

template <>
struct Saturating<uint16_t> {
  using V = Vec<uint16_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epu16(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epu16(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) { return FromM256i<V>(_mm256_avg_epu16(AsM256i(a), AsM256i(b))); }
  // A product with a non-zero high half does not fit: all ones.
  static V Mul(V a, V b) {
    const __m256i low = _mm256_mullo_epi16(AsM256i(a), AsM256i(b));
    const __m256i high = _mm256_mulhi_epu16(AsM256i(a), AsM256i(b));
    const __m256i fits = _mm256_cmpeq_epi16(high, _mm256_setzero_si256());
    return FromM256i<V>(_mm256_or_si256(low, _mm256_xor_si256(fits, _mm256_set1_epi16(-1))));
  }
  // min(a^2, hi) + min(b^2, hi) saturated equals min(a^2 + b^2, hi).
  static V SumOfSquares(V a, V b) { return FromM256i<V>(_mm256_adds_epu16(AsM256i(Mul(a, a)), AsM256i(Mul(b, b)))); }
};

template <>
struct Saturating<int8_t> {
  using V = Vec<int8_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epi8(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epi8(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) {
    using detail::FlipSign8;
    return FromM256i<V>(FlipSign8(_mm256_avg_epu8(FlipSign8(AsM256i(a)), FlipSign8(AsM256i(b)))));
  }
  // Products of bytes fit 16 bits; the in-slot signed narrowing saturates.
  static V Mul(V a, V b) {
    using detail::WidenHigh8, detail::WidenLow8;
    const __m256i low = _mm256_mullo_epi16(WidenLow8(AsM256i(a)), WidenLow8(AsM256i(b)));
    const __m256i high = _mm256_mullo_epi16(WidenHigh8(AsM256i(a)), WidenHigh8(AsM256i(b)));
    return FromM256i<V>(_mm256_packs_epi16(low, high));
  }
  // Squares are at most 2^14, their sum at most 2^15: exact as unsigned 16-bit slots.
  static V SumOfSquares(V a, V b) {
    using detail::WidenHigh8, detail::WidenLow8;
    const __m256i cap = _mm256_set1_epi16(127);
    const auto half_sum = [&](__m256i wa, __m256i wb) {
      return _mm256_min_epu16(_mm256_add_epi16(_mm256_mullo_epi16(wa, wa), _mm256_mullo_epi16(wb, wb)), cap);
    };
    return FromM256i<V>(_mm256_packs_epi16(half_sum(WidenLow8(AsM256i(a)), WidenLow8(AsM256i(b))),
                                           half_sum(WidenHigh8(AsM256i(a)), WidenHigh8(AsM256i(b)))));
  }
};

template <>
struct Saturating<int16_t> {
  using V = Vec<int16_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epi16(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epi16(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) {
    using detail::FlipSign16;
    return FromM256i<V>(FlipSign16(_mm256_avg_epu16(FlipSign16(AsM256i(a)), FlipSign16(AsM256i(b)))));
  }
  static V Mul(V a, V b) {
    const detail::Products16 p = detail::Multiply16(AsM256i(a), AsM256i(b));
    return FromM256i<V>(_mm256_packs_epi32(p.low, p.high));
  }
  // Within each 128-bit half: a's four pair sums then b's, each saturated (phaddsw), so that
  // three rounds leave a half's eight slots summed in a fixed order.
  static V AddPairs(V a, V b) { return FromM256i<V>(_mm256_hadds_epi16(AsM256i(a), AsM256i(b))); }
  // Squares are at most 2^30, their sum at most 2^31: exact as unsigned 32-bit slots.
  static V SumOfSquares(V a, V b) {
    const detail::Products16 sa = detail::Multiply16(AsM256i(a), AsM256i(a));
    const detail::Products16 sb = detail::Multiply16(AsM256i(b), AsM256i(b));
    const __m256i cap = _mm256_set1_epi32(32767);
    return FromM256i<V>(_mm256_packs_epi32(_mm256_min_epu32(_mm256_add_epi32(sa.low, sb.low), cap),
                                           _mm256_min_epu32(_mm256_add_epi32(sa.high, sb.high), cap)));
  }
};

}  // namespace nyrimgprc::simd

#endif  // NYRIMGPRC_SIMD_H
