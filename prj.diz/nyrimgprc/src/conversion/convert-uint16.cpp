// Conversion into TYP_UINT16: TYP_UINT8 widens; TYP_INT8 widens with its sign, so -1 gives 65535;
// TYP_INT16 loses its negative values to 0; wider integers saturate to [0, 65535]; reals take
// y = x + 0.5 in their own precision, y <= 0 and NaN give 0, y > 65535 gives 65535.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Uint16(DizImg* dst, const DizImg* src) { return ConvertDriver<uint16_t>(dst, src); }

}  // namespace nyrimgprc::convert
