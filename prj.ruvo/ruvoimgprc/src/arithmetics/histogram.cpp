// Histograms. computeImageHistogram: equal bins over [lo, hi) of a real image, values outside
// clamped to the first or last bin, non-finite values skipped. computeImageHistogram8u1: the 256
// counters of a byte image, by the image library's byte histogram.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "nyrimgprc/bounds.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

using detail::Row;

int computeImageHistogram(int* bins, int count, double lo, double hi, const DizImg* img) {
  if (bins == nullptr || count <= 0 || lo > hi) return BAD_ARGS;
  if (const int status = detail::ValidStatus(img)) return status;
  if (!detail::IsReal(img)) return NOT_IMPLEMENTED;
  std::memset(bins, 0, sizeof(int) * static_cast<size_t>(count));
  if (detail::IsEmpty(img)) return NO_ERRORS;
  const double width = (hi - lo) / count;
  for (int y = 0; y < img->height; ++y) {
    const float* row = Row<const float>(img, y);
    for (int x = 0; x < img->width; ++x) {
      const double v = row[x];
      if (!(std::fabs(v) <= DBL_MAX)) continue;
      int bin;
      if (v < lo) {
        bin = 0;
      } else if (v >= hi) {
        bin = count - 1;
      } else {
        // lo <= v < hi, so width > 0 and the quotient lies in [0, count] (rounding may reach count).
        const double position = std::trunc((v - lo) / width);
        bin = position >= count - 1 ? count - 1 : static_cast<int>(position);
      }
      ++bins[bin];
    }
  }
  return NO_ERRORS;
}

int computeImageHistogram8u1(int* hist, const DizImg* img) {
  if (hist == nullptr) return BAD_ARGS;
  if (const int status = detail::AsStatus(AssureDizImageFits(img, TYP_UINT8, 1))) return status;
  if (detail::IsEmpty(img)) {
    std::memset(hist, 0, sizeof(int) * 256);
    return NO_ERRORS;
  }
  // int and uint32_t may alias each other; no counter of an int32-sized image passes INT_MAX.
  return ImageHist(reinterpret_cast<uint32_t*>(hist), 256, img);
}

}  // namespace ruvo
