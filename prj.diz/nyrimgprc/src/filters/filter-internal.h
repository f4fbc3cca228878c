// What the parts of the Gauss and box filters share: border resolution, the window radius of a
// sigma, the kernel builders, and the passes and drivers of both
// families. kVector = false keeps every pass on its scalar path, for the parity tests.
#ifndef NYRIMGPRC_SRC_FILTER_INTERNAL_H
#define NYRIMGPRC_SRC_FILTER_INTERNAL_H

#include <immintrin.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::filter {

inline bool IsBorderOption(int border) { return border >= BO_IGNORE && border <= BO_VOID; }

// Position p of a line of n >= 1 positions as read under BO_REPEAT, BO_SYMMETRIC or BO_CYCLIC;
// any other option leaves p as it is (BO_IGNORE reads it where it lies). 64-bit throughout, so
// a wing near the int32 limit cannot overflow.
inline int64_t FoldPosition(int64_t p, int64_t n, int border) {
  if (p >= 0 && p < n) return p;
  switch (border) {
    case BO_REPEAT: return p < 0 ? 0 : n - 1;
    case BO_SYMMETRIC: {
      const int64_t m = ((p % (2 * n)) + 2 * n) % (2 * n);
      return m < 2 * n - 1 - m ? m : 2 * n - 1 - m;
    }
    case BO_CYCLIC: return ((p % n) + n) % n;
    default: return p;
  }
}

// Address of row i of a non-empty image under the border option: the constant line under
// BO_CONSTANT, null (no row) under BO_VOID.
inline const uint8_t* BorderRow(const DizImg& image, int64_t i, int border, const void* constant_line) {
  if (i < 0 || i >= image.height) {
    if (border == BO_CONSTANT) return static_cast<const uint8_t*>(constant_line);
    if (border == BO_VOID) return nullptr;
  }
  return image.data + FoldPosition(i, image.height, border) * static_cast<ptrdiff_t>(image.stride);
}


// The image widened by `margin` pixels on both sides, reaching into the caller's memory
// (BO_IGNORE); -1 when the widened row does not fit an int.
inline int WidenedRegion(DizImg* wide, const DizImg& image, int64_t margin) {
  if (image.width + 2 * margin > INT_MAX) return BAD_ARGS;
  return GetDizImageRegion(wide, &image, static_cast<int>(-margin), 0, static_cast<int>(image.width + 2 * margin),
                           image.height, RO_IGNORE_BORDERS);
}

// Wing of the Gauss window for a standard deviation: trunc(fma(3, sigma, 0.5)), 1 when that is
// below 1 or does not fit an int.
int GaussRadius(double sigma);

// Fills the 2 * radius + 1 normalised weights of W (float or double); -1 when radius < 1.
template <class W>
int MakeGaussFilterKernel(W* kernel, int radius, double sigma);

// The integer kernel of T (uint8_t or uint16_t) whose taps add up to `total` (256 or 65536),
// from the normalised float kernel. All taps 0 when the centre cannot be represented.
template <class T>
void ConvertGaussFilterKernelFloatToIntTpl(T* taps, const float* kernel, int radius, unsigned total);

// The flat entries with the vector steps on (kVector) or off: checks, then the typed driver.
template <bool kVector>
int GaussFilterImagePath(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                         const void* borderValue);
template <bool kVector>
int AverFilterImagePath(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue);

// ---- Gauss filter ------------------------------------------------------------------------

// Vertical pass on one-channel images: row y of dst = kernel-weighted rows y - r .. y + r of src.
// Under BO_CONSTANT the outside rows are a line whose element i is borderValue[i mod period].
template <Element T, bool kVector = true>
int GaussColumnPass(DizImg* dst, const DizImg* src, int border, const void* borderValue, int period, double sigma);

// What the floating-point Gauss kernel makes of a window whose taps were all present: the
// column rule divides it by its weight sum (every working type but REAL32's), the rule of the
// direct row pass of short images keeps the plain sum. A window with absent taps is always
// divided by the weights that took part.
enum class CompleteWindow { kColumnRule, kRowRule };

// Horizontal pass along the rows of a (multi-channel) image: under kColumnRule each row comes
// out as the column pass would filter it in a transposed copy, under kRowRule as the direct row
// pass of short images filters it.
template <Element T, bool kVector = true>
int GaussRowPass(DizImg* dst, const DizImg* src, int border, const void* borderValue, double sigma,
                 CompleteWindow rule);

// The per-type driver: both passes and the BO_IGNORE margins.
template <Element T, bool kVector = true>
int GaussFilterImageTpl(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                        const void* borderValue);

// ---- Box filter --------------------------------------------------------------------------

// The accumulator of the box filter's running sums: twice the element width (at least 32
// bits) for integers up to 32 bits, the element's own width for 64-bit integers and reals.
// 8-bit images with both wings below 128 use the narrow 16-bit sums.
template <Element T>
using BoxNarrowSum = typename ElemTraits<T>::Wide;
template <Element T>
using BoxSum = typename ElemTraits<std::conditional_t<sizeof(T) == 1, BoxNarrowSum<T>, T>>::Wide;
inline constexpr int kLargestNarrowBoxWing = 127;

// Running window sums down the columns of src: row y of dst = rounded mean of rows
// y - wing .. y + wing. A is the accumulator (see the member table in filter-aver.cpp).
template <Element T, class A, bool kVector = true>
int BoxFilterColumnPass(DizImg* dst, const DizImg* src, A* sums, int wing, int border, const T* borderLine);

template <Element T, class A, bool kVector = true>
int AverFilterImageTpl(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue);

}  // namespace nyrimgprc::filter

#endif  // NYRIMGPRC_SRC_FILTER_INTERNAL_H
