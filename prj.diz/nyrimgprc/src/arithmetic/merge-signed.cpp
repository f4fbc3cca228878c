// MergeImage kernels of the signed integer types TYP_INT8 .. TYP_INT64.
//
// 8- and 16-bit results saturate to [lo, hi] (an absolute difference is capped at hi); 32- and
// 64-bit sums, differences, products, distances and sums of squares keep the low bits and read
// them as two's complement. Means round half toward plus infinity, quotients half away from
// zero. The 8- and 16-bit vector steps use the saturating instructions, or widen (sign-extend),
// clamp and narrow where none exists.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

namespace {

// The signed rounding average through the unsigned one: a + 2^(N-1) maps the signed range onto
// the unsigned one in order, and (a' + b' + 1) >> 1 = floor((a + b + 1) / 2) + 2^(N-1).
inline __m256i FlipSign8(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi8(-128)); }
inline __m256i FlipSign16(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi16(-32768)); }

// In-lane sign extension of the low or high eight bytes of each 128-bit lane to 16 bits.
inline __m256i WidenLow8(__m256i x) { return _mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8); }
inline __m256i WidenHigh8(__m256i x) { return _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8); }

// Exact 32-bit products of 16-bit lanes, low and high four of each 128-bit lane.
struct Products16 {
  __m256i low;
  __m256i high;
};
inline Products16 Multiply16(__m256i a, __m256i b) {
  const __m256i lo = _mm256_mullo_epi16(a, b), hi = _mm256_mulhi_epi16(a, b);
  return {_mm256_unpacklo_epi16(lo, hi), _mm256_unpackhi_epi16(lo, hi)};
}

}  // namespace

template <>
struct NarrowVector<int8_t> {
  using V = Vec<int8_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epi8(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epi8(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) {
    return FromM256i<V>(FlipSign8(_mm256_avg_epu8(FlipSign8(AsM256i(a)), FlipSign8(AsM256i(b)))));
  }
  // Products of bytes fit 16 bits; the in-lane signed narrowing saturates.
  static V Mul(V a, V b) {
    const __m256i low = _mm256_mullo_epi16(WidenLow8(AsM256i(a)), WidenLow8(AsM256i(b)));
    const __m256i high = _mm256_mullo_epi16(WidenHigh8(AsM256i(a)), WidenHigh8(AsM256i(b)));
    return FromM256i<V>(_mm256_packs_epi16(low, high));
  }
  // Squares are at most 2^14, their sum at most 2^15: exact as unsigned 16-bit lanes.
  static V SumOfSquares(V a, V b) {
    const __m256i cap = _mm256_set1_epi16(127);
    const auto half_sum = [&](__m256i wa, __m256i wb) {
      return _mm256_min_epu16(_mm256_add_epi16(_mm256_mullo_epi16(wa, wa), _mm256_mullo_epi16(wb, wb)), cap);
    };
    return FromM256i<V>(_mm256_packs_epi16(half_sum(WidenLow8(AsM256i(a)), WidenLow8(AsM256i(b))),
                                           half_sum(WidenHigh8(AsM256i(a)), WidenHigh8(AsM256i(b)))));
  }
};

template <>
struct NarrowVector<int16_t> {
  using V = Vec<int16_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epi16(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epi16(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) {
    return FromM256i<V>(FlipSign16(_mm256_avg_epu16(FlipSign16(AsM256i(a)), FlipSign16(AsM256i(b)))));
  }
  static V Mul(V a, V b) {
    const Products16 p = Multiply16(AsM256i(a), AsM256i(b));
    return FromM256i<V>(_mm256_packs_epi32(p.low, p.high));
  }
  // Squares are at most 2^30, their sum at most 2^31: exact as unsigned 32-bit lanes.
  static V SumOfSquares(V a, V b) {
    const Products16 sa = Multiply16(AsM256i(a), AsM256i(a)), sb = Multiply16(AsM256i(b), AsM256i(b));
    const __m256i cap = _mm256_set1_epi32(32767);
    return FromM256i<V>(_mm256_packs_epi32(_mm256_min_epu32(_mm256_add_epi32(sa.low, sb.low), cap),
                                           _mm256_min_epu32(_mm256_add_epi32(sa.high, sb.high), cap)));
  }
};

template const MergeKernelSet<int8_t>& MergeKernelsOf<int8_t>(bool);
template const MergeKernelSet<int16_t>& MergeKernelsOf<int16_t>(bool);
template const MergeKernelSet<int32_t>& MergeKernelsOf<int32_t>(bool);
template const MergeKernelSet<int64_t>& MergeKernelsOf<int64_t>(bool);

}  // namespace nyrimgprc::merge
