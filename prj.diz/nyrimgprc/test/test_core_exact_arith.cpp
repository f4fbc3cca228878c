// The shared exact roundings against plain integer arithmetic: the 16-bit rounding divider on
// every dividend for every divisor up to 512 (the 8-bit box filter, Gauss normalisation and shrink use fewer) (and
// on the edge dividends for all others; MergeImage's division test sweeps all 2^32 pairs), the
// rounded mean over whole small domains in scalar and vector form, the saturating conversions
// and the byte histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/simd.h"

namespace {

using nyrimgprc::ByteHistogram;
using nyrimgprc::RoundedMean;
using nyrimgprc::RoundingDivider16;
using nyrimgprc::SaturateFrom;
using nyrimgprc::TruncateSaturate;
using nyrimgprc::simd::Vec;

// The sum is formed in 32 bits because it can pass 16: 65535 + 32767 = 98302. Exact halves go up,
// as 1 / 2 gives (1 + 1) / 2 = 1; w must not be zero.
uint32_t RoundedQuotient(uint32_t x, uint32_t w) { return (x + w / 2) / w; }

// Every dividend in vector steps of 16 against the definition and against the scalar form.
// Returns the first wrong dividend, or -1.
int64_t FirstWrongDividend(uint32_t w) {
  const RoundingDivider16 divider(static_cast<uint16_t>(w));
  // The counter is wider than the dividends; a 16-bit one would wrap to 0 and never reach the end.
  for (uint32_t base = 0; base < 65536; base += 16) {
    Vec<uint16_t> x;
    for (int i = 0; i < 16; ++i) x[i] = static_cast<uint16_t>(base + static_cast<uint32_t>(i));
    const Vec<uint16_t> q = divider(x);
    for (int i = 0; i < 16; ++i) {
      const uint32_t expected = RoundedQuotient(x[i], w);
      // Both forms are held to the definition, so -1 speaks for the vector and the scalar divider
      // at once.
      if (q[i] != expected || divider(static_cast<uint16_t>(x[i])) != expected) return x[i];
    }
  }
  return -1;
}

TEST(RoundingDivider16, EveryDividendForDivisorsUpTo512) {
  for (uint32_t w = 1; w <= 512; ++w) ASSERT_EQ(FirstWrongDividend(w), -1) << "divisor " << w;
}

TEST(RoundingDivider16, EveryDividendForEdgeAndSpreadDivisors) {
  std::vector<uint32_t> divisors = {513, 767, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 32767, 32768, 32769, 65533, 65534, 65535};
  // An odd step varies the low bits of the divisors; from 1031 it adds 65 of them to the edge
  // values around powers of two and the top of the range.
  for (uint32_t w = 1031; w < 65535; w += 997) divisors.push_back(w);
  for (const uint32_t w : divisors) ASSERT_EQ(FirstWrongDividend(w), -1) << "divisor " << w;
}

TEST(RoundingDivider16, RawRegisterFormMatchesTheTypedOne) {
  const RoundingDivider16 divider(255);
  Vec<uint16_t> x;
  // The slots fall from 65535 to 65535 - 4093 * 15 = 4140, so each holds a different dividend and
  // a swapped lane would show.
  for (int i = 0; i < 16; ++i) x[i] = static_cast<uint16_t>(65535 - 4093 * i);
  const auto raw = nyrimgprc::simd::FromM256i<Vec<uint16_t>>(divider(nyrimgprc::simd::AsM256i(x)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(raw[i], RoundedQuotient(x[i], 255)) << x[i];
}

// sum / count rounded half away from zero, in exact 64-bit arithmetic.
int64_t HalfAwayFromZero(int64_t sum, int64_t count) {
  // Rounding the magnitude and restoring the sign makes halves symmetric: -7 over 2 is (7 + 1) / 2
  // = 4, then -4. The smallest int64_t has no magnitude and must not be passed; the sums used here
  // stay in the int16_t range.
  const int64_t magnitude = (std::llabs(sum) + count / 2) / count;
  return sum < 0 ? -magnitude : magnitude;
}

TEST(RoundedMean, SignedSumsOfTheInt16RangeForEveryCountTo255) {
  for (int32_t count = 1; count <= 255; ++count) {
    for (int32_t base = -32768; base < 32768; base += 8) {
      Vec<int32_t> sums;
      for (int i = 0; i < 8; ++i) sums[i] = base + i;
      const Vec<int32_t> means = RoundedMean(sums, count);
      for (int i = 0; i < 8; ++i) {
        const auto expected = static_cast<int32_t>(HalfAwayFromZero(sums[i], count));
        if (means[i] != expected || RoundedMean(static_cast<int32_t>(sums[i]), count) != expected)
          FAIL() << sums[i] << " / " << count << " gave " << means[i] << ", expected " << expected;
      }
    }
  }
}

TEST(RoundedMean, UnsignedSumsOfBytesForEveryCountTo255) {
  for (uint16_t count = 1; count <= 255; ++count) {
    // Sums stay within what `count` bytes can reach, in whole vectors only. The largest, 255 * 255
    // = 65025, still fits 16 bits after adding half the count: 65025 + 127 = 65152.
    for (uint32_t base = 0; base + 16 <= 255u * count + 1; base += 16) {
      Vec<uint16_t> sums;
      for (int i = 0; i < 16; ++i) sums[i] = static_cast<uint16_t>(base + static_cast<uint32_t>(i));
      const Vec<uint16_t> means = RoundedMean(sums, count);
      for (int i = 0; i < 16; ++i) {
        const uint32_t expected = RoundedQuotient(sums[i], count);
        if (means[i] != expected || RoundedMean(static_cast<uint16_t>(sums[i]), count) != expected)
          FAIL() << sums[i] << " / " << count << " gave " << means[i] << ", expected " << expected;
      }
    }
  }
}

struct EdgeMean {
  int64_t sum;
  int64_t count;
  int64_t expected;
};

// Half the count is added to a sum that is not negative and subtracted from a negative one, then
// the division truncates: -1 over 3 is -2 / 3 = 0. At the edges the sum wraps: kMax over 2 becomes
// kMin / 2, and kMin over 2 becomes kMax / 2. kMax - 1 over 3 adds just 1 and so reaches kMax
// without wrapping.
TEST(RoundedMean, SumsAtTheEdgeOfTheRangeWrapInsteadOfOverflowing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const EdgeMean cases[] = {
      {7, 2, 4},   {-7, 2, -4},  {5, 3, 2},    {-5, 3, -2},  {4, 3, 1},
      {-4, 3, -1}, {0, 9, 0},    {-1, 2, -1},  {1, 2, 1},    {-1, 3, 0},
      // kMax + 1 wraps to kMin: the rule's wrapping sums, read back as signed.
      {kMax, 2, kMin / 2},       {kMin, 2, kMax / 2},    {kMax - 1, 3, (kMax - 1 + 1) / 3},
  };
  for (const EdgeMean& c : cases) EXPECT_EQ(RoundedMean<int64_t>(c.sum, c.count), c.expected) << c.sum << " / " << c.count;
}

TEST(RoundedMean, RealsDivideInTheirOwnPrecision) {
  EXPECT_EQ(RoundedMean(1.0f, 3.0f), 1.0f / 3.0f);
  EXPECT_EQ(RoundedMean(-0.0, 4.0), -0.0);
  // The comparison above cannot tell -0.0 from 0.0, so the sign is checked separately.
  EXPECT_TRUE(std::signbit(RoundedMean(-0.0, 4.0)));
  const Vec<double> sums = {1.0, -2.0, 1e308, -0.0};
  const Vec<double> means = RoundedMean(sums, 3.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(means[i], sums[i] / 3.0);
}

TEST(SaturateFrom, EveryInt16ValueIntoEightBits) {
  for (int64_t x = -32768; x <= 32767; ++x) {
    ASSERT_EQ(SaturateFrom<uint8_t>(x), x < 0 ? 0 : x > 255 ? 255 : x);
    ASSERT_EQ(SaturateFrom<int8_t>(x), x < -128 ? -128 : x > 127 ? 127 : x);
  }
}

struct TruncationCase {
  double x;
  // The expected results are kept in 64 bits, so an out-of-range entry would fail the comparison
  // and not be narrowed into a match.
  int64_t as_int32;
  uint64_t as_uint16;
};

// The fraction is dropped before the bounds matter: 65535.9 is 65535 by truncation, 65536.0 by
// saturation, and -0.9 is 0. NaN gives the destination's minimum, which is 0 for uint16_t.
TEST(TruncateSaturate, TruncatesTowardZeroAndSaturatesNanToTheMinimum) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const TruncationCase cases[] = {
      {0.0, 0, 0},
      {-0.9, 0, 0},
      {-1.0, -1, 0},
      {2.99, 2, 2},
      {65535.9, 65535, 65535},
      {65536.0, 65536, 65535},
      {2147483647.9, 2147483647, 65535},
      {2147483648.0, 2147483647, 65535},
      {-2147483648.9, -2147483648, 0},
      {-2147483649.0, -2147483648, 0},
      {inf, 2147483647, 65535},
      {-inf, -2147483648, 0},
      {nan, -2147483648, 0},
  };
  for (const TruncationCase& c : cases) {
    EXPECT_EQ(TruncateSaturate<int32_t>(c.x), c.as_int32) << c.x;
    EXPECT_EQ(TruncateSaturate<uint16_t>(c.x), c.as_uint16) << c.x;
    // The float form is compared with the double form of the already rounded value, because the
    // cast can move the input: 2147483647.9 becomes 2147483648 as a float.
    EXPECT_EQ(TruncateSaturate<int32_t>(static_cast<float>(c.x)), TruncateSaturate<int32_t>(static_cast<double>(static_cast<float>(c.x))));
  }
}

TEST(ByteHistogram, CountsEveryValueOverLinesOfEveryLengthAroundTheFourTables) {
  std::mt19937 random(5);
  // The short lengths lie around multiples of four, and zero must count nothing.
  for (const ptrdiff_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 1000}) {
    ByteHistogram histogram;
    std::vector<uint32_t> expected(256);
    // One histogram takes all three lines, so counts must add up across AddLine calls, including
    // after a line whose length is no multiple of four.
    for (int line = 0; line < 3; ++line) {
      std::vector<uint8_t> bytes(static_cast<size_t>(n));
      // Runs of one value in the first line, random bytes in the others.
      for (auto& b : bytes) b = line == 0 ? uint8_t{200} : static_cast<uint8_t>(random());
      for (const uint8_t b : bytes) ++expected[b];
      histogram.AddLine(bytes.data(), n);
    }
    for (int v = 0; v < 256; ++v) ASSERT_EQ(histogram.Count(v), expected[static_cast<size_t>(v)]) << "n " << n << " value " << v;
  }
}

}  // namespace
