// What the binarizations share: the mask checks, the two output values of the inverse flag, the
// byte threshold that the Otsu binarization ends with, and the comparison row of the Gaussian
// method with its scalar path selectable for the parity tests.
#ifndef NYRIMGPRC_SRC_BINARIZE_INTERNAL_H
#define NYRIMGPRC_SRC_BINARIZE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::binarize {

// Destination and source present with pixels, equal widths and heights of at least 1, and one
// channel each: 0, else -1.
inline int CheckMasks(const DizImg* dst, const DizImg* src) {
  if (dst == nullptr || src == nullptr || dst->data == nullptr || src->data == nullptr) return BAD_ARGS;
  if (dst->width != src->width || dst->width < 1) return BAD_ARGS;
  if (dst->height != src->height || dst->height < 1) return BAD_ARGS;
  if (dst->channels != src->channels || dst->channels != 1) return BAD_ARGS;
  return NO_ERRORS;
}

// The value written where the rule holds and where it does not.
struct MaskValues {
  uint8_t holds;
  uint8_t fails;
};

inline MaskValues MaskValuesOf(bool inverse) { return inverse ? MaskValues{0, 255} : MaskValues{255, 0}; }

// dst[i] = values.fails where src[i] < level, values.holds elsewhere, for i < n. kVector runs 32
// elements a step, each step's source loaded before its mask is stored, so a destination at or
// behind its source in memory comes out as from the element-by-element pass.
template <bool kVector>
void ThresholdByteRow(uint8_t* dst, const uint8_t* src, ptrdiff_t n, uint8_t level, MaskValues values);

// The fixed-threshold binarization of a TYP_UINT8 source after the entry's checks: an element
// below `level` gives values.fails, any other values.holds. 0, or -2 when an overlapping source
// cannot be copied (nothing written then).
int ThresholdBytes(DizImg* dst, const DizImg* src, uint8_t level, MaskValues values);

// dst[i] = values.holds where fma(deviation[i], k, mean[i]) + offset > smooth[i] (doubles,
// ordered), values.fails elsewhere, for i < n. kVector runs 32 elements a step while at least
// 32 remain; the destination must share no byte with the three real rows.
template <bool kVector>
void GaussThresholdRow(uint8_t* dst, const float* smooth, const float* mean, const float* deviation, ptrdiff_t n,
                       double k, double offset, MaskValues values);

}  // namespace nyrimgprc::binarize

#endif  // NYRIMGPRC_SRC_BINARIZE_INTERNAL_H
