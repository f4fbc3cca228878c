// Shared pieces of the MergeImage tests: images over exact-size buffers (so that the address
// sanitizer sees any access outside an operand), typed element access, deterministic contents
// with the edge values of each type, and an independent reference of every element rule.
#ifndef NYRIMGPRC_TEST_TEST_MERGE_SUPPORT_H
#define NYRIMGPRC_TEST_TEST_MERGE_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/merge.h"

namespace mergetest {

template <class T>
struct TypeCode;
template <> struct TypeCode<uint8_t> { static constexpr int kValue = TYP_UINT8; };
template <> struct TypeCode<uint16_t> { static constexpr int kValue = TYP_UINT16; };
template <> struct TypeCode<uint32_t> { static constexpr int kValue = TYP_UINT32; };
template <> struct TypeCode<uint64_t> { static constexpr int kValue = TYP_UINT64; };
template <> struct TypeCode<int8_t> { static constexpr int kValue = TYP_INT8; };
template <> struct TypeCode<int16_t> { static constexpr int kValue = TYP_INT16; };
template <> struct TypeCode<int32_t> { static constexpr int kValue = TYP_INT32; };
template <> struct TypeCode<int64_t> { static constexpr int kValue = TYP_INT64; };
template <> struct TypeCode<float> { static constexpr int kValue = TYP_REAL32; };
template <> struct TypeCode<double> { static constexpr int kValue = TYP_REAL64; };

using AllElementTypes =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float, double>;

// Every code with a kernel for some type, and the codes that keep the order of their operands.
inline constexpr int kAllOps[] = {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_DIF, BIOP_ADF, BIOP_MUL, BIOP_AVG,
                                  BIOP_EUC, BIOP_DIV, BIOP_SSQ, BIOP_POW, BIOP_AND, BIOP_OR,  BIOP_XOR};
inline bool IsOrdered(int op) { return op == BIOP_DIF || op == BIOP_DIV || op == BIOP_POW; }
inline bool IsBitwise(int op) { return op == BIOP_AND || op == BIOP_OR || op == BIOP_XOR; }
template <class T>
bool HasKernel(int op) {
  return !(std::is_floating_point_v<T> && IsBitwise(op));
}

inline int ElementBits(int type) { return GetDizTypeBits(type); }

// An image over a buffer of exactly the bytes its rows occupy (gaps between rows included),
// optionally bottom-up (negative stride) and optionally starting `misalign` bytes past an
// aligned address. Gap bytes hold 0xA5 so that a test can see them untouched.
class TestImage {
 public:
  TestImage(int width, int height, int channels, int type, int gap_bytes = 0, bool bottom_up = false,
            int misalign = 0) {
    image_ = DizImg{width, height, 0, channels, type, 0, nullptr, nullptr};
    const int64_t row_bytes = (int64_t{width} * channels * ElementBits(type) + 7) / 8;
    const int64_t stride = row_bytes + gap_bytes;
    const int64_t total = height == 0 ? 0 : stride * (height - 1) + row_bytes;
    bytes_.assign(static_cast<size_t>(total + misalign), 0xA5);
    uint8_t* first = bytes_.data() + misalign;
    image_.stride = static_cast<int32_t>(bottom_up ? -stride : stride);
    image_.data = bottom_up && height > 0 ? first + stride * (height - 1) : first;
    if (total == 0) image_.data = width > 0 && height > 0 && channels > 0 ? first : nullptr;
  }
  TestImage(const TestImage& other) : bytes_(other.bytes_), image_(other.image_) {
    image_.data = other.image_.data == nullptr ? nullptr : bytes_.data() + (other.image_.data - other.bytes_.data());
  }
  TestImage& operator=(const TestImage& other) {
    TestImage copy(other);
    bytes_.swap(copy.bytes_);
    std::swap(image_, copy.image_);
    return *this;
  }

  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }
  int width() const { return image_.width; }
  int height() const { return image_.height; }
  int64_t RowElements() const { return int64_t{image_.width} * image_.channels; }
  uint8_t* Row(int y) const { return image_.data + int64_t{y} * image_.stride; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  template <class T>
  T At(int y, int64_t i) const {
    T value;
    std::memcpy(&value, Row(y) + i * int64_t{sizeof(T)}, sizeof value);
    return value;
  }
  template <class T>
  void Set(int y, int64_t i, T value) {
    std::memcpy(Row(y) + i * int64_t{sizeof(T)}, &value, sizeof value);
  }

 private:
  std::vector<uint8_t> bytes_;
  DizImg image_{};
};

// A 1 x 1 image of `channels` elements.
template <class T>
TestImage PixelImage(std::initializer_list<T> values) {
  TestImage pixel(1, 1, static_cast<int>(values.size()), TypeCode<T>::kValue);
  int64_t i = 0;
  for (T v : values) pixel.Set<T>(0, i++, v);
  return pixel;
}

// A one-row image of the given elements.
template <class T>
TestImage RowImage(const std::vector<T>& values, int channels = 1) {
  TestImage row(static_cast<int>(values.size()) / channels, 1, channels, TypeCode<T>::kValue);
  for (size_t i = 0; i < values.size(); ++i) row.Set<T>(0, static_cast<int64_t>(i), values[i]);
  return row;
}

// ---- Values ------------------------------------------------------------------------------

template <class T>
std::vector<T> EdgeValues() {
  using L = std::numeric_limits<T>;
  if constexpr (std::is_floating_point_v<T>) {
    return {T(0), -T(0), T(1), T(-1), T(0.5), T(2), T(3), T(-8), L::max(), L::lowest(), L::min(), L::denorm_min(),
            L::infinity(), -L::infinity(), L::quiet_NaN(), T(1e-3), T(123.25), T(-7.5)};
  } else {
    std::vector<T> values = {T(0), T(1), T(2), T(3), L::max(), T(L::max() - 1), L::min(), T(L::max() / 2),
                             T(L::max() / 2 + 1)};
    if constexpr (std::is_signed_v<T>) {
      for (T v : {T(-1), T(-2), T(-3), T(L::min() + 1), T(L::min() / 2)}) values.push_back(v);
    }
    return values;
  }
}

// Random elements, a third of them edge values; small magnitudes now and then so that products,
// powers and quotients fall inside the range as well as outside.
template <class T>
std::vector<T> RandomValues(size_t count, std::mt19937_64& random) {
  const std::vector<T> edges = EdgeValues<T>();
  std::vector<T> values(count);
  for (T& v : values) {
    const uint64_t pick = random() % 6;
    if (pick < 2) {
      v = edges[random() % edges.size()];
    } else if (pick == 2) {
      const int64_t small = static_cast<int64_t>(random() % 41) - (std::is_signed_v<T> ? 20 : 0);
      v = static_cast<T>(small);
    } else if constexpr (std::is_floating_point_v<T>) {
      const double unit = static_cast<double>(random() >> 11) / 9007199254740992.0;  // [0, 1)
      v = static_cast<T>(std::ldexp(unit - 0.5, static_cast<int>(random() % 40) - 20));
    } else {
      using U = std::make_unsigned_t<T>;
      v = static_cast<T>(static_cast<U>(random()));
    }
  }
  return values;
}

template <class T>
void FillRandom(TestImage& image, std::mt19937_64& random) {
  for (int y = 0; y < image.height(); ++y) {
    const std::vector<T> values = RandomValues<T>(static_cast<size_t>(image.RowElements()), random);
    for (int64_t i = 0; i < image.RowElements(); ++i) image.Set<T>(y, i, values[static_cast<size_t>(i)]);
  }
}

// Equal values; for reals equal bits, or both NaN.
template <class T>
bool SameElement(T x, T y) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::memcmp(&x, &y, sizeof x) == 0;
  } else {
    return x == y;
  }
}

template <class T>
std::string Show(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (%.17g)", static_cast<double>(x), static_cast<double>(x));
    return text;
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(x));
  } else {
    return std::to_string(static_cast<unsigned long long>(x));
  }
}

// ---- Reference of the element rules --------------------------------------------------------
// Written apart from the library's kernels: exact integer arithmetic in 128 bits, then the
// type's saturation or low bits.

__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;

template <class T>
T Saturated(Wide x) {
  const Wide lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  return static_cast<T>(x < lo ? lo : x > hi ? hi : x);
}

template <class T>
T LowBits(UWide x) {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(x));
}

// Real to integer: truncation toward zero, saturated.
template <class T, class R>
T TruncatedSaturated(R x) {
  const long double t = std::trunc(static_cast<long double>(x));
  if (std::isnan(t)) return std::numeric_limits<T>::min();
  if (t <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

template <class T>
T ReferenceInteger(int op, T a, T b) {
  const bool narrow = sizeof(T) <= 2;
  const Wide wa = a, wb = b;
  const auto sat_or_wrap = [&](Wide exact, UWide low) { return narrow ? Saturated<T>(exact) : LowBits<T>(low); };
  switch (op) {
    case BIOP_MIN: return a < b ? a : b;
    case BIOP_MAX: return a > b ? a : b;
    case BIOP_ADD: return sat_or_wrap(wa + wb, static_cast<UWide>(wa) + static_cast<UWide>(wb));
    case BIOP_DIF: return sat_or_wrap(wa - wb, static_cast<UWide>(wa) - static_cast<UWide>(wb));
    case BIOP_ADF: {
      const Wide d = wa > wb ? wa - wb : wb - wa;
      return narrow ? Saturated<T>(d) : LowBits<T>(static_cast<UWide>(d));
    }
    case BIOP_MUL: return sat_or_wrap(narrow ? wa * wb : 0, static_cast<UWide>(wa) * static_cast<UWide>(wb));
    case BIOP_AVG: {
      const Wide s = wa + wb + 1;
      return static_cast<T>(s >= 0 ? s / 2 : -((-s + 1) / 2));
    }
    case BIOP_SSQ: {
      const UWide ua = static_cast<UWide>(wa), ub = static_cast<UWide>(wb);
      return sat_or_wrap(narrow ? wa * wa + wb * wb : 0, ua * ua + ub * ub);
    }
    case BIOP_EUC:
      if constexpr (sizeof(T) <= 2) {
        const float fa = static_cast<float>(a), fb = static_cast<float>(b);
        return TruncatedSaturated<T>(std::sqrt(std::fma(fa, fa, fb * fb)));
      } else {
        const double da = static_cast<double>(a), db = static_cast<double>(b);
        return TruncatedSaturated<T>(std::sqrt(std::fma(da, da, db * db)));
      }
    case BIOP_DIV: {
      if (b == 0) return a > 0 ? std::numeric_limits<T>::max() : a < 0 ? std::numeric_limits<T>::min() : T(0);
      // Nearest, halves away from zero (halves up for unsigned: the same thing there).
      const Wide ma = wa < 0 ? -wa : wa, mb = wb < 0 ? -wb : wb;
      const Wide q = (2 * ma + mb) / (2 * mb);
      return Saturated<T>((wa < 0) != (wb < 0) ? -q : q);
    }
    case BIOP_POW:
      return TruncatedSaturated<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
    case BIOP_AND: return static_cast<T>(a & b);
    case BIOP_OR: return static_cast<T>(a | b);
    case BIOP_XOR: return static_cast<T>(a ^ b);
    default: return T(0);
  }
}

template <class T>
T ReferenceReal(int op, T a, T b) {
  switch (op) {
    case BIOP_MIN: return b < a ? b : a;
    case BIOP_MAX: return b > a ? b : a;
    case BIOP_ADD: return a + b;
    case BIOP_DIF: return a - b;
    // Not fabs: the rule gives -0 for (+0, -0).
    case BIOP_ADF: return a > b ? a - b : b - a;
    case BIOP_MUL: return a * b;
    case BIOP_AVG: return (a + b) / T(2);
    case BIOP_EUC: return std::sqrt(std::fma(a, a, b * b));
    case BIOP_DIV: return a / b;
    case BIOP_SSQ: return std::fma(a, a, b * b);
    case BIOP_POW: return std::pow(a, b);
    default: return T(0);
  }
}

template <class T>
T Reference(int op, T a, T b) {
  if constexpr (std::is_floating_point_v<T>) return ReferenceReal(op, a, b);
  else return ReferenceInteger(op, a, b);
}

}  // namespace mergetest

#endif  // NYRIMGPRC_TEST_TEST_MERGE_SUPPORT_H
