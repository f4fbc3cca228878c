// The fixed-point kernel of TYP_UINT8 images: every byte x becomes
// clamp(int_part * x + floor(fraction * x / 65536) + shift, 0, 255), exact integer arithmetic,
// in the frame of the general kernels.
//
// Vector steps take 32 bytes in 16-bit slots: int_part * x (at most 127 * 255, or 128 * 255
// with no fraction) plus the high half of the unsigned product x * fraction stays below 32768,
// the shift is added with signed saturation and the pack to bytes saturates; a saturated sum
// lies beyond 255 or below 0 either way, so every slot gives the exact formula's byte. One row
// loop per form and flags, chosen once per call, so no loop branches on the data; a zero scale
// is a fill.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nyrimgprc/src/conversion/lintransform-frame.h"
#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::lintransform {
namespace {

constexpr ptrdiff_t kFixedStep = 32;

inline uint8_t ClampToByte(int32_t r) { return static_cast<uint8_t>(std::clamp(r, 0, 255)); }

// The scalar formula, whatever the form and flags say.
inline uint8_t FixedElement(uint8_t x, const FixedPointCoefficients& c) {
  const int32_t v = int32_t{x};
  return ClampToByte(v * c.int_part + ((v * c.fraction) >> 16) + c.shift);
}

template <int kForm, bool kFraction, bool kShift>
inline __m256i FixedSlots(__m256i x, __m256i int_part, __m256i fraction, __m256i shift) {
  __m256i r = _mm256_setzero_si256();
  if constexpr (kForm == 1) r = x;
  else if constexpr (kForm == 2) r = _mm256_mullo_epi16(x, int_part);
  if constexpr (kFraction) r = _mm256_add_epi16(r, _mm256_mulhi_epu16(x, fraction));
  if constexpr (kShift) r = _mm256_adds_epi16(r, shift);
  return r;
}

template <int kForm, bool kFraction, bool kShift, bool kVector>
void FixedRow(uint8_t* d, const uint8_t* s, ptrdiff_t n, const FixedPointCoefficients& c) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    if constexpr (kForm == 0 && !kFraction) {
      // Nothing of the source counts; the tail below gives the same byte.
      i = n - n % kFixedStep;
      std::memset(d, ClampToByte(c.shift), static_cast<size_t>(i));
    } else {
      const __m256i int_part = _mm256_set1_epi16(static_cast<int16_t>(c.int_part));
      const __m256i fraction = _mm256_set1_epi16(static_cast<int16_t>(c.fraction));
      const __m256i shift = _mm256_set1_epi16(c.shift);
      for (; i + kFixedStep <= n; i += kFixedStep) {
        const __m256i bytes = simd::LoadAt<__m256i>(s + i, 0);
        const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes));
        const __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1));
        const __m256i packed = _mm256_packus_epi16(FixedSlots<kForm, kFraction, kShift>(low, int_part, fraction, shift),
                                                   FixedSlots<kForm, kFraction, kShift>(high, int_part, fraction, shift));
        // The pack interleaves the two halves' 8-byte groups; one permutation restores the order.
        simd::StoreAt(d + i, 0, _mm256_permute4x64_epi64(packed, 0xD8));
      }
    }
  }
  for (; i < n; ++i) d[i] = FixedElement(s[i], c);
}

using FixedRowFn = void (*)(uint8_t*, const uint8_t*, ptrdiff_t, const FixedPointCoefficients&);

template <bool kVector, int kForm>
FixedRowFn FixedRowOf(bool has_fraction, bool has_shift) {
  if (has_fraction)
    return has_shift ? &FixedRow<kForm, true, true, kVector> : &FixedRow<kForm, true, false, kVector>;
  return has_shift ? &FixedRow<kForm, false, true, kVector> : &FixedRow<kForm, false, false, kVector>;
}

template <bool kVector>
FixedRowFn FixedRowOf(const FixedPointCoefficients& c) {
  switch (c.form) {
    case 0: return FixedRowOf<kVector, 0>(c.has_fraction, c.has_shift);
    case 1: return FixedRowOf<kVector, 1>(c.has_fraction, c.has_shift);
    default: return FixedRowOf<kVector, 2>(c.has_fraction, c.has_shift);
  }
}

}  // namespace

FixedPointCoefficients MakeFixedPoint(int int_part, int fraction, int shift) {
  FixedPointCoefficients c;
  c.int_part = static_cast<uint8_t>(int_part);
  c.fraction = static_cast<uint16_t>(fraction);
  c.shift = static_cast<int16_t>(shift);
  c.form = int_part == 0 ? 0 : int_part == 1 ? 1 : 2;
  c.has_fraction = fraction != 0;
  c.has_shift = shift != 0;
  return c;
}

bool ChooseFixedPoint(double scale, double shift, FixedPointCoefficients* out) {
  const float scale_f = static_cast<float>(scale);
  const double shift_t = static_cast<double>(static_cast<float>(shift)) + 0.5;
  if (!(scale_f >= 0.0f && scale_f <= 128.0f)) return false;
  if (!(shift_t >= -32768.0 && shift_t <= 32767.0)) return false;
  int int_part = static_cast<int>(scale_f);
  // (scale_f - int_part) and its product with 2^16 are exact in single precision.
  const float fraction_f = (scale_f - static_cast<float>(int_part)) * 65536.0f;
  int fraction = static_cast<int>(static_cast<double>(fraction_f) + 0.5);
  if (fraction > 65535) {
    ++int_part;
    fraction = 0;
  }
  *out = MakeFixedPoint(int_part, fraction, static_cast<int>(std::floor(shift_t)));
  return true;
}

template <bool kVector>
int LinTransformFixed(DizImg* dst, const DizImg* src, const FixedPointCoefficients& c) {
  const FixedRowFn row = FixedRowOf<kVector>(c);
  return RunFrame(dst, src, FramePolicy{},
                  [row, &c](uint8_t* d, const uint8_t* s, ptrdiff_t n) { row(d, s, n, c); });
}

template int LinTransformFixed<true>(DizImg*, const DizImg*, const FixedPointCoefficients&);
template int LinTransformFixed<false>(DizImg*, const DizImg*, const FixedPointCoefficients&);

}  // namespace nyrimgprc::lintransform
