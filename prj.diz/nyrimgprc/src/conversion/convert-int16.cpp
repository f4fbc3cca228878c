// Conversion into TYP_INT16: 8-bit sources widen; TYP_UINT16 and wider unsigned sources saturate
// at 32767, wider signed ones to [-32768, 32767]; reals round half away from zero in their own
// precision and saturate; NaN gives 0.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Int16(DizImg* dst, const DizImg* src) { return ConvertDriver<int16_t>(dst, src); }

}  // namespace nyrimgprc::convert
