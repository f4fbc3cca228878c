// Element sizes and the derived sizes of a header. Every function here only reads fields:
// a negative element type (a failed description) is passed back as the status, an element type
// of 12 or more has no size (-1), and a size that does not fit int32 is refused with -1 rather
// than wrapped.
#include "dizimg-internal.h"

using namespace diz;

int GetDizTypeBits(int type) {
  if (type < 0) return type;
  if (!IsKnownType(type)) return BAD_ARGS;
  return 1 << kElementLog2Bits[type];
}

int GetDizTypeBytes(int type) {
  const int bits = GetDizTypeBits(type);
  if (bits < 0) return bits;
  return bits < 8 ? BAD_ARGS : bits / 8;
}

int GetDizImageType(const DizImg* image) { return image == nullptr ? BAD_ARGS : image->element_type; }

int SetDizImageType(DizImg* image, int type) {
  if (image == nullptr || image->data != nullptr) return BAD_ARGS;
  image->element_type = type;
  return NO_ERRORS;
}

int GetDizImageBitsPerPixel(const DizImg* image) {
  if (image == nullptr) return BAD_ARGS;
  if (image->element_type < 0) return image->element_type;
  if (image->width < 0 || image->height < 0) return BAD_ARGS;
  if (!IsKnownType(image->element_type) || image->channels < 0) return BAD_ARGS;
  const int64_t bits = BitsPerPixel64(*image);
  return bits > kInt32Max ? BAD_ARGS : static_cast<int>(bits);
}

int GetDizImageBytesPerLine(const DizImg* image) {
  const int bits = GetDizImageBitsPerPixel(image);
  if (bits < 0) return bits;
  const int64_t bytes = BytesPerLine64(*image);
  return bytes > kInt32Max ? BAD_ARGS : static_cast<int>(bytes);
}
