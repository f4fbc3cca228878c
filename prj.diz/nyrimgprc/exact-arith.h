// Integer roundings that several families share and that must give the same bits everywhere:
// saturating conversions, the rounded quotient by a 16-bit reciprocal, the rounded mean of a
// sum, and the byte histogram. Each is written once for scalars and, where a vector form
// exists, for GCC vectors with exactly the scalar's intermediate values.
#ifndef NYRIMGPRC_EXACT_ARITH_H
#define NYRIMGPRC_EXACT_ARITH_H

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc {

// ---- Saturating conversions ------------------------------------------------------------------

template <Element T>
inline T SaturateFrom(int64_t x) {
  constexpr int64_t kLow = static_cast<int64_t>(ElemTraits<T>::kMin);
  constexpr int64_t kHigh = static_cast<int64_t>(ElemTraits<T>::kMax);
  return x < kLow ? ElemTraits<T>::kMin : x > kHigh ? ElemTraits<T>::kMax : static_cast<T>(x);
}

// Truncation toward zero into the integer T, saturated to T's range; NaN gives the minimum.
// Both bounds are compared in R before any conversion, so no out-of-range conversion happens.
template <IntegerElement T, class R>
inline T TruncateSaturate(R x) {
  // 2^(bits) for unsigned, 2^(bits - 1) for signed: exact in float and double.
  constexpr R kUpper =
      R(2) * static_cast<R>(uint64_t{1} << (ElemTraits<T>::kBits - 1 - (ElemTraits<T>::kIsSigned ? 1 : 0)));
  constexpr R kBelowMin = static_cast<R>(ElemTraits<T>::kMin) - R(1);
  if (x > kBelowMin && x < kUpper) return static_cast<T>(x);
  return x >= kUpper ? ElemTraits<T>::kMax : ElemTraits<T>::kMin;
}

// ---- Rounded quotient of 16-bit numbers ------------------------------------------------------

// floor((x + floor(w / 2)) / w), the quotient rounded half up, for every 16-bit x and every
// divisor w from 1 to 65535, by one multiply-high instead of a division. With l the bit length
// of w - 1 (2^(l-1) < w <= 2^l) and the 16-bit multiplier
// m = floor((2^16 (2^l - w) + r) / w), r = w for an even w and (w - 1) / 2 for an odd one,
// t = floor(x m / 2^16) gives the quotient as floor((x + t + 2^(l-1)) / 2^l). That sum needs 17
// bits; it is formed as (((t + ((x - t) >> 1)) >> (l - 2)) + 1) >> 1 (t <= x), so every
// intermediate fits a 16-bit slot. Divisors 1 and 2 have l < 2 and their own two forms.
//
// Where the caller knows that x + t + 2^(l-1) stays below 2^16 (every x up to 255 w for w up to
// 256: the means and normalised sums of bytes), Dividends::kSumFits16 forms that sum directly
// with two saturating adds and one shift, the same bits in fewer steps.
class RoundingDivider16 {
 public:
  enum class Dividends { kAny, kSumFits16 };

  explicit RoundingDivider16(uint16_t divisor) : divisor_(divisor < 1 ? uint16_t{1} : divisor) {
    sum_shift_ = std::bit_width(static_cast<unsigned>(divisor_ - 1));
    half_ = sum_shift_ > 0 ? static_cast<uint16_t>(1u << (sum_shift_ - 1)) : uint16_t{0};
    if (divisor_ < 3) return;
    const int bits = sum_shift_;
    const uint32_t r = divisor_ % 2 == 0 ? divisor_ : (divisor_ - 1u) / 2u;
    multiplier_ = static_cast<uint16_t>((uint64_t{65536} * ((1u << bits) - divisor_) + r) / divisor_);
    shift_ = bits - 2;
  }

  uint16_t divisor() const { return divisor_; }

  uint16_t operator()(uint16_t x) const {
    if (divisor_ == 1) return x;
    if (divisor_ == 2) return static_cast<uint16_t>((x >> 1) + (x & 1));
    const uint32_t t = (uint32_t{x} * multiplier_) >> 16;
    return static_cast<uint16_t>((((t + ((x - t) >> 1)) >> shift_) + 1) >> 1);
  }

  // The same on sixteen 16-bit slots.
  simd::Vec<uint16_t> operator()(simd::Vec<uint16_t> x) const {
    if (divisor_ == 1) return x;
    if (divisor_ == 2) return (x >> 1) + (x & 1);
    const auto t = simd::FromM256i<simd::Vec<uint16_t>>(
        _mm256_mulhi_epu16(simd::AsM256i(x), _mm256_set1_epi16(static_cast<int16_t>(multiplier_))));
    return (((t + ((x - t) >> 1)) >> shift_) + 1) >> 1;
  }
  __m256i operator()(__m256i x) const {
    return simd::AsM256i((*this)(simd::FromM256i<simd::Vec<uint16_t>>(x)));
  }

  // The quotient for dividends of the given range (scalar, or sixteen 16-bit slots).
  template <Dividends kRange, class X>
  X Divide(X x) const {
    if constexpr (kRange == Dividends::kAny) {
      return (*this)(x);
    } else if constexpr (simd::kIsVector<X>) {
      // Divisors 1 and 2 have multiplier 0: t = 0 and the sum is x or x + 1.
      const __m256i v = simd::AsM256i(x);
      const __m256i t = _mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<int16_t>(multiplier_)));
      const __m256i sum = _mm256_adds_epu16(_mm256_adds_epu16(v, t), _mm256_set1_epi16(static_cast<int16_t>(half_)));
      return simd::FromM256i<X>(_mm256_srl_epi16(sum, _mm_cvtsi32_si128(sum_shift_)));
    } else {
      // Saturating as the vector adds do, so that both forms agree on any dividend.
      const unsigned t = (unsigned{x} * multiplier_) >> 16;
      const unsigned sum = std::min(std::min(unsigned{x} + t, 65535u) + half_, 65535u);
      return static_cast<X>(sum >> sum_shift_);
    }
  }

 private:
  uint16_t divisor_;
  uint16_t multiplier_ = 0;
  int shift_ = 0;
  int sum_shift_ = 0;  // l
  uint16_t half_ = 0;  // 2^(l-1), 0 for the divisor 1
};

// ---- Rounded mean ----------------------------------------------------------------------------

// sum / count rounded half away from zero for integers, (sum + count / 2) / count or
// (sum - count / 2) / count by the sign of the sum, truncating; reals sum / count in their own
// precision. The sum is moved by half the count in the unsigned type of its width, so a sum at
// the edge of its range wraps instead of overflowing. V is A or a GCC vector of A; a divisor
// known at compile time becomes a multiplication in the vector slots.
template <class A, class V>
inline V RoundedMean(V sum, A count) {
  if constexpr (std::is_floating_point_v<A>) {
    return sum / count;
  } else {
    using U = std::make_unsigned_t<A>;
    const A half = static_cast<A>(count / 2);
    if constexpr (std::is_unsigned_v<A>) {
      return (sum + half) / count;
    } else if constexpr (simd::kIsVector<V>) {
      using UV = simd::Vec<U, simd::SlotsOf<V>::kCount>;
      const UV bits = reinterpret_cast<UV>(sum);
      const UV moved = sum >= 0 ? bits + static_cast<U>(half) : bits - static_cast<U>(half);
      return reinterpret_cast<V>(moved) / count;
    } else {
      const U bits = static_cast<U>(sum);
      return static_cast<A>(static_cast<U>(sum >= 0 ? bits + static_cast<U>(half) : bits - static_cast<U>(half))) /
             count;
    }
  }
}

// ---- Byte histogram --------------------------------------------------------------------------

// The number of each byte value over any number of lines, modulo 2^32. Counted in four
// interleaved tables, so that runs of equal bytes do not wait on one counter.
class ByteHistogram {
 public:
  void AddLine(const uint8_t* line, ptrdiff_t n) {
    ptrdiff_t x = 0;
    for (; x + 4 <= n; x += 4) {
      ++tables_[0][line[x]];
      ++tables_[1][line[x + 1]];
      ++tables_[2][line[x + 2]];
      ++tables_[3][line[x + 3]];
    }
    for (; x < n; ++x) ++tables_[0][line[x]];
  }

  uint32_t Count(int value) const {
    const auto v = static_cast<size_t>(value);
    return tables_[0][v] + tables_[1][v] + tables_[2][v] + tables_[3][v];
  }

 private:
  std::array<std::array<uint32_t, 256>, 4> tables_{};
};

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_EXACT_ARITH_H
