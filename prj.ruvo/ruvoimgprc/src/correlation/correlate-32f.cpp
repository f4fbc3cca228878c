// correlateImages32f and findMaxCorrelation: the correlation coefficient of two real images of
// one prototype, centred on their whole-image means, and the best window of a pattern on a grid.
#include <cmath>
#include <cstring>

#include "nyrimgprc/simd.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/src/correlation/correlation-sums.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_correlateImages32f("gsw_correlateImages32f", __FILE__, __LINE__, "correlateImages32f");

using Lanes = nyrimgprc::simd::Vec<float>;

inline Lanes LoadLanes(const float* p) { return nyrimgprc::simd::Load<Lanes>(p); }

// 2^-16: keeps the quotient finite for constant images.
constexpr float kGuard = 1.0f / 65536.0f;

int CorrelateChecked(const DizImg* a, const DizImg* b, float meanA, float* corr, float* sumSqA, float* sumSqB) {
  float meanB = 0;
  if (const int status = detail::WholeMean(b, &meanB)) return status;
  const detail::CorrelationSums sums = detail::SumCentred(a, b, meanA, meanB);
  if (sumSqA != nullptr) *sumSqA = sums.aa;
  if (sumSqB != nullptr) *sumSqB = sums.bb;
  *corr = detail::GuardedCorrelation(sums);
  return NO_ERRORS;
}

}  // namespace

namespace detail {

CorrelationSums SumCentred(const DizImg* a, const DizImg* b, float meanA, float meanB) {
  float ab[8] = {}, aa[8] = {}, bb[8] = {};
  Lanes vab{}, vaa{}, vbb{};
  const Lanes ma = nyrimgprc::simd::Splat(meanA);
  const Lanes mb = nyrimgprc::simd::Splat(meanB);
  const int w = a->width;
  for (int y = 0; y < a->height; ++y) {
    const float* ra = Row<const float>(a, y);
    const float* rb = Row<const float>(b, y);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const Lanes da = LoadLanes(ra + x) - ma;
      const Lanes db = LoadLanes(rb + x) - mb;
      vab += da * db;
      vaa += da * da;
      vbb += db * db;
    }
    if (x < w) {
      // The tail continues the lanes of the vector body element by element.
      for (int k = 0; k < 8; ++k) {
        ab[k] = vab[k];
        aa[k] = vaa[k];
        bb[k] = vbb[k];
      }
      for (int k = 0; x < w; ++x, ++k) {
        const float da = ra[x] - meanA;
        const float db = rb[x] - meanB;
        ab[k] += da * db;
        aa[k] += da * da;
        bb[k] += db * db;
      }
      for (int k = 0; k < 8; ++k) {
        vab[k] = ab[k];
        vaa[k] = aa[k];
        vbb[k] = bb[k];
      }
    }
  }
  const auto combine = [](const Lanes& l) { return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7])); };
  return {combine(vab), combine(vaa), combine(vbb)};
}

float GuardedCorrelation(const CorrelationSums& sums) { return sums.ab / (std::sqrt(sums.aa * sums.bb) + kGuard); }

int WholeMean(const DizImg* img, float* mean) {
  const TRect<int> whole{0, 0, img->width, img->height};
  double value = 0;
  if (const int status = averageImageRegion(img, &whole, &value)) return status;
  *mean = static_cast<float>(value);
  return NO_ERRORS;
}

}  // namespace detail

int correlateImages32f(const DizImg* a, const DizImg* b, float* corr, float* sumSqA, float* sumSqB) {
  DizStopwatchControl timing(gsw_correlateImages32f);
  if (const int status = detail::ValidStatus(a)) return status;
  if (const int status = detail::ValidStatus(b)) return status;
  if (const int status = detail::AsStatus(AssureDizImageFits(a, TYP_REAL32, 1))) return status;
  if (const int status = detail::AsStatus(CompareDizImagePrototypes(a, b))) return status;
  if (corr == nullptr) return BAD_ARGS;
  float meanA = 0;
  if (const int status = detail::WholeMean(a, &meanA)) return status;
  return CorrelateChecked(a, b, meanA, corr, sumSqA, sumSqB);
}

int findMaxCorrelation(TPoint<int>& best, float& bestCorr, const DizImg* img, const DizImg* pattern, int stepX,
                       int stepY) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::ValidStatus(pattern)) return status;
  if (img->channels != 1 || pattern->channels != 1) return BAD_ARGS;
  if (pattern->width > img->width || pattern->height > img->height) return BAD_ARGS;
  if (stepX <= 0 || stepY <= 0) return BAD_ARGS;
  if (img->element_type != TYP_REAL32 || pattern->element_type != TYP_REAL32) return NOT_IMPLEMENTED;

  const int nx = (img->width - pattern->width) / stepX;
  const int ny = (img->height - pattern->height) / stepY;
  // The pattern's mean is the same for every window; correlateImages32f would take it again each
  // time with the same bits.
  float meanPattern = 0;
  if (detail::WholeMean(pattern, &meanPattern)) return INTERNAL_ERROR;
  // Every window shares the prototype of the first one.
  DizImg first{};
  if (GetDizImageRegion(&first, img, 0, 0, pattern->width, pattern->height, 0)) return INTERNAL_ERROR;
  if (CompareDizImagePrototypes(pattern, &first)) return INTERNAL_ERROR;
  float found = -1;
  TPoint<int> at{0, 0};
  for (int j = 0; j <= ny; ++j) {
    const int y = j * stepY;
    for (int i = 0; i <= nx; ++i) {
      const int x = i * stepX;
      DizImg window{};
      if (GetDizImageRegion(&window, img, x, y, pattern->width, pattern->height, 0)) return INTERNAL_ERROR;
      float c = 0;
      if (CorrelateChecked(pattern, &window, meanPattern, &c, nullptr, nullptr)) return INTERNAL_ERROR;
      if (c > found) {
        found = c;
        at = {x, y};
      }
    }
  }
  best = at;
  bestCorr = found;
  return NO_ERRORS;
}

}  // namespace ruvo
