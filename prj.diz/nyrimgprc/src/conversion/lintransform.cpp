// LinTransformImage: the entry's own checks in their fixed order, the choice of the fixed-point
// path for two TYP_UINT8 images, then the general kernel of the pair, which runs the frame's
// checks (lintransform-frame.h) and the element rule (lintransform-pairs.cpp).
#include "nyrimgprc/lintransform.h"

#include "nyrimgprc/src/conversion/lintransform-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc::lintransform {
namespace {

bool IsUnsupportedType(int type) { return type == TYP_UINT1 || type == TYP_REAL16 || type >= TYP_COUNT; }

}  // namespace

template <bool kVector>
int LinTransformChecked(DizImg* dst, const DizImg* src, double scale, double shift, int allow_fixed_point) {
  if (dst == nullptr) return BAD_ARGS;
  if (dst->element_type < 0) return dst->element_type;
  if (src == nullptr) return BAD_ARGS;
  if (src->element_type < 0) return src->element_type;
  if (dst->element_type == TYP_UINT1 || dst->element_type == TYP_REAL16) return NOT_IMPLEMENTED;
  FixedPointCoefficients fixed;
  if (allow_fixed_point > 0 && dst->element_type == TYP_UINT8 && src->element_type == TYP_UINT8 &&
      ChooseFixedPoint(scale, shift, &fixed))
    return LinTransformFixed<kVector>(dst, src, fixed);
  if (IsUnsupportedType(dst->element_type) || IsUnsupportedType(src->element_type)) return NOT_IMPLEMENTED;
  return PairKernelOf<kVector>(dst->element_type, src->element_type)(dst, src, scale, shift);
}

template <bool kVector>
int LinTransform(DizImg* dst, const DizImg* src, double scale, double shift) {
  return StatusOfCall([&] { return LinTransformChecked<kVector>(dst, src, scale, shift, 0); });
}

template int LinTransform<true>(DizImg*, const DizImg*, double, double);
template int LinTransform<false>(DizImg*, const DizImg*, double, double);

}  // namespace nyrimgprc::lintransform

int LinTransformImage(DizImg* dst, const DizImg* src, double scale, double shift, int allowFixedPoint) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrimgprc::lintransform::LinTransformChecked<true>(dst, src, scale, shift, allowFixedPoint);
  });
}
