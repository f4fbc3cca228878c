// Turning a decoded image upright from its stored TIFF/EXIF orientation, and the receiver the
// codecs decode into before that step.
//
//   2 mirrored left-right   FlipDizImage horizontal          (in place when source = destination)
//   3 half turn             FlipDizImage both
//   4 mirrored top-bottom   FlipDizImage vertical
//   5 transposed            TransposeDizImage
//   6 turned counter-clockwise: rows reversed (a view), then transposed = a clockwise turn
//   7 transversed           source flipped both ways in place, then transposed
//   8 turned clockwise      source flipped horizontally in place, then transposed
// Any other value is upright: the destination is not written.
#include "image-files-internal.h"
#include "nyrimgapi/dizimg-transform.h"

int orient_image_special(DizImg* destination, DizImg* source, uint16_t orientation) {
  switch (orientation) {
    case 2:
      return FlipDizImage(destination, source, FO_HORIZONTAL);
    case 3:
      return FlipDizImage(destination, source, FO_BOTH);
    case 4:
      return FlipDizImage(destination, source, FO_VERTICAL);
    case 5:
      return TransposeDizImage(destination, source);
    case 6: {
      DizImg reversed{};
      if (int status = FlipDizImageVertically(&reversed, source); status != NO_ERRORS) return status;
      return TransposeDizImage(destination, &reversed);
    }
    case 7:
    case 8: {
      const int mode = orientation == 7 ? FO_BOTH : FO_HORIZONTAL;
      if (int status = FlipDizImage(source, source, mode); status != NO_ERRORS) return status;
      return TransposeDizImage(destination, source);
    }
    default:
      return NO_ERRORS;
  }
}

namespace image_files {

int UprightReceiver::Prepare(const DizImg* image, int stored_width, int stored_height,
                             uint16_t orientation, int alignment) {
  orientation_ = orientation;
  const bool exchanged = ExchangesSides(orientation);
  const int upright_width = exchanged ? stored_height : stored_width;
  const int upright_height = exchanged ? stored_width : stored_height;
  if (int status = GetDizImageRegion(&upright_, image, 0, 0, upright_width, upright_height);
      status != NO_ERRORS)
    return status;
  if (!exchanged) return NO_ERRORS;
  // The temporary carries the image's memory kind and extra: the transposition compares
  // prototypes.
  if (int status = CloneTransposedDizImagePrototype(temporary_.get(), &upright_, AO_EMPTY);
      status != NO_ERRORS)
    return status;
  return temporary_.Allocate(alignment);
}

}  // namespace image_files
