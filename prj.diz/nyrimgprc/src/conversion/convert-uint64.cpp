// Conversion into TYP_UINT64: narrower sources widen, signed ones with their sign (-1 gives
// 2^64 - 1); TYP_INT64 loses its negative values to 0; reals take y = x + 0.5 in their own
// precision, y <= 0 and NaN give 0, y of 2^64 or more gives 2^64 - 1, y from 2^63 up converts exactly.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Uint64(DizImg* dst, const DizImg* src) { return ConvertDriver<uint64_t>(dst, src); }

}  // namespace nyrimgprc::convert
