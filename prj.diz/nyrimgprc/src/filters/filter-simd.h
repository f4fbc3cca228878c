// Vector and element access shared by the filter passes: GCC vector types of any lane count,
// unaligned loads and stores through memcpy (rows of wrapped buffers need not be aligned to
// their element size), lane-wise conversion and the fused multiply-add of the scalar rules.
#ifndef NYRIMGPRC_SRC_FILTER_SIMD_H
#define NYRIMGPRC_SRC_FILTER_SIMD_H

#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace nyrimgprc::filter::simd {

template <class T, int N>
struct VecOf {
  typedef T type __attribute__((vector_size(N * sizeof(T))));
};
template <class T, int N>
using Vec = typename VecOf<T, N>::type;

// Lanes of one 256-bit register of T.
template <class T>
inline constexpr int kLanes = static_cast<int>(32 / sizeof(T));

template <class T>
inline T Get(const T* p, ptrdiff_t i) {
  T x;
  std::memcpy(&x, p + i, sizeof x);
  return x;
}
template <class T>
inline void Put(T* p, ptrdiff_t i, T x) {
  std::memcpy(p + i, &x, sizeof x);
}

template <class V, class T>
inline V Load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class V>
inline void Store(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Integer elements of `from` bytes widened to `to` bytes (zero- or sign-extended) into a whole
// 256-bit register, by one vpmovzx / vpmovsx (GCC's generic conversion splits it in halves).
template <bool kSigned, int kFrom, int kTo>
inline __m256i Widen(__m128i x) {
  if constexpr (kFrom == 1 && kTo == 2) return kSigned ? _mm256_cvtepi8_epi16(x) : _mm256_cvtepu8_epi16(x);
  else if constexpr (kFrom == 1 && kTo == 4) return kSigned ? _mm256_cvtepi8_epi32(x) : _mm256_cvtepu8_epi32(x);
  else if constexpr (kFrom == 1 && kTo == 8) return kSigned ? _mm256_cvtepi8_epi64(x) : _mm256_cvtepu8_epi64(x);
  else if constexpr (kFrom == 2 && kTo == 4) return kSigned ? _mm256_cvtepi16_epi32(x) : _mm256_cvtepu16_epi32(x);
  else if constexpr (kFrom == 2 && kTo == 8) return kSigned ? _mm256_cvtepi16_epi64(x) : _mm256_cvtepu16_epi64(x);
  else return kSigned ? _mm256_cvtepi32_epi64(x) : _mm256_cvtepu32_epi64(x);
}

// N elements of T converted lane by lane into W, each as static_cast<W> converts it.
template <class W, int N, class T>
inline Vec<W, N> LoadAs(const T* p) {
  if constexpr (std::is_integral_v<T> && std::is_integral_v<W> && sizeof(W) > sizeof(T) && sizeof(W) * N == 32) {
    __m128i raw = _mm_setzero_si128();
    std::memcpy(&raw, p, N * sizeof(T));
    return reinterpret_cast<Vec<W, N>>(
        Widen<std::is_signed_v<T>, static_cast<int>(sizeof(T)), static_cast<int>(sizeof(W))>(raw));
  } else {
    return __builtin_convertvector(Load<Vec<T, N>>(p), Vec<W, N>);
  }
}

template <class T, int N>
inline Vec<T, N> Splat(T x) {
  Vec<T, N> v;
  for (int i = 0; i < N; ++i) v[i] = x;
  return v;
}

// a * b + c rounded once, as std::fma rounds it.
inline Vec<float, 8> Fma(Vec<float, 8> a, Vec<float, 8> b, Vec<float, 8> c) {
  return reinterpret_cast<Vec<float, 8>>(_mm256_fmadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b),
                                                         reinterpret_cast<__m256>(c)));
}
inline Vec<double, 4> Fma(Vec<double, 4> a, Vec<double, 4> b, Vec<double, 4> c) {
  return reinterpret_cast<Vec<double, 4>>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b),
                                                          reinterpret_cast<__m256d>(c)));
}

}  // namespace nyrimgprc::filter::simd

#endif  // NYRIMGPRC_SRC_FILTER_SIMD_H
