// Binarization and histograms: one-channel images turned into 0/255 masks by a fixed threshold,
// Otsu's global level, a local box mean with mean absolute deviation (Niblack-like) or a local
// Gaussian mean with standard deviation; and the two building blocks of the Otsu path, the
// histogram of a byte image and Otsu's level of a histogram line.
//
// Masks: the destination is a one-channel TYP_UINT8 image of the source's width and height (at
// least 1 each); every element becomes 0 or 255. An element is below a threshold when it
// compares strictly less: unsigned types unsigned, signed types signed, reals ordered, so NaN is
// never below. Below gives 0 and anything else 255; the inverse flag swaps the two values.
// BinarizeGaussImage has the opposite sense (a smoothed value under its local threshold gives
// 255). Every check and every intermediate step comes before the first destination element is
// written, so a failed call leaves the destination as it was; temporaries are released on every
// path. The fixed and Otsu binarizations work in place and over overlapping rows (a source that
// the pass would overwrite before reading it is read from a copy); the local methods read the
// source through a copy where it shares memory with the destination in such a way.
//
// Statuses: 0; -1 missing or mismatched images or arguments (a null threshold or range pointer
// included); -2 out of memory; -3 an element type not supported; -4 a failure inside the Otsu
// chain, and a histogram range that holds no level splitting the histogram in two.
#ifndef NYRIMGPRC_BINARIZE_H
#define NYRIMGPRC_BINARIZE_H

#include <stdbool.h>
#include <stdint.h>

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

// What ComputeOtsuLevel finds. A level t splits histogram bins into [0, t) and [t, width).
typedef struct OtsuResult {
  double betweenVariance;  // the best between-class variance over the candidates, / count^2
  double withinVariance;   // the total variance minus betweenVariance
  int32_t level;           // the chosen level: the first value of the upper class
  int32_t firstBest;       // the smallest candidate reaching betweenVariance
  int32_t lastBest;        // the largest candidate reaching betweenVariance
} OtsuResult;

// Source TYP_UINT8 .. TYP_INT64, TYP_REAL32 or TYP_REAL64; threshold points to one value of the
// source's element type.
int BinarizeSimpleImage(DizImg* dst, const DizImg* src, const void* threshold, bool inverse);

// Source and destination TYP_UINT8; the threshold is Otsu's level of the source's histogram
// over 0 .. 255 (an image of one value has level 0: all 255).
int BinarizeOtsuImage(DizImg* dst, const DizImg* src, bool inverse);

// Source and destination TYP_UINT8, wings at least 1. With mean and mean deviation the box means
// (AverFilterImage) of the source and of |source - mean|, Ks = trunc(256 k + 0.5) and
// Os = trunc(256 offset + 0.5): an element is 255 (0 inverse) where
// Ks * meanDeviation + Os > 256 * (mean - source) in 32-bit integers.
int BinarizeNiblackImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, bool inverse,
                         double k, double offset);

// Source TYP_REAL32, destination TYP_UINT8. smooth = G(sigma1) source, mean = G(sigma2) smooth,
// deviation = sqrt(G(sigma2)(smooth^2) - mean^2); an element is 255 (0 inverse) where
// fma(deviation, k, mean) + offset > smooth in double precision.
int BinarizeGaussImage(DizImg* dst, const DizImg* src, int border, bool inverse, double sigma1, double sigma2,
                       double k, double offset);

// hist: one TYP_UINT32 row of at least range[1] - range[0] + 1 bins; src: one-channel TYP_UINT8.
// Bin i counts the elements whose value, clamped into [range[0], range[1]], is range[0] + i;
// the other bins are 0. Counts wrap at 2^32.
int Compute1ChImageHistogram(DizImg* hist, const uint8_t* range, const DizImg* src);

// Otsu's level of a TYP_UINT32 histogram row over the candidate levels lo .. hi, narrowed to
// the span of non-empty bins. A histogram with fewer than two non-empty bins gives level lo,
// firstBest lo, lastBest hi and variances 0; a range that holds no level with both classes
// non-empty gives -4 and leaves *result as it was.
int ComputeOtsuLevel(OtsuResult* result, const DizImg* hist, int lo, int hi);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_BINARIZE_H
