// The local binarizations: a threshold per element from the statistics of its neighbourhood.
//
// BinarizeNiblackImage (TYP_UINT8 in and out): box means of the source and of its absolute
// deviation from that mean (AverFilterImage, the caller's wings and border option), compared in
// 32-bit integers scaled by 256, so the factor and the offset act in steps of 1/256.
// BinarizeGaussImage (TYP_REAL32 in, TYP_UINT8 out): a Gauss-smoothed source, its local
// Gaussian mean and standard deviation, compared in double precision with one fused
// multiply-add; the opposite sense to the other binarizations (below the local threshold gives
// 255). Every statistic is complete before the destination is written; the intermediate images
// are scratch images of the source's prototype, all taken before the first statistic.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/binarize.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/unary.h"

namespace nyrimgprc::binarize {
namespace {

// trunc(fma(256, value, 0.5)) in 32 bits as cvttsd2si gives it: a NaN or a result outside the
// int32 range becomes INT32_MIN instead of undefined behaviour.
int32_t ScaledBy256(double value) { return _mm_cvttsd_si32(_mm_set_sd(std::fma(256.0, value, 0.5))); }

// Ks * meanDeviation + Os > 256 * (mean - source), the products and sums of 32-bit integers
// wrapping as the integer unit's do.
void NiblackRows(const DizImg& dst, const DizImg& src, const DizImg& mean, const DizImg& mean_deviation,
                 int32_t ks, int32_t os, MaskValues values) {
  for (ptrdiff_t y = 0; y < dst.height; ++y) {
    uint8_t* d = dst.data + y * dst.stride;
    const uint8_t* s = src.data + y * src.stride;
    const uint8_t* m = mean.data + y * mean.stride;
    const uint8_t* md = mean_deviation.data + y * mean_deviation.stride;
    for (ptrdiff_t x = 0; x < dst.width; ++x) {
      const int32_t distance = 256 * (int32_t{m[x]} - int32_t{s[x]});
      const int32_t reach = static_cast<int32_t>(static_cast<uint32_t>(ks) * md[x] + static_cast<uint32_t>(os));
      d[x] = reach > distance ? values.holds : values.fails;
    }
  }
}

float FloatAt(const float* row, ptrdiff_t i) {
  float value;
  std::memcpy(&value, row + i, sizeof value);
  return value;
}

uint8_t GaussThresholdElement(float smooth, float mean, float deviation, double k, double offset,
                              MaskValues values) {
  const double threshold = std::fma(static_cast<double>(deviation), k, static_cast<double>(mean)) + offset;
  return threshold > static_cast<double>(smooth) ? values.holds : values.fails;
}

// Bits 4q .. 4q + 3 of the answer: the comparison of elements 4q .. 4q + 3 of the 32 at i.
uint32_t GaussThresholdBits(const float* smooth, const float* mean, const float* deviation, __m256d k,
                            __m256d offset) {
  uint32_t bits = 0;
  for (int q = 0; q < 8; ++q) {
    const __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(smooth + 4 * q));
    const __m256d m = _mm256_cvtps_pd(_mm_loadu_ps(mean + 4 * q));
    const __m256d d = _mm256_cvtps_pd(_mm_loadu_ps(deviation + 4 * q));
    const __m256d threshold = _mm256_add_pd(_mm256_fmadd_pd(d, k, m), offset);
    bits |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(threshold, s, _CMP_GT_OQ))) << (4 * q);
  }
  return bits;
}

// Byte j of the answer is 0xFF when bit j of bits is set.
__m256i BytesOfBits(uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int32_t>(bits)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ULL));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

}  // namespace

template <bool kVector>
void GaussThresholdRow(uint8_t* dst, const float* smooth, const float* mean, const float* deviation, ptrdiff_t n,
                       double k, double offset, MaskValues values) {
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    const __m256d kv = _mm256_set1_pd(k), offset_v = _mm256_set1_pd(offset);
    const __m256i holds = _mm256_set1_epi8(static_cast<char>(values.holds));
    const __m256i fails = _mm256_set1_epi8(static_cast<char>(values.fails));
    for (; n - i >= 32; i += 32) {
      const uint32_t bits = GaussThresholdBits(smooth + i, mean + i, deviation + i, kv, offset_v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(fails, holds, BytesOfBits(bits)));
    }
  }
  for (; i < n; ++i)
    dst[i] = GaussThresholdElement(FloatAt(smooth, i), FloatAt(mean, i), FloatAt(deviation, i), k, offset, values);
}

template void GaussThresholdRow<false>(uint8_t*, const float*, const float*, const float*, ptrdiff_t, double, double,
                                       MaskValues);
template void GaussThresholdRow<true>(uint8_t*, const float*, const float*, const float*, ptrdiff_t, double, double,
                                      MaskValues);

namespace {

int NiblackStatistics(const DizImg* src, DizImg* mean, DizImg* absolute_deviation, DizImg* mean_deviation,
                      int wing_x, int wing_y, int border) {
  if (const int status = AverFilterImage(mean, src, wing_x, wing_y, border, nullptr)) return status;
  if (const int status = MergeImage(absolute_deviation, src, mean, BIOP_ADF)) return status;
  return AverFilterImage(mean_deviation, absolute_deviation, wing_x, wing_y, border, nullptr);
}

// smooth = G(s1) src; mean = G(s2) smooth; deviation = sqrt(G(s2)(smooth^2) - mean^2), with
// square and mean_square as scratch.
int GaussStatistics(const DizImg* src, DizImg* smooth, DizImg* square, DizImg* mean, DizImg* mean_square,
                    DizImg* deviation, int border, double sigma1, double sigma2) {
  if (const int status = GaussFilterImage(smooth, src, sigma1, sigma1, border, nullptr)) return status;
  if (const int status = MergeImage(square, smooth, smooth, BIOP_MUL)) return status;
  if (const int status = GaussFilterImage(mean, smooth, sigma2, sigma2, border, nullptr)) return status;
  if (const int status = MergeImage(mean_square, mean, mean, BIOP_MUL)) return status;
  if (const int status = GaussFilterImage(deviation, square, sigma2, sigma2, border, nullptr)) return status;
  if (const int status = MergeImage(deviation, deviation, mean_square, BIOP_DIF)) return status;
  return OperateImageUnary(deviation, deviation, UNOP_SQRT, 0);
}

// The Niblack statistics, then the comparison. The comparison reads the source once more: where
// the destination's writes could reach source elements before they are read, it reads a copy
// placed in the absolute deviation's image, which the statistics no longer need.
int BinarizeNiblack(DizImg* dst, const DizImg* src, int wing_x, int wing_y, int border, MaskValues values, double k,
                    double offset) {
  diz::ScratchImage mean(diz::ScratchCloneOf(src)), absolute_deviation(diz::ScratchCloneOf(src)),
      mean_deviation(diz::ScratchCloneOf(src));
  if (const int status = diz::FirstScratchFailure(mean, absolute_deviation, mean_deviation)) return status;
  if (const int status = NiblackStatistics(src, mean.get(), absolute_deviation.get(), mean_deviation.get(), wing_x,
                                           wing_y, border))
    return status;
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src)) return status;
  const DizImg* readable = src;
  if ((tangle & TO_TOP_DOWN) == 0) {
    if (const int status = CopyDizImage(absolute_deviation.get(), src)) return status;
    readable = absolute_deviation.get();
  }
  NiblackRows(*dst, *readable, mean.image(), mean_deviation.image(), ScaledBy256(k), ScaledBy256(offset), values);
  return NO_ERRORS;
}

int BinarizeGauss(DizImg* dst, const DizImg* src, int border, MaskValues values, double sigma1, double sigma2,
                  double k, double offset) {
  diz::ScratchImage smooth(diz::ScratchCloneOf(src)), square(diz::ScratchCloneOf(src)), mean(diz::ScratchCloneOf(src)),
      mean_square(diz::ScratchCloneOf(src)), deviation(diz::ScratchCloneOf(src));
  if (const int status = diz::FirstScratchFailure(smooth, square, mean, mean_square, deviation)) return status;
  if (const int status = GaussStatistics(src, smooth.get(), square.get(), mean.get(), mean_square.get(),
                                         deviation.get(), border, sigma1, sigma2))
    return status;
  // The three real rows are this call's own temporaries, so the destination never overlaps
  // them and every row may take the vector steps.
  const auto row = [](const diz::ScratchImage& image, ptrdiff_t y) {
    return reinterpret_cast<const float*>(image.image().data + y * image.image().stride);
  };
  for (ptrdiff_t y = 0; y < dst->height; ++y)
    GaussThresholdRow<true>(dst->data + y * dst->stride, row(smooth, y), row(mean, y), row(deviation, y), dst->width,
                            k, offset, values);
  return NO_ERRORS;
}

}  // namespace
}  // namespace nyrimgprc::binarize

extern "C" int BinarizeNiblackImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, bool inverse,
                                    double k, double offset) {
  using namespace nyrimgprc::binarize;
  if (const int status = CheckMasks(dst, src)) return status;
  if (wingX < 1 || wingY < 1) return BAD_ARGS;
  if (dst->element_type != TYP_UINT8 || src->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  return nyrimgprc::StatusOfCall(
      [&] { return BinarizeNiblack(dst, src, wingX, wingY, border, MaskValuesOf(inverse), k, offset); });
}

extern "C" int BinarizeGaussImage(DizImg* dst, const DizImg* src, int border, bool inverse, double sigma1,
                                  double sigma2, double k, double offset) {
  using namespace nyrimgprc::binarize;
  if (const int status = CheckMasks(dst, src)) return status;
  if (sigma1 < 0 || sigma2 < 0 || dst->element_type != TYP_UINT8) return BAD_ARGS;
  if (src->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  return nyrimgprc::StatusOfCall(
      [&] { return BinarizeGauss(dst, src, border, MaskValuesOf(inverse), sigma1, sigma2, k, offset); });
}
