// Pieces shared by the sources of the image file layer: page names, device resolution, owned
// temporaries and the receiver that decoded rows go into before they are turned upright.
#ifndef IMAGE_FILES_SRC_IMAGE_FILES_INTERNAL_H
#define IMAGE_FILES_SRC_IMAGE_FILES_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "image-files/image-file-props.h"
#include "nyrimgapi/dizimg-scratch.h"

namespace image_files {

// The page name of a single-file format: the path, cut to size - 1 characters and terminated.
// -1 for a null buffer, a null or empty path or size <= 0.
int CopyPathName(char* buffer, int size, const char* path);

// 0 with the device written; -4 when the address does not scan or reads as null; -5 when no
// registered device has that address.
int ExtractDeviceLocation(const char* path, IImageDevice** device);

// The Orientation value of one APP1 marker's data ("Exif\0\0" and a TIFF header with its first
// directory), or 0 when the data carry none. Every read is checked against `length`.
uint16_t ReadExifOrientation(const uint8_t* data, size_t length);

// Whether an image of this description can be allocated as a DizImg at row alignment 16: its
// rows and its block below 2^31 bytes. Sizes come from file headers, so they are checked here in
// 64 bits (channels below 2^16 and element bits up to 64 keep every product in range).
inline bool FitsDizImage(uint64_t width, uint64_t height, uint64_t channels, uint64_t element_bits) {
  constexpr uint64_t kLimit = 0x7FFFFFFF;
  if (width > kLimit || height > kLimit || channels > 0xFFFF || element_bits > 64) return false;
  const uint64_t stride = ((width * channels * element_bits + 7) / 8 + 15) / 16 * 16;
  return stride <= kLimit && stride * height <= kLimit;
}

// Orientations 5 .. 8 store the image transposed: the upright size exchanges width and height.
inline bool ExchangesSides(uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

// An image owned by one call and released on every return path.

// Where a decoder writes the stored rows of a page so that they end up upright in the top-left
// part of the caller's image. For an upright or flipped page that part itself receives them
// (flips then work in place); a transposed page (5 .. 8) goes into a temporary of the stored
// size. Either way only stored-size pixels are ever turned, so a destination larger than the
// page never has unwritten pixels moved into the result.
class UprightReceiver {
 public:
  // The image must be valid and at least the upright size. 0 or a view / allocation status.
  int Prepare(const DizImg* image, int stored_width, int stored_height, uint16_t orientation,
              int alignment);
  DizImg* receiver() { return ExchangesSides(orientation_) ? temporary_.get() : &upright_; }
  // Turns the received rows upright into the image: orient_image_special's status.
  int Finish() { return orient_image_special(&upright_, receiver(), orientation_); }

 private:
  DizImg upright_{};  // view of the top-left upright-size part of the caller's image
  diz::ScratchImage temporary_;
  uint16_t orientation_ = 1;
};

}  // namespace image_files

#endif  // IMAGE_FILES_SRC_IMAGE_FILES_INTERNAL_H
