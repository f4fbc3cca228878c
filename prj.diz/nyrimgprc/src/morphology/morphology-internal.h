// What the parts of the rectangular morphology share: the line kernels of one operation, the
// column pass (direct method for wings up to 12, running extremes from 13 on), the small-window
// path and the driver entry. kVector = false gives kernels that never take a vector step, for
// the parity tests.
#ifndef NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H
#define NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H

#include <cstddef>
#include <cstring>
#include <limits>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/morphology.h"

namespace nyrimgprc::morph {

// The direct column method serves wings up to this one, the running-extremum method the rest.
inline constexpr int kLastDirectColumnWing = 12;
// The running extremes take columns in slabs of this many bytes where the target allows it.
inline constexpr ptrdiff_t kWindowSlabBytes = 1024;
// The driver filters rows itself up to this horizontal wing and transposes for wider ones. The
// row windows over doubling spans cost a few passes over a cached line, growing with the log of
// the taps; the transposed running extremes cost two transpositions of the frame through memory,
// which only the widest windows repay.
inline constexpr int kLastDirectRowWing = 64;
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

// MOP_DILATE selects the maximum, every other code the minimum.
template <bool kVector, Element T>
MorphKernels<T> MorphKernelsOf(int op);

// Runs at<V>(j), which computes and stores the elements j .. j + slots(V) - 1, over [0, n): in
// vector steps, the last one moved back to end at n, or element by element for lines shorter
// than a vector (and with kVector off). The minimum and the maximum are idempotent, so elements
// done twice come out as the element-by-element pass leaves them, as long as no step reads what
// an earlier one wrote.
// Inlined into its caller, so that the caller's pointers stay in registers across the stores.
template <bool kVector, class T, class At>
[[gnu::always_inline]] inline void ForEachStep(ptrdiff_t n, At at) {
  constexpr ptrdiff_t kSlots = simd::kSlots<T>;
  if (kVector && n >= kSlots) {
    for (ptrdiff_t j = 0; j < n; j += kSlots) at.template operator()<simd::Vec<T>>(j + kSlots <= n ? j : n - kSlots);
    return;
  }
  for (ptrdiff_t j = 0; j < n; ++j) at.template operator()<T>(j);
}

template <class T>
T* RowOf(const DizImg& image, ptrdiff_t y) {
  return reinterpret_cast<T*>(image.data + y * image.stride);
}

// The caller's values need not be aligned to their element size.
template <class T>
void FillConstantLine(T* line, ptrdiff_t width, const T* values, int count) {
  for (ptrdiff_t x = 0; x < width; ++x) std::memcpy(line + x, values + x % count, sizeof(T));
}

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
template <Element T, bool kVector = true>
int MorphColumnPass(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count);

// The direct method alone, for a dst that shares no memory with src (nor, under BO_IGNORE,
// with the wing rows around it): 0, or the status of its scratch.
template <Element T, bool kVector = true>
int MorphColumnPassDirect(DizImg* dst, const DizImg* src, int wing, int op, int border, const T* values, int count);

// targets[i] = extreme of sources[i - wing] .. sources[i + wing], indices cut to
// 0 .. lineCount - 1, each line `length` elements. forward and backward hold lineCount scratch
// lines apart from all others. Every source is read before the first target is written.
template <Element T, bool kVector = true>
int ErodeWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                     int lineCount, int wing);
template <Element T, bool kVector = true>
int DilateWindowLines(T* const* targets, const T* const* sources, T* const* forward, T* const* backward, int length,
                      int lineCount, int wing);

// Both wings up to these take the small-window path: every output row from the 2 * wingY + 1
// source rows of its window in one sweep, then its row window in a line buffer, without an
// intermediate image or a transposition.
inline constexpr int kLastSmallWingY = kLastDirectColumnWing;
inline constexpr int kLastSmallWingX = kLastDirectRowWing;

// The small-window path on channel-unfolded images (udst may share memory with usrc): 0, or
// the status of its scratch, with nothing written then. The arguments are checked.
template <bool kVector, Element T>
int MorphSmallWindow(DizImg* udst, const DizImg* usrc, int channels, int wingX, int wingY, int op, int border,
                     const T* values);

// The checks and the dispatch of the four public operations, one step of them.
template <bool kVector = true>
int MorphImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue);

}  // namespace nyrimgprc::morph

// Applies M to every element type the morphology has instances for (one explicit
// instantiation list per source file).
#define NYRIMGPRC_MORPH_FOR_EACH_ELEMENT(M) \
  M(uint8_t) M(uint16_t) M(uint32_t) M(uint64_t) M(int8_t) M(int16_t) M(int32_t) M(int64_t) M(float) M(double)

#endif  // NYRIMGPRC_SRC_MORPHOLOGY_INTERNAL_H
