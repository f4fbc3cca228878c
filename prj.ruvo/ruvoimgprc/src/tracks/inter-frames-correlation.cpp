// InterFramesCorEstimator: two passes in raster order over a pair of real images, every sum in
// single precision in that one order (no slots: callers compare these sums across versions).
#include <cstdint>

#include "nyrimgprc/merge.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

// Takes one pair of frames per push: checks both, merges them into a per-pixel minimum, counts the
// pixels below the overexposure threshold, then derives means and deviation sums. The minimum
// image is allocated here on the first push, and its prototype is the one later pairs must match.
// The initialized flag is set only after the allocation succeeded, so a failed first push can be
// repeated.
int InterFramesCorEstimator::initFrames(const DizImg* img) {
  if (const int status = CloneDizImagePrototype(minImage.get(), img, AO_ALLOCATE)) return status;
  initialized = true;
  return NO_ERRORS;
}

int InterFramesCorEstimator::push(const DizImg* first, const DizImg* second) {
  if (const int status = detail::AsStatus(CompareDizImagePrototypes(first, second))) return status;
  if (first->element_type != TYP_REAL32 || first->channels != 1) return NOT_IMPLEMENTED;
  if (const int status = detail::ValidStatus(first)) return status;
  if (const int status = detail::ValidStatus(second)) return status;
  if (!initialized)
    if (const int status = initFrames(first)) return status;
  if (CompareDizImagePrototypes(first, minImage.get()) != 0) return BAD_ARGS;
  const int w = first->width, h = first->height;
  if (!detail::IsEmpty(first))
    if (const int status = MergeImage(minImage.get(), first, second, BIOP_MIN); status < 0) return status;

  float sum1 = 0, sum2 = 0;
  int64_t bright = 0;
  for (int y = 0; y < h; ++y) {
    const float* a = detail::Row<const float>(first, y);
    const float* b = detail::Row<const float>(second, y);
    const float* m = detail::Row<const float>(minImage.get(), y);
    for (int x = 0; x < w; ++x) {
      sum1 += a[x];
      sum2 += b[x];
      // The smaller of the two values is tested, so one frame below the threshold is enough: 250
      // and 100 against 240 give 100 and count.
      if (m[x] < overexposeThreshold) ++bright;
    }
  }
  // Widened before the product so that large frames do not overflow int. An empty pair gives n =
  // 0, and the fraction and both means become NaN.
  const int64_t n = int64_t{w} * h;
  Corr result;
  result.nonOverexposedFraction = static_cast<double>(bright) / static_cast<double>(n);
  result.mean1 = sum1 / static_cast<float>(n);
  result.mean2 = sum2 / static_cast<float>(n);
  for (int y = 0; y < h; ++y) {
    const float* a = detail::Row<const float>(first, y);
    const float* b = detail::Row<const float>(second, y);
    for (int x = 0; x < w; ++x) {
      const float d1 = a[x] - result.mean1;
      const float d2 = b[x] - result.mean2;
      result.sumCoDev += d1 * d2;
      result.sumSqDev1 += d1 * d1;
      result.sumSqDev2 += d2 * d2;
    }
  }
  // Stored only at the end, so a push that fails leaves the previous corr in place.
  corr = result;
  return NO_ERRORS;
}

}  // namespace ruvo
