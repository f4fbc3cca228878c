// An independent model of the conditional combine for the tests: the relation of an op on two
// key elements given as bit patterns of any key type, with its own arithmetic (wide integers,
// doubles, an explicit rank for the most negative absolute value), key values that reach every
// edge, and the pixel-by-pixel expectation over test images.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace combinetest {

using tro_test::Wide;

inline constexpr int kKeyTypes[] = {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                                    TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL32, TYP_REAL64};
// Every op that reaches a kernel.
inline constexpr int kKernelOps[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14};

inline bool IsRealType(int type) { return type == TYP_REAL32 || type == TYP_REAL64; }
inline bool IsSignedType(int type) { return type >= TYP_INT8 && type <= TYP_INT64; }
inline int KeyBytes(int type) { return GetDizTypeBytes(type); }

// The low bytes of bits as a key element of the type.
inline void PutKey(uint8_t* at, int type, uint64_t bits) { std::memcpy(at, &bits, static_cast<size_t>(KeyBytes(type))); }
inline uint64_t GetKey(const uint8_t* at, int type) {
  uint64_t bits = 0;
  std::memcpy(&bits, at, static_cast<size_t>(KeyBytes(type)));
  return bits;
}

inline uint64_t F32(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}
inline uint64_t F64(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}
// An integer key of the type from its value (two's complement for negatives).
inline uint64_t Int(int type, Wide v) {
  const int bits = 8 * KeyBytes(type);
  const auto u = static_cast<uint64_t>(v);
  return bits == 64 ? u : u & ((uint64_t{1} << bits) - 1);
}
// A key of the type from a double: real keys take the value, integer keys its integer.
inline uint64_t Key(int type, double v) {
  if (type == TYP_REAL32) return F32(static_cast<float>(v));
  if (type == TYP_REAL64) return F64(v);
  return Int(type, static_cast<Wide>(static_cast<long long>(v)));
}

// The relation of op (1 .. 6 plain, 9 .. 14 on absolute values) on two keys of the type.
inline bool ModelHolds(int op, int type, uint64_t bits1, uint64_t bits2) {
  const bool absolute = op > 8;
  const int relation = absolute ? op - 8 : op;
  const auto decide = [relation](auto a, auto b) {
    switch (relation) {
      case 1: return a == b;
      case 2: return a < b;
      case 3: return a <= b;
      case 4: return a > b;
      case 5: return a >= b;
      default: return a != b;
    }
  };
  if (IsRealType(type)) {
    double a, b;
    if (type == TYP_REAL32) {
      float fa, fb;
      const auto la = static_cast<uint32_t>(bits1), lb = static_cast<uint32_t>(bits2);
      std::memcpy(&fa, &la, 4);
      std::memcpy(&fb, &lb, 4);
      a = fa;
      b = fb;
    } else {
      std::memcpy(&a, &bits1, 8);
      std::memcpy(&b, &bits2, 8);
    }
    if (absolute) {
      a = std::isnan(a) ? a : std::fabs(a);
      b = std::isnan(b) ? b : std::fabs(b);
    }
    return decide(a, b);
  }
  const int width = 8 * KeyBytes(type);
  Wide a = static_cast<Wide>(bits1), b = static_cast<Wide>(bits2);
  if (IsSignedType(type)) {
    const Wide half = Wide{1} << (width - 1);
    if (a >= half) a -= 2 * half;
    if (b >= half) b -= 2 * half;
    if (absolute) {
      // The most negative value has no positive counterpart in its width and ranks lowest.
      a = a == -half ? Wide{-1} : (a < 0 ? -a : a);
      b = b == -half ? Wide{-1} : (b < 0 ? -b : b);
    }
  }
  return decide(a, b);
}

// Edge keys of the type as bit patterns: zeros, ones, limits and their neighbours; for reals
// signed zeros, subnormals, infinities and NaNs of both signs.
inline std::vector<uint64_t> EdgeKeys(int type) {
  std::vector<uint64_t> keys;
  const auto add = [&](auto values) {
    for (auto v : values) {
      uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof v);
      keys.push_back(bits);
    }
  };
  switch (type) {
    case TYP_UINT8: add(tro_test::EdgeValues<uint8_t>()); break;
    case TYP_UINT16: add(tro_test::EdgeValues<uint16_t>()); break;
    case TYP_UINT32: add(tro_test::EdgeValues<uint32_t>()); break;
    case TYP_UINT64: add(tro_test::EdgeValues<uint64_t>()); break;
    case TYP_INT8: add(tro_test::EdgeValues<int8_t>()); break;
    case TYP_INT16: add(tro_test::EdgeValues<int16_t>()); break;
    case TYP_INT32: add(tro_test::EdgeValues<int32_t>()); break;
    case TYP_INT64: add(tro_test::EdgeValues<int64_t>()); break;
    case TYP_REAL32:
      add(tro_test::EdgeValues<float>());
      keys.push_back(F32(-std::numeric_limits<float>::quiet_NaN()));
      keys.push_back(F32(-std::numeric_limits<float>::denorm_min()));
      break;
    default:
      add(tro_test::EdgeValues<double>());
      keys.push_back(F64(-std::numeric_limits<double>::quiet_NaN()));
      keys.push_back(F64(-std::numeric_limits<double>::denorm_min()));
      break;
  }
  return keys;
}

// Key pairs that reach every outcome: edge keys, random bits, equal keys and keys of opposite
// sign (the negation in two's complement, or the sign bit flipped for reals).
struct KeyPairs {
  std::vector<uint64_t> first, second;
};
inline KeyPairs RandomKeyPairs(int type, size_t count, std::mt19937_64& random) {
  const std::vector<uint64_t> edges = EdgeKeys(type);
  const int width = 8 * KeyBytes(type);
  const uint64_t all = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  const auto pick = [&] { return random() % 3 == 0 ? edges[random() % edges.size()] : random() & all; };
  KeyPairs pairs;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t a = pick();
    uint64_t b;
    switch (random() % 4) {
      case 0: b = a; break;
      case 1: b = (IsRealType(type) ? a ^ (uint64_t{1} << (width - 1)) : uint64_t{0} - a) & all; break;
      default: b = pick(); break;
    }
    pairs.first.push_back(a);
    pairs.second.push_back(b);
  }
  return pairs;
}

// Writes the pairs into two key images row after row, every element of every channel.
inline void FillKeys(tro_test::TestImage& key1, tro_test::TestImage& key2, int type, const KeyPairs& pairs) {
  size_t i = 0;
  for (int y = 0; y < key1.height(); ++y)
    for (int64_t x = 0; x < key1.RowElements(); ++x, ++i) {
      PutKey(key1.Row(y) + x * KeyBytes(type), type, pairs.first[i]);
      PutKey(key2.Row(y) + x * KeyBytes(type), type, pairs.second[i]);
    }
}

// The pixel rows dst must hold: src1's pixel where the model holds, else src2's.
inline std::vector<uint8_t> ModelPixels(const DizImg& src1, const DizImg& src2, const DizImg& key1,
                                        const DizImg& key2, int op, int key_type, int width, int height,
                                        int pixel_bytes) {
  std::vector<uint8_t> out;
  const int kb = KeyBytes(key_type);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool holds = ModelHolds(op, key_type, GetKey(tro_test::RowOf(key1, y) + x * kb, key_type),
                                    GetKey(tro_test::RowOf(key2, y) + x * kb, key_type));
      const uint8_t* s = tro_test::RowOf(holds ? src1 : src2, y) + static_cast<ptrdiff_t>(x) * pixel_bytes;
      out.insert(out.end(), s, s + pixel_bytes);
    }
  return out;
}

inline std::string ShowKey(int type, uint64_t bits) {
  char text[64];
  if (type == TYP_REAL32) {
    float v;
    const auto b = static_cast<uint32_t>(bits);
    std::memcpy(&v, &b, 4);
    std::snprintf(text, sizeof text, "%a", static_cast<double>(v));
  } else if (type == TYP_REAL64) {
    double v;
    std::memcpy(&v, &bits, 8);
    std::snprintf(text, sizeof text, "%a", v);
  } else {
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(bits));
  }
  return text;
}

}  // namespace combinetest
