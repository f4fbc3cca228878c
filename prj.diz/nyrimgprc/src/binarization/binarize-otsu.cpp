// Otsu's global threshold: the histogram of a byte image (Compute1ChImageHistogram), Otsu's
// level of a histogram row (ComputeOtsuLevel) and the binarization by that level
// (BinarizeOtsuImage).
//
// The level search runs over cumulative counts and sums in double precision (the sums of bin
// index times count as fused multiply-adds) and keeps the first and the last candidate of
// greatest between-class variance; the level is the rounded mean clamped into that span, so
// among equally good levels the one nearest the mean wins. Candidates are narrowed to the span
// of non-empty bins; a candidate with an empty lower class is no split and counts for nothing.
// A caller's range with no split in it is a failure (-4), not a level 0 that lies outside it.
// The cumulative counts and sums are formed on the fly, in the order a table of them would be,
// so the search needs no memory beyond a few doubles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/binarize.h"

namespace nyrimgprc::binarize {
namespace {

using ByteCounts = std::array<uint32_t, 256>;

uint32_t Bin(const DizImg& hist, ptrdiff_t i) {
  uint32_t count;
  std::memcpy(&count, hist.data + i * ptrdiff_t{sizeof count}, sizeof count);
  return count;
}

bool IsHistogramRow(const DizImg* hist) {
  return hist != nullptr && hist->data != nullptr && hist->width >= 1 && hist->height == 1 && hist->channels == 1;
}

// The byte counts of an 8-bit one-channel image, each modulo 2^32 as the bins wrap.
void CountBytes(const DizImg& src, ByteCounts& counts) {
  ByteHistogram histogram;
  for (ptrdiff_t y = 0; y < src.height; ++y) histogram.AddLine(src.data + y * src.stride, src.width);
  for (int v = 0; v < 256; ++v) counts[static_cast<size_t>(v)] = histogram.Count(v);
}

// The bins of the clamped range: every count added into the bin of its clamped value.
int CountElements(DizImg* hist, uint8_t lo, uint8_t hi, const DizImg& src) {
  ByteCounts counts;
  CountBytes(src, counts);
  if (ZeroFillDizImage(hist) != NO_ERRORS) return INTERNAL_ERROR;
  for (int v = 0; v < 256; ++v) {
    const int bin = std::clamp(v, int{lo}, int{hi}) - lo;
    uint8_t* place = hist->data + bin * ptrdiff_t{sizeof(uint32_t)};
    uint32_t sum;
    std::memcpy(&sum, place, sizeof sum);
    sum += counts[v];
    std::memcpy(place, &sum, sizeof sum);
  }
  return NO_ERRORS;
}

// Steps after the checks; n >= 1 bins, 0 <= lo < hi < n.
int FindOtsuLevel(OtsuResult* result, const DizImg& hist, int lo, int hi) {
  const int n = hist.width;
  int first_filled = 0;
  while (first_filled < n && Bin(hist, first_filled) == 0) ++first_filled;
  int last_filled = n - 1;
  while (last_filled >= 0 && Bin(hist, last_filled) == 0) --last_filled;
  if (first_filled >= last_filled) {
    *result = OtsuResult{0.0, 0.0, lo, lo, hi};
    return NO_ERRORS;
  }
  // The candidate first_filled leaves the lower class empty, so the splits begin one above it.
  const int first_candidate = std::max(lo, first_filled);
  const int last_candidate = std::min(hi, last_filled);
  if (std::max(first_candidate, first_filled + 1) > last_candidate) return INTERNAL_ERROR;

  double total = 0, total_sum = 0, squares = 0;
  for (int k = 0; k < n; ++k) {
    const double h = Bin(hist, k), kk = static_cast<double>(k);
    total += h;
    total_sum = std::fma(kk, h, total_sum);
    squares = std::fma(kk * kk, h, squares);
  }

  // count and sum hold the bins below t when t is weighed.
  double best = 0, count = 0, sum = 0;
  int first_best = 0, last_best = 0;
  for (int t = 0; t <= last_candidate; ++t) {
    if (t >= first_candidate) {
      const double lower = count, upper = total - count;
      const double difference = sum / lower - (total_sum - sum) / upper;
      const double variance = difference * difference * (upper * lower);
      if (variance > best) {
        best = variance;
        first_best = last_best = t;
      } else if (variance == best) {
        last_best = t;
      }
    }
    const double h = Bin(hist, t);
    count += h;
    sum = std::fma(static_cast<double>(t), h, sum);
  }

  const double mean = total_sum / total;
  OtsuResult found{};
  found.betweenVariance = best / (total * total);
  found.withinVariance = std::fma(-mean, mean, squares / total) - found.betweenVariance;
  found.firstBest = first_best;
  found.lastBest = last_best;
  // mean lies in [0, n), so the truncation is defined.
  found.level = std::clamp(static_cast<int32_t>(mean + 0.5), first_best, last_best);
  *result = found;
  return NO_ERRORS;
}

int BinarizeOtsu(DizImg* dst, const DizImg* src, bool inverse) {
  ByteCounts counts;
  CountBytes(*src, counts);
  DizImg hist{};
  if (WrapScalarVectorWithDizImage(&hist, counts.data(), 256, FO_HORIZONTAL, TYP_UINT32) != NO_ERRORS)
    return INTERNAL_ERROR;
  OtsuResult otsu{};
  if (FindOtsuLevel(&otsu, hist, 0, 255) < 0) return INTERNAL_ERROR;
  return ThresholdBytes(dst, src, static_cast<uint8_t>(otsu.level), MaskValuesOf(inverse));
}

}  // namespace
}  // namespace nyrimgprc::binarize

extern "C" int Compute1ChImageHistogram(DizImg* hist, const uint8_t* range, const DizImg* src) {
  using namespace nyrimgprc::binarize;
  if (!IsHistogramRow(hist) || range == nullptr) return BAD_ARGS;
  if (src == nullptr || src->data == nullptr || src->channels != 1) return BAD_ARGS;
  if (hist->element_type != TYP_UINT32 || src->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  const uint8_t lo = range[0], hi = range[1];
  if (lo > hi || hi - lo >= hist->width) return BAD_ARGS;
  // A source whose rows would overlap (stride shorter than a row) or whose sizes are negative
  // is refused rather than read.
  if (AssureDizImageIsValid(src) < 0) return BAD_ARGS;
  return nyrimgprc::StatusOfCall([&] { return CountElements(hist, lo, hi, *src); });
}

extern "C" int ComputeOtsuLevel(OtsuResult* result, const DizImg* hist, int lo, int hi) {
  using namespace nyrimgprc::binarize;
  if (result == nullptr || !IsHistogramRow(hist) || lo >= hi) return BAD_ARGS;
  if (hist->element_type != TYP_UINT32) return NOT_IMPLEMENTED;
  if (hi >= hist->width || lo < 0) return BAD_ARGS;
  return nyrimgprc::StatusOfCall([&] { return FindOtsuLevel(result, *hist, lo, hi); });
}

extern "C" int BinarizeOtsuImage(DizImg* dst, const DizImg* src, bool inverse) {
  using namespace nyrimgprc::binarize;
  if (const int status = CheckMasks(dst, src)) return status;
  if (dst->element_type != TYP_UINT8 || src->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  // A source the histogram refuses (rows that overlap) is a failure inside the chain.
  if (AssureDizImageIsValid(src) < 0) return INTERNAL_ERROR;
  return nyrimgprc::StatusOfCall([&] { return BinarizeOtsu(dst, src, inverse); });
}
