// Conversion into TYP_UINT32: narrower sources widen, signed ones with their sign (TYP_INT16
// -32768 gives 4294934528); TYP_INT32 loses its negative values to 0; 64-bit sources saturate to
// [0, 4294967295]; reals take y = x + 0.5 in their own precision, y <= 0 and NaN give 0, y of
// 2^32 or more gives 4294967295.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Uint32(DizImg* dst, const DizImg* src) { return ConvertDriver<uint32_t>(dst, src); }

}  // namespace nyrimgprc::convert
