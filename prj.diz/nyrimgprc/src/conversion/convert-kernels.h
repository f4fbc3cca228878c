// The line converters of ConvertImage: one template family over the destination element type D
// and the source element type S, plus the pair routine and destination drivers that run them.
//
// Element rules (x is the source element):
// - integer from integer: a source narrower than the destination is widened by extension, so a
//   negative signed source into a wider unsigned destination keeps its sign-extended bits (it
//   wraps); a source as wide as the destination or wider saturates to the destination's range.
// - unsigned integer from real: y = x + 0.5 in the source's precision; y not above 0 (NaN
//   included) gives 0, y of 2^bits or more gives the maximum, any other y is truncated.
// - signed integer from real: y = x + 0.5 for x >= 0 (-0.0 included), y = x - 0.5 for x < 0, in
//   the source's precision, truncated toward zero and saturated; NaN gives NanResult<D, S>.
// - real from integer or real: one IEEE conversion, exact or rounded to nearest even.
// - TYP_REAL16 <-> TYP_REAL32 by tables (convert-real16.cpp): truncating into binary16, exact out.
//
// A line converter takes vector steps of VectorStep<D, S> elements while a whole step fits and
// converts the rest by the scalar rule; each vector slot computes exactly the scalar rule, so an
// element's result never depends on its position. ConvertLine<D, S, false> runs the scalar rule
// alone, for tests that compare both paths. Lines are byte addresses with no alignment promise:
// every access goes through the unaligned loads and stores of nyrimgprc/simd.h.
#ifndef NYRIMGPRC_SRC_CONVERT_KERNELS_H
#define NYRIMGPRC_SRC_CONVERT_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::convert {

using LineFn = void (*)(uint8_t* dst, const uint8_t* src, ptrdiff_t count);
// Line converters by source element type for one destination type; empty entries are refused.
using LineTable = std::array<LineFn, TYP_COUNT>;

// ---- Scalar element rules ------------------------------------------------------------------

// 2^exponent held in the real type R (exact for every exponent used here, 0 .. 64).
template <RealElement R>
constexpr R PowerOfTwo(int exponent) {
  R value = 1;
  for (int i = 0; i < exponent; ++i) value *= 2;
  return value;
}

// What NaN becomes in a signed integer destination: the pairs into 32-bit integers from double
// precision take the negative side for NaN, the other pairs into 32 and 64 bits the positive side,
// and the narrow destinations give 0.
template <IntegerElement D, RealElement S>
constexpr D NanResult() {
  if constexpr (sizeof(D) <= 2) return 0;
  else if constexpr (sizeof(D) == 4 && std::is_same_v<S, double>) return ElemTraits<D>::kMin;
  else return ElemTraits<D>::kMax;
}

template <Element D, Element S>
inline D ConvertElement(S x) {
  using DT = ElemTraits<D>;
  if constexpr (std::is_same_v<D, S>) {
    return x;
  } else if constexpr (!DT::kIsFloat && !ElemTraits<S>::kIsFloat) {
    if constexpr (sizeof(S) < sizeof(D)) {
      // Conversion to an integer type is modular, so a narrower signed source extends with its sign.
      return static_cast<D>(x);
    } else {
      if (std::cmp_less(x, DT::kMin)) return DT::kMin;
      if (std::cmp_greater(x, DT::kMax)) return DT::kMax;
      return static_cast<D>(x);
    }
  } else if constexpr (DT::kIsFloat) {
    return static_cast<D>(x);
  } else if constexpr (!DT::kIsSigned) {
    const S y = x + S(0.5);
    if (!(y > 0)) return 0;
    if (y >= PowerOfTwo<S>(DT::kBits)) return DT::kMax;
    return static_cast<D>(y);
  } else {
    // Each cast below sees a value whose truncation fits D; the bounds are powers of two, exact in S.
    constexpr S kLimit = PowerOfTwo<S>(DT::kBits - 1);
    if (x >= 0) {
      const S y = x + S(0.5);
      return y < kLimit ? static_cast<D>(y) : DT::kMax;
    }
    if (x < 0) {
      const S y = x - S(0.5);
      return y > -kLimit ? static_cast<D>(y) : DT::kMin;
    }
    return NanResult<D, S>();
  }
}

// ---- Vector steps --------------------------------------------------------------------------

// Elements of one vector step, 0 for the pairs converted one element at a time (64-bit integers
// into reals, reals into signed integers, single precision into TYP_UINT32, reals into
// TYP_UINT64). A step covers 32 bytes of the narrower of the two element types.
template <Element D, Element S>
constexpr int VectorStep() {
  constexpr bool kRealD = ElemTraits<D>::kIsFloat;
  constexpr bool kRealS = ElemTraits<S>::kIsFloat;
  constexpr int kNarrower = static_cast<int>(sizeof(D) < sizeof(S) ? sizeof(D) : sizeof(S));
  if constexpr (std::is_same_v<D, S>) return 0;
  else if constexpr (kRealD && !kRealS && sizeof(S) == 8) return 0;
  else if constexpr (!kRealD && kRealS &&
                     (ElemTraits<D>::kIsSigned || sizeof(D) == 8 || (sizeof(D) == 4 && sizeof(S) == 4)))
    return 0;
  else return static_cast<int>(simd::kVectorBytes) / kNarrower;
}

// Eight source elements of at most 32 bits as eight int32 slots (the raw bits for 32-bit ones).
template <class S>
inline __m256i LoadInt32Slots(const uint8_t* src) {
  if constexpr (sizeof(S) == 4) return simd::Load<__m256i>(src);
  else return simd::Extend<S, 4>(simd::LoadLow<8 * sizeof(S)>(src));
}

// Eight integer elements of at most 32 bits into single precision.
template <class S>
inline __m256 IntegersToFloat8(const uint8_t* src) {
  const __m256i v = LoadInt32Slots<S>(src);
  if constexpr (std::is_same_v<S, uint32_t>) {
    // The 16-bit halves convert exactly and their sum is rounded once, as the scalar rule rounds.
    const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)));
    const __m256 high = _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16));
    return _mm256_add_ps(_mm256_mul_ps(high, _mm256_set1_ps(65536.0f)), low);
  } else {
    return _mm256_cvtepi32_ps(v);
  }
}

// Eight elements (integers of at most 32 bits, or single precision) into two registers of
// double precision, all exact.
struct Double8 {
  __m256d low;
  __m256d high;
};

template <class S>
inline Double8 WidenToDouble8(const uint8_t* src) {
  if constexpr (std::is_same_v<S, float>) {
    const __m256 v = _mm256_loadu_ps(reinterpret_cast<const float*>(src));
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
  } else {
    const __m256i v = LoadInt32Slots<S>(src);
    Double8 out = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)),
                                  _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
    if constexpr (std::is_same_v<S, uint32_t>) {
      // Values of 2^31 and more were read as negative int32: 2^32 puts them back, exactly.
      const __m256d wrap = _mm256_set1_pd(4294967296.0);
      #pragma GCC unroll 8
      for (__m256d* half : {&out.low, &out.high})
        *half = _mm256_add_pd(*half, _mm256_and_pd(_mm256_cmp_pd(*half, _mm256_setzero_pd(), _CMP_LT_OQ), wrap));
    }
    return out;
  }
}

// Eight real elements rounded half up into int32 slots for an unsigned D of at most 32 bits.
// For D of 8 or 16 bits the slots still hold negative values, and NaN or -infinity as the
// truncation's INT32_MIN: the unsigned saturation of the packs that narrow them turns those into
// 0, as the scalar rule does (the upper bound is applied here, with NaN passed through). For D of
// 32 bits the slots hold the raw bits of the final result.
template <class D, class S>
inline __m256i RealsToUnsigned8(const uint8_t* src) {
  if constexpr (std::is_same_v<S, float>) {
    static_assert(sizeof(D) < 4);
    const __m256 y = _mm256_add_ps(_mm256_loadu_ps(reinterpret_cast<const float*>(src)), _mm256_set1_ps(0.5f));
    // min_ps answers its second operand when either is NaN: NaN stays NaN.
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(static_cast<float>(ElemTraits<D>::kMax)), y));
  } else {
    __m128i halves[2];
    #pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      __m256d y = _mm256_add_pd(_mm256_loadu_pd(reinterpret_cast<const double*>(src) + 4 * h), _mm256_set1_pd(0.5));
      y = _mm256_min_pd(_mm256_set1_pd(static_cast<double>(ElemTraits<D>::kMax)), y);
      if constexpr (sizeof(D) == 4) {
        // No pack follows: y not above zero (NaN included) becomes 0 here. An integral y - 2^31
        // always fits int32 and converts exactly; flipping bit 31 adds 2^31 back.
        y = _mm256_and_pd(y, _mm256_cmp_pd(y, _mm256_setzero_pd(), _CMP_GT_OQ));
        const __m256d shifted = _mm256_sub_pd(_mm256_floor_pd(y), _mm256_set1_pd(2147483648.0));
        halves[h] = _mm_xor_si128(_mm256_cvttpd_epi32(shifted), _mm_set1_epi32(INT32_MIN));
      } else {
        halves[h] = _mm256_cvttpd_epi32(y);
      }
    }
    return _mm256_set_m128i(halves[1], halves[0]);
  }
}

// 32 single-precision elements into bytes without the upper clamp of RealsToUnsigned8, which
// costs one instruction per eight slots: the truncated slots are packed to 16 bits with signed
// saturation, so every slot above -32768 keeps its side of [0, 255] and the unsigned byte pack
// saturates it as the rule does. -32768 stands for the truncation's INT32_MIN (NaN and y of 2^31
// or more, which must give 0 and 255) or a result at or below -32768; false, with nothing
// stored, when a slot has it.
inline bool BytesFromFloatsUnclamped(uint8_t* dst, const uint8_t* src) {
  const auto truncated = [src](int r) {
    const __m256 x = simd::LoadAt<__m256>(reinterpret_cast<const float*>(src), 8 * r);
    return _mm256_cvttps_epi32(_mm256_add_ps(x, _mm256_set1_ps(0.5f)));
  };
  const __m256i low = simd::PackInHalves<4, true>(truncated(0), truncated(1));
  const __m256i high = simd::PackInHalves<4, true>(truncated(2), truncated(3));
  const __m256i ambiguous = _mm256_cmpeq_epi16(_mm256_min_epi16(low, high), _mm256_set1_epi16(INT16_MIN));
  if (!_mm256_testz_si256(ambiguous, ambiguous)) return false;
  // The two packs within the halves leave the order NarrowTo<uint8_t, 4> puts back.
  const __m256i bytes = simd::PackInHalves<2, false>(low, high);
  simd::Store(dst, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  return true;
}

// One register of S clamped to the range of D, both bounds held as values of S.
template <class D, class S>
inline __m256i ClampLanes(simd::Vec<S> v) {
  using DT = ElemTraits<D>;
  using ST = ElemTraits<S>;
  if constexpr (std::cmp_greater(DT::kMin, ST::kMin)) v = simd::Max(v, simd::Splat(static_cast<S>(DT::kMin)));
  if constexpr (std::cmp_less(DT::kMax, ST::kMax)) v = simd::Min(v, simd::Splat(static_cast<S>(DT::kMax)));
  return simd::AsM256i(v);
}

// Converts VectorStep<D, S>() elements from src into dst.
template <Element D, Element S>
inline void ConvertStep(uint8_t* dst, const uint8_t* src) {
  using simd::Extend, simd::LoadLow, simd::NarrowTo, simd::Store, simd::kVectorBytes;
  constexpr int kStep = VectorStep<D, S>();
  constexpr int kSizeD = static_cast<int>(sizeof(D));
  constexpr int kSizeS = static_cast<int>(sizeof(S));
  if constexpr (std::is_same_v<D, float> && std::is_same_v<S, double>) {
    const auto* from = reinterpret_cast<const double*>(src);
    _mm256_storeu_ps(reinterpret_cast<float*>(dst),
                     _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(from + 4)), _mm256_cvtpd_ps(_mm256_loadu_pd(from))));
  } else if constexpr (std::is_same_v<D, float>) {
    #pragma GCC unroll 8
    for (int i = 0; i < kStep; i += 8)
      _mm256_storeu_ps(reinterpret_cast<float*>(dst) + i, IntegersToFloat8<S>(src + i * kSizeS));
  } else if constexpr (std::is_same_v<D, double>) {
    #pragma GCC unroll 8
    for (int i = 0; i < kStep; i += 8) {
      const Double8 out = WidenToDouble8<S>(src + i * kSizeS);
      _mm256_storeu_pd(reinterpret_cast<double*>(dst) + i, out.low);
      _mm256_storeu_pd(reinterpret_cast<double*>(dst) + i + 4, out.high);
    }
  } else if constexpr (ElemTraits<S>::kIsFloat) {
    if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, float>) {
      if (BytesFromFloatsUnclamped(dst, src)) return;
    }
    __m256i slots[kStep / 8];
    #pragma GCC unroll 8
    for (int r = 0; r < kStep / 8; ++r) slots[r] = RealsToUnsigned8<D, S>(src + 8 * r * kSizeS);
    Store(dst, NarrowTo<D, 4>(slots));
  } else if constexpr (kSizeS < kSizeD) {
    // One destination register per group of kGroup elements.
    constexpr int kGroup = static_cast<int>(kVectorBytes) / kSizeD;
    #pragma GCC unroll 8
    for (int g = 0; g < kStep / kGroup; ++g)
      Store(dst + kVectorBytes * g, Extend<S, kSizeD>(LoadLow<kGroup * kSizeS>(src + g * kGroup * kSizeS)));
  } else {
    __m256i slots[kSizeS / kSizeD];
    #pragma GCC unroll 8
    for (int r = 0; r < kSizeS / kSizeD; ++r)
      slots[r] = ClampLanes<D, S>(simd::LoadAt<simd::Vec<S>>(reinterpret_cast<const S*>(src), simd::kSlots<S> * r));
    Store(dst, NarrowTo<D, kSizeS>(slots));
  }
}

// ---- Line converters -----------------------------------------------------------------------

template <Element D, Element S, bool kVector>
void ConvertLine(uint8_t* dst, const uint8_t* src, ptrdiff_t count) {
  constexpr ptrdiff_t kStep = VectorStep<D, S>();
  ptrdiff_t i = 0;
  if constexpr (kVector && kStep > 0) {
    for (; i + kStep <= count; i += kStep)
      ConvertStep<D, S>(dst + i * static_cast<ptrdiff_t>(sizeof(D)), src + i * static_cast<ptrdiff_t>(sizeof(S)));
  }
  for (; i < count; ++i)
    simd::StoreAt(reinterpret_cast<D*>(dst), i, ConvertElement<D, S>(simd::LoadAt<S>(reinterpret_cast<const S*>(src), i)));
}

// Binary16 lines, one element at a time through constant tables.
void ConvertLine_Real16_Real32(uint8_t* dst, const uint8_t* src, ptrdiff_t count);
void ConvertLine_Real32_Real16(uint8_t* dst, const uint8_t* src, ptrdiff_t count);

// ---- Pair routine and drivers --------------------------------------------------------------

// The checks of one (destination, source) pair in their fixed order, then CopyDizImage for equal
// element types or `line` over the image: once for a solid pair, row by row otherwise.
int ConvertImagePair(DizImg* dst, const DizImg* src, LineFn line);

// The source switch shared by every destination: the source's own status, -3 for types without
// an entry in `lines`, else the pair routine.
int ConvertBySourceType(DizImg* dst, const DizImg* src, const LineTable& lines);

// The line converters into D from every computing type but D itself (equal types are copied),
// and for TYP_REAL32 also from TYP_REAL16.
template <Element D>
constexpr LineTable MakeLineTable() {
  LineTable table = MakeTypeTable<LineFn>([](auto tag) -> LineFn {
    using S = typename decltype(tag)::type;
    if constexpr (std::is_same_v<D, S>) return nullptr;
    else return &ConvertLine<D, S, true>;
  });
  if constexpr (std::is_same_v<D, float>) table[TYP_REAL16] = &ConvertLine_Real32_Real16;
  return table;
}

template <Element D>
int ConvertDriver(DizImg* dst, const DizImg* src) {
  static constexpr LineTable kLines = MakeLineTable<D>();
  return ConvertBySourceType(dst, src, kLines);
}

// The destination drivers, one per computing element type, each in its own source file.
int ConvertDriver_Uint8(DizImg* dst, const DizImg* src);
int ConvertDriver_Uint16(DizImg* dst, const DizImg* src);
int ConvertDriver_Uint32(DizImg* dst, const DizImg* src);
int ConvertDriver_Uint64(DizImg* dst, const DizImg* src);
int ConvertDriver_Int8(DizImg* dst, const DizImg* src);
int ConvertDriver_Int16(DizImg* dst, const DizImg* src);
int ConvertDriver_Int32(DizImg* dst, const DizImg* src);
int ConvertDriver_Int64(DizImg* dst, const DizImg* src);
int ConvertDriver_Real32(DizImg* dst, const DizImg* src);
int ConvertDriver_Real64(DizImg* dst, const DizImg* src);

}  // namespace nyrimgprc::convert

#endif  // NYRIMGPRC_SRC_CONVERT_KERNELS_H
