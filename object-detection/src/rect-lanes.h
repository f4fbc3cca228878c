// What the Haar classifiers share for their lane passes: a rectangle's corner offsets for one
// stride of the bound integral image, whole sums (32-bit, wrapping) of one window, of four
// neighbouring windows, of two such runs or of eight scattered windows, libdivide's unsigned
// quotient in eight lanes, and the score update of four or eight lanes by the add, maximum or
// replace logic.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vesko::detail {

// Byte offsets of a rectangle's corners from a window's own integral element, for one stride:
// a = (c1, r1), b = (c1, r0), c = (c0, r1), d = (c0, r0). The stride is read at each call, since
// a pool update may give the integral image of a new frame size a new stride.
struct CornerOffsets {
  ptrdiff_t a = 0;
  ptrdiff_t b = 0;
  ptrdiff_t c = 0;
  ptrdiff_t d = 0;
};

inline CornerOffsets OffsetsOf(const Rect<int>& rect, ptrdiff_t stride) {
  const ptrdiff_t c0 = ptrdiff_t{rect.x} * 4;
  const ptrdiff_t c1 = c0 + ptrdiff_t{rect.width} * 4;
  const ptrdiff_t r0 = ptrdiff_t{rect.y} * stride;
  const ptrdiff_t r1 = r0 + ptrdiff_t{rect.height} * stride;
  return CornerOffsets{r1 + c1, r0 + c1, r1 + c0, r0 + c0};
}

// The integral element of the window at (x, y): corners are reached from it by their offsets.
inline const uint8_t* WindowBase(const DizImg& integral, int x, int y) {
  return integral.data + ptrdiff_t{y} * integral.stride + ptrdiff_t{x} * 4;
}

inline uint32_t Load1(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline __m128i Load4(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

[[gnu::always_inline]] inline uint32_t SumAt(const uint8_t* base, const CornerOffsets& o) {
  return Load1(base + o.a) - Load1(base + o.b) - Load1(base + o.c) + Load1(base + o.d);
}

inline __m128i Sum4At(const uint8_t* base, const CornerOffsets& o) {
  return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(Load4(base + o.a), Load4(base + o.b)), Load4(base + o.c)),
                       Load4(base + o.d));
}

// Eight neighbouring windows.
[[gnu::always_inline]] inline __m256i Sum8At(const uint8_t* base, const CornerOffsets& o) {
  const auto load = [](const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); };
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load(base + o.a), load(base + o.b)), load(base + o.c)),
                          load(base + o.d));
}

// Eight lanes: lanes 0-3 are the run of four windows at low, lanes 4-7 the run at high.
inline __m256i Load4x2(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load4(low)), Load4(high), 1);
}

[[gnu::always_inline]] inline __m256i Sum4x2At(const uint8_t* low, const uint8_t* high, const CornerOffsets& o) {
  return _mm256_add_epi32(
      _mm256_sub_epi32(_mm256_sub_epi32(Load4x2(low + o.a, high + o.a), Load4x2(low + o.b, high + o.b)),
                       Load4x2(low + o.c, high + o.c)),
      Load4x2(low + o.d, high + o.d));
}

// Eight windows anywhere, at byte offsets from data: each sum is taken on its own (four plain
// loads from the window's own element), then the eight go into one register. The corner offsets
// stay in registers and a window costs one more load (its offset).
[[gnu::always_inline]] inline __m256i Sum1x8At(const uint8_t* data, const ptrdiff_t* offsets, const CornerOffsets& o) {
  const auto sum = [&](int lane) { return static_cast<int>(SumAt(data + offsets[lane], o)); };
  const __m128i low = _mm_setr_epi32(sum(0), sum(1), sum(2), sum(3));
  const __m128i high = _mm_setr_epi32(sum(4), sum(5), sum(6), sum(7));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// libdivide's unsigned 32-bit quotient in eight lanes, its three forms written as one:
// q = mulhi(n, magic), t = q + (((n - q) >> s1) & add), quotient t >> s2. A power of two has
// magic 0 (t = n, s2 its shift), the add form s1 = 1, the plain form add = 0 (t = q).
struct LaneDivider {
  __m256i magic;
  __m256i add;
  __m128i s1;
  __m128i s2;
};

inline LaneDivider MakeLaneDivider(const AreaDivider& d) {
  constexpr uint8_t kAddMarker = 0x40;
  constexpr uint8_t kShiftMask = 0x1F;
  const bool power = d.magic == 0;
  const bool addForm = !power && (d.more & kAddMarker) != 0;
  return LaneDivider{_mm256_set1_epi32(static_cast<int>(d.magic)), _mm256_set1_epi32(power || addForm ? -1 : 0),
                     _mm_cvtsi32_si128(addForm ? 1 : 0), _mm_cvtsi32_si128(d.more & kShiftMask)};
}

[[gnu::always_inline]] inline __m256i Quotient8(__m256i n, const LaneDivider& d) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, d.magic), 32);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), d.magic);
  const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
  const __m256i t = _mm256_add_epi32(q, _mm256_and_si256(_mm256_srl_epi32(_mm256_sub_epi32(n, q), d.s1), d.add));
  return _mm256_srl_epi32(t, d.s2);
}

template <int kLogic>
__m128 Update4(__m128 score, __m128 value) {
  if constexpr (kLogic == kAddScore) {
    return _mm_add_ps(score, value);
  } else if constexpr (kLogic == kMaximumScore) {
    // Ordered compare: a NaN value never replaces, as in the scalar rule.
    return _mm_blendv_ps(score, value, _mm_cmpgt_ps(value, score));
  } else {
    return value;
  }
}

template <int kLogic>
__m256 Update8(__m256 score, __m256 value) {
  if constexpr (kLogic == kAddScore) {
    return _mm256_add_ps(score, value);
  } else if constexpr (kLogic == kMaximumScore) {
    return _mm256_blendv_ps(score, value, _mm256_cmp_ps(value, score, _CMP_GT_OQ));
  } else {
    return value;
  }
}

// Calls `run` with the logic as a compile-time constant (std::integral_constant<int, logic>), so
// each logic gets its own loop; values other than add and maximum replace.
template <class Run>
void WithLogic(UpdateScoreLogic logic, Run&& run) {
  switch (logic) {
    case kAddScore: run(std::integral_constant<int, kAddScore>{}); break;
    case kMaximumScore: run(std::integral_constant<int, kMaximumScore>{}); break;
    default: run(std::integral_constant<int, kReplaceScore>{}); break;
  }
}

}  // namespace vesko::detail
