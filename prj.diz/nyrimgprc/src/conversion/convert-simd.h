// AVX2 building blocks of the conversion steps: loads of partial registers, widening by the
// source's signedness, per-lane minimum and maximum of any integer element type, and the
// narrowing of lanes whose values already fit the narrower type.
//
// The loops over the registers of one step are fully unrolled, so the registers never go
// through memory. Every block works on raw lane bits; which values a lane may hold is the caller's business.
// Narrowing packs with the saturation of the destination's signedness: lanes already in the
// destination's range pass unchanged, and 32-bit or 16-bit lanes outside it end at the nearer
// bound. 64-bit lanes are only cut to their low halves, so they must be in range beforehand.
#ifndef NYRIMGPRC_SRC_CONVERT_SIMD_H
#define NYRIMGPRC_SRC_CONVERT_SIMD_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nyrimgprc::convert_simd {

inline constexpr int kVectorBytes = 32;

inline __m256i LoadBytes32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void StoreBytes32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The low kBytes bytes of a register loaded from p, the rest zero; nothing beyond p + kBytes is read.
template <int kBytes>
inline __m128i LoadLow(const uint8_t* p) {
  if constexpr (kBytes == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    static_assert(kBytes == 4);
    int32_t bits;
    std::memcpy(&bits, p, sizeof(bits));
    return _mm_cvtsi32_si128(bits);
  }
}

// Widens the low elements of v (of type S) to lanes of kToBytes bytes: sign extension for a
// signed S, zero extension otherwise.
template <class S, int kToBytes>
inline __m256i Extend(__m128i v) {
  constexpr int kFrom = static_cast<int>(sizeof(S));
  static_assert(kFrom < kToBytes);
  constexpr bool kSigned = std::is_signed_v<S>;
  if constexpr (kFrom == 1 && kToBytes == 2) {
    return kSigned ? _mm256_cvtepi8_epi16(v) : _mm256_cvtepu8_epi16(v);
  } else if constexpr (kFrom == 1 && kToBytes == 4) {
    return kSigned ? _mm256_cvtepi8_epi32(v) : _mm256_cvtepu8_epi32(v);
  } else if constexpr (kFrom == 1) {
    return kSigned ? _mm256_cvtepi8_epi64(v) : _mm256_cvtepu8_epi64(v);
  } else if constexpr (kFrom == 2 && kToBytes == 4) {
    return kSigned ? _mm256_cvtepi16_epi32(v) : _mm256_cvtepu16_epi32(v);
  } else if constexpr (kFrom == 2) {
    return kSigned ? _mm256_cvtepi16_epi64(v) : _mm256_cvtepu16_epi64(v);
  } else {
    return kSigned ? _mm256_cvtepi32_epi64(v) : _mm256_cvtepu32_epi64(v);
  }
}

// Every lane set to the bits of value.
template <class T>
inline __m256i Broadcast(T value) {
  if constexpr (sizeof(T) == 1) return _mm256_set1_epi8(static_cast<char>(value));
  else if constexpr (sizeof(T) == 2) return _mm256_set1_epi16(static_cast<short>(value));
  else if constexpr (sizeof(T) == 4) return _mm256_set1_epi32(static_cast<int>(value));
  else return _mm256_set1_epi64x(static_cast<long long>(value));
}

// Lanes where a > b as values of T. 64-bit lanes have only a signed comparison: unsigned ones
// are compared with both sides offset by 2^63.
inline __m256i GreaterLanes64(__m256i a, __m256i b, bool is_unsigned) {
  if (is_unsigned) {
    const __m256i offset = _mm256_set1_epi64x(INT64_MIN);
    a = _mm256_xor_si256(a, offset);
    b = _mm256_xor_si256(b, offset);
  }
  return _mm256_cmpgt_epi64(a, b);
}

// Per-lane maximum (kMax) or minimum of values of T.
template <class T, bool kMax>
inline __m256i ExtremeLanes(__m256i a, __m256i b) {
  constexpr bool kSigned = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) {
    if constexpr (kMax) return kSigned ? _mm256_max_epi8(a, b) : _mm256_max_epu8(a, b);
    else return kSigned ? _mm256_min_epi8(a, b) : _mm256_min_epu8(a, b);
  } else if constexpr (sizeof(T) == 2) {
    if constexpr (kMax) return kSigned ? _mm256_max_epi16(a, b) : _mm256_max_epu16(a, b);
    else return kSigned ? _mm256_min_epi16(a, b) : _mm256_min_epu16(a, b);
  } else if constexpr (sizeof(T) == 4) {
    if constexpr (kMax) return kSigned ? _mm256_max_epi32(a, b) : _mm256_max_epu32(a, b);
    else return kSigned ? _mm256_min_epi32(a, b) : _mm256_min_epu32(a, b);
  } else {
    const __m256i a_greater = GreaterLanes64(a, b, !kSigned);
    return kMax ? _mm256_blendv_epi8(b, a, a_greater) : _mm256_blendv_epi8(a, b, a_greater);
  }
}

// Two registers of 4-byte or 2-byte lanes packed into lanes half as wide with the saturation of
// the final type's signedness, within each 128-bit half: the result's 64-bit quarters hold a's
// first, b's first, a's second and b's second quarter of elements.
template <int kFromBytes, bool kSigned>
inline __m256i PackInHalves(__m256i a, __m256i b) {
  if constexpr (kFromBytes == 4) return kSigned ? _mm256_packs_epi32(a, b) : _mm256_packus_epi32(a, b);
  else return kSigned ? _mm256_packs_epi16(a, b) : _mm256_packus_epi16(a, b);
}

// Two registers of kFromBytes-byte lanes into one register of lanes half as wide, a's elements
// first. 64-bit lanes keep their low halves; narrower lanes are packed as PackInHalves packs them.
template <int kFromBytes, bool kSigned>
inline __m256i PackPair(__m256i a, __m256i b) {
  __m256i packed;
  if constexpr (kFromBytes == 8)
    packed = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
  else
    packed = PackInHalves<kFromBytes, kSigned>(a, b);
  return _mm256_permute4x64_epi64(packed, 0xD8);
}

// N registers of kFromBytes-byte lanes narrowed into one register of D (see the saturation above).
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

}  // namespace nyrimgprc::convert_simd

#endif  // NYRIMGPRC_SRC_CONVERT_SIMD_H
