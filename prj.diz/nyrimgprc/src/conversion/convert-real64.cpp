// Conversion into TYP_REAL64: integers of up to 32 bits and TYP_REAL32 convert exactly, 64-bit
// integers round to nearest even.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Real64(DizImg* dst, const DizImg* src) { return ConvertDriver<double>(dst, src); }

}  // namespace nyrimgprc::convert
