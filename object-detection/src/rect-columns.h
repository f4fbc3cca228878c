// What the Haar classifiers share for their column passes: a rectangle's corner offsets for one
// stride of the bound integral image, whole sums (32-bit, wrapping) of one window, of four
// neighbouring windows, of two such runs or of eight scattered windows, libdivide's unsigned
// quotient in eight columns, and the score update of four columns by the add, maximum or replace
// logic.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/simd.h"
#include "object-detection/classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/rect.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vesko::detail {

namespace simd = nyrimgprc::simd;

// Sums of four or eight windows (unsigned: they wrap) and their scores.
using Sums4 = simd::Vec<uint32_t, 4>;
using Sums8 = simd::Vec<uint32_t, 8>;
using Scores4 = simd::Vec<float, 4>;
using Scores8 = simd::Vec<float, 8>;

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

// The whole sum a - b - c + d of the corners at `at` and its neighbours, for one window (V a
// scalar) or for as many neighbouring windows as V holds.
template <class V>
[[gnu::always_inline]] inline V CornerSum(const uint8_t* base, const CornerOffsets& o) {
  return simd::Load<V>(base + o.a) - simd::Load<V>(base + o.b) - simd::Load<V>(base + o.c) + simd::Load<V>(base + o.d);
}

[[gnu::always_inline]] inline uint32_t SumAt(const uint8_t* base, const CornerOffsets& o) {
  return CornerSum<uint32_t>(base, o);
}

inline Sums4 Sum4At(const uint8_t* base, const CornerOffsets& o) { return CornerSum<Sums4>(base, o); }

// Eight neighbouring windows.
[[gnu::always_inline]] inline Sums8 Sum8At(const uint8_t* base, const CornerOffsets& o) {
  return CornerSum<Sums8>(base, o);
}

// Eight columns: columns 0-3 are the run of four windows at low, columns 4-7 the run at high.
[[gnu::always_inline]] inline Sums8 Sum4x2At(const uint8_t* low, const uint8_t* high, const CornerOffsets& o) {
  const auto load = [](const uint8_t* a, const uint8_t* b) {
    return simd::Join(simd::Load<Sums4>(a), simd::Load<Sums4>(b));
  };
  return load(low + o.a, high + o.a) - load(low + o.b, high + o.b) - load(low + o.c, high + o.c) +
         load(low + o.d, high + o.d);
}

// Eight windows anywhere, at byte offsets from data: each sum is taken on its own (four plain
// loads from the window's own element), then the eight go into one register. The corner offsets
// stay in registers and a window costs one more load (its offset).
[[gnu::always_inline]] inline Sums8 Sum1x8At(const uint8_t* data, const ptrdiff_t* offsets, const CornerOffsets& o) {
  const auto sum = [&](int k) { return SumAt(data + offsets[k], o); };
  return Sums8{sum(0), sum(1), sum(2), sum(3), sum(4), sum(5), sum(6), sum(7)};
}

// libdivide's unsigned 32-bit quotient in eight columns, its three forms written as one:
// q = mulhi(n, magic), t = q + (((n - q) >> s1) & add), quotient t >> s2. A power of two has
// magic 0 (t = n, s2 its shift), the add form s1 = 1, the plain form add = 0 (t = q).
struct ColumnDivider {
  uint32_t magic;
  Sums8 add;
  int s1;
  int s2;
};

inline ColumnDivider MakeColumnDivider(const AreaDivider& d) {
  constexpr uint8_t kAddMarker = 0x40;
  constexpr uint8_t kShiftMask = 0x1F;
  const bool power = d.magic == 0;
  const bool addForm = !power && (d.more & kAddMarker) != 0;
  return ColumnDivider{d.magic, simd::Splat(power || addForm ? 0xFFFFFFFFu : 0u), addForm ? 1 : 0, d.more & kShiftMask};
}

[[gnu::always_inline]] inline Sums8 Quotient8(Sums8 n, const ColumnDivider& d) {
  const Sums8 q = simd::MulHigh(n, d.magic);
  const Sums8 t = q + (((n - q) >> d.s1) & d.add);
  return t >> d.s2;
}

// A record's four scores updated by the logic; a NaN value never replaces a maximum, as in the
// scalar rule (Max keeps its first operand unless the second is greater).
template <int kLogic>
Scores4 Update4(Scores4 score, Scores4 value) {
  if constexpr (kLogic == kAddScore) {
    return score + value;
  } else if constexpr (kLogic == kMaximumScore) {
    return simd::Max(score, value);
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
