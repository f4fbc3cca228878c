// Small whole-image computations of the helper library: histograms, masked projections, an outer
// product, the local correlation of two images, angle images, the maximum and region averages.
//
// Common rules: 0 on success, a negative status otherwise; outputs are written only after every
// check has passed. "Valid" is AssureDizImageIsValid answering 0 (its negative answer is returned
// as it is, another non-zero one gives -1); "real" is TYP_REAL32 with one channel. Written images
// are passed as const pointers, as the image library's flat interface passes them. Every
// temporary comes from the image library's scratch memory. Nothing here logs or keeps state.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/ruvo-geometry.h"

namespace ruvo {

// `count` bins of equal width over [lo, hi) of a real image: values below lo go to bin 0, values
// at or above hi to the last bin; NaN and infinities are not counted. -1 for a null `bins`,
// count <= 0 or lo > hi; -3 for an image that is not real.
int computeImageHistogram(int* bins, int count, double lo, double hi, const DizImg* img);

// The 256 counters of a one-channel TYP_UINT8 image. -1 for a null `hist` or another image kind.
int computeImageHistogram8u1(int* hist, const DizImg* img);

// dst(0, y) = the mean of the elements of row y of src whose mask element is >= thresh, summed in
// single precision (truncated into TYP_UINT8); `fill` for a row without any. src is TYP_UINT8 or
// TYP_REAL32 with one channel (else -3); dst is one column of src's height and element type,
// mask has src's prototype (else -1). A fill outside 0 .. 255 saturates into TYP_UINT8 (NaN as 0).
int maskedYProjectImage(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill);
// The same per column into a dst of one row and src's width.
int maskedXProjectImage(const DizImg* dst, const DizImg* src, const DizImg* mask, float thresh, float fill);

// dst(x, y) = trunc(column(0, y) * row(x, 0) / 255 + 0.5) in single precision. All three of one
// element type and channel count, dst as high as `column` and as wide as `row` (else -1); dst
// one-channel TYP_UINT8 (else -3).
int outerMultiplyImages(const DizImg* dst, const DizImg* column, const DizImg* row);

// The local Pearson correlation of a and b in a (2 wingX + 1) x (2 wingY + 1) box window with
// repeated edges: norm = sqrt(var_a var_b), dst = cov / norm (IEEE division where norm is 0).
// a, b, norm and dst of one prototype (else -1), dst real (else -3). Timed by
// "gsw_correlateImages".
int correlateImages(const DizImg* dst, const DizImg* norm, const DizImg* a, const DizImg* b, int wingX, int wingY);

// dst = acos(src) in single precision; equal prototypes (else -1), src real (else -3).
int acosImage(const DizImg* dst, const DizImg* src);
// dst = atan2(channel 0, channel 1) of a two-channel src (channel 0 the y component) in single
// precision; equal width and height, src two channels, dst one (else -1); both TYP_REAL32 (else -3).
int atan2Image(const DizImg* dst, const DizImg* src);
// The same, but 0 unless both |channel 0| and |channel 1| exceed thresh.
int atan2ImageThresholded(const DizImg* dst, const DizImg* src, double thresh);

// The first largest element of a real image in raster order (NaN never wins); an empty image
// gives (0, 0, lowest float). Each output may be null. -1 invalid, -3 not real.
int DizImg_FindMax(const DizImg* img, int* x, int* y, float* value);

// The mean of a one-channel image's rectangle, as the image library's box reduction to one pixel
// computes it (rounded for integer types). -1 for a null rect or avg, -3 for several channels;
// a rectangle that leaves the image gives the view's status. Timed by "gsw_averageImageRegion".
int averageImageRegion(const DizImg* img, const TRect<int>* rect, double* avg);
// The sum of the elements >= thresh (NaN excluded) of a real image, in double, divided by the
// larger of their count and minCount (no element and minCount 0 give 0 / 0). -1 null avg, -3 not real.
int averageImageRegionThresholded(const DizImg* img, double thresh, int minCount, double* avg);
// The same with threshold max * relThresh and minCount = trunc(width * height * minShare + 0.5);
// -1 as well when that count does not fit an int.
int averageImageRegionThresholdedRelative(const DizImg* img, double relThresh, double minShare, double* avg);

// Element x * channels + channel of row y, converted by the element type (integers of 16 to 64
// bits, TYP_INT8, TYP_REAL32 and TYP_REAL64 as such; any other code as an unsigned byte). No checks.
template <class T>
T imagePixelAs(const DizImg* img, int x, int y, int channel);

template <>
double imagePixelAs<double>(const DizImg* img, int x, int y, int channel);

}  // namespace ruvo
