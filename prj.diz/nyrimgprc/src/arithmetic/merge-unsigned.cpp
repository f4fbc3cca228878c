// MergeImage kernels of the unsigned integer types TYP_UINT8 .. TYP_UINT64.
//
// 8- and 16-bit results saturate to [0, hi] (a difference below zero gives 0); 32- and 64-bit
// sums, differences, products and sums of squares keep the low bits. The 8- and 16-bit vector
// steps use the saturating instructions, or widen, clamp and narrow where none exists. A
// TYP_UINT16 image divided by one value multiplies by a reciprocal instead of dividing.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

template <>
struct NarrowVector<uint8_t> {
  using V = Vec<uint8_t>;
  static V Add(V a, V b) { return FromM256i<V>(_mm256_adds_epu8(AsM256i(a), AsM256i(b))); }
  static V Sub(V a, V b) { return FromM256i<V>(_mm256_subs_epu8(AsM256i(a), AsM256i(b))); }
  static V Average(V a, V b) { return FromM256i<V>(_mm256_avg_epu8(AsM256i(a), AsM256i(b))); }
  // Products and squares of bytes fit 16 bits; clamped to 255 before the (in-lane) narrowing.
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
struct NarrowVector<uint16_t> {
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
  static V SumOfSquares(V a, V b) {
    return FromM256i<V>(_mm256_adds_epu16(AsM256i(Mul(a, a)), AsM256i(Mul(b, b))));
  }
};

namespace {

// a / v rounded half up for one divisor v >= 1, by multiplication. For v >= 3, with l the bit
// length of v - 1 (2^(l-1) < v <= 2^l), the 16-bit multiplier m = floor((2^16 (2^l - v) + r) / v),
// r = v for an even v and (v - 1) / 2 for an odd one, and t = a m >> 16, the value
// (t + ((a - t) >> 1)) >> (l - 2) approximates 2a / v closely enough that (x + 1) >> 1 is the
// rounded quotient for every 16-bit a and v (the tests check all 2^32 pairs). Every
// intermediate fits 16 bits, so the vector step works in 16-bit lanes.
class Uint16Reciprocal {
 public:
  explicit Uint16Reciprocal(uint16_t divisor) : divisor_(divisor) {
    if (divisor < 3) return;
    int bits = 0;
    while ((1u << bits) < divisor) ++bits;
    const uint32_t r = divisor % 2 == 0 ? divisor : (divisor - 1u) / 2u;
    multiplier_ = static_cast<uint16_t>((uint64_t{65536} * ((1u << bits) - divisor) + r) / divisor);
    shift_ = bits - 2;
  }

  uint16_t operator()(uint16_t a, uint16_t) const {
    if (divisor_ == 1) return a;
    if (divisor_ == 2) return static_cast<uint16_t>((a >> 1) + (a & 1));
    const uint32_t t = (uint32_t{a} * multiplier_) >> 16;
    return static_cast<uint16_t>((((t + ((a - t) >> 1)) >> shift_) + 1) >> 1);
  }

  Vec<uint16_t> operator()(Vec<uint16_t> a, Vec<uint16_t>) const {
    if (divisor_ == 1) return a;
    if (divisor_ == 2) return (a >> 1) + (a & 1);
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(multiplier_));
    const auto t = FromM256i<Vec<uint16_t>>(_mm256_mulhi_epu16(AsM256i(a), m));
    return (((t + ((a - t) >> 1)) >> shift_) + 1) >> 1;
  }

 private:
  uint16_t divisor_;
  uint16_t multiplier_ = 0;
  int shift_ = 0;
};

}  // namespace

template <bool kVector>
void DivideUint16ByValue(uint16_t* d, const uint16_t* x, uint16_t v, ptrdiff_t n) {
  if (v == 0) {
    ValueSecondKernelOf<uint16_t, kVector, OpDiv>(d, x, v, n);
    return;
  }
  RunLine<kVector>(d, LineOperand<uint16_t>{x}, ValueOperand<uint16_t>{v}, n, Uint16Reciprocal(v));
}

template const MergeKernelSet<uint8_t>& MergeKernelsOf<uint8_t>(bool);
template const MergeKernelSet<uint16_t>& MergeKernelsOf<uint16_t>(bool);
template const MergeKernelSet<uint32_t>& MergeKernelsOf<uint32_t>(bool);
template const MergeKernelSet<uint64_t>& MergeKernelsOf<uint64_t>(bool);

}  // namespace nyrimgprc::merge
