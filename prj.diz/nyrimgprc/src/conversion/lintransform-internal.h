// The linear transform with its scalar switch, for the tests that hold the vector steps of the
// real kernels against the element rule.
#ifndef NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
#define NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::lintransform {

// LinTransformImage; scalar_only keeps every kernel element by element.
int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint,
                      bool scalar_only);

}  // namespace nyrimgprc::lintransform

#endif  // NYRIMGPRC_SRC_LINTRANSFORM_INTERNAL_H
