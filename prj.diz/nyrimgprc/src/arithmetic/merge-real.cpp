// MergeImage kernels of the real types TYP_REAL32 and TYP_REAL64.
//
// IEEE 754 arithmetic in the element's own precision (a float kernel never widens to double):
// overflow gives an infinity, an invalid operation NaN, a / 0 a signed infinity. The sum of
// squares is fma(a, a, b * b) and the Euclidean norm its correctly rounded root; the minimum
// and maximum keep the first operand when the comparison fails; the power is the mathematics
// library's powf or pow. Bitwise codes have no kernel.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

template const MergeKernelSet<float>& MergeKernelsOf<float, true>();
template const MergeKernelSet<float>& MergeKernelsOf<float, false>();
template const MergeKernelSet<double>& MergeKernelsOf<double, true>();
template const MergeKernelSet<double>& MergeKernelsOf<double, false>();

}  // namespace nyrimgprc::merge
