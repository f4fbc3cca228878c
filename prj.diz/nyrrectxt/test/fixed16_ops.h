// The Fixed16 operations of each N behind one runtime table, so that tests take N as data
// instead of instantiating a test per N.
#ifndef NYRRECTXT_TEST_FIXED16_OPS_H
#define NYRRECTXT_TEST_FIXED16_OPS_H

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "nyrrectxt/src/fixed16.h"

namespace nn_test {

struct Fixed16Ops {
  int n;
  int left_shift;
  int right_shift;
  int16_t (*from_float)(float);
  float (*to_float)(int16_t);
  int16_t (*product)(int16_t, int16_t);        // the scalar rule
  int16_t (*slot_product)(int16_t, int16_t);   // the eight-slot rule, one slot
  __m128i (*slots)(__m128i, __m128i);          // eight slots at once
  int16_t (*sum)(int16_t, int16_t);
  int16_t (*difference)(int16_t, int16_t);
};

template <int N>
constexpr Fixed16Ops OpsOf() {
  using F = Fixed16<N>;
  return {N,
          F::kLeftShift,
          F::kRightShift,
          [](float x) { return F::FromFloat(x).raw; },
          [](int16_t r) { return F::FromRaw(r).ToFloat(); },
          [](int16_t a, int16_t b) { return (F::FromRaw(a) * F::FromRaw(b)).raw; },
          [](int16_t a, int16_t b) { return F::ProductAsSlots(F::FromRaw(a), F::FromRaw(b)).raw; },
          [](__m128i a, __m128i b) { return MulFixed16Slots<N>(a, b); },
          [](int16_t a, int16_t b) { return (F::FromRaw(a) + F::FromRaw(b)).raw; },
          [](int16_t a, int16_t b) { return (F::FromRaw(a) - F::FromRaw(b)).raw; }};
}

inline constexpr std::array<Fixed16Ops, 5> kFixed16Ops = {OpsOf<7>(), OpsOf<8>(), OpsOf<9>(), OpsOf<10>(),
                                                          OpsOf<11>()};

inline const Fixed16Ops& Ops(int n) { return kFixed16Ops[static_cast<size_t>(n - 7)]; }

// The conversion by its definition, in double: x 2^N saturated to the raw range, truncated; NaN 0.
inline int16_t ReferenceFromFloat(float x, int n) {
  const double v = static_cast<double>(x) * static_cast<double>(1 << n);
  if (v != v) return 0;
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_FIXED16_OPS_H
