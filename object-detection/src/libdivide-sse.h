// libdivide with its 128-bit vector forms. Every source of this module that includes libdivide
// does so through this header, so the library is seen with one configuration everywhere.
#ifndef OBJECT_DETECTION_SRC_LIBDIVIDE_SSE_H
#define OBJECT_DETECTION_SRC_LIBDIVIDE_SSE_H

#if defined(LIBDIVIDE_H) && !defined(LIBDIVIDE_SSE2)
#error "libdivide was included without its vector forms"
#endif
#ifndef LIBDIVIDE_SSE2
#define LIBDIVIDE_SSE2
#endif
#include <libdivide.h>

#include "nyrimgprc/simd.h"
#include "object-detection/haar-features.h"

namespace vesko::detail {

inline libdivide::libdivide_u32_t ToLibdivide(const AreaDivider& divider) {
  libdivide::libdivide_u32_t result;
  result.magic = divider.magic;
  result.more = divider.more;
  return result;
}

// floor(numerator / area), inlined into the loops that call it.
inline uint32_t Quotient(uint32_t numerator, const AreaDivider& divider) {
  const libdivide::libdivide_u32_t d = ToLibdivide(divider);
  return libdivide::libdivide_u32_do(numerator, &d);
}

// The quotients of four numerators at once, by libdivide's 128-bit form.
inline nyrimgprc::simd::Vec<uint32_t, 4> Quotient4(nyrimgprc::simd::Vec<uint32_t, 4> numerators,
                                                   const libdivide::libdivide_u32_t& divider) {
  namespace simd = nyrimgprc::simd;
  const __m128i quotients = libdivide::libdivide_u32_do_vector(simd::BitCast<__m128i>(numerators), &divider);
  return simd::BitCast<simd::Vec<uint32_t, 4>>(quotients);
}

}  // namespace vesko::detail

#endif  // OBJECT_DETECTION_SRC_LIBDIVIDE_SSE_H
