// Region averages: averageImageRegion reduces a rectangle to one pixel with the image library's
// box shrink (so integer images get its rounded mean); the thresholded forms average the elements
// of a real image that reach a threshold, absolute or relative to the image's maximum.
// imagePixelAs reads one element as a double by the element type.
#include <climits>
#include <cmath>
#include <cstring>

#include "nyrimgprc/bounds.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "stopwatch/dizstopwatch.h"

namespace ruvo {

namespace {

DizStopwatch gsw_averageImageRegion("gsw_averageImageRegion", __FILE__, __LINE__, "averageImageRegion");

template <class T>
double ElementAt(const DizImg* img, int64_t y, int64_t i) {
  T value;
  std::memcpy(&value, img->data + y * img->stride + i * int64_t{sizeof(T)}, sizeof value);
  return static_cast<double>(value);
}

}  // namespace

template <>
double imagePixelAs<double>(const DizImg* img, int x, int y, int channel) {
  const int64_t i = int64_t{x} * img->channels + channel;
  switch (img->element_type) {
    case TYP_UINT16: return ElementAt<uint16_t>(img, y, i);
    case TYP_UINT32: return ElementAt<uint32_t>(img, y, i);
    case TYP_UINT64: return ElementAt<uint64_t>(img, y, i);
    case TYP_INT8: return ElementAt<int8_t>(img, y, i);
    case TYP_INT16: return ElementAt<int16_t>(img, y, i);
    case TYP_INT32: return ElementAt<int32_t>(img, y, i);
    case TYP_INT64: return ElementAt<int64_t>(img, y, i);
    case TYP_REAL32: return ElementAt<float>(img, y, i);
    case TYP_REAL64: return ElementAt<double>(img, y, i);
    default: return ElementAt<uint8_t>(img, y, i);
  }
}

int averageImageRegion(const DizImg* img, const TRect<int>* rect, double* avg) {
  DizStopwatchControl timing(gsw_averageImageRegion);
  if (const int status = detail::ValidStatus(img)) return status;
  if (rect == nullptr || avg == nullptr) return BAD_ARGS;
  if (img->channels > 1) return NOT_IMPLEMENTED;
  DizImg region{};
  if (const int status = GetDizImageRegion(&region, img, rect->x, rect->y, rect->width, rect->height, 0))
    return status;
  // One element of any type fits the eight bytes of a double; the pixel lives on the stack.
  double cell = 0;
  DizImg mean{};
  if (const int status = WrapScalarWithDizImage(&mean, &cell, img->element_type)) return status;
  if (const int status = ScaleImage(&mean, &region, QO_PIXEL); status < 0) return status;
  *avg = imagePixelAs<double>(&mean, 0, 0, 0);
  return NO_ERRORS;
}

int averageImageRegionThresholded(const DizImg* img, double thresh, int minCount, double* avg) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (avg == nullptr) return BAD_ARGS;
  if (!detail::IsReal(img)) return NOT_IMPLEMENTED;
  double sum = 0;
  int64_t count = 0;
  if (!detail::IsEmpty(img)) {
    for (int y = 0; y < img->height; ++y) {
      const float* r = detail::Row<const float>(img, y);
      for (int x = 0; x < img->width; ++x) {
        if (r[x] >= thresh) {
          sum += r[x];
          ++count;
        }
      }
    }
  }
  *avg = sum / static_cast<double>(count > minCount ? count : int64_t{minCount});
  return NO_ERRORS;
}

int averageImageRegionThresholdedRelative(const DizImg* img, double relThresh, double minShare, double* avg) {
  if (const int status = detail::ValidStatus(img)) return status;
  if (avg == nullptr) return BAD_ARGS;
  if (!detail::IsReal(img)) return NOT_IMPLEMENTED;
  float low = 0, high = 0;
  if (const int status = GetImageValueBounds(&low, &high, img); status < 0) return status;
  const double minCount = std::trunc(static_cast<double>(img->width) * img->height * minShare + 0.5);
  // NaN fails both comparisons.
  if (!(minCount >= INT_MIN && minCount <= INT_MAX)) return BAD_ARGS;
  return averageImageRegionThresholded(img, static_cast<double>(high) * relThresh, static_cast<int>(minCount), avg);
}

}  // namespace ruvo
