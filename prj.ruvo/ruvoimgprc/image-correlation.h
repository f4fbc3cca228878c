// Whole-image correlations, the best-matching window of a pattern, row reductions, a contrast
// stretch into bytes, images a person can look at, and the merge and gradient-smoothing filters.
//
// Common rules: 0 on success, a negative status otherwise. "Valid" is AssureDizImageIsValid
// answering 0 (a negative answer is returned as it is, another non-zero one gives -1); "real" is
// AssureDizImageFits(img, TYP_REAL32, 1) answering 0, with the same mapping. Outputs are written
// only on success; the filters' value images may hold a partial update after a failure. Every
// temporary comes from the image library's scratch memory. Nothing here logs.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/ruvo-geometry.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace ruvo {

// corr = sAB / (sqrt(sAA sBB) + 2^-16) with sAB = sum (a - mA)(b - mB), sAA = sum (a - mA)^2,
// sBB = sum (b - mB)^2 in single precision, mA and mB the whole-image means of
// averageImageRegion. The guard keeps constant images at 0. a real, b of a's prototype (else
// -1); a null corr -1. The sums are taken in eight interleaved slots (element x of a row goes to
// slot x % 8, rows in order) combined as ((l0 + l4) + (l2 + l6)) + ((l1 + l5) + (l3 + l7)).
// sumSqA and sumSqB may be null. Timed by "gsw_correlateImages32f".
int correlateImages32f(const DizImg* a, const DizImg* b, float* corr, float* sumSqA = nullptr,
                       float* sumSqB = nullptr);

// The same through image operations in single precision, results as double: corr = cov /
// sqrt(vA vB) (no guard: constant images give a non-finite value), sumSqA = W H vA and sumSqB =
// W H vB where given. a and b valid, of one prototype and one channel (else -1), TYP_REAL32 (else
// -3); a temporary that cannot be had gives -4.
int DizImageCorrelation(double& corr, const DizImg* a, const DizImg* b, double* sumSqA = nullptr,
                        double* sumSqB = nullptr);

// The window of img, at positions (x, y) on the grid of the steps, whose correlateImages32f with
// the pattern is largest; the first one in row-major order wins, bestCorr starts at -1 and best at
// (0, 0). img and pattern valid and of one channel, the pattern no larger than img, both steps > 0
// (else -1); both TYP_REAL32 (else -3); a failing correlation -4.
int findMaxCorrelation(TPoint<int>& best, float& bestCorr, const DizImg* img, const DizImg* pattern, int stepX,
                       int stepY);

// dst(y, 0) = the maximum (or the mean, summed in single precision from the left) of row y of
// src. Both real, dst one row high and as wide as src is high (else -1); a src of width 0 with
// rows to reduce has nothing to reduce (-1).
int rowMaxT32f1(const DizImg* src, const DizImg* dst);
int rowMeanT32f1(const DizImg* src, const DizImg* dst);

// dst = src scaled by 256 / (high - low) (difference in single precision) into bytes, rounded and
// saturated by LinTransformImage; (low, high) are src's extremes, low = 0 with fromZero. Without
// fromZero the shift is -scale * low, so low goes to 0. A constant source (high = low) gives all
// 0. src real; dst one-channel TYP_UINT8 of src's size (else -1).
int autoContrast32fTo8u(const DizImg* src, const DizImg* dst, bool fromZero);

// Saves channel 0 of img, read by its element type, as bytes trunc(v / m * 255) with m the
// largest channel-0 value (at least 0), in a TIFF with LZW compression that replaces the file.
// Negative and NaN values and every value of an image without a positive one give 0; the other
// channels are written as 0. The save's status.
int SaveHumanReadableImage(const char* path, const DizImg* img);
// The same into "_hri%04d.tif" of the working directory, numbered by a process-wide counter that
// goes up on every call (also when the save fails); concurrent callers get distinct names.
int SaveHumanReadableImage(const DizImg* img);

// What the merge and gradient-smoothing filters share: the value image each owns, allocated from
// the first frame and updated by every push.
class MergeFilterValue {
 public:
  const DizImg* getValue() const { return value.get(); }

 protected:
  Scoped_DizImg value;
};

// value(y) = op(src(y), src(y + 1)) for the rows y < h - 1 with the MergeImage code op; the last
// row repeats row h - 2. The first frame fixes the prototype (later frames of another one -1); a
// frame of fewer than two rows -1.
class ImgVMergeFilter : public MergeFilterValue {
 public:
  int pushFrame(const DizImg* src);
  int op = 0;
};

// The same with columns: value column x = op(src column x, src column x + 1), the last column
// repeats column w - 2; a frame of fewer than two columns -1.
class ImgHMergeFilter : public MergeFilterValue {
 public:
  int pushFrame(const DizImg* src);
  int op = 0;
};

// value = |Gauss(merge(src))| of real frames (else -3), the merge filter and the Gauss filter set
// by the owner (the height meters merge with BIOP_DIF: a signed gradient). Timed by
// "gsw_ImgVGradSmoothFilter" and "gsw_ImgHGradSmoothFilter".
class ImgVGradSmoothFilter : public MergeFilterValue {
 public:
  int pushFrame(const DizImg* src);
  ImgVMergeFilter merge;
  ImgGaussFilter gauss;
};

class ImgHGradSmoothFilter : public MergeFilterValue {
 public:
  int pushFrame(const DizImg* src);
  ImgHMergeFilter merge;
  ImgGaussFilter gauss;
};

}  // namespace ruvo
