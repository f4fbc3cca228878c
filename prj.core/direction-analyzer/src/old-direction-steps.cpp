/*
 * Estimates horizontal motion from brightness: the change over time divided by the slope along a
 * row gives a speed per pixel, and histograms of these speeds vote for the common one. Per frame
 * pair the order is calcDtImg, shiftDtImg, calcDxImg, calcVImg, calcHistogram, filterHistogram and
 * calcLocalMaxSpeed, each reading what the earlier ones wrote. The averaging, median and
 * confidence steps later work on stacked histogram rows. Nothing is kept between calls; buffers,
 * scratch planes included, belong to the caller.
 */
#include "old-direction-steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "direction-analyzer/img-utils.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"

namespace tro::diranalyzer::steps {

namespace {

// The cast comes after the offset, so stride counts units of data and not elements of T.
template <class T>
T* rowOf(const DizImg* image, int y) {
  return reinterpret_cast<T*>(image->data + static_cast<std::ptrdiff_t>(y) * image->stride);
}

// A one-row REAL32 histogram; -1 otherwise.
int histogramStatus(const DizImg* hist) {
  if (AssureDizImageFits(hist, TYP_REAL32, 1, -1, 1) != NO_ERRORS || hist->data == nullptr) return BAD_ARGS;
  return NO_ERRORS;
}

bool isPlane(const DizImg* image, int type) {
  return AssureDizImageFits(image, type, 1) == NO_ERRORS && image->data != nullptr;
}

}  // namespace

int calcDtImg(DizImg* pDst, const DizImg* prevFrame, const DizImg* curFrame) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, checkEqualSizeDizImg(pDst, prevFrame, curFrame, true, true, true));
  return MergeImage(pDst, curFrame, prevFrame, BIOP_DIF);
}

// With 201 bins g is 100, so a difference of 0.237 becomes 23.7, is cut to 23 and lands at index
// 123; -0.237 lands at 77. Cutting towards zero makes the middle bin twice as wide as its
// neighbours, as it takes products from above -1 to below 1.
int calcHist(DizImg* dstHist, const DizImg* pDt) {
  if (histogramStatus(dstHist) != NO_ERRORS || !isPlane(pDt, TYP_REAL32)) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(dstHist));
  const int g = (dstHist->width - 1) / 2;
  const float scale = static_cast<float>(g);
  float* hist = rowOf<float>(dstHist, 0);
  for (int y = 0; y < pDt->height; ++y) {
    const float* dt = rowOf<const float>(pDt, y);
    for (int x = 1; x < pDt->width - 1; ++x) {
      const float product = scale * dt[x];
      // Frames in 0 .. 1 keep the product within +-g; anything else (NaN included) is left out.
      if (!(std::fabs(product) <= scale)) continue;
      hist[g + static_cast<int>(product)] += 1.0f;
    }
  }
  return NO_ERRORS;
}

// Undoes the scaling of calcHist(): a peak at index 103 with g = 100 is a shift of 0.03. A width
// of 1 or 2 makes g zero, which is answered with no shift instead of a division by zero.
int findHistMax(float& shft, const DizImg* dtHist) {
  if (histogramStatus(dtHist) != NO_ERRORS || dtHist->width < 1) return BAD_ARGS;
  const float* hist = rowOf<const float>(dtHist, 0);
  const int g = (dtHist->width - 1) / 2;
  const int m = static_cast<int>(std::max_element(hist, hist + dtHist->width) - hist);
  shft = g == 0 ? 0.0f : static_cast<float>(m - g) / static_cast<float>(g);
  return NO_ERRORS;
}

// Works in place: with a shift of 0.03, a difference of 0.05 becomes 0.02. difDtImg must be a
// REAL32 plane like pDt, because it is filled from the bytes of a float.
int shiftDtImg(DizImg* pDt, DizImg* dtHist, DizImg* difDtImg) {
  float shft = 0.0f;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcHist(dtHist, pDt));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, findHistMax(shft, dtHist));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FillDizImage(difDtImg, &shft));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(pDt, pDt, difDtImg, BIOP_DIF));
  return NO_ERRORS;
}

// Summing both frames first averages their slopes: sums of 1.0 and 1.4 in neighbouring columns
// give (1.4 - 1.0) x 0.5 = 0.2. Both regions are views into pDst, so the result lands there. The
// last column has no right neighbour and holds no slope, which is why calcHistogram() stops before
// it.
int calcDxImg(DizImg* pDst, const DizImg* prevFrame, const DizImg* curFrame) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, checkEqualSizeDizImg(pDst, prevFrame, curFrame, true, true, true));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(pDst, prevFrame, curFrame, BIOP_ADD));
  DizImg _dst1{}, _dst0{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&_dst1, pDst, 1, 0, pDst->width - 1, pDst->height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&_dst0, pDst, 0, 0, pDst->width - 1, pDst->height));
  // Column x reads column x + 1 before a left-to-right pass overwrites it.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(&_dst0, &_dst1, &_dst0, BIOP_DIF));
  return LinTransformImage(&_dst0, &_dst0, 0.5, 0.0);
}

// A rising slope that moves right darkens the pixel, so the minus sign makes motion to the right
// positive. With dt = -0.1, dx = 0.2 and step 0.5 the quotient is -0.5, and times -2 it gives bin
// 1.
int calcVImg(DizImg* pDst, const DizImg* dtImg, const DizImg* dxImg, DizImg* divXtImg, double speedRoundStep) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, checkEqualSizeDizImg(pDst, dtImg, dxImg, false, true, true));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(divXtImg, dtImg, dxImg, BIOP_DIV));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, LinTransformImage(divXtImg, divXtImg, -1.0 / speedRoundStep, 0.0));
  return roundImg(pDst, divXtImg);
}

int calcHistogram(DizImg* histImg, const DizImg* dx, const DizImg* dt, const DizImg* v, SpeedBins bins,
                  double dxThreshold) {
  if (histogramStatus(histImg) != NO_ERRORS || histImg->width != bins.maxSpeed - bins.minSpeed + 1) return BAD_ARGS;
  if (!isPlane(dx, TYP_REAL32) || !isPlane(dt, TYP_REAL32) || !isPlane(v, TYP_INT32)) return BAD_ARGS;
  if (CompareDizImage2DSizes(dx, dt) != 0 || CompareDizImage2DSizes(dx, v) != 0) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(histImg));
  float* hist = rowOf<float>(histImg, 0);
  for (int y = 0; y < dx->height; ++y) {
    const float* dxRow = rowOf<const float>(dx, y);
    const float* dtRow = rowOf<const float>(dt, y);
    const std::int32_t* vRow = rowOf<const std::int32_t>(v, y);
    for (int x = 0; x < dx->width - 1; ++x) {
      const std::int32_t bin = vRow[x];
      if (bin < bins.minSpeed || bin > bins.maxSpeed) continue;
      // Nearly flat pixels make the quotient unreliable. The negated test also drops a NaN slope,
      // which a plain "less than" would let through.
      if (!(std::fabs(dxRow[x]) >= dxThreshold)) continue;
      hist[bin - bins.minSpeed] += std::fabs(dtRow[x]);
    }
  }
  return NO_ERRORS;
}

// Mirrors are taken by index, so bin s meets -s when the range is symmetric about 0. For 5, 1, 0,
// 2, 3 the outer pair loses 3 and the inner pair 1, leaving 2, 0, 0, 1, 0; the middle of an odd
// width is untouched.
int filterHistogram(DizImg* hist) {
  if (histogramStatus(hist) != NO_ERRORS) return BAD_ARGS;
  float* h = rowOf<float>(hist, 0);
  const int n = hist->width;
  for (int b = 0; b < n / 2; ++b) {
    const float m = std::min(h[b], h[n - 1 - b]);
    h[b] -= m;
    h[n - 1 - b] -= m;
  }
  return NO_ERRORS;
}

// Every earlier wheel is paired with every current one, so no matching is needed: pairs that share
// a displacement pile up in one bin. From x = 100 to 112 with scale 0.25 and step 0.5 the bin is
// 12 x 0.25 / 0.5 = 6.
int calcWheelsHistogram(const PWheelPack& prev, const PWheelPack& curr, DizImg* wheelsHistogram, SpeedBins bins,
                        double frameScale, double speedRoundStep) {
  if (histogramStatus(wheelsHistogram) != NO_ERRORS || wheelsHistogram->width != bins.maxSpeed - bins.minSpeed + 1)
    return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(wheelsHistogram));
  if (!prev || !curr) return NO_ERRORS;
  float* hist = rowOf<float>(wheelsHistogram, 0);
  for (const Wheel& c : curr->wheels) {
    if (c.rejected) continue;
    for (const Wheel& p : prev->wheels) {
      if (p.rejected) continue;
      const double displacement =
          (static_cast<double>(c.x) - static_cast<double>(p.x)) * frameScale / speedRoundStep;
      // Far displacements are skipped before the conversion, which would be undefined for them.
      if (!(std::fabs(displacement) < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) continue;
      const auto bin = static_cast<std::int32_t>(displacement);
      if (bin < bins.minSpeed || bin > bins.maxSpeed) continue;
      hist[bin - bins.minSpeed] += static_cast<float>(p.score * c.score);
    }
  }
  return NO_ERRORS;
}

int calcLocalMaxSpeed(const DizImg* hist, SpeedBins bins, double threshold, std::int32_t& speed, float& weight) {
  if (histogramStatus(hist) != NO_ERRORS || hist->width != bins.maxSpeed - bins.minSpeed + 1) return BAD_ARGS;
  const float* h = rowOf<const float>(hist, 0);
  speed = 0;
  weight = 0.0f;
  for (std::int32_t s = bins.minSpeed + 1; s < bins.maxSpeed; ++s) {
    if (s == 0) continue;
    const std::int32_t i = s - bins.minSpeed;
    const float x = h[i];
    // On a plateau the last bin wins: in 1, 3, 3, 1 the first 3 fails against its right neighbour
    // and the second passes. The skipped zero bin still counts as a neighbour, so bin 1 is no
    // maximum while bin 0 is higher.
    if (x >= h[i - 1] && x > h[i + 1] && x > threshold && x > weight) {
      weight = x;
      speed = s;
    }
  }
  return NO_ERRORS;
}

int calcAverageImgByLines(DizImg* resLine, const DizImg* img) {
  if (AssureDizImageIsValid(img) != NO_ERRORS || img == nullptr || img->height < 1) return BAD_ARGS;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ZeroFillDizImage(resLine));
  const int height = img->height;
  for (int y = 0; y < height; ++y) {
    DizImg imgLine{};
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&imgLine, img, 0, y, img->width, 1));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(resLine, resLine, &imgLine, BIOP_ADD));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, LinTransformImage(resLine, resLine, 1.0 / (double)height, 0.0));
  return NO_ERRORS;
}

namespace {

// Sum of h[from .. to - 1] in double, empty ranges 0.
double sumOf(const float* h, int from, int to) {
  double sum = 0.0;
  for (int i = std::max(from, 0); i < to; ++i) sum += h[i];
  return sum;
}

}  // namespace

// Compares the sums on both sides and yields a sign, not a bin. With 81 bins it sets 0 .. 39
// against 41 .. 80; equal sums give 0.
int calcMedianSpeed(const DizImg* hist, std::int32_t& speed) {
  if (histogramStatus(hist) != NO_ERRORS) return BAD_ARGS;
  const float* h = rowOf<const float>(hist, 0);
  const int n = hist->width;
  const int c = n / 2;
  const double low = sumOf(h, 0, c);
  const double high = sumOf(h, c + 1, n);
  speed = high > low ? 1 : low > high ? -1 : 0;
  return NO_ERRORS;
}

// A ratio without an upper limit, not a probability: 6 against 2 gives about 3. The 1e-9 keeps the
// division finite when a side is empty, and two empty sides give 1. With 81 bins the sums cover 0
// .. 37 and 43 .. 80.
double getConfidence(const DizImg* hist, std::int32_t sign) {
  if (histogramStatus(hist) != NO_ERRORS || sign == 0) return 0.0;
  const float* h = rowOf<const float>(hist, 0);
  const int n = hist->width;
  const int c = n / 2;
  const double low = 1e-9 + (n >= 6 ? sumOf(h, 0, c - 2) : 0.0);
  const double high = 1e-9 + sumOf(h, c + 3, n);
  return sign > 0 ? high / low : low / high;
}

}  // namespace tro::diranalyzer::steps
