// LinTransformImageEx: the channel-mixing kernels, one template over the destination element
// type D and the source element type S, instantiated for all 100 pairs, and the entry.
//
// Per destination element j of a pixel: acc = shift[j], then for every source channel k in
// ascending order acc = fma(x_k, M[j][k], acc) in the pair's working precision P (the global
// transform's rule), then the global transform's store. Where the source element already is P
// (Real32 in single, Real64 in double precision), whole blocks of 8 floats or 4 doubles from
// channel 0 on are separately rounded products added one by one in channel order, and only the
// remaining channels are fused. Single-precision kernels work from float copies of the
// coefficients made once per call; double-precision kernels read the caller's rows.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/conversion/lintransform-frame.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/src/conversion/lintransform-store.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::lintransform {
namespace {

// What differs between the pairs: the working precision, the products taken in blocks, the
// store (by D).
template <class D, class S>
struct MatrixTraits {
  using P = WorkOf<D, S>;
  static constexpr int kBlock = std::is_same_v<S, P> ? (std::is_same_v<P, float> ? 8 : 4) : 0;
};

// The coefficients as the pass reads them: D rows of S values and D shifts, in P.
template <class P>
struct Coefficients {
  const P* const* rows;
  const P* shifts;
};

// One destination element from the source pixel s of `channels` elements.
template <class D, class S>
inline D MixElement(const S* s, int32_t channels, const typename MatrixTraits<D, S>::P* m,
                    typename MatrixTraits<D, S>::P shift) {
  using P = typename MatrixTraits<D, S>::P;
  constexpr int kBlock = MatrixTraits<D, S>::kBlock;
  P acc = shift;
  int32_t k = 0;
  if constexpr (kBlock > 0) {
    for (; k + kBlock <= channels; k += kBlock) {
      P products[kBlock];
      for (int i = 0; i < kBlock; ++i) products[i] = simd::Get(s, k + i) * m[k + i];
      for (int i = 0; i < kBlock; ++i) acc = acc + products[i];
    }
  }
  for (; k < channels; ++k) acc = simd::Fma(convert::ConvertElement<P, S>(simd::Get(s, k)), m[k], acc);
  return StoreAs<D>(acc);
}

// Source pixels of up to this many channels go through the vector step.
constexpr int32_t kVectorChannels = 8;

// Integer destinations whose bounds and truncation fit int32 slots of the working precision.
template <class D, class P>
inline constexpr bool kTruncatesInSlots =
    std::is_integral_v<D> && (sizeof(D) <= 2 || (std::is_same_v<D, int32_t> && std::is_same_v<P, double>));

// The sums of a register stored at every `step`-th element from d, each by StoreAs. Integer
// destinations round and truncate in the slots: x plus one half with x's sign is the rule's
// x - 0.5 below 0 and x + 0.5 otherwise (-0 and NaN take the other branch, with the same
// truncation); the minimum with D's maximum keeps NaN, which the truncation turns into INT32_MIN,
// as it does every value below the int32 range; clamping the int32 to D's range then gives the
// rule's bound for NaN and for everything at or beyond the bounds.
template <class D, class P>
inline void StoreSlots(D* d, int32_t step, simd::Vec<P> sums) {
  constexpr ptrdiff_t kPixels = simd::kSlots<P>;
  if constexpr (kTruncatesInSlots<D, P>) {
    using DT = ElemTraits<D>;
    const simd::Vec<P> half = simd::Splat<P>(P(0.5));
    simd::Vec<P> r;
    if constexpr (std::is_signed_v<D>) {
      const simd::Vec<P> sign = simd::BitCast<simd::Vec<P>>(simd::BitCast<simd::Vec<int64_t>>(sums) &
                                                           simd::BitCast<simd::Vec<int64_t>>(simd::Splat<P>(P(-0.0))));
      r = sums + simd::BitCast<simd::Vec<P>>(simd::BitCast<simd::Vec<int64_t>>(sign) |
                                             simd::BitCast<simd::Vec<int64_t>>(half));
    } else {
      r = sums + half;
    }
    alignas(32) int32_t ints[kPixels];
    if constexpr (std::is_same_v<P, float>) {
      const __m256 high = _mm256_set1_ps(static_cast<float>(DT::kMax));
      const __m256i t = _mm256_cvttps_epi32(_mm256_min_ps(high, simd::BitCast<__m256>(r)));
      if (step == 1) {
        // One destination channel: the saturating packs clamp to D's range as below.
        const __m128i low = _mm256_castsi256_si128(t), upper = _mm256_extracti128_si256(t, 1);
        const __m128i words = std::is_signed_v<D> || sizeof(D) == 1 ? _mm_packs_epi32(low, upper)
                                                                     : _mm_packus_epi32(low, upper);
        if constexpr (sizeof(D) == 2) {
          simd::StoreAt(d, 0, words);
        } else {
          const __m128i narrow = std::is_signed_v<D> ? _mm_packs_epi16(words, words) : _mm_packus_epi16(words, words);
          simd::StoreAt(d, 0, _mm_cvtsi128_si64(narrow));
        }
        return;
      }
      simd::StoreAt(ints, 0, t);
    } else {
      const __m256d high = _mm256_set1_pd(static_cast<double>(DT::kMax));
      simd::StoreAt(ints, 0, _mm256_cvttpd_epi32(_mm256_min_pd(high, simd::BitCast<__m256d>(r))));
    }
    for (ptrdiff_t p = 0; p < kPixels; ++p)
      simd::Put(d, p * step,
                static_cast<D>(std::clamp<int32_t>(ints[p], static_cast<int32_t>(DT::kMin), static_cast<int32_t>(DT::kMax))));
  } else {
    alignas(32) P slots[kPixels];
    simd::StoreAt(slots, 0, sums);
    for (ptrdiff_t p = 0; p < kPixels; ++p) simd::Put(d, p * step, StoreAs<D>(slots[p]));
  }
}

// Sources whose elements a slot gathers and converts exactly: all but the 64-bit integers.
template <class S>
inline constexpr bool kGathers = !(std::is_integral_v<S> && sizeof(S) == 8);

// A 32-bit gather reads up to 3 bytes past an 8- or 16-bit element: the steps stop that many
// bytes before the end of the row.
template <class S>
inline constexpr int32_t kGatherOverreadBytes = sizeof(S) < 4 ? 4 - static_cast<int32_t>(sizeof(S)) : 0;

// The element at byte offset offsets[p] from `base` in slot p, in the working precision (the
// first slots of `offsets` where P is double), converted exactly as ConvertElement converts it.
template <class P, class S>
inline simd::Vec<P> GatherSlots(const uint8_t* base, __m256i offsets) {
  const auto* at = reinterpret_cast<const int*>(base);
  if constexpr (std::is_same_v<S, double>) {
    // The masked form with every slot enabled: the plain one leaves GCC 12 warning about its
    // undefined pass-through operand.
    return simd::BitCast<simd::Vec<P>>(_mm256_mask_i32gather_pd(_mm256_setzero_pd(),
                                                                reinterpret_cast<const double*>(base),
                                                                _mm256_castsi256_si128(offsets),
                                                                _mm256_castsi256_pd(_mm256_set1_epi32(-1)), 1));
  } else if constexpr (std::is_same_v<S, float>) {
    if constexpr (std::is_same_v<P, float>)
      return simd::BitCast<simd::Vec<P>>(_mm256_i32gather_ps(reinterpret_cast<const float*>(base), offsets, 1));
    else
      return simd::BitCast<simd::Vec<P>>(
          _mm256_cvtps_pd(_mm_i32gather_ps(reinterpret_cast<const float*>(base), _mm256_castsi256_si128(offsets), 1)));
  } else {
    constexpr int kShift = 32 - 8 * static_cast<int>(sizeof(S));
    if constexpr (std::is_same_v<P, float>) {
      __m256i v = _mm256_i32gather_epi32(at, offsets, 1);
      v = std::is_signed_v<S> ? _mm256_srai_epi32(_mm256_slli_epi32(v, kShift), kShift)
                              : _mm256_srli_epi32(_mm256_slli_epi32(v, kShift), kShift);
      return simd::BitCast<simd::Vec<P>>(_mm256_cvtepi32_ps(v));
    } else {
      __m128i v = _mm_i32gather_epi32(at, _mm256_castsi256_si128(offsets), 1);
      if constexpr (kShift > 0)
        v = std::is_signed_v<S> ? _mm_srai_epi32(_mm_slli_epi32(v, kShift), kShift)
                                : _mm_srli_epi32(_mm_slli_epi32(v, kShift), kShift);
      if constexpr (std::is_same_v<S, uint32_t>) {
        // Flipping the top bit gives x - 2^31 as a signed value; both steps below are exact.
        const __m256d shifted = _mm256_cvtepi32_pd(_mm_xor_si128(v, _mm_set1_epi32(INT32_MIN)));
        return simd::BitCast<simd::Vec<P>>(_mm256_add_pd(shifted, _mm256_set1_pd(2147483648.0)));
      } else {
        return simd::BitCast<simd::Vec<P>>(_mm256_cvtepi32_pd(v));
      }
    }
  }
}

// 8- and 16-bit integer sources of at most 4 bytes a pixel in single precision: 4 pixels fit 16
// bytes, so a byte shuffle of each half of 8 pixels puts channel k of every pixel into its own
// int32 slot (gathers cost more on some processors).
template <class P, class S, int32_t kChannels>
inline constexpr bool kShuffles = std::is_same_v<P, float> && std::is_integral_v<S> && sizeof(S) <= 2 &&
                                  kChannels > 0 && kChannels * static_cast<int32_t>(sizeof(S)) <= 4;

// The byte shuffle that moves channel k of 4 pixels, starting `first` bytes into a register,
// into 4 int32 slots (zero-extended).
template <int kSize, int kPixelBytes, int kFirst>
struct ShuffleMasks {
  static constexpr std::array<std::array<int8_t, 16>, 4> Make() {
    std::array<std::array<int8_t, 16>, 4> masks{};
    for (int k = 0; k < kPixelBytes / kSize; ++k)
      for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 4; ++b)
          masks[k][4 * p + b] = b < kSize ? static_cast<int8_t>(kFirst + p * kPixelBytes + k * kSize + b) : -1;
    return masks;
  }
  alignas(16) static constexpr std::array<std::array<int8_t, 16>, 4> kMasks = Make();
};

template <class P, class S, int32_t kChannels>
inline void ShuffleSlots(const uint8_t* from, simd::Vec<P>* x) {
  constexpr int kSize = static_cast<int>(sizeof(S));
  constexpr int kPixelBytes = kChannels * kSize;
  constexpr int kBytes = 8 * kPixelBytes;
  // Pixels 0-3 from the first 16 bytes, 4-7 from the last 16 (the same 8 bytes when there are
  // only 8): nothing beyond the 8 pixels is read.
  constexpr int kHighAt = kBytes >= 16 ? kBytes - 16 : 0;
  __m128i low, high;
  if constexpr (kBytes >= 16) {
    low = simd::Load<__m128i>(from);
    high = simd::LoadAt<__m128i>(from, kHighAt);
  } else {
    low = high = _mm_cvtsi64_si128(simd::Load<int64_t>(from));
  }
  using LowMasks = ShuffleMasks<kSize, kPixelBytes, 0>;
  using HighMasks = ShuffleMasks<kSize, kPixelBytes, 4 * kPixelBytes - kHighAt>;
  for (int k = 0; k < kChannels; ++k) {
    __m256i v = _mm256_set_m128i(_mm_shuffle_epi8(high, simd::Load<__m128i>(HighMasks::kMasks[k].data())),
                                 _mm_shuffle_epi8(low, simd::Load<__m128i>(LowMasks::kMasks[k].data())));
    if constexpr (std::is_signed_v<S>) {
      constexpr int kShift = 32 - 8 * kSize;
      v = _mm256_srai_epi32(_mm256_slli_epi32(v, kShift), kShift);
    }
    x[k] = simd::BitCast<simd::Vec<P>>(_mm256_cvtepi32_ps(v));
  }
}

template <class S, class P, int32_t kChannels>
inline constexpr bool kSplitsThreeFloats = std::is_same_v<S, float> && std::is_same_v<P, float> && kChannels == 3;

// Eight three-channel float pixels, loaded as three registers, split into one register per
// channel: blends pick each channel's elements at their places, one permutation orders them.
inline void SplitThreeFloatChannels(const uint8_t* from, simd::Vec<float>* x) {
  const __m256 r0 = simd::Load<__m256>(from), r1 = simd::LoadAt<__m256>(from, 32), r2 = simd::LoadAt<__m256>(from, 64);
  // Channel 0 lies at 0, 3, 6 of r0, 1, 4, 7 of r1 and 2, 5 of r2; the other channels one and
  // two places further.
  const __m256 c0 = _mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x92), r2, 0x24);
  const __m256 c1 = _mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x24), r2, 0x49);
  const __m256 c2 = _mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x49), r2, 0x92);
  x[0] = simd::BitCast<simd::Vec<float>>(_mm256_permutevar8x32_ps(c0, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)));
  x[1] = simd::BitCast<simd::Vec<float>>(_mm256_permutevar8x32_ps(c1, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)));
  x[2] = simd::BitCast<simd::Vec<float>>(_mm256_permutevar8x32_ps(c2, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)));
}

// The inverse: one register per channel back into eight interleaved three-channel pixels.
inline void StoreThreeFloatChannels(uint8_t* to, const simd::Vec<float>* sums) {
  const __m256 c0 = _mm256_permutevar8x32_ps(simd::BitCast<__m256>(sums[0]), _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  const __m256 c1 = _mm256_permutevar8x32_ps(simd::BitCast<__m256>(sums[1]), _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
  const __m256 c2 = _mm256_permutevar8x32_ps(simd::BitCast<__m256>(sums[2]), _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  simd::StoreAt(to, 0, _mm256_blend_ps(_mm256_blend_ps(c0, c1, 0x92), c2, 0x24));
  simd::StoreAt(to, 32, _mm256_blend_ps(_mm256_blend_ps(c2, c0, 0x92), c1, 0x24));
  simd::StoreAt(to, 64, _mm256_blend_ps(_mm256_blend_ps(c1, c2, 0x92), c0, 0x24));
}

// One slot per pixel: the pixels of a register each run the element rule of MixElement, the
// same operations in the same order, so every slot gives the scalar bytes. The source channels
// are converted once for all destination channels. kChannels > 0 fixes the source channel
// count at compile time for the common small counts, so the slots stay in registers.
template <class D, class S, int32_t kChannels>
inline void MixStep(uint8_t* to, const uint8_t* from, int32_t dst_channels, int32_t runtime_channels,
                    const Coefficients<typename MatrixTraits<D, S>::P>& c) {
  using P = typename MatrixTraits<D, S>::P;
  using V = simd::Vec<P>;
  constexpr ptrdiff_t kPixels = simd::kSlots<P>;
  constexpr int kBlock = MatrixTraits<D, S>::kBlock;
  const int32_t src_channels = kChannels > 0 ? kChannels : runtime_channels;
  D* d = reinterpret_cast<D*>(to);
  V x[kVectorChannels];
  if constexpr (kShuffles<P, S, kChannels>) {
    ShuffleSlots<P, S, kChannels>(from, x);
  } else if constexpr (kSplitsThreeFloats<S, P, kChannels>) {
    SplitThreeFloatChannels(from, x);
  } else if constexpr (kGathers<S>) {
    const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi32(src_channels * static_cast<int32_t>(sizeof(S))));
    for (int32_t k = 0; k < src_channels; ++k)
      x[k] = GatherSlots<P, S>(from + k * static_cast<ptrdiff_t>(sizeof(S)), offsets);
  } else {
    const S* s = reinterpret_cast<const S*>(from);
    alignas(32) P slots[kVectorChannels][kPixels];
    for (ptrdiff_t p = 0; p < kPixels; ++p)
      for (int32_t k = 0; k < src_channels; ++k)
        slots[k][p] = convert::ConvertElement<P, S>(simd::Get(s, p * src_channels + k));
    for (int32_t k = 0; k < src_channels; ++k) x[k] = simd::Load<V>(slots[k]);
  }
  const auto sum = [&](int32_t j) {
    const P* m = c.rows[j];
    V acc = simd::Splat<P>(c.shifts[j]);
    int32_t k = 0;
    if constexpr (kBlock > 0 && kBlock <= kVectorChannels) {
      for (; k + kBlock <= src_channels; k += kBlock) {
        V products[kBlock];
        for (int i = 0; i < kBlock; ++i) products[i] = x[k + i] * simd::Splat<P>(m[k + i]);
        for (int i = 0; i < kBlock; ++i) acc = acc + products[i];
      }
    }
    for (; k < src_channels; ++k) acc = simd::Fma(x[k], simd::Splat<P>(m[k]), acc);
    return acc;
  };
  if constexpr (std::is_same_v<D, float> && std::is_same_v<P, float>) {
    if (dst_channels == 3) {
      const V sums[3] = {sum(0), sum(1), sum(2)};
      StoreThreeFloatChannels(to, sums);
      return;
    }
  }
  for (int32_t j = 0; j < dst_channels; ++j) StoreSlots<D, P>(d + j, dst_channels, sum(j));
}

template <class D, class S, int32_t kChannels>
inline int32_t MixSteps(uint8_t* to, const uint8_t* from, int32_t width, int32_t dst_channels, int32_t src_channels,
                        const Coefficients<typename MatrixTraits<D, S>::P>& c) {
  using P = typename MatrixTraits<D, S>::P;
  constexpr int32_t kPixels = static_cast<int32_t>(simd::kSlots<P>);
  const ptrdiff_t dst_pixel = static_cast<ptrdiff_t>(dst_channels) * static_cast<ptrdiff_t>(sizeof(D));
  const ptrdiff_t src_pixel = static_cast<ptrdiff_t>(src_channels) * static_cast<ptrdiff_t>(sizeof(S));
  // Whole pixels left after the last step, enough to cover the gathers' over-read.
  constexpr bool kGathered = kGathers<S> && !kShuffles<P, S, kChannels> && !kSplitsThreeFloats<S, P, kChannels>;
  const int32_t after =
      kGathered ? (kGatherOverreadBytes<S> + static_cast<int32_t>(src_pixel) - 1) / static_cast<int32_t>(src_pixel) : 0;
  int32_t x = 0;
  for (; x + kPixels + after <= width; x += kPixels)
    MixStep<D, S, kChannels>(to + x * dst_pixel, from + x * src_pixel, dst_channels, src_channels, c);
  return x;
}

// Every destination channel of a pixel is computed from the source pixel as it was: the frame
// reads the source directly only where its rows lie apart from the destination's, so nothing
// read here has been written, and the order of the stores within a row is free.
template <class D, class S, bool kVector>
void MixRow(uint8_t* to, const uint8_t* from, int32_t width, int32_t dst_channels, int32_t src_channels,
            const Coefficients<typename MatrixTraits<D, S>::P>& c) {
  const ptrdiff_t dst_pixel = static_cast<ptrdiff_t>(dst_channels) * static_cast<ptrdiff_t>(sizeof(D));
  const ptrdiff_t src_pixel = static_cast<ptrdiff_t>(src_channels) * static_cast<ptrdiff_t>(sizeof(S));
  int32_t x = 0;
  if constexpr (kVector) {
    switch (src_channels) {
      case 1: x = MixSteps<D, S, 1>(to, from, width, dst_channels, src_channels, c); break;
      case 3: x = MixSteps<D, S, 3>(to, from, width, dst_channels, src_channels, c); break;
      case 4: x = MixSteps<D, S, 4>(to, from, width, dst_channels, src_channels, c); break;
      default:
        if (src_channels <= kVectorChannels) x = MixSteps<D, S, 0>(to, from, width, dst_channels, src_channels, c);
    }
  }
  for (; x < width; ++x) {
    D* d = reinterpret_cast<D*>(to + x * dst_pixel);
    const S* s = reinterpret_cast<const S*>(from + x * src_pixel);
    for (int32_t j = 0; j < dst_channels; ++j) simd::Put(d, j, MixElement<D, S>(s, src_channels, c.rows[j], c.shifts[j]));
  }
}

// The float copies of a single-precision kernel: each value the nearest float (beyond the
// float range an infinity), rows laid out one after the other.
struct FloatTables {
  diz::ScratchBuffer block, rows, shifts;

  int Make(const double* const* from_rows, const double* from_shifts, int32_t dst_channels, int32_t src_channels,
           TableLease lease) {
    const auto count = static_cast<uint64_t>(dst_channels) * static_cast<uint64_t>(src_channels);
    if (count > SIZE_MAX / sizeof(float)) return NO_MEMORY;
    if (const int status = lease(block, static_cast<size_t>(count) * sizeof(float), 0)) return status;
    if (const int status = lease(rows, static_cast<size_t>(dst_channels) * sizeof(const float*), 1)) return status;
    if (const int status = lease(shifts, static_cast<size_t>(dst_channels) * sizeof(float), 2)) return status;
    float* m = block.as<float>();
    for (int32_t j = 0; j < dst_channels; ++j) {
      float* row = m + static_cast<ptrdiff_t>(j) * src_channels;
      for (int32_t k = 0; k < src_channels; ++k) row[k] = static_cast<float>(from_rows[j][k]);
      rows.as<const float*>()[j] = row;
      shifts.as<float>()[j] = static_cast<float>(from_shifts[j]);
    }
    return NO_ERRORS;
  }
};

template <class D, class S, bool kVector>
int MixPair(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts, TableLease lease) {
  using P = typename MatrixTraits<D, S>::P;
  diz::ScratchImage copy;
  const DizImg* source = src;
  if (const int status = PrepareSource(dst, src, FramePolicy{.channel_mix = true}, copy, &source)) return status;
  Coefficients<P> c{};
  FloatTables tables;
  if constexpr (std::is_same_v<P, float>) {
    if (const int status = tables.Make(rows, shifts, dst->channels, source->channels, lease)) return status;
    c = {tables.rows.as<const float*>(), tables.shifts.as<float>()};
  } else {
    c = {rows, shifts};
  }
  const RowCursor to = RowCursorOf(*dst), from = RowCursorOf(*source);
  for (int32_t y = 0; y < dst->height; ++y)
    MixRow<D, S, kVector>(to.Row(y), from.Row(y), dst->width, dst->channels, source->channels, c);
  return NO_ERRORS;
}

using MixKernel = int (*)(DizImg*, const DizImg*, const double* const*, const double*, TableLease);

template <bool kVector>
constexpr auto kMixTable = MakePairTypeTable<MixKernel>([](auto dst, auto src) {
  return &MixPair<typename decltype(dst)::type, typename decltype(src)::type, kVector>;
});

bool IsUnsupportedType(int type) { return type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT; }

template <bool kVector>
int LinTransformExChecked(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts,
                          TableLease lease) {
  if (dst == nullptr) return BAD_ARGS;
  if (dst->element_type < 0) return dst->element_type;
  if (IsUnsupportedType(dst->element_type)) return NOT_IMPLEMENTED;
  if (src == nullptr) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (IsUnsupportedType(src->element_type)) return NOT_IMPLEMENTED;
  // Missing coefficients are refused before any kernel runs rather than read through.
  if (rows == nullptr || shifts == nullptr) return BAD_ARGS;
  for (int32_t j = 0; j < dst->channels; ++j)
    if (rows[j] == nullptr) return BAD_ARGS;
  return kMixTable<kVector>[dst->element_type][src->element_type](dst, src, rows, shifts, lease);
}

}  // namespace

int LeaseFromScratch(diz::ScratchBuffer& buffer, size_t bytes, int /*table*/) { return buffer.Acquire(bytes); }

template <bool kVector>
int LinTransformExWith(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts,
                       TableLease lease) {
  return StatusOfCall([&] { return LinTransformExChecked<kVector>(dst, src, rows, shifts, lease); });
}

template int LinTransformExWith<true>(DizImg*, const DizImg*, const double* const*, const double*, TableLease);
template int LinTransformExWith<false>(DizImg*, const DizImg*, const double* const*, const double*, TableLease);

}  // namespace nyrimgprc::lintransform

int LinTransformImageEx(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts) {
  return nyrimgprc::lintransform::LinTransformExWith<true>(dst, src, rows, shifts,
                                                     &nyrimgprc::lintransform::LeaseFromScratch);
}
