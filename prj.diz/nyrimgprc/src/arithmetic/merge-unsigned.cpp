// MergeImage kernels of the unsigned integer types TYP_UINT8 .. TYP_UINT64.
//
// 8- and 16-bit results saturate to [0, hi] (a difference below zero gives 0); 32- and 64-bit
// sums, differences, products and sums of squares keep the low bits. A TYP_UINT16 image divided
// by one value multiplies by a reciprocal instead of dividing.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

namespace {

// a / v rounded half up by one reciprocal for the whole line.
struct DivideByReciprocal {
  RoundingDivider16 divider;
  template <class V>
  V operator()(V a, V) const {
    return divider(a);
  }
};

}  // namespace

template <bool kVector>
void DivideUint16ByValue(uint16_t* d, const uint16_t* x, uint16_t v, ptrdiff_t n) {
  if (v == 0) {
    ValueSecondKernelOf<uint16_t, kVector, OpDiv>(d, x, v, n);
    return;
  }
  RunLine<kVector>(d, LineOperand<uint16_t>{x}, ValueOperand<uint16_t>{v}, n, DivideByReciprocal{RoundingDivider16(v)});
}

template const MergeKernelSet<uint8_t>& MergeKernelsOf<uint8_t, true>();
template const MergeKernelSet<uint8_t>& MergeKernelsOf<uint8_t, false>();
template const MergeKernelSet<uint16_t>& MergeKernelsOf<uint16_t, true>();
template const MergeKernelSet<uint16_t>& MergeKernelsOf<uint16_t, false>();
template const MergeKernelSet<uint32_t>& MergeKernelsOf<uint32_t, true>();
template const MergeKernelSet<uint32_t>& MergeKernelsOf<uint32_t, false>();
template const MergeKernelSet<uint64_t>& MergeKernelsOf<uint64_t, true>();
template const MergeKernelSet<uint64_t>& MergeKernelsOf<uint64_t, false>();

}  // namespace nyrimgprc::merge
