// The linear transform with its kernel table chosen at compile time, for the tests that hold the
// vector steps of the real kernels against the element rule.
#ifndef NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
#define NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::lintransform {

// LinTransformImage; kVector = false keeps every kernel element by element.
template <bool kVector>
int LinTransform(DizImg* dst, const DizImg* src, double scale, double shift);

extern template int LinTransform<true>(DizImg*, const DizImg*, double, double);
extern template int LinTransform<false>(DizImg*, const DizImg*, double, double);

}  // namespace nyrimgprc::lintransform

#endif  // NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
