// The linear transform with its kernel tables chosen at compile time, the fixed-point kernel and
// the choice of its coefficients, for the tests that hold the vector steps against the element
// rule and the fixed-point path against its integer formula.
#ifndef NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
#define NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::lintransform {

// LinTransformImage without the fixed-point path; kVector = false keeps every kernel element by
// element.
template <bool kVector>
int LinTransform(DizImg* dst, const DizImg* src, double scale, double shift);

extern template int LinTransform<true>(DizImg*, const DizImg*, double, double);
extern template int LinTransform<false>(DizImg*, const DizImg*, double, double);

// The general kernel of one pair (every type code of 1 .. 11 but TYP_REAL16 on both sides),
// with the frame's checks but not the entry's.
using PairKernel = int (*)(DizImg* dst, const DizImg* src, double scale, double shift);
template <bool kVector>
PairKernel PairKernelOf(int dst_type, int src_type);

extern template PairKernel PairKernelOf<true>(int, int);
extern template PairKernel PairKernelOf<false>(int, int);

// The scale as int_part + fraction / 65536 and a whole shift: every byte x becomes
// clamp(int_part * x + floor(fraction * x / 65536) + shift, 0, 255). form (0, 1 or 2 for an
// int_part of 0, 1 or more) and the two flags follow from the values.
struct FixedPointCoefficients {
  uint8_t int_part = 0;     // 0 .. 128, with fraction 0 at 128
  uint16_t fraction = 0;
  int16_t shift = 0;
  int form = 0;
  bool has_fraction = false;
  bool has_shift = false;
};

// The coefficients with form and flags derived from the three values.
FixedPointCoefficients MakeFixedPoint(int int_part, int fraction, int shift);

// True, with *out set, when the scale rounded to single precision lies in [0, 128] and the
// single-precision shift + 0.5 in [-32768, 32767] (NaN fails both): the scale's fraction
// rounded to the nearest 1/65536 (halves up, 65536 carried into the integer part) and the
// shift rounded to the nearest integer, halves up.
bool ChooseFixedPoint(double scale, double shift, FixedPointCoefficients* out);

// The fixed-point kernel of two TYP_UINT8 images in the frame of the general kernels.
template <bool kVector>
int LinTransformFixed(DizImg* dst, const DizImg* src, const FixedPointCoefficients& c);

extern template int LinTransformFixed<true>(DizImg*, const DizImg*, const FixedPointCoefficients&);
extern template int LinTransformFixed<false>(DizImg*, const DizImg*, const FixedPointCoefficients&);

// How the single-precision channel-mixing kernels lease their working copies of the
// coefficients (the block of D x S floats, the row table and the shifts, in this order): the
// entry takes them from scratch memory; tests pass a lease that fails to see -2 with nothing
// written.
using TableLease = int (*)(diz::ScratchBuffer& buffer, size_t bytes, int table);
int LeaseFromScratch(diz::ScratchBuffer& buffer, size_t bytes, int table);

// LinTransformImageEx with the working copies leased through `lease`; kVector = false keeps
// every kernel pixel by pixel.
template <bool kVector>
int LinTransformExWith(DizImg* dst, const DizImg* src, const double* const* rows, const double* shifts,
                       TableLease lease);

extern template int LinTransformExWith<true>(DizImg*, const DizImg*, const double* const*, const double*,
                                             TableLease);
extern template int LinTransformExWith<false>(DizImg*, const DizImg*, const double* const*, const double*,
                                              TableLease);

}  // namespace nyrimgprc::lintransform

#endif  // NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
