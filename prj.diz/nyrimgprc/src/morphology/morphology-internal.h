// What the parts of the rectangular morphology share: the line kernels of one operation, the
// column pass (direct method for wings up to 12, running extremes from 13 on) and the driver
// entry with its scalar switch for the parity tests.
#ifndef NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H
#define NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H

#include <cstddef>
#include <limits>

#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/morphology.h"

namespace nyrimgprc::morph {

// The direct column method serves wings up to this one, the running-extremum method the rest.
inline constexpr int kLastDirectColumnWing = 12;
// The running extremes take columns in slabs of this many bytes where the target allows it.
inline constexpr ptrdiff_t kWindowSlabBytes = 1024;
// The driver filters rows itself up to this horizontal wing and transposes for wider ones.
inline constexpr int kLastDirectRowWing = 15;
// Row windows of this many taps and more are formed by doubling spans instead of tap by tap.
inline constexpr int kFirstDoubledTaps = 7;

// The kernels of one operation (minimum for erosion, maximum for dilation). Both write
// exactly n elements in increasing order. `extreme` allows d to be a or b.
template <class T>
struct MorphKernels {
  // d[i] = a[i] (+) b[i]
  void (*extreme)(T* d, const T* a, const T* b, ptrdiff_t n);
  // d[j] = padded[j] (+) padded[j + step] (+) ... over `taps` elements. padded holds
  // n + (taps - 1) * step elements and may be overwritten, as may scratch (as long as padded);
  // d overlaps neither.
  void (*window)(T* d, T* padded, T* scratch, ptrdiff_t n, ptrdiff_t step, int taps);
};

// MOP_DILATE selects the maximum, every other code the minimum. scalar_only gives kernels that
// never take a vector step.
template <Element T>
MorphKernels<T> MorphKernelsOf(int op, bool scalar_only);

// The element that never wins: the type's largest value (infinity for reals) under erosion,
// its smallest under dilation.
template <Element T>
constexpr T NeutralOf(int op) {
  if constexpr (ElemTraits<T>::kIsFloat) {
    return op == MOP_DILATE ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  } else {
    return op == MOP_DILATE ? ElemTraits<T>::kMin : ElemTraits<T>::kMax;
  }
}

// Target row y = extreme of source rows y - wing .. y + wing of a one-channel image; rows
// outside come from the border option (under BO_CONSTANT the line values[x % count]). dst may
// be src or overlap it. 0, -1 bad arguments, -3 an unknown border option, or a service status.
template <Element T>
int MorphColumnPass(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count,
                    bool scalar_only = false);

// The direct method alone, for a dst that shares no memory with src (nor, under BO_IGNORE,
// with the wing rows around it): 0, or the status of its line allocation.
template <Element T>
int MorphColumnPassDirect(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count,
                          bool scalar_only = false);

// targets[i] = extreme of sources[i - wing] .. sources[i + wing], indices cut to
// 0 .. lineCount - 1, each line `length` elements. forward and backward hold lineCount scratch
// lines apart from all others. Every source is read before the first target is written.
template <Element T>
int ErodeWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                     int lineCount, int wing, bool scalar_only = false);
template <Element T>
int DilateWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                      int lineCount, int wing, bool scalar_only = false);

// The checks and the dispatch of the four public operations, one step of them.
int MorphImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue,
               bool scalar_only = false);

}  // namespace nyrimgprc::morph

#endif  // NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H
