// The rounding divider's short form for dividends whose rounded sum fits 16 bits (its exactness
// on the sums of bytes is swept in test_filter_gauss.cpp): its scalar and vector forms give the
// same bits on every 16-bit dividend, inside that range or not, and the full range is the
// divider itself.
#include <gtest/gtest.h>

#include <cstdint>

#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/simd.h"

namespace {

using nyrimgprc::RoundingDivider16;
using nyrimgprc::simd::Vec;
constexpr auto kSumFits16 = RoundingDivider16::Dividends::kSumFits16;

uint32_t ExactRoundedQuotient(uint32_t x, uint32_t w) { return (x + w / 2) / w; }

// Dividends 0 .. last in vector steps of 16 (slots past last repeat it): the first whose vector
// or scalar short form differs from `expected`, or -1.
template <class Expected>
int64_t FirstDifference(const RoundingDivider16& divider, uint32_t last, Expected expected) {
  for (uint32_t base = 0; base <= last; base += 16) {
    Vec<uint16_t> x;
    for (uint32_t i = 0; i < 16; ++i) x[i] = static_cast<uint16_t>(base + i <= last ? base + i : last);
    const Vec<uint16_t> q = divider.Divide<kSumFits16>(x);
    for (int i = 0; i < 16; ++i) {
      const uint16_t scalar = divider.Divide<kSumFits16>(static_cast<uint16_t>(x[i]));
      if (q[i] != scalar || scalar != expected(x[i])) return x[i];
    }
  }
  return -1;
}

TEST(RoundingDivider16ShortForm, ScalarAndVectorAgreeOutsideTheRange) {
  for (const uint32_t w : {1u, 2u, 3u, 255u, 256u, 257u, 1000u, 65535u}) {
    const RoundingDivider16 divider(static_cast<uint16_t>(w));
    // Against the scalar form only: FirstDifference compares the vector slots with it.
    ASSERT_EQ(FirstDifference(divider, 65535, [&](uint32_t x) { return divider.Divide<kSumFits16>(uint16_t(x)); }), -1)
        << "divisor " << w;
  }
}

TEST(RoundingDivider16ShortForm, AnyRangeIsTheFullDivider) {
  const RoundingDivider16 divider(255);
  for (uint32_t x = 0; x < 65536; x += 257)
    EXPECT_EQ(divider.Divide<RoundingDivider16::Dividends::kAny>(static_cast<uint16_t>(x)), ExactRoundedQuotient(x, 255))
        << x;
}

}  // namespace
