// Angle images in single precision: acosImage per element, atan2Image of the two channels of a
// gradient-like image (channel 0 the y component, channel 1 the x component), and its
// thresholded form that leaves 0 where either component is small.
#include <cmath>

#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/src/arithmetics/checks.h"

namespace ruvo {

namespace {

using detail::Row;

int CheckAtan2(const DizImg* dst, const DizImg* src) {
  for (const DizImg* img : {dst, src})
    if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::AsStatus(CompareDizImage2DSizes(src, dst))) return status;
  if (src->channels != 2 || dst->channels != 1) return BAD_ARGS;
  if (src->element_type != TYP_REAL32 || dst->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

// Every pixel of dst from the (y, x) pair of src; dst may share memory with src only as the
// same rows read before written, pixel by pixel from the left.
template <class Angle>
void ForEachPair(const DizImg* dst, const DizImg* src, Angle angle) {
  if (detail::IsEmpty(dst)) return;
  for (int y = 0; y < dst->height; ++y) {
    const float* s = Row<const float>(src, y);
    float* d = Row<float>(dst, y);
    for (int x = 0; x < dst->width; ++x) d[x] = angle(s[2 * x], s[2 * x + 1]);
  }
}

}  // namespace

int acosImage(const DizImg* dst, const DizImg* src) {
  for (const DizImg* img : {dst, src})
    if (const int status = detail::ValidStatus(img)) return status;
  if (const int status = detail::AsStatus(CompareDizImagePrototypes(dst, src))) return status;
  if (!detail::IsReal(src)) return NOT_IMPLEMENTED;
  if (detail::IsEmpty(dst)) return NO_ERRORS;
  for (int y = 0; y < dst->height; ++y) {
    const float* s = Row<const float>(src, y);
    float* d = Row<float>(dst, y);
    for (int x = 0; x < dst->width; ++x) d[x] = std::acos(s[x]);
  }
  return NO_ERRORS;
}

int atan2Image(const DizImg* dst, const DizImg* src) {
  if (const int status = CheckAtan2(dst, src)) return status;
  ForEachPair(dst, src, [](float dy, float dx) { return std::atan2(dy, dx); });
  return NO_ERRORS;
}

int atan2ImageThresholded(const DizImg* dst, const DizImg* src, double thresh) {
  if (const int status = CheckAtan2(dst, src)) return status;
  ForEachPair(dst, src, [thresh](float dy, float dx) {
    return std::fabs(static_cast<double>(dy)) > thresh && std::fabs(static_cast<double>(dx)) > thresh
               ? std::atan2(dy, dx)
               : 0.0f;
  });
  return NO_ERRORS;
}

}  // namespace ruvo
