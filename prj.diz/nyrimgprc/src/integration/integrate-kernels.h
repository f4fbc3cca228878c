// The line steps of IntegrateImage for one (destination D, source S) pair.
//
// A term is a source element in D's arithmetic; Add wraps for integers and rounds once for
// reals. Two steps build every mode:
// - ColumnStep: out[i] = term(in[i]) + above[i] (+0 for the first row), element by element, so
//   vector slots run across independent columns.
// - RowStep: out[i] = prefix[i] (+ above[i], integers only), prefix[i] being the running sum of
//   the terms of one channel along the row (stride `channels`) from +0. Integer rows take blocks
//   of registers: log-step prefix sums within the block plus the carry of the blocks before (for
//   sources of at most a quarter of D's width the sums start in slots of half D's width, twice as
//   many per step, or for one channel of unsigned bytes into 32-bit sums from sums of byte pairs;
//   kGroupRows rows run side by side, each adding its sums onto those of the row before while
//   they are still in registers). Integer sums wrap, so any grouping gives the same bits. Real
//   rows are summed element by element in index order, kRealGroupRows rows side by side where
//   they can.
// Both steps read in[i] before they write out[i] and otherwise read only out at lower indices,
// so out may be in (same type, same place). The element loop after the last whole block starts
// from the running sums that the blocks left in out.
#ifndef NYRIMGPRC_SRC_INTEGRATE_KERNELS_H
#define NYRIMGPRC_SRC_INTEGRATE_KERNELS_H

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/integration/integrate-internal.h"

namespace nyrimgprc::integrate {

// ---- Element rule ------------------------------------------------------------------------

// Integers are sign- or zero-extended and taken modulo 2^bits (the integral conversion of
// C++20); integers into reals round to nearest; reals widen exactly.
template <Element D, Element S>
inline D Term(S s) {
  return static_cast<D>(s);
}

template <Element D>
inline D Add(D a, D b) {
  if constexpr (ElemTraits<D>::kIsFloat) {
    return a + b;
  } else {
    using U = typename ElemTraits<D>::Bits;
    return static_cast<D>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  }
}

template <IntegerElement D>
inline D Subtract(D a, D b) {
  using U = typename ElemTraits<D>::Bits;
  return static_cast<D>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

// ---- Registers of D ----------------------------------------------------------------------

// Sums of D in a register: integer slots wrap as Add does.
template <class D>
using Sums = simd::WrapVec<D>;

using simd::kSlots;

// An integer register's bits as the sums of D, and back, for the byte shuffles.
template <IntegerElement D>
inline Sums<D> AsSums(__m256i v) {
  return simd::FromM256i<Sums<D>>(v);
}

// ---- Terms of a register -----------------------------------------------------------------

// Pairs whose terms a register forms exactly as Term does. 64-bit integers into reals have no
// correctly rounded vector conversion and stay element by element.
template <Element D, Element S>
inline constexpr bool kVectorTerms = ElemTraits<D>::kIsFloat ? sizeof(S) <= sizeof(D) && !(sizeof(S) == 8 && !ElemTraits<S>::kIsFloat)
                                                             : !ElemTraits<S>::kIsFloat && sizeof(S) <= sizeof(D);

// Slots 0 .. kCount - 1 hold the source elements as int32 (kCount 4 or 8, S at most 32 bits).
template <IntegerElement S, int kCount>
inline __m256i Int32Slots(const uint8_t* bytes) {
  if constexpr (sizeof(S) < 4) {
    return simd::Extend<S, 4>(simd::LoadLow<kCount * static_cast<int>(sizeof(S))>(bytes));
  } else if constexpr (kCount == 8) {
    return simd::Load<__m256i>(bytes);
  } else {
    return _mm256_castsi128_si256(simd::LoadLow<16>(bytes));
  }
}

// Four uint32 slots as doubles, exactly: offset into the signed range and back.
inline __m256d Uint32ToDouble(__m128i v) {
  const __m128i offset = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
  return _mm256_add_pd(_mm256_cvtepi32_pd(offset), _mm256_set1_pd(2147483648.0));
}

// kSlots<D> terms from in[0 ..]. A uint32 reaches float through an exact double, so it is
// rounded once, as the scalar conversion rounds it.
template <Element D, Element S>
  requires kVectorTerms<D, S>
inline Sums<D> LoadTerms(const S* in) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  if constexpr (!ElemTraits<D>::kIsFloat) {
    if constexpr (sizeof(S) == sizeof(D)) return simd::Load<Sums<D>>(bytes);
    else return AsSums<D>(simd::Extend<S, sizeof(D)>(simd::LoadLow<kSlots<D> * static_cast<int>(sizeof(S))>(bytes)));
  } else if constexpr (std::is_same_v<D, S>) {
    return simd::Load<Sums<D>>(in);
  } else if constexpr (std::is_same_v<D, float>) {
    if constexpr (std::is_same_v<S, uint32_t>) {
      const __m128 low = _mm256_cvtpd_ps(Uint32ToDouble(simd::LoadLow<16>(bytes)));
      const __m128 high = _mm256_cvtpd_ps(Uint32ToDouble(simd::LoadLow<16>(bytes + 16)));
      return simd::BitCast<Sums<D>>(_mm256_set_m128(high, low));
    } else {
      return simd::BitCast<Sums<D>>(_mm256_cvtepi32_ps(Int32Slots<S, 8>(bytes)));
    }
  } else if constexpr (std::is_same_v<S, float>) {
    return __builtin_convertvector(simd::Load<simd::Vec<float, 4>>(in), Sums<D>);
  } else if constexpr (std::is_same_v<S, uint32_t>) {
    return simd::BitCast<Sums<D>>(Uint32ToDouble(simd::LoadLow<16>(bytes)));
  } else {
    return simd::BitCast<Sums<D>>(_mm256_cvtepi32_pd(_mm256_castsi256_si128(Int32Slots<S, 4>(bytes))));
  }
}

// ---- Prefix sums within an integer register ----------------------------------------------

// Running sums of pixels of kPixelBytes bytes (a power of two, below 8) within each 64-bit
// slot. Bit shifts within the slot run beside the byte shuffles, which the rest of a block keeps
// busy.
template <IntegerElement D, int kPixelBytes>
inline Sums<D> PrefixInQuadwords(Sums<D> v) {
  if constexpr (kPixelBytes >= 8) return v;
  else return PrefixInQuadwords<D, 2 * kPixelBytes>(v + AsSums<D>(_mm256_slli_epi64(simd::AsM256i(v), 8 * kPixelBytes)));
}

// Running sums of pixels of kPixelBytes bytes (a power of two) within each 128-bit half: the
// sums within each 64-bit slot, then the low slot's last pixel added over the high slot.
template <IntegerElement D, int kPixelBytes>
inline Sums<D> PrefixInHalves(Sums<D> v) {
  if constexpr (kPixelBytes >= 16) {
    return v;
  } else if constexpr (kPixelBytes == 8) {
    return v + AsSums<D>(_mm256_slli_si256(simd::AsM256i(v), 8));
  } else {
    static constexpr std::array<int8_t, 32> kPick = [] {
      std::array<int8_t, 32> pick{};
      for (int b = 0; b < 32; ++b) pick[b] = static_cast<int8_t>(b % 16 < 8 ? -1 : 8 - kPixelBytes + b % kPixelBytes);
      return pick;
    }();
    const Sums<D> quads = PrefixInQuadwords<D, kPixelBytes>(v);
    return quads + AsSums<D>(_mm256_shuffle_epi8(simd::AsM256i(quads), simd::Load<__m256i>(kPick.data())));
  }
}

// Each half's last pixel repeated over that half.
template <int kPixelBytes, class V>
inline V SpreadLastPixelInHalves(V sums) {
  const __m256i v = simd::AsM256i(sums);
  if constexpr (kPixelBytes >= 16) {
    return sums;
  } else if constexpr (kPixelBytes == 8) {
    return simd::FromM256i<V>(_mm256_shuffle_epi32(v, 0xEE));
  } else if constexpr (kPixelBytes == 4) {
    return simd::FromM256i<V>(_mm256_shuffle_epi32(v, 0xFF));
  } else {
    static constexpr std::array<int8_t, 32> kPick = [] {
      std::array<int8_t, 32> pick{};
      for (int b = 0; b < 32; ++b) pick[b] = static_cast<int8_t>(16 - kPixelBytes + (b % 16) % kPixelBytes);
      return pick;
    }();
    return simd::FromM256i<V>(_mm256_shuffle_epi8(v, simd::Load<__m256i>(kPick.data())));
  }
}

// The running sums of a register's pixels (kPixelBytes a power of two up to 32) from +0, and
// their total repeated over every pixel. Neither depends on the blocks before, so the only
// chain from block to block is the addition of the carry.
template <IntegerElement D, int kPixelBytes>
inline void PrefixAndTotal(Sums<D> terms, Sums<D>* prefix, Sums<D>* total) {
  if constexpr (kPixelBytes == 32) {
    *prefix = terms;
    *total = terms;
  } else {
    const Sums<D> halves = PrefixInHalves<D, kPixelBytes>(terms);
    const Sums<D> last = SpreadLastPixelInHalves<kPixelBytes>(halves);
    const __m256i l = simd::AsM256i(last);
    *prefix = halves + AsSums<D>(_mm256_permute2x128_si256(l, l, 0x08));  // low half's total into the high
    *total = last + AsSums<D>(_mm256_permute2x128_si256(l, l, 0x01));     // both halves' totals, swapped
  }
}

// ---- Line steps --------------------------------------------------------------------------

template <bool kVector, Element D, Element S>
void ColumnStep(D* out, const S* in, const D* above, ptrdiff_t n) {
  ptrdiff_t i = 0;
  if constexpr (kVector && kVectorTerms<D, S>) {
    for (; i + kSlots<D> <= n; i += kSlots<D>)
      simd::StoreAt(out, i, LoadTerms<D>(in + i) + (above != nullptr ? simd::LoadAt<Sums<D>>(above, i) : Sums<D>{}));
  }
  for (; i < n; ++i) out[i] = Add(Term<D>(in[i]), above != nullptr ? above[i] : D(0));
}

// The running sums of one row, a whole register of pixels of kPixelBytes at a time: Next gives
// the sums of the next register of terms, those of the registers before included.
template <IntegerElement D, Element S, int kPixelBytes>
struct WholeRegisterSums {
  static constexpr int kRegisters = 1;
  Sums<D> carry{};
  void Next(const S* in, Sums<D>* sums) {
    Sums<D> prefix, total;
    PrefixAndTotal<D, kPixelBytes>(LoadTerms<D>(in), &prefix, &total);
    sums[0] = prefix + carry;
    carry += total;
  }
};

// The integer of half D's width with S's signedness: the running sums of a half register of
// terms (at most 8) fit it exactly when it is at least twice as wide as S.
template <IntegerElement S, std::size_t kBytes>
struct WidenedTo {
  using type = typename WidenedTo<typename ElemTraits<S>::Wide, kBytes>::type;
};
template <IntegerElement S, std::size_t kBytes>
  requires(sizeof(S) >= kBytes)
struct WidenedTo<S, kBytes> {
  using type = S;
};
template <IntegerElement D, IntegerElement S>
using HalfWidthOf = typename WidenedTo<S, sizeof(D) / 2>::type;

template <class D, class S>
inline constexpr bool kHalfWidthBlocks = !ElemTraits<D>::kIsFloat && !ElemTraits<S>::kIsFloat &&
                                         sizeof(D) >= 4 * sizeof(S);

// A register's last pixel (kPixelBytes 4, 8 or 16) repeated over all of it.
template <int kPixelBytes, class V>
inline V SpreadLastPixel(V v) {
  constexpr int kWords = kPixelBytes / 4;
  constexpr auto pick = [](int slot) { return 8 - kWords + slot % kWords; };
  return simd::FromM256i<V>(_mm256_permutevar8x32_epi32(
      simd::AsM256i(v), _mm256_setr_epi32(pick(0), pick(1), pick(2), pick(3), pick(4), pick(5), pick(6), pick(7))));
}

// WholeRegisterSums for narrow sources into wide sums, two registers at a time: the running sums
// of each half register are formed in slots of half D's width (twice as many per shift), then
// widened. Each widened register takes the last pixel of the one before, which makes a chain of
// two additions per step; the row blocks run several rows side by side, whose chains overlap.
template <IntegerElement D, IntegerElement S, int kPixelBytes>
struct HalfWidthSums {
  static constexpr int kRegisters = 2;
  Sums<D> carry{};
  void Next(const S* in, Sums<D>* sums) {
    using M = HalfWidthOf<D, S>;
    const __m256i halves = simd::AsM256i(PrefixInHalves<M, kPixelBytes / 2>(LoadTerms<M>(in)));
    sums[0] = AsSums<D>(simd::Extend<M, sizeof(D)>(_mm256_castsi256_si128(halves))) + carry;
    sums[1] = AsSums<D>(simd::Extend<M, sizeof(D)>(_mm256_extracti128_si256(halves, 1))) +
              SpreadLastPixel<kPixelBytes>(sums[0]);
    carry = SpreadLastPixel<kPixelBytes>(sums[1]);
  }
};

// WholeRegisterSums for one channel of unsigned bytes into 32-bit sums, 32 bytes a step, which
// needs half the byte shuffles and shifts of HalfWidthSums: maddubs adds the bytes in pairs as it
// widens them, the log-step sums run over the 8 pairs of each half (the sums at every odd byte),
// and the sums at the even bytes are those less each pair's second byte. Interleaved, they are the
// running sums of each half's 16 bytes (at most 16 * 255) in 16-bit slots; vpermq orders their
// quarters so that the unpacks widen them in row order, and the high half takes the low half's
// last sum.
template <IntegerElement D, IntegerElement S>
struct BytePairSums {
  static constexpr int kRegisters = 4;
  using Rest = HalfWidthSums<D, S, 4>;  // a last 16 bytes, from the same carry
  Sums<D> carry{};
  void Next(const S* in, Sums<D>* sums) {
    const __m256i bytes = simd::Load<__m256i>(reinterpret_cast<const uint8_t*>(in));
    const __m256i pairs = _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
    const __m256i at_odd = simd::AsM256i(PrefixInHalves<uint16_t, 2>(AsSums<uint16_t>(pairs)));
    const __m256i second = _mm256_sub_epi16(pairs, _mm256_and_si256(bytes, _mm256_set1_epi16(0xFF)));
    const __m256i at_even = _mm256_sub_epi16(at_odd, second);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i first = _mm256_permute4x64_epi64(_mm256_unpacklo_epi16(at_even, at_odd), 0xD8);
    const __m256i next = _mm256_permute4x64_epi64(_mm256_unpackhi_epi16(at_even, at_odd), 0xD8);
    sums[0] = AsSums<D>(_mm256_unpacklo_epi16(first, zero)) + carry;
    sums[1] = AsSums<D>(_mm256_unpacklo_epi16(next, zero)) + carry;
    const Sums<D> low_half = SpreadLastPixel<4>(sums[1]);
    sums[2] = AsSums<D>(_mm256_unpackhi_epi16(first, zero)) + low_half;
    sums[3] = AsSums<D>(_mm256_unpackhi_epi16(next, zero)) + low_half;
    carry = SpreadLastPixel<4>(sums[3]);
  }
};

template <class D, class S>
inline constexpr bool kBytePairBlocks = std::is_same_v<S, uint8_t> && !ElemTraits<D>::kIsFloat && sizeof(D) == 4;

// Blocks of kRows rows from element `begin` while a whole one fits (returns the elements
// done), each row's running sums from its state in `rows`. kStacked: each row's sums are added
// onto those of the row before, the first row's onto above (nothing where it is null), so that a
// row of IM_FULL takes the row above from a register; otherwise the rows are apart and nothing
// is added.
template <bool kStacked, class RowSums, IntegerElement D, Element S, std::size_t kRows>
ptrdiff_t BlockLoop(std::array<RowSums, kRows>& rows, const std::array<D*, kRows>& to,
                    const std::array<const S*, kRows>& from, const D* above, ptrdiff_t begin, ptrdiff_t n) {
  constexpr int kRegisters = RowSums::kRegisters;
  constexpr ptrdiff_t kStep = kRegisters * kSlots<D>;
  ptrdiff_t i = begin;
  for (; i + kStep <= n; i += kStep) {
    std::array<Sums<D>, kRegisters> under{};
    if (kStacked && above != nullptr)
#pragma GCC unroll 4
      for (int k = 0; k < kRegisters; ++k) under[k] = simd::LoadAt<Sums<D>>(above, i + k * kSlots<D>);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < kRows; ++r) {
      std::array<Sums<D>, kRegisters> sums;
      rows[r].Next(from[r] + i, sums.data());
#pragma GCC unroll 4
      for (int k = 0; k < kRegisters; ++k) {
        if constexpr (kStacked) {
          sums[k] += under[k];
          under[k] = sums[k];
        }
        simd::StoreAt(to[r], i + k * kSlots<D>, sums[k]);
      }
    }
  }
  return i;
}

// Whole blocks of kRows rows from element 0 (returns the elements done), as BlockLoop. A state
// with a narrower Rest step goes on in that step from the carries its own blocks left.
template <class RowSums, IntegerElement D, Element S, int kRows, bool kStacked>
ptrdiff_t RowBlocks(D* const* out, const S* const* in, const D* above, ptrdiff_t n) {
  // Local copies, so that the stores into the rows cannot be taken to change the row addresses.
  std::array<D*, kRows> to;
  std::array<const S*, kRows> from;
  for (int r = 0; r < kRows; ++r) {
    to[r] = out[r];
    from[r] = in[r];
  }
  std::array<RowSums, kRows> rows{};
  const ptrdiff_t done = BlockLoop<kStacked>(rows, to, from, above, 0, n);
  if constexpr (requires { typename RowSums::Rest; }) {
    std::array<typename RowSums::Rest, kRows> rest{};
    for (int r = 0; r < kRows; ++r) rest[r].carry = rows[r].carry;
    return BlockLoop<kStacked>(rest, to, from, above, done, n);
  }
  return done;
}

// Row blocks of one row, or of kGroupRows rows (stacked or apart; may be null).
template <Element D, Element S>
using RowBlocksFn = ptrdiff_t (*)(D* const*, const S* const*, const D*, ptrdiff_t);

template <Element D, Element S>
struct RowBlockKernels {
  RowBlocksFn<D, S> one, stacked, apart;
};

// The blocks of one row and of groups of rows, stacked and apart, from one kind of row sums.
template <class RowSums, Element D, Element S>
constexpr RowBlockKernels<D, S> GroupedRowBlocks() {
  return {&RowBlocks<RowSums, D, S, 1, true>, &RowBlocks<RowSums, D, S, kGroupRows, true>,
          &RowBlocks<RowSums, D, S, kGroupRows, false>};
}

// Only the byte-pair and half-width sums, whose chains from block to block are long, take groups
// of rows: a single row of whole-register sums adds one register per block to its chain and runs
// as fast on its own.
template <Element D, Element S, int kPixelBytes>
constexpr RowBlockKernels<D, S> RowBlocksOfPixel() {
  if constexpr (kPixelBytes < static_cast<int>(sizeof(D))) {
    return {};
  } else if constexpr (kBytePairBlocks<D, S> && kPixelBytes == 4) {
    return GroupedRowBlocks<BytePairSums<D, S>, D, S>();
  } else if constexpr (kHalfWidthBlocks<D, S> && kPixelBytes <= 16) {
    return GroupedRowBlocks<HalfWidthSums<D, S, kPixelBytes>, D, S>();
  } else {
    return {&RowBlocks<WholeRegisterSums<D, S, kPixelBytes>, D, S, 1, true>, nullptr, nullptr};
  }
}

// The block kernels for pixels of `channels` elements, or none: real rows, pairs without vector
// terms, and pixels that do not divide a register go element by element.
template <Element D, Element S>
RowBlockKernels<D, S> RowBlocksFor(int channels) {
  if constexpr (!ElemTraits<D>::kIsFloat && kVectorTerms<D, S>) {
    switch (static_cast<int64_t>(channels) * static_cast<int64_t>(sizeof(D))) {
      case 1: return RowBlocksOfPixel<D, S, 1>();
      case 2: return RowBlocksOfPixel<D, S, 2>();
      case 4: return RowBlocksOfPixel<D, S, 4>();
      case 8: return RowBlocksOfPixel<D, S, 8>();
      case 16: return RowBlocksOfPixel<D, S, 16>();
      case 32: return RowBlocksOfPixel<D, S, 32>();
      default: break;
    }
  }
  return {};
}

// The running sum at element j of a row whose elements up to j are done: out itself, less above
// for integers where above was added.
template <Element D>
inline D DoneSum(const D* out, const D* above, ptrdiff_t j) {
  if constexpr (!ElemTraits<D>::kIsFloat) {
    if (above != nullptr) return Subtract(out[j], above[j]);
  }
  return out[j];
}

template <Element D>
inline D WithAbove(D sum, const D* above, ptrdiff_t i) {
  if constexpr (!ElemTraits<D>::kIsFloat) {
    if (above != nullptr) return Add(sum, above[i]);
  }
  return sum;
}

// Elements begin .. n - 1 of a row, begin being the first element of a pixel and the elements
// before it done. kChannels 1 .. 4 keeps the running sums in locals; 0 (any channel count) reads
// each back from out, the sums of the channels interleaving.
template <Element D, Element S, int kChannels>
void RowTail(D* out, const S* in, const D* above, ptrdiff_t begin, ptrdiff_t n, int channels) {
  if constexpr (kChannels == 0) {
    for (ptrdiff_t i = begin; i < n; ++i) {
      const D term = Term<D>(in[i]);
      const D before = i >= channels ? DoneSum(out, above, i - channels) : D(0);
      out[i] = WithAbove(Add(before, term), above, i);
    }
  } else {
    std::array<D, kChannels> sums{};
    if (begin > 0)
      for (int k = 0; k < kChannels; ++k) sums[k] = DoneSum(out, above, begin - kChannels + k);
    for (ptrdiff_t i = begin; i < n; i += kChannels) {
      for (int k = 0; k < kChannels; ++k) {
        sums[k] = Add(sums[k], Term<D>(in[i + k]));
        out[i + k] = WithAbove(sums[k], above, i + k);
      }
    }
  }
}

// kRealGroupRows rows at once with pixels of kChannels (1 .. 4): that many independent running
// sums in flight instead of one, each still formed in index order from +0. For real sums, whose
// additions cannot be regrouped.
inline constexpr int kRealGroupRows = 4;

template <Element D, Element S, int kChannels>
void RowGroup(D* const* rows_out, const S* const* rows_in, ptrdiff_t n) {
  // Local copies, so that the stores into the rows cannot be taken to change the row addresses.
  std::array<D*, kRealGroupRows> out;
  std::array<const S*, kRealGroupRows> in;
  for (int r = 0; r < kRealGroupRows; ++r) {
    out[r] = rows_out[r];
    in[r] = rows_in[r];
  }
  std::array<std::array<D, kChannels>, kRealGroupRows> sums{};
  for (ptrdiff_t i = 0; i < n; i += kChannels) {
#pragma GCC unroll 4
    for (int r = 0; r < kRealGroupRows; ++r) {
#pragma GCC unroll 4
      for (int k = 0; k < kChannels; ++k) {
        sums[r][k] = Add(sums[r][k], Term<D>(in[r][i + k]));
        out[r][i + k] = sums[r][k];
      }
    }
  }
}

// The kernels of the row pass for one channel count.
template <Element D, Element S>
struct RowKernels {
  RowBlockKernels<D, S> blocks;                                     // each may be null
  void (*tail)(D*, const S*, const D*, ptrdiff_t, ptrdiff_t, int);  // never null
  void (*group)(D* const*, const S* const*, ptrdiff_t);            // may be null
};

template <Element D, Element S, int kChannels>
RowKernels<D, S> FixedChannelRowKernels(RowBlockKernels<D, S> blocks) {
  if constexpr (ElemTraits<D>::kIsFloat) return {blocks, &RowTail<D, S, kChannels>, &RowGroup<D, S, kChannels>};
  else return {blocks, &RowTail<D, S, kChannels>, nullptr};
}

// kVector false leaves out the register blocks, so that every element takes the element loop.
template <bool kVector, Element D, Element S>
RowKernels<D, S> RowKernelsFor(int channels) {
  const RowBlockKernels<D, S> blocks = kVector ? RowBlocksFor<D, S>(channels) : RowBlockKernels<D, S>{};
  switch (channels) {
    case 1: return FixedChannelRowKernels<D, S, 1>(blocks);
    case 2: return FixedChannelRowKernels<D, S, 2>(blocks);
    case 3: return FixedChannelRowKernels<D, S, 3>(blocks);
    case 4: return FixedChannelRowKernels<D, S, 4>(blocks);
    default: return {blocks, &RowTail<D, S, 0>, nullptr};
  }
}

// One row; above (integer D only) is added to the running sums, null adds nothing.
template <Element D, Element S>
void RowStep(D* out, const S* in, const D* above, ptrdiff_t n, int channels, const RowKernels<D, S>& kernels) {
  const ptrdiff_t done = kernels.blocks.one != nullptr ? kernels.blocks.one(&out, &in, above, n) : 0;
  kernels.tail(out, in, above, done, n, channels);
}

// kGroupRows integer rows through the group's blocks (stacked: each onto the row before, the
// first onto above; otherwise apart, with nothing added), then each row's tail in order, which
// reads the finished row before it. False (nothing written) without such blocks.
template <Element D, Element S>
bool RowGroupStep(D* const* out, const S* const* in, const D* above, ptrdiff_t n, int channels, bool stacked,
                  const RowKernels<D, S>& kernels) {
  const RowBlocksFn<D, S> blocks = stacked ? kernels.blocks.stacked : kernels.blocks.apart;
  if (blocks == nullptr) return false;
  const ptrdiff_t done = blocks(out, in, above, n);
  for (int r = 0; r < kGroupRows; ++r) kernels.tail(out[r], in[r], stacked ? (r > 0 ? out[r - 1] : above) : nullptr, done, n, channels);
  return true;
}

}  // namespace nyrimgprc::integrate

#endif  // NYRIMGPRC_SRC_INTEGRATE_KERNELS_H
