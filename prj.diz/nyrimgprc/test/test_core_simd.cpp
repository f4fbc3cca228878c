// The vector layer against scalar C++: loads and stores at unaligned addresses, splats that keep
// -0, the first-operand rule of Min and Max, fused and rooted reals, widening against
// static_cast for every 8- and 16-bit value, narrowing with saturation and truncation, and the
// saturating 8- and 16-bit arithmetic over every pair of bytes and random and edge 16-bit pairs.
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

TEST(Simd, LoadsAndStoresAtEveryByteOffset) {
  std::vector<uint8_t> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  for (int offset = 0; offset < 8; ++offset) {
    const auto* p = reinterpret_cast<const uint32_t*>(bytes.data() + offset);
    const auto v = simd::LoadAt<Vec<uint32_t>>(p, 2);
    for (int i = 0; i < 8; ++i) {
      uint32_t expected;
      std::memcpy(&expected, bytes.data() + offset + 4 * (i + 2), sizeof expected);
      ASSERT_EQ(v[i], expected) << "offset " << offset << " lane " << i;
    }
    std::vector<uint8_t> out(80, 0xEE);
    simd::StoreAt(reinterpret_cast<uint32_t*>(out.data() + offset), 2, v);
    for (size_t i = 0; i < out.size(); ++i) {
      const bool inside = i >= static_cast<size_t>(offset + 8) && i < static_cast<size_t>(offset + 40);
      ASSERT_EQ(out[i], inside ? bytes[i] : 0xEE) << "offset " << offset << " byte " << i;
    }
  }
}

TEST(Simd, LoadLowReadsOnlyItsBytesAndZeroesTheRest) {
  const uint8_t bytes[4] = {1, 2, 3, 4};  // exactly four bytes: the address sanitizer sees any more
  const __m128i v = simd::LoadLow<4>(bytes);
  uint8_t lanes[16];
  std::memcpy(lanes, &v, sizeof lanes);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(lanes[i], i < 4 ? i + 1 : 0);
}

TEST(Simd, SplatKeepsNegativeZeroAndNan) {
  const auto zeros = simd::Splat(-0.0f);
  const auto nans = simd::Splat<double, 2>(-std::numeric_limits<double>::quiet_NaN());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::signbit(zeros[i]));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isnan(nans[i]) && std::signbit(nans[i]));
  EXPECT_TRUE(std::signbit(simd::Broadcast<Vec<float>>(-0.0f)[7]));
  EXPECT_EQ(simd::Broadcast<int16_t>(-3), -3);
}

struct ExtremeCase {
  float a, b;
  float min, max;
};

TEST(Simd, MinAndMaxKeepTheFirstOperandWhenTheComparisonFails) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ExtremeCase cases[] = {
      {1.0f, 2.0f, 1.0f, 2.0f}, {2.0f, 1.0f, 1.0f, 2.0f},  {0.0f, -0.0f, 0.0f, 0.0f},
      {-0.0f, 0.0f, -0.0f, -0.0f}, {nan, 1.0f, nan, nan}, {1.0f, nan, 1.0f, 1.0f},
  };
  for (const ExtremeCase& c : cases) {
    const auto check = [&](float got, float expected) {
      EXPECT_EQ(std::isnan(got), std::isnan(expected)) << c.a << ", " << c.b;
      if (!std::isnan(expected)) {
        EXPECT_EQ(got, expected) << c.a << ", " << c.b;
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << c.a << ", " << c.b;
      }
    };
    check(simd::Min(c.a, c.b), c.min);
    check(simd::Max(c.a, c.b), c.max);
    check(simd::Min(simd::Splat(c.a), simd::Splat(c.b))[5], c.min);
    check(simd::Max(simd::Splat(c.a), simd::Splat(c.b))[5], c.max);
  }
}

TEST(Simd, FmaRoundsOnceAndSqrtIsCorrectlyRounded) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> values(-1e3, 1e3);
  for (int k = 0; k < 1000; ++k) {
    const double a = values(random), b = values(random), c = values(random);
    const auto fa = static_cast<float>(a), fb = static_cast<float>(b), fc = static_cast<float>(c);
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
  EXPECT_EQ(simd::Fma(simd::Splat(e), simd::Splat(e), simd::Splat(-(e * e)))[0], 0x1p-46f);
}

// Every value of S widened by LoadAs into W, lane by lane as static_cast widens it.
template <class S, class W>
void ExpectWideningOfEveryValue() {
  constexpr ptrdiff_t kN = simd::kLanes<W>;
  std::vector<S> all;
  for (int64_t v = std::numeric_limits<S>::min(); v <= std::numeric_limits<S>::max(); ++v) all.push_back(static_cast<S>(v));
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
  ExpectWideningOfEveryValue<int16_t, uint64_t>();
  ExpectWideningOfEveryValue<uint16_t, float>();
  ExpectWideningOfEveryValue<int16_t, double>();
}

// Into bytes the lanes pass through 16 bits: they saturate from below 2^15 (larger unsigned
// ones are the caller's to clamp).
TEST(Simd, Narrow32SaturatesToTheDestinationRange) {
  const int32_t values[8] = {-70000, -32769, -129, -1, 0, 255, 256, 32767};
  __m256i lanes;
  std::memcpy(&lanes, values, sizeof values);
  const auto u8 = simd::Narrow32<uint8_t>(lanes);
  const auto i8 = simd::Narrow32<int8_t>(lanes);
  const auto u16 = simd::Narrow32<uint16_t>(lanes);
  const auto i16 = simd::Narrow32<int16_t>(lanes);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(u8[i], SaturateFrom<uint8_t>(values[i]));
    EXPECT_EQ(i8[i], SaturateFrom<int8_t>(values[i]));
    EXPECT_EQ(u16[i], SaturateFrom<uint16_t>(values[i]));
    EXPECT_EQ(i16[i], SaturateFrom<int16_t>(values[i]));
  }
  const __m256i large = _mm256_set1_epi32(70000);
  EXPECT_EQ(simd::Narrow32<uint16_t>(large)[3], 65535);
  EXPECT_EQ(simd::Narrow32<int16_t>(large)[3], 32767);
  EXPECT_EQ(simd::Narrow32<int8_t>(large)[3], 127);
}

// NarrowTo from R-byte lanes into D: every lane in order, saturated (cut for 8-byte lanes).
template <class D, class R, size_t kRegs>
void ExpectNarrowing(const std::vector<R>& values) {
  __m256i regs[kRegs];
  std::memcpy(regs, values.data(), sizeof regs);
  const __m256i narrow = simd::NarrowTo<D, static_cast<int>(sizeof(R))>(regs);
  D out[32 / sizeof(D)];
  std::memcpy(out, &narrow, sizeof out);
  for (size_t i = 0; i < 32 / sizeof(D); ++i) {
    const D expected = sizeof(R) == 8 ? static_cast<D>(values[i]) : SaturateFrom<D>(static_cast<int64_t>(values[i]));
    ASSERT_EQ(out[i], expected) << "lane " << i << " from " << values[i];
  }
}

TEST(Simd, NarrowToKeepsTheOrderAndSaturates) {
  std::mt19937 random(11);
  std::vector<int32_t> words(32);
  for (auto& w : words) w = static_cast<int32_t>(random() % 102768) - 70000;  // below 2^15, see Narrow32
  ExpectNarrowing<uint8_t, int32_t, 4>(words);
  for (auto& w : words) w = static_cast<int32_t>(random() % 140000) - 70000;
  ExpectNarrowing<int8_t, int32_t, 4>(words);
  ExpectNarrowing<uint16_t, int32_t, 2>(std::vector<int32_t>(words.begin(), words.begin() + 16));
  ExpectNarrowing<int16_t, int32_t, 2>(std::vector<int32_t>(words.begin(), words.begin() + 16));
  std::vector<int16_t> halves(32);
  for (auto& h : halves) h = static_cast<int16_t>(random());
  ExpectNarrowing<uint8_t, int16_t, 2>(halves);
  ExpectNarrowing<int8_t, int16_t, 2>(halves);
  std::vector<int64_t> longs(8);
  for (auto& l : longs) l = static_cast<int64_t>(random() % 100000) - 50000;
  ExpectNarrowing<int32_t, int64_t, 2>(longs);
}

TEST(Simd, TruncateKeepsTheLowBits) {
  const Vec<int32_t> v = {-1, 65536 + 7, -65536, 255, 256, -129, 70000, 0};
  const auto cut = simd::Truncate<uint16_t>(v);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cut[i], static_cast<uint16_t>(v[i]));
}

// Saturating<T> against the element rules in 64 bits on pairs (a[i], b[i]).
template <class T>
void ExpectSaturatingArithmetic(const std::vector<T>& a, const std::vector<T>& b) {
  using S = simd::Saturating<T>;
  constexpr ptrdiff_t kN = simd::kLanes<T>;
  for (size_t base = 0; base + kN <= a.size(); base += kN) {
    const auto va = simd::LoadAt<Vec<T>>(a.data(), static_cast<ptrdiff_t>(base));
    const auto vb = simd::LoadAt<Vec<T>>(b.data(), static_cast<ptrdiff_t>(base));
    const Vec<T> add = S::Add(va, vb), sub = S::Sub(va, vb), mul = S::Mul(va, vb), ssq = S::SumOfSquares(va, vb),
                 avg = S::Average(va, vb);
    for (ptrdiff_t i = 0; i < kN; ++i) {
      const int64_t x = va[i], y = vb[i];
      ASSERT_EQ(add[i], SaturateFrom<T>(x + y)) << x << " + " << y;
      ASSERT_EQ(sub[i], SaturateFrom<T>(x - y)) << x << " - " << y;
      ASSERT_EQ(mul[i], SaturateFrom<T>(x * y)) << x << " * " << y;
      ASSERT_EQ(ssq[i], SaturateFrom<T>(x * x + y * y)) << x << ", " << y;
      ASSERT_EQ(avg[i], static_cast<T>((x + y + 1) >> 1)) << x << ", " << y;
    }
  }
}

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

}  // namespace
