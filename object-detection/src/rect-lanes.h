// What the Haar classifiers share for their four-lane passes: a rectangle's corner offsets for
// one stride of the bound integral image, whole sums of one window or of four neighbouring windows
// (32-bit, wrapping), and the score update of four lanes by the add, maximum or replace logic.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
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

inline uint32_t SumAt(const uint8_t* base, const CornerOffsets& o) {
  return Load1(base + o.a) - Load1(base + o.b) - Load1(base + o.c) + Load1(base + o.d);
}

inline __m128i Sum4At(const uint8_t* base, const CornerOffsets& o) {
  return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(Load4(base + o.a), Load4(base + o.b)), Load4(base + o.c)),
                       Load4(base + o.d));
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
