// An independent model of the linear transform's element rule, driven by element type codes at
// run time (one switch per step, no template per pair): the source element as a double (the
// compiler's conversion: exact, or the nearest double for 64-bit integers), std::fma in the
// working precision, then the destination's rounding and saturation written as the plain
// ordered comparisons of the rule, with the result held in a 128-bit integer.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "test-support/element-types.h"

namespace lin_model {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

constexpr Int128 Pow2(int e) { return Int128{1} << e; }

// A value any element type can be written from: integers exactly, reals as a double.
struct Number {
  bool real;
  Int128 integer;
  double value;
};
constexpr Number I(Int128 v) { return {false, v, 0}; }
constexpr Number R(double v) { return {true, 0, v}; }

inline bool IsRealType(int type) { return type == TYP_REAL32 || type == TYP_REAL64; }

inline int ElementBytes(int type) {
  switch (type) {
    case TYP_UINT8: case TYP_INT8: return 1;
    case TYP_UINT16: case TYP_INT16: return 2;
    case TYP_UINT32: case TYP_INT32: case TYP_REAL32: return 4;
    default: return 8;
  }
}

inline bool IsSigned(int type) { return type >= TYP_INT8 && type <= TYP_INT64; }

// The range of an integer type.
inline Int128 MinOf(int type) { return IsSigned(type) ? -Pow2(8 * ElementBytes(type) - 1) : 0; }
inline Int128 MaxOf(int type) {
  return IsSigned(type) ? Pow2(8 * ElementBytes(type) - 1) - 1 : Pow2(8 * ElementBytes(type)) - 1;
}

// True when n can be an element of the type as it is (integers in range; reals as a double or
// its nearest float).
inline bool Fits(int type, const Number& n) {
  if (IsRealType(type)) return true;
  return !n.real && n.integer >= MinOf(type) && n.integer <= MaxOf(type);
}

inline void PutElement(uint8_t* p, int type, const Number& n) {
  if (type == TYP_REAL32) {
    const float f = static_cast<float>(n.real ? n.value : static_cast<double>(n.integer));
    std::memcpy(p, &f, 4);
  } else if (type == TYP_REAL64) {
    const double d = n.real ? n.value : static_cast<double>(n.integer);
    std::memcpy(p, &d, 8);
  } else {
    const auto bits = static_cast<Uint128>(n.integer);
    for (int b = 0; b < ElementBytes(type); ++b) p[b] = static_cast<uint8_t>(bits >> (8 * b));
  }
}

inline double SourceAsDouble(const uint8_t* p, int type) {
  const auto read = [p](auto v) {
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
  };
  switch (type) {
    case TYP_UINT8: return read(uint8_t{});
    case TYP_UINT16: return read(uint16_t{});
    case TYP_UINT32: return read(uint32_t{});
    case TYP_UINT64: return read(uint64_t{});
    case TYP_INT8: return read(int8_t{});
    case TYP_INT16: return read(int16_t{});
    case TYP_INT32: return read(int32_t{});
    case TYP_INT64: return read(int64_t{});
    case TYP_REAL32: return read(float{});
    default: return read(double{});
  }
}

inline bool IsNarrow(int type) {
  return type == TYP_UINT8 || type == TYP_INT8 || type == TYP_UINT16 || type == TYP_INT16 || type == TYP_REAL32;
}
inline bool SinglePrecision(int dst_type, int src_type) { return IsNarrow(dst_type) && IsNarrow(src_type); }

using Bytes = std::array<uint8_t, 8>;

template <class P>
Bytes StoreRule(int dst_type, P x) {
  Bytes out{};
  if (dst_type == TYP_REAL32) {
    const float f = static_cast<float>(x);
    std::memcpy(out.data(), &f, 4);
    return out;
  }
  if (dst_type == TYP_REAL64) {
    const double d = static_cast<double>(x);
    std::memcpy(out.data(), &d, 8);
    return out;
  }
  const P r = x < 0 ? x - P(0.5) : x + P(0.5);
  const Int128 lo = MinOf(dst_type), hi = MaxOf(dst_type);
  Int128 v;
  if (dst_type == TYP_UINT64) {
    v = r >= P(18446744073709551616.0) ? hi : r > 0 ? static_cast<Int128>(r) : 0;
  } else if (dst_type == TYP_INT64) {
    if (std::isnan(r)) v = hi;
    else if (r >= P(9223372036854775808.0)) v = hi;
    else if (r <= P(-9223372036854775808.0)) v = lo;
    else v = static_cast<Int128>(r);
  } else {
    v = r > static_cast<P>(hi) ? hi : r > static_cast<P>(lo) ? static_cast<Int128>(r) : lo;
  }
  PutElement(out.data(), dst_type, I(v));
  return out;
}

// The destination element's bytes for one source element.
inline Bytes Expected(int dst_type, int src_type, const uint8_t* source, double scale, double shift) {
  const double v = SourceAsDouble(source, src_type);
  if (SinglePrecision(dst_type, src_type))
    return StoreRule<float>(dst_type,
                            std::fma(static_cast<float>(v), static_cast<float>(scale), static_cast<float>(shift)));
  return StoreRule<double>(dst_type, std::fma(v, scale, shift));
}

// Equal bytes, or two NaNs of a real type.
inline bool SameElement(int type, const uint8_t* a, const uint8_t* b) {
  if (std::memcmp(a, b, ElementBytes(type)) == 0) return true;
  if (!IsRealType(type)) return false;
  return std::isnan(SourceAsDouble(a, type)) && std::isnan(SourceAsDouble(b, type));
}

inline std::string ShowElement(int type, const uint8_t* p) {
  if (IsRealType(type)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", SourceAsDouble(p, type));
    return text;
  }
  Int128 v = 0;
  for (int b = ElementBytes(type) - 1; b >= 0; --b) v = (v << 8) | p[b];
  if (IsSigned(type) && v > MaxOf(type)) v -= Pow2(8 * ElementBytes(type));
  const bool negative = v < 0;
  auto u = static_cast<Uint128>(negative ? -v : v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return negative ? "-" + digits : digits;
}

// "uint8 from int16": a destination and source type pair as a test names it.
inline std::string PairName(int dst_type, int src_type) {
  return tro_test::TypeName(dst_type) + " from " + tro_test::TypeName(src_type);
}

}  // namespace lin_model
