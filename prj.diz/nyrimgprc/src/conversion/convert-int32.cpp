// Conversion into TYP_INT32: narrower sources widen; TYP_UINT32 and TYP_UINT64 saturate at
// 2147483647, TYP_INT64 to [-2^31, 2^31 - 1]; reals round half away from zero in their own
// precision and saturate; NaN gives 2147483647 from TYP_REAL32 and -2147483648 from TYP_REAL64.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Int32(DizImg* dst, const DizImg* src) { return ConvertDriver<int32_t>(dst, src); }

}  // namespace nyrimgprc::convert
