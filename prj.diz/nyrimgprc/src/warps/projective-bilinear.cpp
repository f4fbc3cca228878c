// Bilinear sampling of the projective warp: one kernel template, instantiated for every element
// type but TYP_UINT1 and TYP_REAL16, whose per-type part is the traits record below.
//
// The rule, in single precision, for destination pixel (x, y) with D = rd + ds nonzero:
// - q = 1 / D, sx = fma(rx + xs, q, -1/2), sy likewise: source coordinates in which the centre
//   of source pixel (i, j) lies at (i, j).
// - x0 = trunc(sx - 1) where the sign bit of sx is set, trunc(sx) otherwise (the floor but for
//   negative integers and -0, which give one less; NaN and out-of-range values give INT32_MIN),
//   fx = sx - x0; y0 and fy likewise.
// - Inside (x0 >= 0, x0 + 1 < W, y0 >= 0, y0 + 1 < H): per channel the four-term sum
//   (p10 fx)(1 - fy), then fused p00 (1 - fx) by 1 - fy, p01 (1 - fx) by fy, p11 fx by fy (each
//   product rounded before its fused step), then the store.
// - Border (x0 < W, x0 + 1 >= 0, y0 < H, y0 + 1 >= 0, not inside): neighbours outside the source
//   take the fill pixel, or are left out of the sum without one; the sum is divided by the
//   weight sum S (a S below 1e-16 counting as 1), also when all four neighbours are present.
// - Outside: the fill pixel bit for bit, or nothing without one.
// - Under the guarded strategy a pixel whose D is zero is not written, even with a fill.
// Real64 forms the weights as above and widens them: its sums run in double. The 64-bit integers
// take the inside formula in float but the border sum in double, from elements and weights each
// converted once (one correct rounding, never through double on the way to float); that sum is
// rounded to float before its division.
// The store rounds half away from zero (+-1/2 in float, then truncation) and saturates: the
// type's maximum where r < HI fails (NaN too), its minimum where r > LO fails. Reals store the
// value as computed.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/core/simd.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {
namespace {

using Float4 = simd::Vec<float, 4>;

// Inside: the precision of the inside formula. Border: the precision of the border sum; where
// it is wider than Inside but the store still takes a float (the 64-bit integers), the sum is
// rounded to float and divided by the float weight sum, otherwise it is divided in Border.
// kHigh and kLow bound the rounded value r; Truncate turns an r strictly between them into T.
template <class T>
struct BilinearTraits;

template <class T, float kHighBound, float kLowBound, class BorderSum = float>
struct RoundingTraits {
  using Inside = float;
  using Border = BorderSum;
  static constexpr bool kRounds = true;
  static constexpr float kHigh = kHighBound, kLow = kLowBound;
  static T Truncate(float r) {
    if constexpr (sizeof(T) <= 2 || std::is_same_v<T, int32_t>) return static_cast<T>(TruncateToInt32(r));
    // r lies in (kLow, kHigh), where the conversion is defined.
    else if constexpr (std::is_same_v<T, uint32_t>) return static_cast<uint32_t>(static_cast<int64_t>(r));
    else return static_cast<T>(r);
  }
};

template <>
struct BilinearTraits<uint8_t> : RoundingTraits<uint8_t, 255.0f, 0.0f> {};
template <>
struct BilinearTraits<int8_t> : RoundingTraits<int8_t, 127.0f, -128.0f> {};
template <>
struct BilinearTraits<uint16_t> : RoundingTraits<uint16_t, 65535.0f, 0.0f> {};
template <>
struct BilinearTraits<int16_t> : RoundingTraits<int16_t, 32767.0f, -32768.0f> {};
template <>
struct BilinearTraits<int32_t> : RoundingTraits<int32_t, 2147483648.0f, -2147483648.0f> {};
template <>
struct BilinearTraits<uint32_t> : RoundingTraits<uint32_t, 4294967296.0f, 0.0f> {};
template <>
struct BilinearTraits<int64_t> : RoundingTraits<int64_t, 9223372036854775808.0f, -9223372036854775808.0f, double> {};
template <>
struct BilinearTraits<uint64_t> : RoundingTraits<uint64_t, 18446744073709551616.0f, 0.0f, double> {};
template <>
struct BilinearTraits<float> {
  using Inside = float;
  using Border = float;
  static constexpr bool kRounds = false;
};
template <>
struct BilinearTraits<double> {
  using Inside = double;
  using Border = double;
  static constexpr bool kRounds = false;
};

// One store for every value that reaches an element, inside or border: half away from zero
// (-0 and NaN take + 1/2), the maximum where r < HI fails (NaN too), the minimum where r > LO
// fails. For the unsigned types an inside value is never negative, so this also is their
// inside store (r + 1/2, saturated above only).
template <class T, class V>
T Store(V v) {
  using Traits = BilinearTraits<T>;
  if constexpr (Traits::kRounds) {
    const float r = v < 0.0f ? v - 0.5f : v + 0.5f;
    if (!(r < Traits::kHigh)) return std::numeric_limits<T>::max();
    if (!(r > Traits::kLow)) return std::numeric_limits<T>::min();
    return Traits::Truncate(r);
  } else {
    return static_cast<T>(v);
  }
}

// The cell of a coordinate: one less than the floor for negative integers and -0.
int32_t Cell(float s) { return TruncateToInt32(std::signbit(s) ? s - 1.0f : s); }

template <class T>
T Element(const uint8_t* pixel, int32_t k) {
  T value;
  std::memcpy(&value, pixel + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T)), sizeof value);
  return value;
}

template <class T>
struct BilinearSampler {
  using Work = typename BilinearTraits<T>::Inside;
  using Sum = typename BilinearTraits<T>::Border;

  const ProjectiveFrame& frame;
  const uint8_t* source;
  ptrdiff_t source_stride;
  int32_t source_width, source_height;
  int32_t channels;
  size_t pixel_bytes;
  const uint8_t* fill;

  uint8_t* At(uint8_t* row, int32_t x) const {
    return row + static_cast<ptrdiff_t>(x) * static_cast<ptrdiff_t>(pixel_bytes);
  }
  const uint8_t* SourcePixel(int32_t sx, int32_t sy) const {
    return source + static_cast<ptrdiff_t>(sy) * source_stride +
           static_cast<ptrdiff_t>(sx) * static_cast<ptrdiff_t>(pixel_bytes);
  }

  void Outside(uint8_t* row, int32_t begin, int32_t end) const {
    if (fill == nullptr) return;
    for (int32_t x = begin; x < end; ++x) std::memcpy(At(row, x), fill, pixel_bytes);
  }
  // A guarded pixel whose D is zero gets no sample, even with a fill.
  void ZeroDenominator(uint8_t*, int32_t) const {}

  // Every neighbour present; x0, y0 the top-left neighbour.
  void Inside(uint8_t* out, int32_t x0, int32_t y0, float fx, float fy) const {
    const uint8_t* p00 = SourcePixel(x0, y0);
    const uint8_t* p01 = p00 + source_stride;
    const Work wx = fx, wy = fy, gx = 1.0f - fx, gy = 1.0f - fy;
    for (int32_t k = 0; k < channels; ++k) {
      Work acc = (static_cast<Work>(Element<T>(p00 + pixel_bytes, k)) * wx) * gy;
      acc = std::fma(static_cast<Work>(Element<T>(p00, k)) * gx, gy, acc);
      acc = std::fma(static_cast<Work>(Element<T>(p01, k)) * gx, wy, acc);
      acc = std::fma(static_cast<Work>(Element<T>(p01 + pixel_bytes, k)) * wx, wy, acc);
      const T value = Store<T>(acc);
      std::memcpy(out + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T)), &value, sizeof value);
    }
  }

  void Border(uint8_t* out, int32_t x0, int32_t y0, float fx, float fy) const {
    const bool left = x0 >= 0, right = x0 + 1 < source_width, top = y0 >= 0, bottom = y0 + 1 < source_height;
    // Neighbours p00, p10, p01, p11: the source pixel, the fill, or none.
    const uint8_t* p00 = left && top ? SourcePixel(x0, y0) : fill;
    const uint8_t* p10 = right && top ? SourcePixel(x0 + 1, y0) : fill;
    const uint8_t* p01 = left && bottom ? SourcePixel(x0, y0 + 1) : fill;
    const uint8_t* p11 = right && bottom ? SourcePixel(x0 + 1, y0 + 1) : fill;
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const float a00 = p00 != nullptr ? 1.0f : 0.0f, a01 = p01 != nullptr ? 1.0f : 0.0f;
    const float a10 = p10 != nullptr ? fx : 0.0f, a11 = p11 != nullptr ? fx : 0.0f;
    float weights = std::fma(a11, fy, std::fma(a01 * gx, fy, std::fma(a00 * gx, gy, gy * a10)));
    if (std::fabs(weights) < 1e-16f) weights = 1.0f;
    const Sum wx = fx, wy = fy, wgx = gx, wgy = gy;
    for (int32_t k = 0; k < channels; ++k) {
      // An absent neighbour's term is left out, the others keep their order.
      Sum acc = 0;
      bool started = false;
      const auto add = [&](const uint8_t* p, Sum w1, Sum w2) {
        if (p == nullptr) return;
        const Sum product = static_cast<Sum>(Element<T>(p, k)) * w1;
        acc = started ? std::fma(product, w2, acc) : product * w2;
        started = true;
      };
      add(p10, wx, wgy);
      add(p00, wgx, wgy);
      add(p01, wgx, wy);
      add(p11, wx, wy);
      T value;
      if constexpr (std::is_same_v<Sum, Work>)
        value = Store<T>(acc / static_cast<Sum>(weights));
      else
        value = Store<T>(RoundToFloat(acc) / weights);
      std::memcpy(out + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T)), &value, sizeof value);
    }
  }

  void Sample(uint8_t* out, float sx, float sy) const {
    const int32_t x0 = Cell(sx), y0 = Cell(sy);
    // x0 + 1 cannot overflow: a truncated float is at most 2^31 - 128.
    const int32_t x1 = x0 + 1, y1 = y0 + 1;
    if (x0 >= 0 && x1 < source_width && y0 >= 0 && y1 < source_height) {
      Inside(out, x0, y0, sx - static_cast<float>(x0), sy - static_cast<float>(y0));
    } else if (x0 < source_width && x1 >= 0 && y0 < source_height && y1 >= 0) {
      Border(out, x0, y0, sx - static_cast<float>(x0), sy - static_cast<float>(y0));
    } else if (fill != nullptr) {
      std::memcpy(out, fill, pixel_bytes);
    }
  }

  void Pixel(uint8_t* row, int32_t x, const RowTerms& t) const {
    const ColumnTerms& c = frame.columns[x];
    const float q = 1.0f / (t.rd + c.ds);
    Sample(At(row, x), std::fma(t.rx + c.xs, q, -0.5f), std::fma(t.ry + c.ys, q, -0.5f));
  }

  // Every pixel of the group is inside with positive coordinates, where plain truncation is the
  // cell; the indices are still tested, and a pixel failing the test takes the whole rule.
  void Group(uint8_t* row, int32_t x, const RowTerms& t) const {
    const float* g = frame.groups + 3 * static_cast<ptrdiff_t>(x);
    const Float4 half = simd::Splat<float, 4>(-0.5f);
    const Float4 q = simd::Splat<float, 4>(1.0f) / (simd::Splat<float, 4>(t.rd) + simd::LoadAt<Float4>(g, 8));
    const Float4 sx = simd::Fma(simd::Splat<float, 4>(t.rx) + simd::LoadAt<Float4>(g, 0), q, half);
    const Float4 sy = simd::Fma(simd::Splat<float, 4>(t.ry) + simd::LoadAt<Float4>(g, 4), q, half);
    alignas(16) int32_t x0[4], y0[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), _mm_cvttps_epi32(simd::BitCast<__m128>(sx)));
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), _mm_cvttps_epi32(simd::BitCast<__m128>(sy)));
    for (int j = 0; j < 4; ++j) {
      if (static_cast<uint32_t>(x0[j]) < static_cast<uint32_t>(source_width - 1) &&
          static_cast<uint32_t>(y0[j]) < static_cast<uint32_t>(source_height - 1))
        Inside(At(row, x + j), x0[j], y0[j], sx[j] - static_cast<float>(x0[j]), sy[j] - static_cast<float>(y0[j]));
      else
        Sample(At(row, x + j), sx[j], sy[j]);
    }
  }
};

template <class T>
int RunBilinear(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill) {
  ProjectiveFrame frame;
  DescribeProjectiveFrame(&frame, matrix, dst, src);
  diz::ScratchBuffer columns, groups;
  if (const int status = LeaseColumnTables(&frame, &columns, &groups)) return status;
  BilinearSampler<T> sampler{frame,
                             src.data,
                             static_cast<ptrdiff_t>(src.stride),
                             src.width,
                             src.height,
                             dst.channels,
                             static_cast<size_t>(dst.channels) * sizeof(T),
                             fill};
  ProduceRows(frame, dst, sampler);
  return NO_ERRORS;
}

template <class T>
void SampleOne(const DizImg& src, const uint8_t* fill, float sx, float sy, uint8_t* out) {
  ProjectiveFrame frame{};
  BilinearSampler<T> sampler{frame,
                             src.data,
                             static_cast<ptrdiff_t>(src.stride),
                             src.width,
                             src.height,
                             src.channels,
                             static_cast<size_t>(src.channels) * sizeof(T),
                             fill};
  sampler.Sample(out, sx, sy);
}

}  // namespace

void SampleBilinearForTest(const DizImg& src, const uint8_t* fill, float sx, float sy, uint8_t* out) {
  switch (src.element_type) {
    case TYP_UINT8: return SampleOne<uint8_t>(src, fill, sx, sy, out);
    case TYP_INT8: return SampleOne<int8_t>(src, fill, sx, sy, out);
    case TYP_UINT16: return SampleOne<uint16_t>(src, fill, sx, sy, out);
    case TYP_INT16: return SampleOne<int16_t>(src, fill, sx, sy, out);
    case TYP_INT32: return SampleOne<int32_t>(src, fill, sx, sy, out);
    case TYP_UINT32: return SampleOne<uint32_t>(src, fill, sx, sy, out);
    case TYP_INT64: return SampleOne<int64_t>(src, fill, sx, sy, out);
    case TYP_UINT64: return SampleOne<uint64_t>(src, fill, sx, sy, out);
    case TYP_REAL32: return SampleOne<float>(src, fill, sx, sy, out);
    case TYP_REAL64: return SampleOne<double>(src, fill, sx, sy, out);
    default: return;
  }
}

bool HasProjectiveBilinear(int type, int medium_precision) {
  switch (type) {
    case TYP_UINT8: return medium_precision <= 0;
    case TYP_INT8:
    case TYP_UINT16:
    case TYP_INT16:
    case TYP_INT32:
    case TYP_UINT32:
    case TYP_INT64:
    case TYP_UINT64:
    case TYP_REAL32:
    case TYP_REAL64: return true;
    default: return false;
  }
}

int ProjectiveBilinear(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill) {
  switch (dst.element_type) {
    case TYP_UINT8: return RunBilinear<uint8_t>(dst, src, matrix, fill);
    case TYP_INT8: return RunBilinear<int8_t>(dst, src, matrix, fill);
    case TYP_UINT16: return RunBilinear<uint16_t>(dst, src, matrix, fill);
    case TYP_INT16: return RunBilinear<int16_t>(dst, src, matrix, fill);
    case TYP_INT32: return RunBilinear<int32_t>(dst, src, matrix, fill);
    case TYP_UINT32: return RunBilinear<uint32_t>(dst, src, matrix, fill);
    case TYP_INT64: return RunBilinear<int64_t>(dst, src, matrix, fill);
    case TYP_UINT64: return RunBilinear<uint64_t>(dst, src, matrix, fill);
    case TYP_REAL32: return RunBilinear<float>(dst, src, matrix, fill);
    case TYP_REAL64: return RunBilinear<double>(dst, src, matrix, fill);
    default: return NOT_IMPLEMENTED;
  }
}

}  // namespace nyrimgprc::warp
