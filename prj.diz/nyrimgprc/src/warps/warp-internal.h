// What the radial correction and the affine warp share: the conversions that fix their results
// for every input, the pixel copy, the duplicate of a source that shares the destination's
// memory, and the per-call tables with their failure path. Both come from the thread's scratch
// pool and are had before the destination is written.
#ifndef NYRIMGPRC_SRC_WARP_INTERNAL_H
#define NYRIMGPRC_SRC_WARP_INTERNAL_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/element-traits.h"

namespace nyrimgprc::warp {

// Truncation toward zero; NaN and values outside int32 give INT32_MIN (cvttsd2si / cvttss2si),
// which every bounds test then finds outside the source.
inline int32_t TruncateToInt32(double value) { return _mm_cvttsd_si32(_mm_set_sd(value)); }
inline int32_t TruncateToInt32(float value) { return _mm_cvttss_si32(_mm_set_ss(value)); }

// Rounding to nearest; values beyond the float range become infinities (a plain conversion of
// such a double is undefined in C++).
inline float RoundToFloat(double value) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(value))); }

// Sum of two fixed-point positions, wrapping as 32-bit two's complement.
inline int32_t WrappingSum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// One pixel of pixel_bytes bytes; one-element pixels take a copy of fixed size.
template <int kElementBytes>
inline void CopyPixel(uint8_t* to, const uint8_t* from, size_t pixel_bytes) {
  if (pixel_bytes == kElementBytes) std::memcpy(to, from, kElementBytes);
  else std::memcpy(to, from, pixel_bytes);
}

// A copy of src in the empty scratch image `copy`. 0, or the status of the allocation or of the
// copy.
inline int DuplicateSource(const DizImg* src, diz::ScratchImage* copy) {
  if (const int status = copy->AllocateLike(src)) return status;
  return CopyDizImage(copy->get(), src);
}

// Test hook: while set, the per-call tables of the calling thread cannot be allocated, as if
// memory had run out.
inline thread_local bool table_allocation_fails_for_test = false;

// A per-call table of n elements leased into `block`, or null when it cannot be had.
template <class T>
T* TakeTable(diz::ScratchBuffer* block, size_t n) {
  if (table_allocation_fails_for_test || block->AcquireElements<T>(n) != NO_ERRORS) return nullptr;
  return block->as<T>();
}

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_WARP_INTERNAL_H
