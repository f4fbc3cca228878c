// Conversion into TYP_UINT8: unsigned sources saturate at 255, signed ones to [0, 255]; reals
// take y = x + 0.5 in their own precision, y <= 0 and NaN give 0, y > 255 gives 255, else y
// truncated (the largest binary32 below one half gives 1: the sum rounds to 1.0).
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Uint8(DizImg* dst, const DizImg* src) { return ConvertDriver<uint8_t>(dst, src); }

}  // namespace nyrimgprc::convert
