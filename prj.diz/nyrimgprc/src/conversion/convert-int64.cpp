// Conversion into TYP_INT64: narrower sources widen; TYP_UINT64 saturates at 2^63 - 1 (compared as
// unsigned); reals round half away from zero in their own precision and saturate; NaN gives 2^63 - 1.
#include "nyrimgprc/src/conversion/convert-kernels.h"

namespace nyrimgprc::convert {

int ConvertDriver_Int64(DizImg* dst, const DizImg* src) { return ConvertDriver<int64_t>(dst, src); }

}  // namespace nyrimgprc::convert
