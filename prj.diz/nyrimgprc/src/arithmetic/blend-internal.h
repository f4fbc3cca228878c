// BlendImage with the vector steps of its row kernels (kVector) or without, for the tests that
// hold the vector steps against the element rule.
#ifndef NYRIMGPRC_SRC_BLEND_INTERNAL_H
#define NYRIMGPRC_SRC_BLEND_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::blend {

template <bool kVector>
int BlendImageOnPaths(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* alpha);

}  // namespace nyrimgprc::blend

#endif  // NYRIMGPRC_SRC_BLEND_INTERNAL_H
