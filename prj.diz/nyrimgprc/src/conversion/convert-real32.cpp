// Conversion into TYP_REAL32: 8-bit and 16-bit integers convert exactly, wider ones and
// TYP_REAL64 round to nearest even (finite doubles beyond the range become infinities); TYP_REAL16
// converts exactly through constant tables.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Real32(DizImg* dst, const DizImg* src) { return ConvertDriver<float>(dst, src); }

}  // namespace nyrimgprc::convert
