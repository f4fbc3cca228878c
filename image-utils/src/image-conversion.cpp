// Conversions between 8-bit and real images, grey reduction and resizing (contract in
// image-utils.h).
#include "image-utils/src/image-conversion.h"

#include "image-utils/image-utils.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"

namespace qx::utils {

namespace image_detail {

// Any non-negative result of the library call is folded into 0, so callers need only test for a
// negative code.
int Transform(DizImg* dst, const DizImg* src, double scale) {
  const int status = LinTransformImage(dst, src, scale, 0.0);
  return status < 0 ? status : NO_ERRORS;
}

}  // namespace image_detail

namespace {

// dst allocated as src retyped, then transformed; freed again when the transform fails.
int ConvertInto(DizImg* dst, const DizImg* src, int type, double scale) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  // A failure here returns without freeing: a refused dst may still hold the caller's own pixels.
  // Past this line the pixels are this call's, so the later free is right.
  if (const int status = CloneRetypifiedDizImagePrototype(dst, src, type, AO_ALLOCATE); status < 0) return status;
  const int status = image_detail::Transform(dst, src, scale);
  if (status < 0) FreeDizImage(dst);
  return status;
}

}  // namespace

int ConvertImageToFloat(DizImg* dst, const DizImg* src) { return ConvertInto(dst, src, TYP_REAL32, 1.0 / 255.0); }
// The factor applies whatever src's type: real 0.5 gives 127.5, stored as 128, and 2.0 gives 510,
// stored as 255.
int ConvertImageToUint8(DizImg* dst, const DizImg* src) { return ConvertInto(dst, src, TYP_UINT8, 255.0); }

int ConvertImageToGrayUint8(DizImg* dst, const DizImg* src) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  const DizImg* source = src;
  diz::ScratchImage bytes;
  // A real pixel (0.2, 0.4, 1.0) becomes 51, 102, 255 here, and its grey value is 408 / 3 = 136.
  if (src->element_type == TYP_REAL32 || src->element_type == TYP_REAL64) {
    if (const int status = CloneRetypifiedDizImagePrototype(bytes.get(), src, TYP_UINT8, AO_EMPTY); status < 0)
      return status;
    if (const int status = bytes.Allocate(); status < 0) return status;
    if (const int status = image_detail::Transform(bytes.get(), src, 255.0); status < 0) return status;
    source = bytes.get();
  }
  // Cloned from source, not src, so that a real image yields an 8-bit dst.
  if (const int status = CloneDimensionedDizImagePrototype(dst, source, 1, AO_ALLOCATE); status < 0) return status;
  static_assert(BIOP_AVE == 7, "the grey value is the channels' mean, method 7");
  const int status = ReduceImageChannels(dst, source, BIOP_AVE);
  return status < 0 ? status : NO_ERRORS;
}

int ResizeImage(DizImg* dst, const DizImg* src, const qx::size2<int>& size) {
  // Sizes are checked before dst is touched, so its header survives a bad size.
  if (dst == nullptr || src == nullptr || size.width <= 0 || size.height <= 0) return BAD_ARGS;
  if (const int status = CloneResizedDizImagePrototype(dst, src, size.width, size.height, AO_ALLOCATE); status < 0)
    return status;
  const int status = ScaleImage(dst, src, QO_PIXEL);
  if (status < 0) {
    FreeDizImage(dst);
    return status;
  }
  return NO_ERRORS;
}

// The aspect ratio is not kept: 100 x 50 is stretched 6.4 times across and 9.6 times down.
int ResizeImageToStandardSize(DizImg* dst, const DizImg* src) { return ResizeImage(dst, src, {640, 480}); }

}  // namespace qx::utils
