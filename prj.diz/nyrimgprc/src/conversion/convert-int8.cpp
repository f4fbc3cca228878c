// Conversion into TYP_INT8: unsigned sources saturate at 127, signed ones to [-128, 127]; reals
// round half away from zero in their own precision and saturate; NaN gives 0.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Int8(DizImg* dst, const DizImg* src) { return ConvertDriver<int8_t>(dst, src); }

}  // namespace nyrimgprc::convert
