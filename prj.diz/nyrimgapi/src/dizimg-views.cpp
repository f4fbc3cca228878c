// Views: headers that point into pixels somebody else owns. Nothing is allocated or copied and
// a view owns nothing; it carries its source's memory kind and extra pointer. Every view first
// copies the source's eight fields into the target and then adjusts some of them, so a target
// whose view failed after that copy holds the copied fields and must not be used. A target that
// already points at pixels is refused unless RO_REUSE_CONTAINER says it may be overwritten.
// Geometry that does not fit the int32 fields (a row of more than 2^31 - 1 pixels, a stride
// product out of range) is refused with -1.
#include "dizimg-internal.h"

using namespace diz;

namespace {

int ReuseStatus(const DizImg* target, int options) {
  if (target == nullptr) return BAD_ARGS;
  if ((options & RO_REUSE_CONTAINER) == 0 && target->data != nullptr) return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace

int GetDizImageRegion(DizImg* target, const DizImg* source, int x, int y, int width, int height,
                      int options) {
  if (const int status = ValidityStatus(source)) return status;
  if (width < 0 || height < 0) return BAD_ARGS;
  if (const int status = ReuseStatus(target, options)) return status;
  if ((options & RO_IGNORE_BORDERS) == 0) {
    if (x < 0 || y < 0 || int64_t{x} + width > source->width || int64_t{y} + height > source->height)
      return BAD_ARGS;
  }
  *target = *source;
  target->width = width;
  target->height = height;
  // A view starts on a byte boundary; an element type without a size has no boundary at all.
  if (!IsKnownType(source->element_type)) return BAD_ARGS;
  const int64_t start_bits = int64_t{x} * BitsPerPixel64(*source);
  if (start_bits % 8 != 0) return BAD_ARGS;
  if (source->data == nullptr) return INTERNAL_ERROR;
  target->data = RowAddress(*source, y) + start_bits / 8;
  return NO_ERRORS;
}

int FlipDizImageVertically(DizImg* target, const DizImg* source, int options) {
  if (const int status = ReuseStatus(target, options)) return status;
  if (const int status = ValidityStatus(source)) return status;
  // The negated stride must be representable.
  if (source->stride == std::numeric_limits<int32_t>::min()) return BAD_ARGS;
  *target = *source;
  if (IsEmpty(*source)) return INTERNAL_ERROR;
  target->data = RowAddress(*source, source->height - 1);
  target->stride = -source->stride;
  return NO_ERRORS;
}

int UnfoldDizImageChannels(DizImg* target, const DizImg* source, int options) {
  if (const int status = ReuseStatus(target, options)) return status;
  if (const int status = ValidityStatus(source)) return status;
  const int64_t width = int64_t{source->width} * source->channels;
  if (width > kInt32Max) return BAD_ARGS;
  *target = *source;
  target->width = static_cast<int32_t>(width);
  target->channels = 1;
  return NO_ERRORS;
}

int SliceDizImageVertically(DizImg* target, const DizImg* source, int begin, int step, int end) {
  if (target == nullptr || target->data != nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(source)) return status;
  if (end < 0) end = source->height;
  if (begin < 0 || begin > end || step <= 0 || end > source->height) return BAD_ARGS;
  const int64_t height = (int64_t{end} - begin + step - 1) / step;
  int64_t stride = int64_t{source->stride} * step;
  if (!FitsInt32(stride)) {
    // A slice of one row never steps to a second row: its stride carries no meaning.
    if (height > 1) return BAD_ARGS;
    stride = source->stride;
  }
  *target = *source;
  if (IsEmpty(*source) || begin >= source->height) {
    target->data = nullptr;
    return INTERNAL_ERROR;
  }
  target->data = RowAddress(*source, begin);
  target->stride = static_cast<int32_t>(stride);
  target->height = static_cast<int32_t>(height);
  return NO_ERRORS;
}

int UnrollSolidDizImage(DizImg* target, const DizImg* source, int options) {
  if (const int status = ReuseStatus(target, options)) return status;
  if (const int status = AssureDizImageIsSolid(source)) return status < 0 ? status : BAD_ARGS;
  const int64_t width = int64_t{source->width} * source->height;
  if (width > kInt32Max) return BAD_ARGS;
  *target = *source;
  target->width = static_cast<int32_t>(width);
  target->height = 1;
  return NO_ERRORS;
}
