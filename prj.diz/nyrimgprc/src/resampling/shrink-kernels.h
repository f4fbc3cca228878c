// The line kernels of box-average shrinking: bin sums and their means, rows averaged a few at a
// time, and the three ways a row is narrowed (bins from a table, whole factors of 2 to 4 over
// 1, 3 or 4 channels, the one-channel 3:1 shortcut).
//
// Every kernel has its element rule once, written for a scalar and, where a 256-bit step pays,
// applied slot by slot to GCC vectors of the same intermediate types; the kVector parameter
// turns the vector steps off, so tests can hold the two paths against each other. Vector steps
// hold one 256-bit vector of the wide type (sums or results), so the element vectors beside
// them may be half or quarter vectors.
//
// The means: unsigned integers (s + c / 2) / c, signed ones (s + c / 2) / c or (s - c / 2) / c
// by the sign of s, all in the accumulator type; the 64-bit integers sum in double and truncate
// s / c toward zero, saturating where the mean leaves their range; reals s / c in their own
// precision. Sums start from zero and add elements in increasing order.
//
// Image rows need not be aligned to their element size (wrapped buffers), so their elements move
// through LoadAt and StoreAt; the kernels' own lines of sums are ordinary arrays.
#ifndef NYRIMGPRC_SRC_SHRINK_KERNELS_H
#define NYRIMGPRC_SRC_SHRINK_KERNELS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::shrink {

using simd::LoadAt;
using simd::StoreAt;

// N slots of A: one 256-bit vector for the wide type of a step, a part of one for the narrow.
template <class A, ptrdiff_t N>
using VecN = simd::Vec<A, N>;

template <class A>
inline constexpr ptrdiff_t kStep = simd::kSlots<A>;

// 64-bit integers sum in double: their vector conversions do not exist in AVX2.
template <class T>
inline constexpr bool kSumsInDouble = std::is_integral_v<T> && sizeof(T) == 8;

// ---- Dividing a bin sum --------------------------------------------------------------------

// The count of one bin, and for TYP_UINT8 with 16-bit sums (counts up to 127) its rounded
// division without a divide.
struct Divisor {
  int64_t count = 1;
  RoundingDivider16 rounding{1};
};

inline Divisor MakeDivisor(int64_t count) {
  return {count, RoundingDivider16(static_cast<uint16_t>(count <= UINT16_MAX ? count : 1))};
}

template <class T, class Acc>
inline constexpr bool kMagicMean = std::is_same_v<T, uint8_t>&& std::is_same_v<Acc, uint16_t>;

template <class Acc, class T>
inline Acc Widen(T x) {
  return static_cast<Acc>(x);
}

template <class T, class Acc>
inline T MeanOf(Acc s, const Divisor& d) {
  if constexpr (kMagicMean<T, Acc>) {
    return static_cast<T>(d.rounding(s));
  } else if constexpr (kSumsInDouble<T>) {
    return TruncateSaturate<T>(s / static_cast<double>(d.count));
  } else {
    return static_cast<T>(RoundedMean(s, static_cast<Acc>(d.count)));
  }
}

// The mean of a bin of the constant size K from its sum; V is the accumulator or a vector of it.
template <class T, class Acc, int K, class V>
inline V UniformMean(V s) {
  return RoundedMean(s, static_cast<Acc>(K));
}

// ---- The 3:1 shortcut ----------------------------------------------------------------------

// Where the three elements are summed: twice as wide holds 3 x the range plus one (the 64-bit
// integers have their own formulas).
template <class T>
using ThirdSum = typename ElemTraits<T>::Wide;

// (x0 + x1 + x2 + 1) / 3 unsigned, by sign (t + 1) / 3 or (t - 1) / 3 signed, ((x0 + x1) + x2) / 3
// real; V is the sum type or a vector of it.
template <class S, class V>
inline V ThirdOfWidened(V x0, V x1, V x2) {
  return RoundedMean((x0 + x1) + x2, static_cast<S>(3));
}

// The rounded mean of three elements; the 64-bit integers split each element by 3 so that
// nothing overflows.
template <class T>
inline T ThirdOf(T x0, T x1, T x2) {
  if constexpr (kSumsInDouble<T>) {
    const T q = x0 / 3 + x1 / 3 + x2 / 3;
    const T r = x0 % 3 + x1 % 3 + x2 % 3;
    return q + (r >= 0 ? (r + 1) / 3 : (r - 1) / 3);
  } else {
    using S = ThirdSum<T>;
    return static_cast<T>(ThirdOfWidened<S>(Widen<S>(x0), Widen<S>(x1), Widen<S>(x2)));
  }
}

// ---- Gathering the slots of a whole-factor reduction -----------------------------------------

// A K:1 reduction of pixels of C channels takes N pixels a step: a block of K * C vectors of N
// elements in, C vectors of N elements out. Slot j of output vector M sums, over the phases
// R < K, the block element SourceSlot(M, R, j); within a phase the slots' sources rise with j.
template <int K, int C, int N>
constexpr int SourceSlot(int m, int r, int j) {
  const int o = m * N + j;
  return (o / C * K + r) * C + o % C;
}

// Stage 1 takes the slots that lie in the first two block vectors a phase touches; each later
// stage adds those of one more vector and keeps the other slots.
template <int K, int C, int M, int R, int First, class V, int... J>
inline V FirstStage(V a, V b, std::integer_sequence<int, J...>) {
  constexpr int kN = static_cast<int>(sizeof(V) / sizeof(a[0]));
  return __builtin_shufflevector(
      a, b, (SourceSlot<K, C, kN>(M, R, J) / kN <= First + 1 ? SourceSlot<K, C, kN>(M, R, J) - First * kN : 0)...);
}

template <int K, int C, int M, int R, int W, class V, int... J>
inline V LaterStage(V slots, V b, std::integer_sequence<int, J...>) {
  constexpr int kN = static_cast<int>(sizeof(V) / sizeof(slots[0]));
  return __builtin_shufflevector(
      slots, b, (SourceSlot<K, C, kN>(M, R, J) / kN == W ? kN + SourceSlot<K, C, kN>(M, R, J) % kN : J)...);
}

template <int K, int C, int M, int R, int First, class V, int... W>
inline V LaterStages(V slots, [[maybe_unused]] const V* block, std::integer_sequence<int, W...>) {
  using Slots = std::make_integer_sequence<int, static_cast<int>(sizeof(V) / sizeof(slots[0]))>;
  ((slots = LaterStage<K, C, M, R, First + 2 + W>(slots, block[First + 2 + W], Slots{})), ...);
  return slots;
}

template <int K, int C, int M, int R, class V>
inline V GatherPhase(const V* block) {
  constexpr int kN = static_cast<int>(sizeof(V) / sizeof(block[0][0]));
  constexpr int kFirst = SourceSlot<K, C, kN>(M, R, 0) / kN;
  constexpr int kLast = SourceSlot<K, C, kN>(M, R, kN - 1) / kN;
  const V slots = FirstStage<K, C, M, R, kFirst>(block[kFirst], block[kLast > kFirst ? kFirst + 1 : kFirst],
                                                 std::make_integer_sequence<int, kN>{});
  return LaterStages<K, C, M, R, kFirst>(
      slots, block, std::make_integer_sequence<int, (kLast > kFirst + 1 ? kLast - kFirst - 1 : 0)>{});
}

// Vector steps where the element conversions exist in AVX2 and a division by K is not a
// 64-bit integer division (which has no vector instruction).
template <class T, class Acc, int K>
inline constexpr bool kVectorMeans =
    !kSumsInDouble<T> && !(std::is_integral_v<Acc> && sizeof(Acc) == 8 && (K & (K - 1)) != 0);

// The element of a bin of K from its sum.
template <class T, class Acc, int K>
inline T FinishMean(Acc s) {
  if constexpr (kSumsInDouble<T>)
    return TruncateSaturate<T>(UniformMean<T, Acc, K>(s));
  else
    return static_cast<T>(UniformMean<T, Acc, K>(s));
}

// ---- Line kernels --------------------------------------------------------------------------

// acc[i] = (first ? 0 : acc[i]) + row[i]: a sum starts from zero, so a real -0 becomes +0.
template <class T, class Acc, bool kFirst, bool kVector>
void AccumulateLine(Acc* acc, const T* row, ptrdiff_t n) {
  ptrdiff_t i = 0;
  if constexpr (kVector && !kSumsInDouble<T>) {
    constexpr ptrdiff_t kN = kStep<Acc>;
    using VA = VecN<Acc, kN>;
    for (; i + kN <= n; i += kN) {
      VA sum = kFirst ? VA{} : LoadAt<VA>(acc, i);
      sum += __builtin_convertvector(LoadAt<VecN<T, kN>>(row, i), VA);
      StoreAt(acc, i, sum);
    }
  }
  for (; i < n; ++i) acc[i] = (kFirst ? Acc{} : acc[i]) + Widen<Acc>(LoadAt<T>(row, i));
}

// out[i] = the mean of the bin whose sum is acc[i].
template <class T, class Acc, bool kVector>
void StoreMeans(T* out, const Acc* acc, ptrdiff_t n, const Divisor& d) {
  ptrdiff_t i = 0;
  if constexpr (kVector && kMagicMean<T, Acc>) {
    for (; i + 32 <= n; i += 32) {
      const __m256i low = d.rounding(LoadAt<__m256i>(acc, i));
      const __m256i high = d.rounding(LoadAt<__m256i>(acc, i + 16));
      StoreAt(out, i, _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8));
    }
  } else if constexpr (kVector && std::is_floating_point_v<T>) {
    constexpr ptrdiff_t kN = kStep<Acc>;
    using VA = VecN<Acc, kN>;
    const VA count = simd::Splat(static_cast<Acc>(d.count));
    for (; i + kN <= n; i += kN) StoreAt(out, i, LoadAt<VA>(acc, i) / count);
  }
  for (; i < n; ++i) StoreAt(out, i, MeanOf<T, Acc>(acc[i], d));
}

// A row narrowed by bins from a table: destination pixel x takes source pixels start[x] ..
// start[x + 1] - 1, each of its `channels` elements averaged on its own.
template <class T, class Acc>
void ShrinkLineByTable(T* out, const T* in, ptrdiff_t pixels, int channels, const int32_t* start,
                       const Divisor* divisors) {
  for (ptrdiff_t x = 0; x < pixels; ++x) {
    const T* bin = in + static_cast<ptrdiff_t>(start[x]) * channels;
    const ptrdiff_t count = start[x + 1] - start[x];
    for (int k = 0; k < channels; ++k) {
      Acc s{};
      for (ptrdiff_t i = 0; i < count; ++i) s += Widen<Acc>(LoadAt<T>(bin, i * channels + k));
      StoreAt(out, x * channels + k, MeanOf<T, Acc>(s, divisors[x]));
    }
  }
}

// ---- Narrowing one-channel 8-bit rows by a table, eight destination pixels a step ---------

// The plan of a row's table, made once for all rows: each step of eight destination pixels
// loads up to kByteBinWindows 16-byte windows of the source from `base` and sums, in 16-bit
// slots, the shuffles of those windows that pick element i of every bin (i < its count; each
// shuffle picks from one window, zero elsewhere). Integer sums do not depend on their order, so
// the means equal those of ShrinkLineByTable: (s + c / 2) / c, here a float quotient of a sum
// below 2^24, which truncates to the exact one (its error stays under 1 / c).
inline constexpr int kByteBinWindows = 4;
inline constexpr int64_t kLargestPlannedBin = 8;

// A 16-byte shuffle control.
struct alignas(16) ByteBinControl {
  uint8_t bytes[16];
};

struct ByteBinStep {
  int32_t base = 0;                        // first source element the windows load
  int32_t first = 0;                       // first shuffle control of the step
  int8_t entries[kByteBinWindows] = {};    // shuffles of each window
  float count[8] = {};                     // the pixels' bin sizes
  int32_t half[8] = {};                    // and their halves
};

// The controls a plan needs at most for a row of `pixels` destination pixels.
inline ptrdiff_t ByteBinControls(ptrdiff_t pixels, int64_t largest_bin) {
  return pixels / 8 * kByteBinWindows * largest_bin;
}

// Fills the steps from the row's start, as long as their windows lie inside the source row
// (the rest of the row goes through the scalar kernel); gives the number of steps.
inline ptrdiff_t PlanByteBins(ByteBinStep* steps, ByteBinControl* controls, const int32_t* start, ptrdiff_t pixels) {
  const int64_t n = start[pixels];
  ptrdiff_t s = 0;
  int32_t used = 0;
  for (ptrdiff_t x = 0; x + 8 <= pixels; x += 8, ++s) {
    const int32_t base = start[x];
    const int windows = (start[x + 8] - base + 15) / 16;
    if (windows > kByteBinWindows || base + 16 * int64_t{windows} > n) break;
    ByteBinStep& step = steps[s];
    step = ByteBinStep{};
    step.base = base;
    step.first = used;
    int largest = 0;
    for (int j = 0; j < 8; ++j) {
      const int32_t count = start[x + j + 1] - start[x + j];
      step.count[j] = static_cast<float>(count);
      step.half[j] = count / 2;
      largest = count > largest ? count : largest;
    }
    for (int w = 0; w < windows; ++w)
      for (int i = 0; i < largest; ++i) {
        ByteBinControl& control = controls[used];
        bool any = false;
        for (int j = 0; j < 8; ++j) {
          const int64_t offset = int64_t{start[x + j]} + i - base - 16 * w;
          const bool picked = i < start[x + j + 1] - start[x + j] && offset >= 0 && offset < 16;
          control.bytes[2 * j] = picked ? static_cast<uint8_t>(offset) : uint8_t{0x80};
          control.bytes[2 * j + 1] = 0x80;
          any = any || picked;
        }
        if (!any) continue;
        ++used;
        ++step.entries[w];
      }
  }
  return s;
}

// A one-channel 8-bit row narrowed by the plan's steps, the rest by ShrinkLineByTable. Each
// step stores its pixels after loading its windows, which start at or after them, so out may
// be in.
inline void ShrinkBytesByPlan(uint8_t* out, const uint8_t* in, ptrdiff_t pixels, const int32_t* start,
                              const Divisor* divisors, const ByteBinStep* steps, ptrdiff_t step_count,
                              const ByteBinControl* controls) {
  for (ptrdiff_t s = 0; s < step_count; ++s) {
    const ByteBinStep& step = steps[s];
    const ByteBinControl* control = controls + step.first;
    __m128i sum = _mm_setzero_si128();
    for (int w = 0; w < kByteBinWindows && step.entries[w] > 0; ++w) {
      const __m128i window = LoadAt<__m128i>(in, step.base + 16 * w);
      for (int e = 0; e < step.entries[w]; ++e) sum = _mm_add_epi16(sum, _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>((control++)->bytes))));
    }
    const __m256i half_up = _mm256_add_epi32(_mm256_cvtepu16_epi32(sum), LoadAt<__m256i>(step.half, 0));
    const __m256i mean = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(half_up), LoadAt<__m256>(step.count, 0)));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(mean), _mm256_extracti128_si256(mean, 1));
    StoreAt(out, 8 * s, _mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
  }
  const ptrdiff_t x = 8 * step_count;
  ShrinkLineByTable<uint8_t, uint16_t>(out + x, in, pixels - x, 1, start + x, divisors + x);
}

// The means of K rows: out[i] = the mean of rows[0][i] .. rows[K - 1][i], in one pass.
template <class T, class Acc, int K, bool kVector>
void MeanOfRows(T* out, const T* const* row_list, ptrdiff_t n) {
  // Local copies: the stores go through memcpy and might otherwise alias the list.
  const T* rows[K];
  for (int r = 0; r < K; ++r) rows[r] = row_list[r];
  ptrdiff_t i = 0;
  if constexpr (kVector && std::is_same_v<T, uint8_t> && K == 2) {
    // The byte average is (a + b + 1) >> 1, the mean of two bytes.
    for (; i + 32 <= n; i += 32)
      StoreAt(out, i, _mm256_avg_epu8(LoadAt<__m256i>(rows[0], i), LoadAt<__m256i>(rows[1], i)));
  }
  if constexpr (kVector && kVectorMeans<T, Acc, K>) {
    constexpr ptrdiff_t kN = kStep<Acc>;
    using VA = VecN<Acc, kN>;
    using VT = VecN<T, kN>;
    for (; i + kN <= n; i += kN) {
      VA s{};
      for (int r = 0; r < K; ++r) s += __builtin_convertvector(LoadAt<VT>(rows[r], i), VA);
      StoreAt(out, i, __builtin_convertvector(UniformMean<T, Acc, K>(s), VT));
    }
  }
  for (; i < n; ++i) {
    Acc s{};
    for (int r = 0; r < K; ++r) s += Widen<Acc>(LoadAt<T>(rows[r], i));
    StoreAt(out, i, FinishMean<T, Acc, K>(s));
  }
}

// The sum over the phases of output vector M of a step's block, from zero.
template <class VA, int K, int C, int M, class VT, int... R>
inline VA SumPhases(const VT* block, std::integer_sequence<int, R...>) {
  VA s{};
  ((s += __builtin_convertvector(GatherPhase<K, C, M, R>(block), VA)), ...);
  return s;
}

// The C output vectors of a step's block.
template <class T, class Acc, int K, int C, class VT, int... M>
inline void StoreStepMeans(T* out, const VT* block, std::integer_sequence<int, M...>) {
  constexpr ptrdiff_t kN = kStep<Acc>;
  using VA = VecN<Acc, kN>;
  (StoreAt(out, M * kN,
           __builtin_convertvector(
               UniformMean<T, Acc, K>(SumPhases<VA, K, C, M>(block, std::make_integer_sequence<int, K>{})), VT)),
   ...);
}

// A row of pixels of C channels narrowed by the whole factor K: out pixel x = the mean of in
// pixels K x .. K x + K - 1, channel by channel.
template <class T, class Acc, int K, int C, bool kVector>
void ShrinkLineUniform(T* out, const T* in, ptrdiff_t pixels) {
  ptrdiff_t x = 0;
  if constexpr (kVector && std::is_same_v<T, uint8_t> && K == 2 && C == 1) {
    // The even and odd bytes as 16-bit slots, and their average (e + o + 1) >> 1.
    const __m256i low_bytes = _mm256_set1_epi16(0xFF);
    const auto pair_means = [&](ptrdiff_t i) {
      const __m256i v = LoadAt<__m256i>(in, i);
      return _mm256_avg_epu16(_mm256_and_si256(v, low_bytes), _mm256_srli_epi16(v, 8));
    };
    for (; x + 32 <= pixels; x += 32)
      StoreAt(out, x, _mm256_permute4x64_epi64(_mm256_packus_epi16(pair_means(2 * x), pair_means(2 * x + 32)), 0xD8));
  }
  if constexpr (kVector && kVectorMeans<T, Acc, K>) {
    constexpr ptrdiff_t kN = kStep<Acc>;
    using VT = VecN<T, kN>;
    for (; x + kN <= pixels; x += kN) {
      VT block[K * C];
      for (int b = 0; b < K * C; ++b) block[b] = LoadAt<VT>(in, x * K * C + b * kN);
      StoreStepMeans<T, Acc, K, C>(out + x * C, block, std::make_integer_sequence<int, C>{});
    }
  }
  for (; x < pixels; ++x)
    for (int k = 0; k < C; ++k) {
      Acc s{};
      for (int r = 0; r < K; ++r) s += Widen<Acc>(LoadAt<T>(in, (K * x + r) * C + k));
      StoreAt(out, x * C + k, FinishMean<T, Acc, K>(s));
    }
}

// The byte shuffle that takes, from 16-byte chunk `chunk` of 48 bytes, element r of each of the
// 16 triplets that lie in that chunk to slot j (0x80, a zero, for the others), in both halves.
struct TripletShuffle {
  alignas(32) int8_t slots[32];
};
constexpr TripletShuffle MakeTripletShuffle(int r, int chunk) {
  TripletShuffle m{};
  for (int j = 0; j < 32; ++j) {
    const int source = 3 * (j % 16) + r;
    m.slots[j] = static_cast<int8_t>(source / 16 == chunk ? source % 16 : -128);
  }
  return m;
}
inline constexpr TripletShuffle kTripletShuffles[3][3] = {
    {MakeTripletShuffle(0, 0), MakeTripletShuffle(0, 1), MakeTripletShuffle(0, 2)},
    {MakeTripletShuffle(1, 0), MakeTripletShuffle(1, 1), MakeTripletShuffle(1, 2)},
    {MakeTripletShuffle(2, 0), MakeTripletShuffle(2, 1), MakeTripletShuffle(2, 2)}};

// 32 thirds of 96 bytes: each 128-bit half takes 48 bytes as three chunks, byte shuffles put
// element r of the 16 triplets in the slots of vector r, and the sums (t + 1) / 3 are taken on
// the even and the odd bytes as 16-bit slots, the quotient by multiply-high: floor(n / 3) =
// (n * 0xAAAB) >> 17 for every n below 2^16, and t + 1 is at most 766.
inline __m256i ThirdsOf96Bytes(const uint8_t* p) {
  const auto chunks = [p](int k) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 48 + 16 * k),
                               reinterpret_cast<const __m128i*>(p + 16 * k));
  };
  const __m256i chunk[3] = {chunks(0), chunks(1), chunks(2)};
  const auto element = [&](int r) {
    const auto shuffle = [&](int k) {
      return _mm256_shuffle_epi8(chunk[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(kTripletShuffles[r][k].slots)));
    };
    return _mm256_or_si256(_mm256_or_si256(shuffle(0), shuffle(1)), shuffle(2));
  };
  const __m256i e0 = element(0), e1 = element(1), e2 = element(2);
  const __m256i low = _mm256_set1_epi16(0xFF), one = _mm256_set1_epi16(1), magic = _mm256_set1_epi16(-0x5555);
  const auto third = [&](__m256i a, __m256i b, __m256i c) {
    const __m256i t = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), c), one);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(t, magic), 1);
  };
  const __m256i even = third(_mm256_and_si256(e0, low), _mm256_and_si256(e1, low), _mm256_and_si256(e2, low));
  const __m256i odd = third(_mm256_srli_epi16(e0, 8), _mm256_srli_epi16(e1, 8), _mm256_srli_epi16(e2, 8));
  return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// The 3:1 shortcut on a one-channel row: out[x] = ThirdOf(in[3x], in[3x + 1], in[3x + 2]).
template <class T, bool kVector>
void ShrinkLineThirds(T* out, const T* in, ptrdiff_t count) {
  using S = ThirdSum<T>;
  ptrdiff_t x = 0;
  if constexpr (kVector && std::is_same_v<T, uint8_t>) {
    for (; x + 32 <= count; x += 32) StoreAt(out, x, ThirdsOf96Bytes(in + 3 * x));
  }
  if constexpr (kVector && kVectorMeans<T, S, 3>) {
    constexpr ptrdiff_t kN = kStep<S>;
    using VS = VecN<S, kN>;
    using VT = VecN<T, kN>;
    for (; x + kN <= count; x += kN) {
      const VT block[3] = {LoadAt<VT>(in, 3 * x), LoadAt<VT>(in, 3 * x + kN), LoadAt<VT>(in, 3 * x + 2 * kN)};
      const VS third = ThirdOfWidened<S>(__builtin_convertvector(GatherPhase<3, 1, 0, 0>(block), VS),
                                         __builtin_convertvector(GatherPhase<3, 1, 0, 1>(block), VS),
                                         __builtin_convertvector(GatherPhase<3, 1, 0, 2>(block), VS));
      StoreAt(out, x, __builtin_convertvector(third, VT));
    }
  }
  for (; x < count; ++x)
    StoreAt(out, x, ThirdOf(LoadAt<T>(in, 3 * x), LoadAt<T>(in, 3 * x + 1), LoadAt<T>(in, 3 * x + 2)));
}

}  // namespace nyrimgprc::shrink

#endif  // NYRIMGPRC_SRC_SHRINK_KERNELS_H
