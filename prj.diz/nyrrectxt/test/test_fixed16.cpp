// Fixed16<N>: the worked examples, the exact value, the conversion from float at the boundaries of
// every N, and the product of every raw value against PMULHRSW on the shifted operands.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "fixed16_ops.h"
#include "nyrrectxt/src/numeric_types.h"

namespace {

using nn_test::Ops;

enum class Op { kFromFloat, kProduct, kSum, kDifference };

struct Fixed16Example {
  const char* what;
  int n;
  Op op;
  float x;  // kFromFloat: the float; otherwise unused
  int16_t a, b;
  int16_t expected;
};

constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// Raw value of a real number with N fraction bits (exact for the examples).
constexpr int16_t R(double value, int n) { return static_cast<int16_t>(value * (1 << n)); }

const Fixed16Example kFixed16Examples[] = {
    {"0.5 with 7 bits", 7, Op::kFromFloat, 0.5f, 0, 0, 64},
    {"2.99 truncates", 10, Op::kFromFloat, 2.99f, 0, 0, 3061},
    {"-0.3 truncates toward zero", 10, Op::kFromFloat, -0.3f, 0, 0, -307},
    {"300 saturates", 7, Op::kFromFloat, 300.0f, 0, 0, 32767},
    {"-1000 saturates", 7, Op::kFromFloat, -1000.0f, 0, 0, -32768},
    {"15.9999 saturates", 11, Op::kFromFloat, 15.9999f, 0, 0, 32767},
    {"16.0 saturates", 11, Op::kFromFloat, 16.0f, 0, 0, 32767},
    {"NaN with 7 bits", 7, Op::kFromFloat, kFloatNaN, 0, 0, 0},
    {"NaN with 11 bits", 11, Op::kFromFloat, -kFloatNaN, 0, 0, 0},
    {"-255.99 with 7 bits", 7, Op::kFromFloat, -255.99f, 0, 0, -32766},
    {"1.5 x 2.0", 10, Op::kProduct, 0, R(1.5, 10), R(2.0, 10), R(3.0, 10)},
    {"raw 300 x raw -77", 8, Op::kProduct, 0, 300, -77, -90},
    {"16.0 x 1.0: the left operand wraps", 7, Op::kProduct, 0, R(16.0, 7), R(1.0, 7), R(-16.0, 7)},
    {"15.9921875 x 1.0", 7, Op::kProduct, 0, R(15.9921875, 7), R(1.0, 7), R(15.9921875, 7)},
    {"17.0 x 1.0 wraps to -15.0", 7, Op::kProduct, 0, R(17.0, 7), R(1.0, 7), R(-15.0, 7)},
    {"1.0 x 5.0: the right operand wraps", 11, Op::kProduct, 0, R(1.0, 11), R(5.0, 11), R(-3.0, 11)},
    {"-16 x -16: 32768 counts as 32767", 7, Op::kProduct, 0, R(-16.0, 7), R(-16.0, 7), 32767},
    {"half a step rounds up", 7, Op::kProduct, 0, 1, 64, 1},
    {"minus half a step rounds up", 7, Op::kProduct, 0, -1, 64, 0},
    {"32000 + 1000 saturates", 9, Op::kSum, 0, 32000, 1000, 32767},
    {"-32000 + -1000 saturates", 9, Op::kSum, 0, -32000, -1000, -32768},
    {"200 + 100 with 7 bits", 7, Op::kSum, 0, R(200.0, 7), R(100.0, 7), 32767},
    {"-32000 - 1000 saturates", 8, Op::kDifference, 0, -32000, 1000, -32768},
    {"0 - -32768 saturates", 8, Op::kDifference, 0, 0, -32768, 32767},
};

TEST(Fixed16, WorkedExamples) {
  for (const Fixed16Example& e : kFixed16Examples) {
    const nn_test::Fixed16Ops& ops = Ops(e.n);
    int16_t got = 0;
    switch (e.op) {
      case Op::kFromFloat: got = ops.from_float(e.x); break;
      case Op::kProduct: got = ops.product(e.a, e.b); break;
      case Op::kSum: got = ops.sum(e.a, e.b); break;
      case Op::kDifference: got = ops.difference(e.a, e.b); break;
    }
    EXPECT_EQ(got, e.expected) << e.what << " (N = " << e.n << ")";
  }
}

TEST(Fixed16, ShiftsOfTheOperands) {
  const int expected[5][2] = {{4, 4}, {4, 3}, {3, 3}, {3, 2}, {2, 2}};
  for (int n = 7; n <= 11; ++n) {
    EXPECT_EQ(Ops(n).left_shift, expected[n - 7][0]) << n;
    EXPECT_EQ(Ops(n).right_shift, expected[n - 7][1]) << n;
  }
}

// Every raw value is r / 2^N exactly and comes back unchanged through the float conversion.
TEST(Fixed16, ExactValueOfEveryRaw) {
  for (int n = 7; n <= 11; ++n)
    for (int r = -32768; r <= 32767; ++r) {
      const float f = Ops(n).to_float(static_cast<int16_t>(r));
      ASSERT_EQ(static_cast<double>(f), std::ldexp(static_cast<double>(r), -n)) << r << " N = " << n;
      ASSERT_EQ(Ops(n).from_float(f), r) << r << " N = " << n;
    }
}

// Floats around every place where the conversion changes its rule: the two saturation bounds, the
// raw values next to them, zero, the subnormals, the largest floats, infinities and NaNs, each
// with a few ulps on both sides; plus random bit patterns.
std::vector<float> BoundaryFloats(int n) {
  const float scale = std::ldexp(1.0f, -n);
  std::vector<float> centres = {0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity(),
                                32767.0f * scale,
                                32768.0f * scale,
                                32766.0f * scale,
                                32767.5f * scale,
                                1.0f,
                                scale,
                                0.5f * scale};
  std::vector<float> out;
  for (const float c : centres)
    for (const float s : {c, -c}) {
      float up = s, down = s;
      for (int k = 0; k < 16; ++k) {
        out.push_back(up);
        out.push_back(down);
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        down = std::nextafter(down, -std::numeric_limits<float>::infinity());
      }
    }
  for (const uint32_t nan : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFFFFFFFu, 0x7FBFFFFFu})
    out.push_back(std::bit_cast<float>(nan));
  std::mt19937 random(static_cast<uint32_t>(n));
  for (int i = 0; i < 200000; ++i) out.push_back(std::bit_cast<float>(static_cast<uint32_t>(random())));
  return out;
}

TEST(Fixed16, FromFloatAtTheBoundariesOfEveryN) {
  for (int n = 7; n <= 11; ++n)
    for (const float x : BoundaryFloats(n))
      ASSERT_EQ(Ops(n).from_float(x), nn_test::ReferenceFromFloat(x, n))
          << "N = " << n << " x = " << x << " bits " << std::hex << std::bit_cast<uint32_t>(x);
}

// Raw values of an operand shifted by s wrap at the odd multiples of 2^(15 - s): the grid holds
// each such boundary with its neighbours, the extremes, and small and random values.
std::vector<int16_t> WrapGrid(int shift) {
  std::vector<int16_t> grid = {0, 1, -1, 2, -2, 64, -64, 32767, -32768, 32766, -32767};
  const int step = 1 << (15 - shift);
  for (int boundary = -32768 - step; boundary <= 32767 + step; boundary += step)
    for (int d = -1; d <= 1; ++d)
      if (boundary + d >= -32768 && boundary + d <= 32767) grid.push_back(static_cast<int16_t>(boundary + d));
  std::mt19937 random(static_cast<uint32_t>(shift));
  for (int i = 0; i < 64; ++i) grid.push_back(static_cast<int16_t>(random()));
  return grid;
}

// PMULHRSW of the two operands shifted on 16-bit slots, as the Part names it.
int16_t InstructionProduct(int16_t a, int16_t b, const nn_test::Fixed16Ops& ops) {
  const __m128i shifted_a = _mm_slli_epi16(_mm_set1_epi16(a), ops.left_shift);
  const __m128i shifted_b = _mm_slli_epi16(_mm_set1_epi16(b), ops.right_shift);
  return static_cast<int16_t>(_mm_extract_epi16(_mm_mulhrs_epi16(shifted_a, shifted_b), 0));
}

// The one pair whose rounded result 32768 does not fit: both shifted operands -32768.
bool Overflows(int16_t a, int16_t b, const nn_test::Fixed16Ops& ops) {
  return static_cast<int16_t>(static_cast<uint16_t>(a) << ops.left_shift) == -32768 &&
         static_cast<int16_t>(static_cast<uint16_t>(b) << ops.right_shift) == -32768;
}

TEST(Fixed16, ProductOfEveryRawAgainstTheInstruction) {
  for (int n = 7; n <= 11; ++n) {
    const nn_test::Fixed16Ops& ops = Ops(n);
    // Plain comparisons in the loop and one report: the loop runs tens of millions of times.
    int64_t mismatches = 0;
    int16_t first_left = 0, first_right = 0;
    const auto check = [&](int16_t left, int16_t right) {
      const int16_t slots = InstructionProduct(left, right, ops);
      const int16_t scalar = Overflows(left, right, ops) ? int16_t{32767} : slots;
      if (ops.slot_product(left, right) != slots || ops.product(left, right) != scalar) {
        if (mismatches++ == 0) first_left = left, first_right = right;
      }
    };
    const std::vector<int16_t> left_grid = WrapGrid(ops.left_shift);
    const std::vector<int16_t> right_grid = WrapGrid(ops.right_shift);
    // Every raw value as the left operand against the right grid, and as the right operand.
    for (int every = -32768; every <= 32767; ++every) {
      const auto r = static_cast<int16_t>(every);
      for (const int16_t g : right_grid) check(r, g);
      for (const int16_t g : left_grid) check(g, r);
    }
    EXPECT_EQ(mismatches, 0) << "N = " << n << ", first " << first_left << " x " << first_right;
  }
}

// Where nothing wraps, the product is the exact product rounded to N fraction bits, half up.
TEST(Fixed16, ProductWithoutWrapIsTheRoundedExactProduct) {
  for (int n = 7; n <= 11; ++n) {
    const nn_test::Fixed16Ops& ops = Ops(n);
    const int left_limit = 1 << (15 - ops.left_shift), right_limit = 1 << (15 - ops.right_shift);
    std::mt19937 random(static_cast<uint32_t>(n));
    for (int i = 0; i < 100000; ++i) {
      const auto a = static_cast<int16_t>(static_cast<int>(random() % (2 * left_limit)) - left_limit);
      const auto b = static_cast<int16_t>(static_cast<int>(random() % (2 * right_limit)) - right_limit);
      const int64_t exact = int64_t{a} * b;
      const int64_t rounded = (exact + (int64_t{1} << (n - 1))) >> n;  // floor: half steps up
      const int64_t expected = rounded > 32767 ? 32767 : rounded;
      ASSERT_EQ(ops.product(a, b), expected) << a << " x " << b << " N = " << n;
    }
  }
}

// The two rules for 32768, side by side, and the eight-slot kernel step on eight slots at once.
TEST(Fixed16, TheOverflowingProductByEachRule) {
  for (int n = 7; n <= 11; ++n) {
    const nn_test::Fixed16Ops& ops = Ops(n);
    const auto a = static_cast<int16_t>(-(1 << (15 - ops.left_shift)));
    const auto b = static_cast<int16_t>(-(1 << (15 - ops.right_shift)));
    EXPECT_EQ(ops.product(a, b), 32767) << "scalar rule, N = " << n;
    EXPECT_EQ(ops.slot_product(a, b), -32768) << "slot rule, N = " << n;
    alignas(16) int16_t left[8] = {a, a, 1, -1, 300, 32767, -32768, 2047};
    alignas(16) int16_t right[8] = {b, 5, 64, 64, -77, 32767, -32768, -2048};
    alignas(16) int16_t out[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(out),
                    ops.slots(_mm_load_si128(reinterpret_cast<const __m128i*>(left)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(right))));
    for (int slot = 0; slot < 8; ++slot)
      EXPECT_EQ(out[slot], ops.slot_product(left[slot], right[slot])) << "slot " << slot << " N = " << n;
  }
}

TEST(Fixed16, SumAndDifferenceSaturateExactly) {
  std::mt19937 random(5);
  for (int i = 0; i < 100000; ++i) {
    const auto a = static_cast<int16_t>(random()), b = static_cast<int16_t>(random());
    const int sum = std::clamp(int{a} + b, -32768, 32767), difference = std::clamp(int{a} - b, -32768, 32767);
    for (int n = 7; n <= 11; ++n) {
      ASSERT_EQ(Ops(n).sum(a, b), sum) << a << " + " << b;
      ASSERT_EQ(Ops(n).difference(a, b), difference) << a << " - " << b;
    }
  }
}

TEST(Fixed16, OneAndZeroAsEigenWritesThem) {
  EXPECT_EQ(Fixed16<7>(1).raw, 128);
  EXPECT_EQ(Fixed16<11>(1).raw, 2048);
  EXPECT_EQ(Fixed16<9>(0).raw, 0);
  EXPECT_EQ(Fixed16<11>(-20).raw, -32768);
  EXPECT_LT(Fixed16<8>::FromRaw(-3), Fixed16<8>::FromRaw(2));
}

}  // namespace
