// Binary16 conversions of ConvertImage: worked cases, and every input against a model that works
// on the numeric value (ilogb, ldexp) instead of the library's bit tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "nyrimgprc/convert.h"
#include "test_convert_model.h"

namespace {

// Binary32 bits into binary16 bits, truncating toward zero.
uint16_t ModelHalfFromFloat(uint32_t bits) {
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t magnitude_bits = bits & 0x7FFFFFFFu;
  if (magnitude_bits > 0x7F800000u)  // NaN: the top 10 fraction bits survive
    return static_cast<uint16_t>(sign | 0x7C00u | ((magnitude_bits & 0x7FFFFFu) >> 13));
  float a;
  std::memcpy(&a, &magnitude_bits, sizeof(a));
  if (a >= 65536.0f) return static_cast<uint16_t>(sign | 0x7C00u);
  // Subnormal results count units of 2^-24; scaling by a power of two is exact.
  if (a < 0x1p-14f) return static_cast<uint16_t>(sign | static_cast<uint16_t>(a * 0x1p24f));
  const int exponent = std::ilogb(a);
  const auto significand = static_cast<uint32_t>(std::ldexp(a, 10 - exponent));  // 1024 .. 2047, truncated
  return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | (significand - 1024));
}

// Binary16 bits into the binary32 value (NaN payloads checked apart).
float ModelFloatFromHalf(uint16_t h) {
  const int exponent = (h >> 10) & 31;
  const int fraction = h & 1023;
  float magnitude;
  if (exponent == 31) magnitude = fraction == 0 ? std::numeric_limits<float>::infinity() : std::nanf("");
  else if (exponent == 0) magnitude = std::ldexp(static_cast<float>(fraction), -24);
  else magnitude = std::ldexp(static_cast<float>(1024 + fraction), exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

// Converts `bits` (binary32) into binary16 with ConvertImage, as one row.
std::vector<uint16_t> ConvertToHalf(std::vector<uint32_t>& bits) {
  std::vector<uint16_t> out(bits.size(), 0x5A5A);
  DizImg src{};
  DizImg dst{};
  const int width = static_cast<int>(bits.size());
  EXPECT_EQ(WrapSolidBufferWithDizImage(&src, bits.data(), width, 1, 1, TYP_REAL32), 0);
  EXPECT_EQ(WrapSolidBufferWithDizImage(&dst, out.data(), width, 1, 1, TYP_REAL16), 0);
  EXPECT_EQ(ConvertImage(&dst, &src), 0);
  return out;
}

struct HalfCase {
  uint32_t float_bits;
  uint16_t half_bits;
};

uint32_t BitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

TEST(ConvertReal16, WorkedCasesIntoReal16) {
  const HalfCase cases[] = {
      {BitsOf(1.0f), 0x3C00},       {BitsOf(1.000732421875f), 0x3C00},  // truncated, not rounded up
      {BitsOf(65535.0f), 0x7BFF},   {BitsOf(65504.0f), 0x7BFF},          {BitsOf(65536.0f), 0x7C00},
      {BitsOf(70000.0f), 0x7C00},   {BitsOf(1e-8f), 0x0000},             {BitsOf(6e-8f), 0x0001},
      {BitsOf(-2.5f), 0xC100},      {0x7F800001u, 0x7C00},               {0x7FC00000u, 0x7E00},
      {BitsOf(-0.0f), 0x8000},      {0xFF800000u, 0xFC00},               {BitsOf(0x1p-24f), 0x0001},
      {BitsOf(0x1p-14f), 0x0400},   {BitsOf(std::nextafter(0x1p-14f, 0.0f)), 0x03FF},
      {BitsOf(-1e-30f), 0x8000},    {BitsOf(3e38f), 0x7C00},             {0xFFC02000u, 0xFE01},
  };
  // Each case repeated, so the whole line passes through one call.
  std::vector<uint32_t> bits;
  for (const HalfCase& c : cases) bits.insert(bits.end(), 3, c.float_bits);
  const std::vector<uint16_t> out = ConvertToHalf(bits);
  for (std::size_t i = 0; i < out.size(); ++i)
    EXPECT_EQ(out[i], cases[i / 3].half_bits) << std::hex << "binary32 0x" << bits[i];
}

// Every binary32 input (a strided subset under the sanitizers), eight threads of one-row images.
TEST(ConvertReal16, EveryReal32InputMatchesTheModel) {
  convert_test::ExpectEveryBinary32(8, ConvertToHalf, [](uint32_t bits, uint16_t half) {
    return half == ModelHalfFromFloat(bits);
  });
}

TEST(ConvertReal16, EveryReal16InputConvertsExactly) {
  std::vector<uint16_t> halves(1 << 16);
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<uint16_t>(i);
  std::vector<float> out(halves.size(), -1.0f);
  DizImg src{};
  DizImg dst{};
  // Two rows, so that the solid path runs one line across the row end.
  ASSERT_EQ(WrapSolidBufferWithDizImage(&src, halves.data(), 1 << 15, 2, 1, TYP_REAL16), 0);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, out.data(), 1 << 15, 2, 1, TYP_REAL32), 0);
  ASSERT_EQ(ConvertImage(&dst, &src), 0);
  for (std::size_t i = 0; i < halves.size(); ++i) {
    const uint16_t h = halves[i];
    const float expected = ModelFloatFromHalf(h);
    if (std::isnan(expected)) {
      // The binary16 fraction moves up by 13 bits; sign and all-ones exponent stay.
      const uint32_t want = (uint32_t{h & 0x8000u} << 16) | 0x7F800000u | (uint32_t{h & 0x3FFu} << 13);
      ASSERT_EQ(BitsOf(out[i]), want) << std::hex << "binary16 0x" << h;
    } else {
      ASSERT_EQ(BitsOf(out[i]), BitsOf(expected)) << std::hex << "binary16 0x" << h;
    }
  }
}

}  // namespace
