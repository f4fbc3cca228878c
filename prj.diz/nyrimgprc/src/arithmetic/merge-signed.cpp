// MergeImage kernels of the signed integer types TYP_INT8 .. TYP_INT64.
//
// 8- and 16-bit results saturate to [lo, hi] (an absolute difference is capped at hi); 32- and
// 64-bit sums, differences, products, distances and sums of squares keep the low bits and read
// them as two's complement. Means round half toward plus infinity, quotients half away from
// zero.
#include "nyrimgprc/src/arithmetic/merge-kernels.h"

namespace nyrimgprc::merge {

template const MergeKernelSet<int8_t>& MergeKernelsOf<int8_t, true>();
template const MergeKernelSet<int8_t>& MergeKernelsOf<int8_t, false>();
template const MergeKernelSet<int16_t>& MergeKernelsOf<int16_t, true>();
template const MergeKernelSet<int16_t>& MergeKernelsOf<int16_t, false>();
template const MergeKernelSet<int32_t>& MergeKernelsOf<int32_t, true>();
template const MergeKernelSet<int32_t>& MergeKernelsOf<int32_t, false>();
template const MergeKernelSet<int64_t>& MergeKernelsOf<int64_t, true>();
template const MergeKernelSet<int64_t>& MergeKernelsOf<int64_t, false>();

}  // namespace nyrimgprc::merge
