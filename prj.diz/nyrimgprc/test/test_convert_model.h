// The model of ConvertImage: every element rule written with explicit clamping in wide
// arithmetic (__int128 and long double, which holds every 64-bit integer exactly), generators of
// interesting source values, element access to raw lines, and the sweep over every binary32
// input.
#ifndef NYRIMGPRC_TEST_TEST_CONVERT_MODEL_H
#define NYRIMGPRC_TEST_TEST_CONVERT_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/element-traits.h"

namespace convert_test {

using nyrimgprc::ElemTraits;

// Wide enough for every value of every integer element type, and for the masks of extension.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

// What NaN becomes in an integer destination.
template <class D, class S>
D ModelNan() {
  if constexpr (std::is_same_v<D, int64_t>) return std::numeric_limits<D>::max();
  if constexpr (std::is_same_v<D, int32_t>)
    return std::is_same_v<S, float> ? std::numeric_limits<D>::max() : std::numeric_limits<D>::min();
  return 0;
}

// The element rule of the pair (D, S), computed without the library's code paths.
template <class D, class S>
D ModelConvert(S x) {
  using Wide = Int128;
  constexpr bool kRealD = std::is_floating_point_v<D>;
  constexpr bool kRealS = std::is_floating_point_v<S>;
  const Wide lo = static_cast<Wide>(std::numeric_limits<D>::lowest());
  const Wide hi = static_cast<Wide>(std::numeric_limits<D>::max());
  if constexpr (kRealD) {
    // long double holds every source exactly, so the one rounding happens on the way into D.
    return static_cast<D>(static_cast<long double>(x));
  } else if constexpr (!kRealS) {
    const Wide v = x;
    if (sizeof(S) < sizeof(D)) {
      // Extension: the low bits of the sign- or zero-extended value.
      const Uint128 mask = (static_cast<Uint128>(1) << (8 * sizeof(D))) - 1;
      const auto bits = static_cast<uint64_t>(static_cast<Uint128>(v) & mask);
      D out;
      std::memcpy(&out, &bits, sizeof(D));
      return out;
    }
    return static_cast<D>(v < lo ? lo : v > hi ? hi : v);
  } else {
    if (std::isnan(x)) return ModelNan<D, S>();
    // The half is added (or subtracted) in the source's own precision before truncation.
    const bool up = std::is_unsigned_v<D> || !(x < 0);
    const S y = up ? static_cast<S>(x + static_cast<S>(0.5)) : static_cast<S>(x - static_cast<S>(0.5));
    const long double t = std::trunc(static_cast<long double>(y));
    if (t <= static_cast<long double>(lo)) return static_cast<D>(lo);
    if (t >= static_cast<long double>(hi)) return static_cast<D>(hi);
    return static_cast<D>(static_cast<Wide>(t));
  }
}

// Values at every boundary that some destination has: type limits, their neighbours, halves,
// and for reals the special values; then pseudo-random values of every magnitude.
template <class S>
std::vector<S> InterestingValues(std::size_t random_count = 400, uint32_t seed = 7) {
  std::vector<S> values;
  const long double anchors[] = {0,           1,           2,           127,         128,         255,
                                 256,         32767,       32768,       65535,       65536,       2147483647.0L,
                                 2147483648.0L, 4294967295.0L, 4294967296.0L, 9223372036854775807.0L,
                                 9223372036854775808.0L, 18446744073709551615.0L, 16777217.0L, 9007199254740993.0L,
                                 8388609.0L,  3e9L};
  if constexpr (std::is_floating_point_v<S>) {
    constexpr S kInf = std::numeric_limits<S>::infinity();
    const S specials[] = {S(0.5), std::nextafter(S(0.5), S(0)), std::nextafter(S(0.5), S(1)), S(1.5), S(2.5),
                          S(0.4), S(0.6), S(126.5), S(127.6), S(254.5), S(255.4), S(1e30), kInf,
                          std::numeric_limits<S>::quiet_NaN(), std::numeric_limits<S>::max(),
                          std::numeric_limits<S>::denorm_min(), std::numeric_limits<S>::min()};
    for (S s : specials) {
      values.push_back(s);
      values.push_back(-s);
    }
    values.push_back(S(-0.0));
    for (long double a : anchors) {
      for (long double d : {0.0L, 0.4L, 0.5L, 0.6L, -0.4L, -0.5L, -0.6L}) {
        values.push_back(static_cast<S>(a + d));
        values.push_back(static_cast<S>(-a - d));
      }
      const S s = static_cast<S>(a);
      values.push_back(std::nextafter(s, S(0)));
      values.push_back(std::nextafter(s, kInf));
      values.push_back(-std::nextafter(s, S(0)));
    }
  } else {
    for (long double a : anchors) {
      for (long double d : {-1.0L, 0.0L, 1.0L}) {
        const long double v = a + d;
        // Out-of-range anchors wrap through uint64: every bit pattern of S is a valid source.
        const auto u = v >= 18446744073709551616.0L ? ~uint64_t{0} : static_cast<uint64_t>(v < 0 ? 0 : v);
        values.push_back(static_cast<S>(u));
        values.push_back(static_cast<S>(uint64_t{0} - u));
      }
    }
    values.push_back(std::numeric_limits<S>::min());
    values.push_back(std::numeric_limits<S>::max());
  }
  std::mt19937_64 random(seed);
  for (std::size_t i = 0; i < random_count; ++i) {
    const uint64_t bits = random();
    if constexpr (std::is_floating_point_v<S>) {
      // Half random bit patterns (NaNs and extremes included), half values of moderate size.
      if (i % 2 == 0) {
        S v;
        std::memcpy(&v, &bits, sizeof(S));
        values.push_back(v);
      } else {
        const int exponent = static_cast<int>(bits % 70) - 4;
        const long double mantissa = static_cast<long double>(bits >> 11) / 9007199254740992.0L - 0.5L;
        values.push_back(static_cast<S>(std::ldexp(mantissa, exponent)));
      }
    } else {
      // Shifted so that small magnitudes, where saturation bounds lie, are common.
      S v;
      const uint64_t shifted = static_cast<uint64_t>(static_cast<int64_t>(bits) >> (bits % 60));
      std::memcpy(&v, &shifted, sizeof(S));
      values.push_back(v);
    }
  }
  return values;
}

// The bytes of n elements of T.
template <class T>
std::vector<uint8_t> BytesOf(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <class T>
T ElementAt(const uint8_t* line, std::size_t i) {
  T v;
  std::memcpy(&v, line + i * sizeof(T), sizeof(T));
  return v;
}

// Calls f(TypeTag<D>, TypeTag<S>) for each of the 100 ordered pairs of computing types.
template <class F>
void ForEachPair(F&& f) {
  nyrimgprc::ForEachElemType([&](auto d) { nyrimgprc::ForEachElemType([&](auto s) { f(d, s); }); });
}

// Every binary32 bit pattern (every 31st under the address sanitizer) through convert(bits), which
// converts a chunk of consecutive patterns, each result checked by matches(pattern, result);
// chunks spread over `threads` threads. One failure names the smallest pattern that mismatched.
template <class Convert, class Matches>
void ExpectEveryBinary32(int threads, Convert convert, Matches matches) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kStride = 31;
#else
  constexpr uint64_t kStride = 1;
#endif
  constexpr uint64_t kInputs = (uint64_t{1} << 32) / kStride;
  constexpr uint64_t kChunk = 1 << 16;
  const auto thread_count = static_cast<uint64_t>(threads);
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint64_t> first_mismatch{~uint64_t{0}};
  std::vector<std::thread> workers;
  for (uint64_t t = 0; t < thread_count; ++t) {
    workers.emplace_back([&, t] {
      std::vector<uint32_t> bits(kChunk);
      for (uint64_t start = t * kChunk; start < kInputs; start += thread_count * kChunk) {
        const uint64_t count = std::min(kChunk, kInputs - start);
        bits.resize(count);
        for (uint64_t i = 0; i < count; ++i) bits[i] = static_cast<uint32_t>((start + i) * kStride);
        const auto out = convert(bits);
        for (uint64_t i = 0; i < count; ++i) {
          if (!matches(bits[i], out[i])) {
            ++mismatches;
            uint64_t seen = first_mismatch.load();
            while (bits[i] < seen && !first_mismatch.compare_exchange_weak(seen, bits[i])) {
            }
          }
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(mismatches.load(), 0u) << std::hex << "first at binary32 0x" << first_mismatch.load();
}

}  // namespace convert_test

#endif  // NYRIMGPRC_TEST_TEST_CONVERT_MODEL_H
