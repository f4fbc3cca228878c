// The vector layer against scalar C++: loads and stores at unaligned addresses, splats that keep
// -0, the first-operand rule of Min and Max, fused and rooted reals, widening against
// static_cast for every 8- and 16-bit value, narrowing with saturation and truncation, the
// saturating 8- and 16-bit arithmetic over every pair of bytes and random and edge 16-bit pairs,
// real-to-integer conversions at the edges of int32, halves and interleaving, the integer
// products, magnitudes and slot masks against 64-bit models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/simd.h"

namespace {

namespace simd = nyrimgprc::simd;
using nyrimgprc::SaturateFrom;
using simd::Vec;

// LoadAt and StoreAt take their index in elements, so index 2 on uint32_t skips 8 bytes: at offset
// 3 the vector covers bytes 11 to 42. The largest offset, 7, ends at byte 46, well inside the 80.
TEST(Simd, LoadsAndStoresAtEveryByteOffset) {
  std::vector<uint8_t> bytes(80);
  // Since 7 is odd, the 80 values all differ modulo 256, and none of them is 0xEE. A load shifted
  // by a single byte therefore shows, and so does a byte that the store left out.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int offset = 0; offset < 8; ++offset) {
    const auto* p = reinterpret_cast<const uint32_t*>(bytes.data() + offset);
    const auto v = simd::LoadAt<Vec<uint32_t>>(p, 2);
    for (int i = 0; i < 8; ++i) {
      uint32_t expected;
      // memcpy forms the expected word from bytes, so the model itself needs no aligned address.
      std::memcpy(&expected, bytes.data() + offset + 4 * (i + 2), sizeof expected);
      ASSERT_EQ(v[i], expected) << "offset " << offset << " slot " << i;
    }
    std::vector<uint8_t> out(80, 0xEE);
    simd::StoreAt(reinterpret_cast<uint32_t*>(out.data() + offset), 2, v);
    for (size_t i = 0; i < out.size(); ++i) {
      // The store may change only the 32 bytes from offset + 8 up to offset + 40. The 0xEE on both
      // sides reveals a store that is too wide or misplaced.
      const bool inside = i >= static_cast<size_t>(offset + 8) && i < static_cast<size_t>(offset + 40);
      ASSERT_EQ(out[i], inside ? bytes[i] : 0xEE) << "offset " << offset << " byte " << i;
    }
  }
}

TEST(Simd, LoadLowReadsOnlyItsBytesAndZeroesTheRest) {
  const uint8_t bytes[4] = {1, 2, 3, 4};  // exactly four bytes: the address sanitizer sees any more
  const __m128i v = simd::LoadLow<4>(bytes);
  uint8_t slots[16];
  std::memcpy(slots, &v, sizeof slots);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(slots[i], i < 4 ? i + 1 : 0);
}

// The sign of zero is easily lost when a scalar is spread by arithmetic: +0 + -0 gives +0.
// Equality would not notice, so the signs are read with signbit, and the NaNs, which equal
// nothing, with isnan.
TEST(Simd, SplatKeepsNegativeZeroAndNan) {
  const auto zeros = simd::Splat(-0.0f);
  const auto nans = simd::Splat<double, 2>(-std::numeric_limits<double>::quiet_NaN());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::signbit(zeros[i]));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isnan(nans[i]) && std::signbit(nans[i]));
  // Broadcast takes its result type as the template argument: a Vec gives every slot the value, a
  // plain element type gives the value itself.
  EXPECT_TRUE(std::signbit(simd::Broadcast<Vec<float>>(-0.0f)[7]));
  EXPECT_EQ(simd::Broadcast<int16_t>(-3), -3);
}

// One ordered pair with the results of Min(a, b) and Max(a, b). The order matters: swapped
// operands give other results for zeros of opposite sign and for NaN.
struct ExtremeCase {
  float a, b;
  float min, max;
};

// The expected rows follow b < a ? b : a for Min and a < b ? b : a for Max. Every comparison with
// NaN is false, so (NaN, 1) gives NaN and (1, NaN) gives 1. The two zeros compare equal, so (0,
// -0) gives 0 in both functions.
TEST(Simd, MinAndMaxKeepTheFirstOperandWhenTheComparisonFails) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ExtremeCase cases[] = {
      {1.0f, 2.0f, 1.0f, 2.0f}, {2.0f, 1.0f, 1.0f, 2.0f},  {0.0f, -0.0f, 0.0f, 0.0f},
      {-0.0f, 0.0f, -0.0f, -0.0f}, {nan, 1.0f, nan, nan}, {1.0f, nan, 1.0f, 1.0f},
  };
  for (const ExtremeCase& c : cases) {
    const auto check = [&](float got, float expected) {
      // NaN differs from itself and 0 equals -0, so one EXPECT_EQ cannot decide these rows: first
      // both must agree on being NaN, then value and sign are compared separately.
      EXPECT_EQ(std::isnan(got), std::isnan(expected)) << c.a << ", " << c.b;
      if (!std::isnan(expected)) {
        EXPECT_EQ(got, expected) << c.a << ", " << c.b;
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << c.a << ", " << c.b;
      }
    };
    check(simd::Min(c.a, c.b), c.min);
    check(simd::Max(c.a, c.b), c.max);
    // The vector forms must follow the same operand rule as the scalar ones, so that code may
    // switch between them without changing a result.
    check(simd::Min(simd::Splat(c.a), simd::Splat(c.b))[5], c.min);
    check(simd::Max(simd::Splat(c.a), simd::Splat(c.b))[5], c.max);
  }
}

TEST(Simd, FmaRoundsOnceAndSqrtIsCorrectlyRounded) {
  // The fixed seed repeats the same operands in each run, so a failure can be reproduced.
  std::mt19937 random(3);
  std::uniform_real_distribution<double> values(-1e3, 1e3);
  for (int k = 0; k < 1000; ++k) {
    const double a = values(random), b = values(random), c = values(random);
    const auto fa = static_cast<float>(a), fb = static_cast<float>(b), fc = static_cast<float>(c);
    // std::fma rounds the exact a * b + c once, so equality without a tolerance is the right test.
    // The rows cover float and double, each in the default width and in a narrower one.
    ASSERT_EQ(simd::Fma(simd::Splat(fa), simd::Splat(fb), simd::Splat(fc))[3], std::fma(fa, fb, fc));
    ASSERT_EQ((simd::Fma(simd::Splat<float, 4>(fa), simd::Splat<float, 4>(fb), simd::Splat<float, 4>(fc))[1]),
              std::fma(fa, fb, fc));
    ASSERT_EQ(simd::Fma(simd::Splat(a), simd::Splat(b), simd::Splat(c))[2], std::fma(a, b, c));
    ASSERT_EQ((simd::Fma(simd::Splat<double, 2>(a), simd::Splat<double, 2>(b), simd::Splat<double, 2>(c))[0]),
              std::fma(a, b, c));
    ASSERT_EQ(simd::Sqrt(simd::Splat(std::fabs(a)))[1], std::sqrt(std::fabs(a)));
    ASSERT_EQ(simd::Sqrt(simd::Splat(std::fabs(fa)))[6], std::sqrt(std::fabs(fa)));
  }
  // 1 + 2^-23 squared minus its rounded square: only a single rounding leaves the low bit.
  const float e = 1.0f + 0x1p-23f;
  // The exact square is 1 + 2^-22 + 2^-46. As a float, e * e drops the last term, so the fused sum
  // leaves 2^-46, while a product rounded before the addition would leave 0.
  EXPECT_EQ(simd::Fma(simd::Splat(e), simd::Splat(e), simd::Splat(-(e * e)))[0], 0x1p-46f);
}

// Every value of S widened by LoadAs into W, slot by slot as static_cast widens it.
template <class S, class W>
void ExpectWideningOfEveryValue() {
  // The slot count comes from the destination type W, so each step consumes kN elements of S,
  // which fill only part of a register when S is narrower than W.
  constexpr ptrdiff_t kN = simd::kSlots<W>;
  std::vector<S> all;
  // The counter is int64_t because a counter of type S could never exceed its own maximum, and the
  // loop would not end.
  for (int64_t v = std::numeric_limits<S>::min(); v <= std::numeric_limits<S>::max(); ++v) all.push_back(static_cast<S>(v));
  // There are 256 or 65536 values, and the slot counts are powers of two that divide them, so no
  // value is left over at the end.
  for (size_t base = 0; base + kN <= all.size(); base += kN) {
    const Vec<W, kN> wide = simd::LoadAs<W, kN>(all.data() + base);
    for (ptrdiff_t i = 0; i < kN; ++i) ASSERT_EQ(wide[i], static_cast<W>(all[base + static_cast<size_t>(i)]));
  }
}

TEST(Simd, WideningOfEveryEightAndSixteenBitValue) {
  ExpectWideningOfEveryValue<uint8_t, uint16_t>();
  ExpectWideningOfEveryValue<int8_t, int16_t>();
  ExpectWideningOfEveryValue<uint8_t, int32_t>();
  ExpectWideningOfEveryValue<int8_t, int32_t>();
  ExpectWideningOfEveryValue<int8_t, int64_t>();
  ExpectWideningOfEveryValue<uint16_t, uint32_t>();
  ExpectWideningOfEveryValue<int16_t, int32_t>();
  // Signed to unsigned widening extends the sign first: -1 becomes 2^64 - 1, not 65535.
  ExpectWideningOfEveryValue<int16_t, uint64_t>();
  // A float holds every integer up to 2^24 exactly, so each 16-bit value must come out without
  // rounding.
  ExpectWideningOfEveryValue<uint16_t, float>();
  ExpectWideningOfEveryValue<int16_t, double>();
}

// Into bytes the slots pass through 16 bits: they saturate from below 2^15 (larger unsigned
// ones are the caller's to clamp).
TEST(Simd, Narrow32SaturatesToTheDestinationRange) {
  // The values straddle the limits of the destinations: -32769 lies just below int16_t, -129 just
  // below int8_t, 256 just above uint8_t. For example, -129 gives 0, -128, 0 and -129 in uint8_t,
  // int8_t, uint16_t and int16_t.
  const int32_t values[8] = {-70000, -32769, -129, -1, 0, 255, 256, 32767};
  __m256i slots;
  std::memcpy(&slots, values, sizeof values);
  const auto u8 = simd::Narrow32<uint8_t>(slots);
  const auto i8 = simd::Narrow32<int8_t>(slots);
  const auto u16 = simd::Narrow32<uint16_t>(slots);
  const auto i16 = simd::Narrow32<int16_t>(slots);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(u8[i], SaturateFrom<uint8_t>(values[i]));
    EXPECT_EQ(i8[i], SaturateFrom<int8_t>(values[i]));
    EXPECT_EQ(u16[i], SaturateFrom<uint16_t>(values[i]));
    EXPECT_EQ(i16[i], SaturateFrom<int16_t>(values[i]));
  }
  // 70000 lies above both 16-bit ranges, so it must stop at each maximum. uint8_t has no row here,
  // since its sources have to stay below 2^15.
  const __m256i large = _mm256_set1_epi32(70000);
  EXPECT_EQ(simd::Narrow32<uint16_t>(large)[3], 65535);
  EXPECT_EQ(simd::Narrow32<int16_t>(large)[3], 32767);
  EXPECT_EQ(simd::Narrow32<int8_t>(large)[3], 127);
}

// NarrowTo from R-byte slots into D: every slot in order, saturated (cut for 8-byte slots).
template <class D, class R, size_t kRegs>
void ExpectNarrowing(const std::vector<R>& values) {
  // kRegs must be sizeof(R) / sizeof(D), so that the sources fill one result register exactly:
  // four registers of int32_t make 32 bytes. values must hold at least that many elements, because
  // the copy takes sizeof regs bytes unchecked.
  __m256i regs[kRegs];
  std::memcpy(regs, values.data(), sizeof regs);
  // The 256-bit pack instructions of AVX2 work within each 128-bit half and so leave the sources
  // interleaved. Comparing slot i with values[i] demands that the result is back in source order.
  const __m256i narrow = simd::NarrowTo<D, static_cast<int>(sizeof(R))>(regs);
  D out[32 / sizeof(D)];
  std::memcpy(out, &narrow, sizeof out);
  for (size_t i = 0; i < 32 / sizeof(D); ++i) {
    // The width of the source picks the rule: 8-byte slots keep their low bits, narrower ones
    // saturate.
    const D expected = sizeof(R) == 8 ? static_cast<D>(values[i]) : SaturateFrom<D>(static_cast<int64_t>(values[i]));
    ASSERT_EQ(out[i], expected) << "slot " << i << " from " << values[i];
  }
}

TEST(Simd, NarrowToKeepsTheOrderAndSaturates) {
  std::mt19937 random(11);
  std::vector<int32_t> words(32);
  // The remainder is at most 102767, which gives the range -70000 to 32767.
  for (auto& w : words) w = static_cast<int32_t>(random() % 102768) - 70000;  // below 2^15, see Narrow32
  ExpectNarrowing<uint8_t, int32_t, 4>(words);
  // The range is now -70000 to 69999, past both ends of int16_t and uint16_t, so every following
  // row can meet saturation.
  for (auto& w : words) w = static_cast<int32_t>(random() % 140000) - 70000;
  ExpectNarrowing<int8_t, int32_t, 4>(words);
  // Two registers hold 16 words, hence only the first half of the 32 is passed.
  ExpectNarrowing<uint16_t, int32_t, 2>(std::vector<int32_t>(words.begin(), words.begin() + 16));
  ExpectNarrowing<int16_t, int32_t, 2>(std::vector<int32_t>(words.begin(), words.begin() + 16));
  std::vector<int16_t> halves(32);
  for (auto& h : halves) h = static_cast<int16_t>(random());
  ExpectNarrowing<uint8_t, int16_t, 2>(halves);
  ExpectNarrowing<int8_t, int16_t, 2>(halves);
  std::vector<int64_t> longs(8);
  // All of these values fit int32_t, so cutting keeps them, and the row checks their order and
  // sign.
  for (auto& l : longs) l = static_cast<int64_t>(random() % 100000) - 50000;
  ExpectNarrowing<int32_t, int64_t, 2>(longs);
}

TEST(Simd, TruncateKeepsTheLowBits) {
  // Truncation is modulo 65536: 65543 gives 7, 70000 gives 4464 and -1 gives 65535, where
  // saturation would give 65535 for the first two and 0 for the last.
  const Vec<int32_t> v = {-1, 65536 + 7, -65536, 255, 256, -129, 70000, 0};
  const auto cut = simd::Truncate<uint16_t>(v);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cut[i], static_cast<uint16_t>(v[i]));
}

// Saturating<T> against the element rules in 64 bits on pairs (a[i], b[i]).
template <class T>
void ExpectSaturatingArithmetic(const std::vector<T>& a, const std::vector<T>& b) {
  using S = simd::Saturating<T>;
  constexpr ptrdiff_t kN = simd::kSlots<T>;
  // Only whole vectors are compared; a remainder shorter than kN at the end of the lists is not
  // visited.
  for (size_t base = 0; base + kN <= a.size(); base += kN) {
    const auto va = simd::LoadAt<Vec<T>>(a.data(), static_cast<ptrdiff_t>(base));
    const auto vb = simd::LoadAt<Vec<T>>(b.data(), static_cast<ptrdiff_t>(base));
    const Vec<T> add = S::Add(va, vb), sub = S::Sub(va, vb), mul = S::Mul(va, vb), ssq = S::SumOfSquares(va, vb),
                 avg = S::Average(va, vb);
    for (ptrdiff_t i = 0; i < kN; ++i) {
      // The model works in 64 bits because two squares of 65535 add up to about 8.6e9, beyond 32
      // bits.
      const int64_t x = va[i], y = vb[i];
      ASSERT_EQ(add[i], SaturateFrom<T>(x + y)) << x << " + " << y;
      ASSERT_EQ(sub[i], SaturateFrom<T>(x - y)) << x << " - " << y;
      ASSERT_EQ(mul[i], SaturateFrom<T>(x * y)) << x << " * " << y;
      ASSERT_EQ(ssq[i], SaturateFrom<T>(x * x + y * y)) << x << ", " << y;
      // The mean rounds halves upwards, since the shift floors: 1 and 2 give 2, while -3 and 0
      // give -1. It never leaves the range of T, so a plain cast is enough.
      ASSERT_EQ(avg[i], static_cast<T>((x + y + 1) >> 1)) << x << ", " << y;
    }
  }
}

// Counting both operands from 0 to 255 reaches every pair for int8_t as well, because the cast
// maps 128 to 255 onto -128 to -1.
template <class T>
void ExpectEveryBytePair() {
  std::vector<T> a, b;
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 256; ++y) {
      a.push_back(static_cast<T>(x));
      b.push_back(static_cast<T>(y));
    }
  ExpectSaturatingArithmetic(a, b);
}

template <class T>
void ExpectRandomAndEdgePairs() {
  std::mt19937 random(17);
  // The middle values surround the points where squares saturate: 181 * 181 = 32761 fits int16_t
  // and 182 * 182 = 33124 does not; 255 * 255 = 65025 fits uint16_t and 256 * 256 = 65536 does
  // not.
  const T edges[] = {std::numeric_limits<T>::min(), static_cast<T>(std::numeric_limits<T>::min() + 1), T{0}, T{1},
                     static_cast<T>(181), static_cast<T>(182), static_cast<T>(255), static_cast<T>(256),
                     static_cast<T>(std::numeric_limits<T>::max() - 1), std::numeric_limits<T>::max()};
  std::vector<T> a, b;
  for (const T x : edges)
    for (const T y : edges) {
      a.push_back(x);
      b.push_back(y);
    }
  for (int k = 0; k < 200000; ++k) {
    a.push_back(static_cast<T>(random()));
    b.push_back(static_cast<T>(random()));
  }
  ExpectSaturatingArithmetic(a, b);
}

TEST(Simd, SaturatingArithmeticOfEveryBytePair) {
  ExpectEveryBytePair<uint8_t>();
  ExpectEveryBytePair<int8_t>();
}

TEST(Simd, SaturatingArithmeticOfRandomAndEdgeSixteenBitPairs) {
  ExpectRandomAndEdgePairs<uint16_t>();
  ExpectRandomAndEdgePairs<int16_t>();
}

// An input with its expected results for both conversions: towards zero, and to the nearest
// integer with halves going to the even one, so 1.5 and 2.5 both round to 2.
struct ToInt32Case {
  float x;
  int32_t truncated;
  int32_t roundedEven;
};

TEST(Simd, RealToInt32AtTheEdgesOfTheRange) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // INT32_MIN stands for every result outside the range, for infinities and for NaN, as the x86
  // conversion instructions give it. 2147483520 is the largest float below 2^31, and -2147483904
  // is the first one below -2^31.
  const ToInt32Case cases[] = {
      {0.0f, 0, 0},           {-0.0f, 0, 0},         {0.5f, 0, 0},          {1.5f, 1, 2},
      {2.5f, 2, 2},           {-0.5f, 0, 0},         {-1.5f, -1, -2},       {-2.5f, -2, -2},
      {1e-40f, 0, 0},         {123456.7f, 123456, 123457},                  {2147483520.0f, 2147483520, 2147483520},
      {-2147483648.0f, kMin, kMin},                  {2147483648.0f, kMin, kMin}, {-2147483904.0f, kMin, kMin},
      {inf, kMin, kMin},      {-inf, kMin, kMin},    {nan, kMin, kMin},     {-nan, kMin, kMin},
  };
  for (const ToInt32Case& c : cases) {
    EXPECT_EQ(simd::TruncateToInt32(c.x), c.truncated) << c.x;
    EXPECT_EQ(simd::RoundEvenToInt32(c.x), c.roundedEven) << c.x;
    EXPECT_EQ(simd::TruncateToInt32(simd::Splat(c.x))[6], c.truncated) << c.x;
    EXPECT_EQ(simd::TruncateToInt32(simd::Splat<float, 4>(c.x))[1], c.truncated) << c.x;
    EXPECT_EQ(simd::RoundEvenToInt32(simd::Splat(c.x))[3], c.roundedEven) << c.x;
  }
  // Doubles between INT32_MIN - 1 and INT32_MIN truncate into the range.
  EXPECT_EQ(simd::TruncateToInt32(-2147483648.9), kMin);
  // The fraction is dropped before the range matters, so a double just above INT32_MAX still
  // converts, while 2147483648.0 does not.
  EXPECT_EQ(simd::TruncateToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(simd::TruncateToInt32(-2147483649.0), kMin);
  EXPECT_EQ(simd::TruncateToInt32(2147483648.0), kMin);
  EXPECT_EQ(simd::TruncateToInt32(std::numeric_limits<double>::quiet_NaN()), kMin);
}

TEST(Simd, HalvesJoinAndInterleaveInElementOrder) {
  Vec<int16_t> v;
  for (int i = 0; i < 16; ++i) v[i] = static_cast<int16_t>(100 + i);
  // The low half holds slots 0 to 7, values 100 to 107, and Join takes it first, so splitting and
  // joining restores the vector.
  const Vec<int16_t, 8> low = simd::LowHalf(v), high = simd::HighHalf(v);
  const Vec<int16_t> joined = simd::Join(low, high);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(low[i], 100 + i);
    EXPECT_EQ(high[i], 108 + i);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(joined[i], v[i]);
  Vec<uint8_t, 16> a, b;
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<uint8_t>(i);
    b[i] = static_cast<uint8_t>(200 + i);
  }
  // a holds 0 to 15 and b 200 to 215, so each result byte shows its origin: zipLow reads 0, 200,
  // 1, 201 up to 7, 207, and zipHigh goes on from 8, 208 to 15, 215.
  const Vec<uint8_t, 16> zipLow = simd::InterleaveLow(a, b), zipHigh = simd::InterleaveHigh(a, b);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(zipLow[i], i % 2 == 0 ? a[i / 2] : b[i / 2]) << i;
    EXPECT_EQ(zipHigh[i], i % 2 == 0 ? a[8 + i / 2] : b[8 + i / 2]) << i;
  }
}

TEST(Simd, MulHighIsTheHighWordOfTheExactProduct) {
  std::mt19937 random(23);
  // The eight edge values fill the first vector, and the 4096 random ones keep the length a
  // multiple of 8, so the loop covers them all.
  std::vector<uint32_t> values = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 3u};
  for (int k = 0; k < 4096; ++k) values.push_back(static_cast<uint32_t>(random()));
  for (const uint32_t m : {0u, 1u, 0x80000001u, 0xFFFFFFFFu, static_cast<uint32_t>(random())}) {
    for (size_t base = 0; base + 8 <= values.size(); base += 8) {
      const auto high = simd::MulHigh(simd::LoadAt<Vec<uint32_t>>(values.data(), static_cast<ptrdiff_t>(base)), m);
      for (int i = 0; i < 8; ++i) {
        const uint32_t x = values[base + static_cast<size_t>(i)];
        // The 64-bit product cannot overflow: 0xFFFFFFFF squared is 0xFFFFFFFE00000001, whose high
        // word is 0xFFFFFFFE. The vector and the scalar form must both match it.
        const auto expected = static_cast<uint32_t>((uint64_t{x} * m) >> 32);
        ASSERT_EQ(high[i], expected) << x << " * " << m;
        ASSERT_EQ(simd::MulHigh(x, m), expected) << x << " * " << m;
      }
    }
  }
}

// Every left operand against edge and random right operands, in both widths and the scalar form.
TEST(Simd, MulRoundedHighOfEverySixteenBitLeftOperand) {
  std::vector<int16_t> rights = {-32768, -32767, -16384, -1, 0, 1, 2, 16384, 32767};
  std::mt19937 random(29);
  for (int k = 0; k < 7; ++k) rights.push_back(static_cast<int16_t>(random()));
  // left is an int so that it can step past 32767 and end the loop; 4096 vectors of 16 consecutive
  // values cover the whole range.
  for (int left = -32768; left <= 32767; left += 16) {
    Vec<int16_t> a;
    for (int i = 0; i < 16; ++i) a[i] = static_cast<int16_t>(left + i);
    for (const int16_t right : rights) {
      const Vec<int16_t> wide = simd::MulRoundedHigh(a, simd::Splat(right));
      const Vec<int16_t, 8> narrow = simd::MulRoundedHigh(simd::LowHalf(a), simd::Splat<int16_t, 8>(right));
      for (int i = 0; i < 16; ++i) {
        // Adding 2^14 before the shift by 15 rounds to nearest, halves upwards: 1 * 16384 gives 1,
        // and -1 * 16384 gives 0.
        const int64_t exact = (int64_t{a[i]} * right + (1 << 14)) >> 15;
        // Only -32768 * -32768 leaves the range: it gives 32768, which the cast through uint16_t
        // wraps to -32768. The operation must wrap here too, not saturate.
        const auto expected = static_cast<int16_t>(static_cast<uint16_t>(exact));
        ASSERT_EQ(wide[i], expected) << a[i] << " * " << right;
        ASSERT_EQ(simd::MulRoundedHigh(a[i], right), expected) << a[i] << " * " << right;
        // narrow was made from the low half of a, so it has slots 0 to 7 only.
        if (i < 8) {
          ASSERT_EQ(narrow[i], expected) << a[i] << " * " << right;
        }
      }
    }
  }
}

TEST(Simd, MulAddPairsWrapsOnlyForTwoMostNegativeProducts) {
  std::mt19937 random(31);
  // Read with b as pairs, these are the extremes: the first pair sums to 2^31 and wraps to
  // INT32_MIN, the second gives 2^30 - 32767 * 32767 = 65535, the third gives 2147352578, which
  // still fits, and the last gives 0.
  std::vector<int16_t> a = {-32768, -32768, -32768, -32767, 32767, 32767, -1, 1};
  std::vector<int16_t> b = {-32768, -32768, -32768, 32767, 32767, 32767, -1, -1};
  for (int k = 0; k < 16 * 512; ++k) {
    a.push_back(static_cast<int16_t>(random()));
    b.push_back(static_cast<int16_t>(random()));
  }
  for (size_t base = 0; base + 16 <= a.size(); base += 16) {
    const auto at = static_cast<ptrdiff_t>(base);
    const Vec<int32_t> sums =
        simd::MulAddPairs(simd::LoadAt<Vec<int16_t>>(a.data(), at), simd::LoadAt<Vec<int16_t>>(b.data(), at));
    for (size_t i = 0; i < 8; ++i) {
      // Slot i of the result sums the products of elements 2i and 2i + 1, so the 16 inputs give 8
      // sums.
      const size_t j = base + 2 * i;
      const int64_t exact = int64_t{a[j]} * b[j] + int64_t{a[j + 1]} * b[j + 1];
      ASSERT_EQ(sums[i], static_cast<int32_t>(static_cast<uint32_t>(exact))) << j;
    }
  }
}

// The most negative value has no positive counterpart in T (int8_t has -128 but not 128), so Abs
// returns it unchanged. A caller cannot rely on the result being non-negative.
template <class T>
void ExpectMagnitudes() {
  std::vector<T> values = {std::numeric_limits<T>::min(), static_cast<T>(std::numeric_limits<T>::min() + 1), T{-1},
                           T{0}, T{1}, std::numeric_limits<T>::max()};
  std::mt19937 random(37);
  // Filling goes on until there are at least 256 values in whole vectors. The loop below depends
  // on this, since it loads a full vector at each base without checking for a remainder.
  while (values.size() % static_cast<size_t>(simd::kSlots<T>) != 0 || values.size() < 256)
    values.push_back(static_cast<T>(random()));
  for (size_t base = 0; base < values.size(); base += static_cast<size_t>(simd::kSlots<T>)) {
    const Vec<T> magnitudes = simd::Abs(simd::LoadAt<Vec<T>>(values.data(), static_cast<ptrdiff_t>(base)));
    for (ptrdiff_t i = 0; i < simd::kSlots<T>; ++i) {
      // The model negates in 64 bits, where the minimum of T has a counterpart.
      const int64_t x = values[base + static_cast<size_t>(i)];
      const T expected = x == std::numeric_limits<T>::min() ? std::numeric_limits<T>::min()
                                                            : static_cast<T>(x < 0 ? -x : x);
      ASSERT_EQ(magnitudes[i], expected) << x;
      ASSERT_EQ(simd::Abs(static_cast<T>(x)), expected) << x;
    }
  }
}

TEST(Simd, AbsKeepsTheMostNegativeValue) {
  ExpectMagnitudes<int8_t>();
  ExpectMagnitudes<int16_t>();
  ExpectMagnitudes<int32_t>();
}

TEST(Simd, MaskBitsTakeEachSlotsTopBit) {
  const Vec<float, 4> four = {-1.0f, 2.0f, 0.0f, 5.0f};
  // Slot i supplies bit i, so the mask reads from right to left: slots 1 and 3 are positive and
  // give 0b1010. The zero in slot 2 appears only in the <= mask.
  EXPECT_EQ(simd::MaskBits(four > 0.0f), 0b1010u);
  EXPECT_EQ(simd::MaskBits(four <= 0.0f), 0b0101u);
  const Vec<int32_t> eight = {0, -1, 0, 0, -1, -1, 0, -1};
  EXPECT_EQ(simd::MaskBits(eight), 0b10110010u);
  Vec<uint8_t> bytes = simd::Splat<uint8_t>(0);
  // 0x80 sets nothing but the top bit, so the result cannot depend on the lower bits of a slot.
  // Slot 31 lands in bit 31, which is why the expected masks are unsigned.
  bytes[0] = bytes[9] = bytes[31] = 0x80;
  EXPECT_EQ(simd::MaskBits(bytes), (1u << 0) | (1u << 9) | (1u << 31));
}

// Within each 128-bit half: a's pairs, then b's, each sum saturated.
TEST(Simd, AddPairsSumsNeighboursWithinEachHalf) {
  std::mt19937 random(41);
  for (int k = 0; k < 2000; ++k) {
    Vec<int16_t> a, b;
    for (int i = 0; i < 16; ++i) {
      // The first four rounds walk across the limits: the sums of a are 32765, 32766, 32767 and
      // 32768, the last cut to 32767; those of b run from -32767 to -32770, the last two cut to
      // -32768. Later rounds are random.
      a[i] = static_cast<int16_t>(k < 4 ? (i % 2 == 0 ? 32767 : k - 2) : static_cast<int>(random()));
      b[i] = static_cast<int16_t>(k < 4 ? (i % 2 == 0 ? -32768 : 1 - k) : static_cast<int>(random()));
    }
    const Vec<int16_t> sums = simd::Saturating<int16_t>::AddPairs(a, b);
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 8; ++i) {
        const Vec<int16_t>& from = i < 4 ? a : b;
        // For half 1 and i = 5 the source is b and j = 8 + 2 * 1 = 10, so slot 13 holds b[10] +
        // b[11]. The results are thus not in plain element order across the two halves.
        const int j = 8 * half + 2 * (i % 4);
        ASSERT_EQ(sums[8 * half + i], SaturateFrom<int16_t>(int64_t{from[j]} + from[j + 1])) << k << " slot " << i;
      }
  }
}

}  // namespace
