// Fixed16<N>: the network's 16-bit fixed-point scalar, a signed raw value r standing for r / 2^N,
// N = 7 .. 11 fraction bits.
//
// - From float: v = x * 2^N in single precision (exact: a power-of-two scale), 32767 above 32767,
//   -32768 below -32768, otherwise truncated toward zero; NaN gives 0.
// - To float: r * 2^-N, exact.
// - Sum and difference: the exact result saturated to -32768 .. 32767.
// - Product a * b: a.raw shifted left by ceil((15 - N) / 2) bits and b.raw by floor((15 - N) / 2)
//   bits, each kept to its low 16 bits as a signed value (bits above bit 15 are lost: an operand
//   out of range wraps), then (a' * b' + 2^14) >> 15, the rounding high half that PMULHRSW
//   computes. The one rounded result that does not fit 16 bits, 32768 (a' = b' = -32768), is
//   where the scalar rule and the eight-slot kernels part: operator* gives 32767, while
//   ProductAsSlots and MulFixed16Slots give -32768 as the instruction does.
//
// The raw value is the only state, so arrays of Fixed16 copy and transpose as raw memory.
#ifndef NYRRECTXT_SRC_FIXED16_H
#define NYRRECTXT_SRC_FIXED16_H

#include <compare>
#include <cstdint>
#include <type_traits>

#include <Eigen/Core>

#include "nyrimgprc/simd.h"

namespace Eigen {
// The overflow policy of Fixed16: no step reports or checks overflow beyond the saturation and
// wrap rules of the type. It sits beside Eigen's traits of the type, where the matrices meet it.
struct OverflowCheckIgnore {};
}  // namespace Eigen

template <int N, class OverflowPolicy = Eigen::OverflowCheckIgnore>
class Fixed16 {
  static_assert(N >= 7 && N <= 11, "the network's fixed-point types have 7 to 11 fraction bits");
  static_assert(std::is_same_v<OverflowPolicy, Eigen::OverflowCheckIgnore>, "the only overflow policy");

 public:
  static constexpr int kFractionBits = N;
  static constexpr int kOneRaw = 1 << N;
  // Shifts of the left and the right operand of the product.
  static constexpr int kLeftShift = (15 - N + 1) / 2;
  static constexpr int kRightShift = (15 - N) / 2;

  int16_t raw;

  Fixed16() = default;
  // The integer value v (not a raw value), converted as a float would be: Eigen writes
  // Scalar(0) and Scalar(1) for zero and one.
  constexpr explicit Fixed16(int value) : raw(FromFloat(static_cast<float>(value)).raw) {}

  static constexpr Fixed16 FromRaw(int16_t r) {
    Fixed16 f{};
    f.raw = r;
    return f;
  }

  static constexpr Fixed16 FromFloat(float x) {
    const float v = x * static_cast<float>(kOneRaw);
    // Selects only, so that loops over arrays vectorise; the conversion then never sees a NaN or
    // a value out of range, which would be undefined.
    const float in_range = v >= -32768.0f ? (v <= 32767.0f ? v : 32767.0f) : (v != v ? 0.0f : -32768.0f);
    return FromRaw(static_cast<int16_t>(static_cast<int32_t>(in_range)));
  }

  constexpr float ToFloat() const { return static_cast<float>(raw) * (1.0f / static_cast<float>(kOneRaw)); }

  // The operands as they enter the 16-bit multiplication; the shift is done on unsigned values so
  // that a wrapping shift is defined.
  static constexpr int16_t ShiftedLeft(int16_t r) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(r) << kLeftShift));
  }
  static constexpr int16_t ShiftedRight(int16_t r) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(r) << kRightShift));
  }

  // (a' * b' + 2^14) >> 15 before it is reduced to 16 bits: -32768 .. 32768.
  static constexpr int32_t RoundedHighHalf(Fixed16 a, Fixed16 b) {
    const int32_t product = int32_t{ShiftedLeft(a.raw)} * int32_t{ShiftedRight(b.raw)};
    return (product + (1 << 14)) >> 15;  // arithmetic: the floor of the quotient
  }

  // The scalar rule of the layers: a result of 32768 counts as 32767.
  friend constexpr Fixed16 operator*(Fixed16 a, Fixed16 b) {
    const int32_t p = RoundedHighHalf(a, b);
    return FromRaw(static_cast<int16_t>(p > 32767 ? 32767 : p));
  }

  // The rule of the eight-slot kernels (PMULHRSW): 32768 wraps to -32768.
  static constexpr Fixed16 ProductAsSlots(Fixed16 a, Fixed16 b) {
    const int32_t p = RoundedHighHalf(a, b);
    return FromRaw(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(p))));
  }

  friend constexpr Fixed16 operator+(Fixed16 a, Fixed16 b) { return FromRaw(Saturated(int32_t{a.raw} + b.raw)); }
  friend constexpr Fixed16 operator-(Fixed16 a, Fixed16 b) { return FromRaw(Saturated(int32_t{a.raw} - b.raw)); }
  Fixed16& operator+=(Fixed16 b) { return *this = *this + b; }
  Fixed16& operator-=(Fixed16 b) { return *this = *this - b; }
  Fixed16& operator*=(Fixed16 b) { return *this = *this * b; }

  friend constexpr bool operator==(Fixed16 a, Fixed16 b) { return a.raw == b.raw; }
  friend constexpr auto operator<=>(Fixed16 a, Fixed16 b) { return a.raw <=> b.raw; }

 private:
  static constexpr int16_t Saturated(int32_t s) {
    return static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
  }
};

// Eight products at once by the slot rule, on raw values: the kernels' inner step.
template <int N>
inline __m128i MulFixed16Slots(__m128i a, __m128i b) {
  namespace simd = nyrimgprc::simd;
  // The shifts on unsigned columns, so that the bits shifted out are simply lost.
  const auto shifted = [](__m128i raw, int count) {
    return simd::BitCast<simd::Vec<int16_t, 8>>(simd::BitCast<simd::Vec<uint16_t, 8>>(raw) << count);
  };
  return simd::BitCast<__m128i>(
      simd::MulRoundedHigh(shifted(a, Fixed16<N>::kLeftShift), shifted(b, Fixed16<N>::kRightShift)));
}

namespace Eigen {
// What Eigen's dense matrices, maps and coefficient-wise copies need of the type. Products of
// Fixed16 matrices go through AddFixed16Product (fixed16_product.h), never Eigen's blocked
// product, whose depth blocks would make saturated results depend on the machine's caches.
template <int N>
struct NumTraits<Fixed16<N, OverflowCheckIgnore>> : GenericNumTraits<Fixed16<N, OverflowCheckIgnore>> {
  using Real = Fixed16<N, OverflowCheckIgnore>;
  using NonInteger = Fixed16<N, OverflowCheckIgnore>;
  using Nested = Fixed16<N, OverflowCheckIgnore>;
  using Literal = Fixed16<N, OverflowCheckIgnore>;
  enum {
    IsComplex = 0,
    IsInteger = 0,
    IsSigned = 1,
    RequireInitialization = 0,
    ReadCost = 1,
    AddCost = 1,
    MulCost = 2
  };
  static Real epsilon() { return Real::FromRaw(1); }
  static Real dummy_precision() { return Real::FromRaw(1); }
  static Real highest() { return Real::FromRaw(32767); }
  static Real lowest() { return Real::FromRaw(-32768); }
  static int digits10() { return 4; }
};
}  // namespace Eigen

#endif  // NYRRECTXT_SRC_FIXED16_H
