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
#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/warps/projective-fixed.h"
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
    if constexpr (sizeof(T) <= 2 || std::is_same_v<T, int32_t>) {
      // The intrinsic truncation is defined everywhere, so the bounds can follow it without a
      // branch: a value it cannot hold is replaced by one of them.
      int32_t t = TruncateToInt32(r);
      // The upper bound last: NaN fails both tests and takes the maximum.
      t = r > Traits::kLow ? t : static_cast<int32_t>(std::numeric_limits<T>::min());
      t = r < Traits::kHigh ? t : static_cast<int32_t>(std::numeric_limits<T>::max());
      return static_cast<T>(t);
    } else {
      if (!(r < Traits::kHigh)) return std::numeric_limits<T>::max();
      if (!(r > Traits::kLow)) return std::numeric_limits<T>::min();
      return Traits::Truncate(r);
    }
  } else {
    return static_cast<T>(v);
  }
}

// The cell of a coordinate: one less than the floor for negative integers and -0.
int32_t Cell(float s) { return TruncateToInt32(std::signbit(s) ? s - 1.0f : s); }

// Channel blocks: a pixel of at least kBlock channels takes kBlock per step, in vectors of
// kSlots slots of its inside precision, then the rest one by one. Every slot runs the one-by-one
// arithmetic in the same order, so the blocks change no result; the 64-bit integers, whose
// border sums run wider than their inside formula, take no blocks.
template <class T>
struct ChannelBlock {
  using Inside = typename BilinearTraits<T>::Inside;
  static constexpr bool kUsed = std::is_same_v<Inside, typename BilinearTraits<T>::Border>;
  static constexpr ptrdiff_t kSlots = simd::kSlots<Inside>;
  // 32 bytes of 8-bit elements, 16 of 16-bit ones, one whole vector of the others.
  static constexpr int32_t kBlock = sizeof(T) == 1 ? 32 : sizeof(T) == 2 ? 16 : static_cast<int32_t>(kSlots);
};

// N elements of channel k on: the scalar for N = 1, a vector of the working type otherwise.
template <class W, ptrdiff_t N>
using Slots = std::conditional_t<N == 1, W, simd::Vec<W, N>>;

template <class T, class W, ptrdiff_t N>
Slots<W, N> LoadChannels(const uint8_t* pixel, int32_t k) {
  const uint8_t* at = pixel + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T));
  if constexpr (N == 1) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<W>(value);
  } else {
    simd::Vec<T, N> values;
    std::memcpy(&values, at, sizeof values);
    return __builtin_convertvector(values, simd::Vec<W, N>);
  }
}

// The store of N values into channels k on; slots hold the one-by-one result.
template <class T, class V>
void StoreChannels(uint8_t* out, int32_t k, V v) {
  using Traits = BilinearTraits<T>;
  constexpr ptrdiff_t kCount = simd::SlotsOf<V>::kCount;
  uint8_t* at = out + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T));
  if constexpr (kCount == 1) {
    const T value = Store<T>(v);
    std::memcpy(at, &value, sizeof value);
  } else if constexpr (!Traits::kRounds) {
    const simd::Vec<T, kCount> values = __builtin_convertvector(v, simd::Vec<T, kCount>);
    std::memcpy(at, &values, sizeof values);
  } else if constexpr (sizeof(T) <= 2 || std::is_same_v<T, int32_t>) {
    using Float8 = simd::Vec<float, 8>;
    using Int8 = simd::Vec<int32_t, 8>;
    const Float8 half = simd::Splat<float, 8>(0.5f);
    const Float8 r = simd::Select(v < simd::Splat<float, 8>(0.0f), v - half, v + half);
    // The truncation gives INT32_MIN outside its range, as TruncateToInt32; both bounds then
    // replace what they cover, the upper one last so that NaN takes the maximum.
    Int8 t = simd::BitCast<Int8>(_mm256_cvttps_epi32(simd::BitCast<__m256>(r)));
    t = simd::Select((r > simd::Splat<float, 8>(Traits::kLow)) == 0,
                     simd::Splat<int32_t, 8>(static_cast<int32_t>(std::numeric_limits<T>::min())), t);
    t = simd::Select((r < simd::Splat<float, 8>(Traits::kHigh)) == 0,
                     simd::Splat<int32_t, 8>(static_cast<int32_t>(std::numeric_limits<T>::max())), t);
    const simd::Vec<T, 8> values = simd::Truncate<T>(t);
    std::memcpy(at, &values, sizeof values);
  } else {
    for (ptrdiff_t j = 0; j < kCount; ++j) {
      const T value = Store<T>(v[j]);
      std::memcpy(at + j * static_cast<ptrdiff_t>(sizeof(T)), &value, sizeof value);
    }
  }
}

template <class T>
struct BilinearSampler {
  using Work = typename BilinearTraits<T>::Inside;
  using Sum = typename BilinearTraits<T>::Border;
  using Block = ChannelBlock<T>;

  const ProjectiveFrame& frame;
  const uint8_t* source;
  ptrdiff_t source_stride;
  int32_t source_width, source_height;
  int32_t channels;
  size_t pixel_bytes;
  const uint8_t* fill;
  // Blocks read a whole block of the fill before writing it: not where the fill lies in the
  // destination, which the one-by-one order reads as it writes.
  bool blocks;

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

  // Inside pixels: the four neighbours from the top-left one, p00, and the one below it, p01.
  template <ptrdiff_t N>
  [[gnu::always_inline]] void InsideChannels(uint8_t* out, const uint8_t* p00, const uint8_t* p01, float fx, float fy,
                                             int32_t k) const {
    using V = Slots<Work, N>;
    const V wx = simd::Broadcast<V>(static_cast<Work>(fx)), wy = simd::Broadcast<V>(static_cast<Work>(fy));
    const V wgx = simd::Broadcast<V>(static_cast<Work>(1.0f - fx)), wgy = simd::Broadcast<V>(static_cast<Work>(1.0f - fy));
    V acc = (LoadChannels<T, Work, N>(p00 + pixel_bytes, k) * wx) * wgy;
    acc = simd::Fma(LoadChannels<T, Work, N>(p00, k) * wgx, wgy, acc);
    acc = simd::Fma(LoadChannels<T, Work, N>(p01, k) * wgx, wy, acc);
    acc = simd::Fma(LoadChannels<T, Work, N>(p01 + pixel_bytes, k) * wx, wy, acc);
    StoreChannels<T>(out, k, acc);
  }

  // Kept out of line so that the one-channel-at-a-time pixels stay small where they are inlined.
  [[gnu::noinline]] int32_t InsideBlocks(uint8_t* out, const uint8_t* p00, const uint8_t* p01, float fx,
                                         float fy) const {
    int32_t k = 0;
    for (; k + Block::kBlock <= channels; k += Block::kBlock)
      for (int32_t j = 0; j < Block::kBlock; j += static_cast<int32_t>(Block::kSlots))
        InsideChannels<Block::kSlots>(out, p00, p01, fx, fy, k + j);
    return k;
  }

  // Every neighbour present; x0, y0 the top-left neighbour.
  void Inside(uint8_t* out, int32_t x0, int32_t y0, float fx, float fy) const {
    const uint8_t* p00 = SourcePixel(x0, y0);
    const uint8_t* p01 = p00 + source_stride;
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (channels == 3) return InsideThreeBytes(out, p00, p01, fx, fy);
    }
    int32_t k = 0;
    if constexpr (Block::kUsed) {
      if (channels >= Block::kBlock && blocks) k = InsideBlocks(out, p00, p01, fx, fy);
    }
    for (; k < channels; ++k) InsideChannels<1>(out, p00, p01, fx, fy, k);
  }

  // The three channels of a byte pixel in three slots of one vector, each slot the one-by-one
  // formula and store. The right-hand neighbour is read from the byte before it, so no load goes
  // past its last byte.
  void InsideThreeBytes(uint8_t* out, const uint8_t* p00, const uint8_t* p01, float fx, float fy) const {
    const auto slots = [](const uint8_t* p, ptrdiff_t from, int shift) {
      uint32_t v;
      std::memcpy(&v, p + from, sizeof v);
      return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(v >> shift))));
    };
    const __m128 wx = _mm_set1_ps(fx), wy = _mm_set1_ps(fy);
    const __m128 wgx = _mm_set1_ps(1.0f - fx), wgy = _mm_set1_ps(1.0f - fy);
    __m128 acc = _mm_mul_ps(_mm_mul_ps(slots(p00, 2, 8), wx), wgy);
    acc = _mm_fmadd_ps(_mm_mul_ps(slots(p00, 0, 0), wgx), wgy, acc);
    acc = _mm_fmadd_ps(_mm_mul_ps(slots(p01, 0, 0), wgx), wy, acc);
    acc = _mm_fmadd_ps(_mm_mul_ps(slots(p01, 2, 8), wx), wy, acc);
    const uint32_t packed = StoreBytes(acc);
    std::memcpy(out, &packed, 3);
  }

  // Store<uint8_t> slot by slot: half away from zero, then the bounds, the upper one last so that
  // NaN takes the maximum; the four bytes packed.
  static uint32_t StoreBytes(__m128 v) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 r = _mm_blendv_ps(_mm_add_ps(v, half), _mm_sub_ps(v, half), _mm_cmplt_ps(v, _mm_setzero_ps()));
    __m128i t = _mm_cvttps_epi32(r);
    t = _mm_blendv_epi8(_mm_setzero_si128(), t, _mm_castps_si128(_mm_cmpgt_ps(r, _mm_setzero_ps())));
    t = _mm_blendv_epi8(_mm_set1_epi32(255), t, _mm_castps_si128(_mm_cmplt_ps(r, _mm_set1_ps(255.0f))));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(t, t), t)));
  }

  // The terms of a border pixel present, in their order; an absent neighbour's term is left out.
  struct Term {
    const uint8_t* pixel;
    Sum w1, w2;
  };

  template <ptrdiff_t N>
  [[gnu::always_inline]] void BorderChannels(uint8_t* out, const Term* terms, int n, float weights, int32_t k) const {
    using V = Slots<Sum, N>;
    V acc = (LoadChannels<T, Sum, N>(terms[0].pixel, k) * simd::Broadcast<V>(terms[0].w1)) * simd::Broadcast<V>(terms[0].w2);
    for (int i = 1; i < n; ++i)
      acc = simd::Fma(LoadChannels<T, Sum, N>(terms[i].pixel, k) * simd::Broadcast<V>(terms[i].w1),
                      simd::Broadcast<V>(terms[i].w2), acc);
    if constexpr (std::is_same_v<Sum, Work>)
      StoreChannels<T>(out, k, acc / simd::Broadcast<V>(static_cast<Sum>(weights)));
    else
      StoreChannels<T>(out, k, RoundToFloat(acc) / weights);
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
    Term terms[4];
    int n = 0;
    const Sum wx = fx, wy = fy, wgx = gx, wgy = gy;
    for (const Term& t : {Term{p10, wx, wgy}, Term{p00, wgx, wgy}, Term{p01, wgx, wy}, Term{p11, wx, wy}})
      if (t.pixel != nullptr) terms[n++] = t;
    int32_t k = 0;
    if constexpr (Block::kUsed) {
      if (blocks)
        for (; k + Block::kBlock <= channels; k += Block::kBlock)
          for (int32_t j = 0; j < Block::kBlock; j += static_cast<int32_t>(Block::kSlots))
            BorderChannels<Block::kSlots>(out, terms, n, weights, k + j);
    }
    for (; k < channels; ++k) BorderChannels<1>(out, terms, n, weights, k);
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

  // Four one-channel byte pixels, all inside, one per slot: the one-by-one inside formula and
  // store in the same order, so the slots give its bytes. False (nothing written) where a pixel
  // is not inside.
  bool InsideBytesAcross(uint8_t* out, Float4 sx, Float4 sy, const int32_t* x0, const int32_t* y0) const {
    alignas(16) int32_t p00[4], p10[4], p01[4], p11[4];
    for (int j = 0; j < 4; ++j) {
      if (static_cast<uint32_t>(x0[j]) >= static_cast<uint32_t>(source_width - 1) ||
          static_cast<uint32_t>(y0[j]) >= static_cast<uint32_t>(source_height - 1))
        return false;
      const uint8_t* p = SourcePixel(x0[j], y0[j]);
      p00[j] = p[0];
      p10[j] = p[1];
      p01[j] = p[source_stride];
      p11[j] = p[source_stride + 1];
    }
    const auto load = [](const int32_t* v) { return _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(v))); };
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fx = _mm_sub_ps(simd::BitCast<__m128>(sx),
                                 _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(x0))));
    const __m128 fy = _mm_sub_ps(simd::BitCast<__m128>(sy),
                                 _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(y0))));
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    __m128 acc = _mm_mul_ps(_mm_mul_ps(load(p10), fx), gy);
    acc = _mm_fmadd_ps(_mm_mul_ps(load(p00), gx), gy, acc);
    acc = _mm_fmadd_ps(_mm_mul_ps(load(p01), gx), fy, acc);
    acc = _mm_fmadd_ps(_mm_mul_ps(load(p11), fx), fy, acc);
    const uint32_t packed = StoreBytes(acc);
    std::memcpy(out, &packed, sizeof packed);
    return true;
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
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (channels == 1 && InsideBytesAcross(At(row, x), sx, sy, x0, y0)) return;
    }
    for (int j = 0; j < 4; ++j) {
      if (static_cast<uint32_t>(x0[j]) < static_cast<uint32_t>(source_width - 1) &&
          static_cast<uint32_t>(y0[j]) < static_cast<uint32_t>(source_height - 1))
        Inside(At(row, x + j), x0[j], y0[j], sx[j] - static_cast<float>(x0[j]), sy[j] - static_cast<float>(y0[j]));
      else
        Sample(At(row, x + j), sx[j], sy[j]);
    }
  }

  // The unchecked zone [begin, end), a multiple of four columns: one-channel bytes and 16-bit
  // words and three-channel bytes eight pixels at a time, then groups of four.
  void Groups(uint8_t* row, int32_t begin, int32_t end, const RowTerms& t) const {
    int32_t x = begin;
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
      if (channels == 1) {
        for (; x + 8 <= end; x += 8)
          if (!InsideOneChannelAcross(At(row, x), x, t)) GroupPair(row, x, t);
      }
    }
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (channels == 3 && source_width >= 3) {
        for (; x + 8 <= end; x += 8)
          if (!InsideThreeBytesAcross(At(row, x), x, t)) GroupPair(row, x, t);
      }
    }
    for (; x < end; x += 4) Group(row, x, t);
  }

  // Eight pixels that the slots do not take: two groups of four.
  void GroupPair(uint8_t* row, int32_t x, const RowTerms& t) const {
    Group(row, x, t);
    Group(row, x + 4, t);
  }

  // Pixels x .. x + 7 of the unchecked zone, one per slot: positions and cells as Group forms
  // them, the weights of the inside formula, and the source address of each top-left neighbour.
  struct Across {
    __m256 fx, fy, gx, gy;
    const uint8_t* pairs[8];
  };

  // False where a cell lies beyond column last_column or row H - 2 (or before 0).
  bool PositionsAcross(int32_t x, const RowTerms& t, int32_t last_column, Across* a) const {
    const float* g = frame.groups + 3 * static_cast<ptrdiff_t>(x);
    // Group g + 12 holds the four columns after those of g.
    const auto columns = [g](ptrdiff_t i) { return _mm256_loadu2_m128(g + 12 + i, g + i); };
    const __m256 q = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_add_ps(_mm256_set1_ps(t.rd), columns(8)));
    const __m256 half = _mm256_set1_ps(-0.5f);
    const __m256 sx = _mm256_fmadd_ps(_mm256_add_ps(_mm256_set1_ps(t.rx), columns(0)), q, half);
    const __m256 sy = _mm256_fmadd_ps(_mm256_add_ps(_mm256_set1_ps(t.ry), columns(4)), q, half);
    const __m256i x0 = _mm256_cvttps_epi32(sx), y0 = _mm256_cvttps_epi32(sy);
    // As unsigned, a negative cell lies beyond the last one.
    const __m256i x_in = _mm256_cmpeq_epi32(_mm256_min_epu32(x0, _mm256_set1_epi32(last_column)), x0);
    const __m256i y_in = _mm256_cmpeq_epi32(_mm256_min_epu32(y0, _mm256_set1_epi32(source_height - 2)), y0);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(x_in, y_in))) != 0xff) return false;
    const __m256 one = _mm256_set1_ps(1.0f);
    a->fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(x0));
    a->fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(y0));
    a->gx = _mm256_sub_ps(one, a->fx);
    a->gy = _mm256_sub_ps(one, a->fy);
    alignas(32) int32_t xs[8], ys[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), x0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), y0);
    for (int j = 0; j < 8; ++j) a->pairs[j] = SourcePixel(xs[j], ys[j]);
    return true;
  }

  // The inside formula of one channel over eight slots, in the order of InsideChannels, and the
  // store of each slot (for bytes or 16-bit words) in the low end of its 32-bit slot.
  static __m256i BlendAcross(const Across& a, __m256 p00, __m256 p10, __m256 p01, __m256 p11) {
    __m256 acc = _mm256_mul_ps(_mm256_mul_ps(p10, a.fx), a.gy);
    acc = _mm256_fmadd_ps(_mm256_mul_ps(p00, a.gx), a.gy, acc);
    acc = _mm256_fmadd_ps(_mm256_mul_ps(p01, a.gx), a.fy, acc);
    acc = _mm256_fmadd_ps(_mm256_mul_ps(p11, a.fx), a.fy, acc);
    return StoreAcross(acc);
  }

  // Eight one-channel pixels x .. x + 7 of the unchecked zone (bytes or 16-bit words), one per
  // slot, where all eight are inside: the slots give the elements of the one-by-one rule. False
  // (nothing written) otherwise.
  bool InsideOneChannelAcross(uint8_t* out, int32_t x, const RowTerms& t) const {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    Across a;
    if (!PositionsAcross(x, t, source_width - 2, &a)) return false;
    // Each pair p00 p10 (or p01 p11 a row below) as one element twice as wide, p00 in its low end.
    const auto neighbours = [&a](ptrdiff_t below) {
      using Pair = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
      const auto pair = [&](int j) {
        Pair v;
        std::memcpy(&v, a.pairs[j] + below, sizeof v);
        return static_cast<int>(v);
      };
      if constexpr (sizeof(T) == 1) {
        __m128i v = _mm_cvtsi32_si128(pair(0));
        v = _mm_insert_epi16(v, pair(1), 1);
        v = _mm_insert_epi16(v, pair(2), 2);
        v = _mm_insert_epi16(v, pair(3), 3);
        v = _mm_insert_epi16(v, pair(4), 4);
        v = _mm_insert_epi16(v, pair(5), 5);
        v = _mm_insert_epi16(v, pair(6), 6);
        v = _mm_insert_epi16(v, pair(7), 7);
        return _mm256_cvtepu16_epi32(v);
      } else {
        return _mm256_setr_epi32(pair(0), pair(1), pair(2), pair(3), pair(4), pair(5), pair(6), pair(7));
      }
    };
    const __m256i upper = neighbours(0), lower = neighbours(source_stride);
    const __m256i mask = _mm256_set1_epi32((1 << kBits) - 1);
    const auto left = [&mask](__m256i v) { return _mm256_cvtepi32_ps(_mm256_and_si256(v, mask)); };
    const auto right = [](__m256i v) { return _mm256_cvtepi32_ps(_mm256_srli_epi32(v, kBits)); };
    const __m256i values = BlendAcross(a, left(upper), right(upper), left(lower), right(lower));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
    if constexpr (sizeof(T) == 1)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    return true;
  }

  // Eight three-byte pixels x .. x + 7 of the unchecked zone, one per slot of each channel, where
  // all eight are inside and none in the last cell of its row: InsideThreeBytes slot by slot in
  // the same order, so the slots give its bytes. False (nothing written) otherwise.
  bool InsideThreeBytesAcross(uint8_t* out, int32_t x, const RowTerms& t) const {
    // A cell short of the last column leaves the two bytes after its pair in the row, so each
    // pair takes one 8-byte read.
    Across a;
    if (!PositionsAcross(x, t, source_width - 3, &a)) return false;
    // The pairs of one row of neighbours, pixels 0 1 | 4 5 in one register and 2 3 | 6 7 in the
    // other, so that the byte shuffles below put pixels 0 .. 7 in slot order.
    struct Row {
      __m256i first, second;
    };
    const auto neighbours = [&a](ptrdiff_t below) {
      const auto two = [&](int j) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.pairs[j] + below)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.pairs[j + 1] + below)));
      };
      return Row{_mm256_set_m128i(two(4), two(0)), _mm256_set_m128i(two(6), two(2))};
    };
    const Row upper = neighbours(0), lower = neighbours(source_stride);
    // Byte b of every pair as a float slot.
    const auto element = [](const Row& r, int b) {
      const __m256i from_first = _mm256_setr_epi8(b, -1, -1, -1, b + 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                                  b, -1, -1, -1, b + 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
      const __m256i from_second = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, b, -1, -1, -1, b + 8, -1, -1, -1,  //
                                                   -1, -1, -1, -1, -1, -1, -1, -1, b, -1, -1, -1, b + 8, -1, -1, -1);
      return _mm256_cvtepi32_ps(
          _mm256_or_si256(_mm256_shuffle_epi8(r.first, from_first), _mm256_shuffle_epi8(r.second, from_second)));
    };

    __m256i packed = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
      const __m256i values = BlendAcross(a, element(upper, k), element(upper, k + 3), element(lower, k),
                                         element(lower, k + 3));
      packed = _mm256_or_si256(packed, _mm256_slli_epi32(values, 8 * k));
    }
    // The three bytes of each slot, 12 per half, then the halves joined: 24 bytes.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                             9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, squeeze),
                                                      _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(bytes, 1));
    return true;
  }

  // Store<T> of bytes and 16-bit words over eight slots, as StoreChannels forms it: half away
  // from zero, then the bounds, the upper one last so that NaN takes the maximum; the minimum, 0,
  // by a mask.
  static __m256i StoreAcross(__m256 v) {
    using Traits = BilinearTraits<T>;
    static_assert(std::numeric_limits<T>::min() == 0);
    const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
    const __m256 r = _mm256_blendv_ps(_mm256_add_ps(v, half), _mm256_sub_ps(v, half), _mm256_cmp_ps(v, zero, _CMP_LT_OQ));
    __m256i t = _mm256_cvttps_epi32(r);
    t = _mm256_and_si256(t, _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_set1_ps(Traits::kLow), _CMP_GT_OQ)));
    return _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<T>::max()), t,
                              _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_set1_ps(Traits::kHigh), _CMP_LT_OQ)));
  }
};

bool FillInDestination(const DizImg& dst, const uint8_t* fill) {
  if (fill == nullptr) return false;
  const auto first = reinterpret_cast<uintptr_t>(GetDizImageLine(&dst, 0, BO_VOID, nullptr));
  const auto last = reinterpret_cast<uintptr_t>(GetDizImageLine(&dst, dst.height - 1, BO_VOID, nullptr));
  const uintptr_t row_bytes =
      static_cast<uintptr_t>(dst.width) * static_cast<uintptr_t>(dst.channels) * static_cast<uintptr_t>(GetDizTypeBytes(dst.element_type));
  const uintptr_t begin = first < last ? first : last, end = (first < last ? last : first) + row_bytes;
  const auto at = reinterpret_cast<uintptr_t>(fill);
  const uintptr_t fill_bytes = static_cast<uintptr_t>(dst.channels) * static_cast<uintptr_t>(GetDizTypeBytes(dst.element_type));
  return at < end && begin < at + fill_bytes;
}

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
                             fill,
                             !FillInDestination(dst, fill)};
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
                             fill,
                             true};
  sampler.Sample(out, sx, sy);
}

// The border-zone routine of a row: columns [begin, end) by the per-pixel rule, with no test of
// D against zero (the callers pass no such column; one would come out outside).
template <class T>
void InterpolateLine(T* row, int32_t begin, int32_t end, int32_t channels, const ColumnTerms* columns, const T* fill,
                     float rx, float ry, float rd, const DizImg& src) {
  ProjectiveFrame frame{};
  frame.columns = columns;
  BilinearSampler<T> sampler{frame,
                             src.data,
                             static_cast<ptrdiff_t>(src.stride),
                             src.width,
                             src.height,
                             channels,
                             static_cast<size_t>(channels) * sizeof(T),
                             reinterpret_cast<const uint8_t*>(fill),
                             true};
  const RowTerms terms{0.0f, rx, ry, rd};
  auto* bytes = reinterpret_cast<uint8_t*>(row);
  for (int32_t x = begin; x < end; ++x) sampler.Pixel(bytes, x, terms);
}

}  // namespace

void bilinearInterpolateLineInt16(int16_t* row, int32_t begin, int32_t end, int32_t channels,
                                  const ColumnTerms* columns, const int16_t* fill, float rx, float ry, float rd,
                                  const DizImg& src) {
  InterpolateLine<int16_t>(row, begin, end, channels, columns, fill, rx, ry, rd, src);
}

void bilinearInterpolateLineInt64(int64_t* row, int32_t begin, int32_t end, int32_t channels,
                                  const ColumnTerms* columns, const int64_t* fill, float rx, float ry, float rd,
                                  const DizImg& src) {
  InterpolateLine<int64_t>(row, begin, end, channels, columns, fill, rx, ry, rd, src);
}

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
    case TYP_UINT8: return medium_precision <= 0 || ProjectiveTransform_BilinearMediumPrecisionIsImplemented<unsigned char>();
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

int ProjectiveBilinear(const DizImg& dst, const DizImg& src, const double matrix[3][3], const uint8_t* fill,
                       int medium_precision) {
  switch (dst.element_type) {
    case TYP_UINT8:
      if (medium_precision > 0 && ProjectiveTransform_BilinearMediumPrecisionIsImplemented<unsigned char>())
        return ProjectiveTransform_BilinearMediumPrecision<unsigned char>(dst, src, matrix, fill);
      return RunBilinear<uint8_t>(dst, src, matrix, fill);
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
