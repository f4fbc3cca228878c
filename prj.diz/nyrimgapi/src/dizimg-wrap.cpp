// Headers over a caller's buffer. The header never owns the buffer (it must not be passed to
// FreeDizImage with its data set); memory kind is 0 and extra null. The stride is the packed row
// unless the aligned wrap is given one; the element type is not checked, so a code of 12 or more
// yields the -1 bits-per-pixel status as its stride. A known type whose packed row does not fit
// int32 is refused instead of storing a wrapped stride.
#include "dizimg-internal.h"

using namespace diz;

namespace {

int WrapBuffer(DizImg* target, void* buffer, int width, int height, int channels, int type, int stride,
               int options) {
  if (target == nullptr || buffer == nullptr) return BAD_ARGS;
  if (width < 0 || height < 0 || channels < 0) return BAD_ARGS;
  if ((options & RO_REUSE_CONTAINER) == 0 && target->data != nullptr) return BAD_ARGS;
  DizImg wrapped{};
  wrapped.width = width;
  wrapped.height = height;
  wrapped.channels = channels;
  wrapped.element_type = type;
  wrapped.data = static_cast<uint8_t*>(buffer);
  if (stride == 0) {
    if (IsKnownType(type) && BytesPerLine64(wrapped) > kInt32Max) return BAD_ARGS;
    stride = GetDizImageBytesPerLine(&wrapped);
  }
  wrapped.stride = stride;
  *target = wrapped;
  return NO_ERRORS;
}

int WrapVector(DizImg* target, void* buffer, int length, int orientation, int channels, int type,
               int options) {
  if (orientation == FO_BOTH) return BAD_ARGS;
  const bool column = orientation == FO_VERTICAL;
  return WrapBuffer(target, buffer, column ? 1 : length, column ? length : 1, channels, type, 0, options);
}

}  // namespace

int WrapScalarWithDizImage(DizImg* target, void* buffer, int type, int options) {
  return WrapBuffer(target, buffer, 1, 1, 1, type, 0, options);
}

int WrapPixelWithDizImage(DizImg* target, void* buffer, int channels, int type, int options) {
  return WrapBuffer(target, buffer, 1, 1, channels, type, 0, options);
}

int WrapScalarVectorWithDizImage(DizImg* target, void* buffer, int length, int orientation, int type,
                                 int options) {
  return WrapVector(target, buffer, length, orientation, 1, type, options);
}

int WrapPixelVectorWithDizImage(DizImg* target, void* buffer, int length, int orientation, int channels,
                                int type, int options) {
  return WrapVector(target, buffer, length, orientation, channels, type, options);
}

int WrapSolidBufferWithDizImage(DizImg* target, void* buffer, int width, int height, int channels, int type,
                                int options) {
  return WrapBuffer(target, buffer, width, height, channels, type, 0, options);
}

int WrapAlignedBufferWithDizImage(DizImg* target, void* buffer, int width, int height, int channels, int type,
                                  int stride, int options) {
  return WrapBuffer(target, buffer, width, height, channels, type, stride, options);
}
