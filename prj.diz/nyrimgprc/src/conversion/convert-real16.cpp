// Binary16 (TYP_REAL16) to and from binary32 (TYP_REAL32), one element at a time through
// constant tables and integer additions, no floating-point arithmetic.
//
// Into binary16 the fraction bits that do not fit are dropped: the result is truncated toward
// zero and never rounded. Magnitudes of 65536 and more become infinities, those from the largest
// finite binary16 value up to 65536 become that value, those below 2^-24 zeros of their sign;
// results below 2^-14 are truncated subnormals; a NaN keeps the top 10 bits of its fraction, so a
// NaN whose fraction lies wholly in the low 13 bits becomes an infinity.
// Out of binary16 every value converts exactly, NaN fractions shifted up by 13 bits.
//
// The tables are computed by constexpr generators, so the compiler writes them into the binary
// as constant data: nothing is built at run time and no initialisation is shared between threads.
#include <array>
#include <cstdint>

#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {
namespace {

// Binary32 to binary16, indexed by the top 9 bits of the binary32 value (sign and exponent):
// result = base[i] + (fraction >> shift[i]).
struct NarrowingTables {
  std::array<uint16_t, 512> base{};
  std::array<uint8_t, 512> shift{};
};

constexpr NarrowingTables MakeNarrowingTables() {
  NarrowingTables t;
  for (int i = 0; i < 256; ++i) {
    const int e = i - 127;
    uint16_t base = 0;
    uint8_t shift = 24;  // every fraction bit dropped
    if (e < -24) {
      base = 0x0000;
    } else if (e < -14) {  // binary16 subnormals: the implicit leading one moves into the fraction
      base = static_cast<uint16_t>(0x0400 >> (-e - 14));
      shift = static_cast<uint8_t>(-e - 1);
    } else if (e <= 15) {
      base = static_cast<uint16_t>((e + 15) << 10);
      shift = 13;
    } else if (e <= 127) {  // overflow to infinity
      base = 0x7C00;
    } else {  // infinity and NaN keep their top fraction bits
      base = 0x7C00;
      shift = 13;
    }
    t.base[i] = base;
    t.base[i | 0x100] = static_cast<uint16_t>(base | 0x8000);
    t.shift[i] = shift;
    t.shift[i | 0x100] = shift;
  }
  return t;
}

// Binary16 to binary32: bits = mantissa[offset[j] + (h & 0x3FF)] + exponent[j], j = h >> 10.
struct WideningTables {
  std::array<uint16_t, 64> offset{};
  std::array<uint32_t, 64> exponent{};
  std::array<uint32_t, 2048> mantissa{};
};

constexpr WideningTables MakeWideningTables() {
  WideningTables t;
  for (uint32_t j = 0; j < 64; ++j) {
    t.offset[j] = (j == 0 || j == 32) ? 0 : 1024;
    const uint32_t sign = j < 32 ? 0 : 0x80000000u;
    const uint32_t e = j % 32;
    // Exponent 31 (infinity, NaN) lands on binary32's all-ones exponent with the mantissa's bias.
    t.exponent[j] = sign + (e == 0 ? 0 : e == 31 ? 0x47800000u : e << 23);
  }
  // Subnormals: normalise the fraction, counting the shifts in the exponent.
  for (uint32_t i = 1; i < 1024; ++i) {
    uint32_t m = i << 13;
    uint32_t e = 0;
    while ((m & 0x00800000u) == 0) {
      m <<= 1;
      e -= 0x00800000u;
    }
    t.mantissa[i] = (m & ~0x00800000u) | (e + 0x38800000u);
  }
  for (uint32_t i = 1024; i < 2048; ++i) t.mantissa[i] = 0x38000000u + ((i - 1024) << 13);
  return t;
}

constexpr NarrowingTables kNarrowing = MakeNarrowingTables();
constexpr WideningTables kWidening = MakeWideningTables();

static_assert(kNarrowing.base[127] == 0x3C00 && kNarrowing.shift[127] == 13, "1.0 is 0x3C00");
static_assert(kWidening.mantissa[kWidening.offset[15] + 0] + kWidening.exponent[15] == 0x3F800000u,
              "0x3C00 is 1.0");

}  // namespace

void ConvertLine_Real16_Real32(uint8_t* dst, const uint8_t* src, ptrdiff_t count) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint32_t bits = simd::LoadAt<uint32_t>(reinterpret_cast<const uint32_t*>(src), i);
    const uint32_t index = bits >> 23;
    const uint32_t fraction = bits & 0x007FFFFFu;
    simd::StoreAt(reinterpret_cast<uint16_t*>(dst), i,
                  static_cast<uint16_t>(kNarrowing.base[index] + (fraction >> kNarrowing.shift[index])));
  }
}

void ConvertLine_Real32_Real16(uint8_t* dst, const uint8_t* src, ptrdiff_t count) {
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint16_t h = simd::LoadAt<uint16_t>(reinterpret_cast<const uint16_t*>(src), i);
    const uint32_t j = h >> 10u;
    simd::StoreAt(reinterpret_cast<uint32_t*>(dst), i, kWidening.mantissa[kWidening.offset[j] + (h & 0x3FFu)] + kWidening.exponent[j]);
  }
}

}  // namespace nyrimgprc::convert
