// The fixed-point bilinear path of TYP_UINT8 images: 1/32-pixel positions, Q15 weights.
#ifndef NYRIMGPRC_SRC_WARPS_PROJECTIVE_FIXED_H
#define NYRIMGPRC_SRC_WARPS_PROJECTIVE_FIXED_H

#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::warp {

// 1024 entries, index 32 fy + fx: (w00, w10, w01, w11) = 32 (32 - fx)(32 - fy), 32 fx (32 - fy),
// 32 (32 - fx) fy, 32 fx fy, summing to 32768.
extern const uint16_t* bilinearInterTab;
// The same entries, 16 signed values each: (w00, w10) four times, then (w01, w11) four times;
// entry 0 holds (32767, 1) for (32768, 0).
extern const int16_t* bilinearInterTab_i4;

// The warp (images checked by the entry; both of the element type). NO_ERRORS or NO_MEMORY.
template <class T>
int ProjectiveTransform_BilinearMediumPrecision(const DizImg& dst, const DizImg& src, const double matrix[3][3],
                                                const uint8_t* fill);
template <>
int ProjectiveTransform_BilinearMediumPrecision<unsigned char>(const DizImg& dst, const DizImg& src,
                                                              const double matrix[3][3], const uint8_t* fill);

template <class T>
bool ProjectiveTransform_BilinearMediumPrecisionIsImplemented();
template <>
bool ProjectiveTransform_BilinearMediumPrecisionIsImplemented<unsigned char>();

// The inner-span kernel: pixels of `count` columns whose top-left neighbours lie at the byte
// offsets from `source` (all four neighbours in the source) with table entries `indices`. Writes
// the leading pixels it takes and answers their number: channels 1 a multiple of 8, 4 a multiple
// of 4, 3 a multiple of 4 leaving at least one pixel; other channel counts or a stride above
// 32768 none. The caller writes the rest by the scalar rule.
int32_t BilinearInterpolateLineUint8MediumPrecision(uint8_t* out, const uint8_t* source, const ptrdiff_t* offsets,
                                                    const uint16_t* indices, int32_t channels, ptrdiff_t stride,
                                                    int32_t count);

}  // namespace nyrimgprc::warp

#endif  // NYRIMGPRC_SRC_WARPS_PROJECTIVE_FIXED_H
