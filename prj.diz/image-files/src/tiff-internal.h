// Pieces shared by the TIFF reader and writer: opening files and memory blocks with libtiff
// kept silent, the owning handle, decoding stored rows strip by strip, and the mapping of
// compression codes.
#ifndef IMAGE_FILES_SRC_TIFF_INTERNAL_H
#define IMAGE_FILES_SRC_TIFF_INTERNAL_H

#include <tiffio.h>

#include <cstdint>
#include <functional>

#include "image-files/image-file-props.h"

namespace image_files {

// A libtiff handle closed on every return path.
class TiffHandle {
 public:
  TiffHandle() = default;
  explicit TiffHandle(TIFF* tif) : tif_(tif) {}
  TiffHandle(const TiffHandle&) = delete;
  TiffHandle& operator=(const TiffHandle&) = delete;
  ~TiffHandle() { Close(); }
  TIFF* get() const { return tif_; }
  void Reset(TIFF* tif) {
    Close();
    tif_ = tif;
  }
  void Close() {
    if (tif_ != nullptr) TIFFClose(tif_);
    tif_ = nullptr;
  }

 private:
  TIFF* tif_ = nullptr;
};

// libtiff's error and warning handlers are process-wide; every call switches them off before
// it touches a file, so libtiff never prints.
void SilenceLibtiff();

// Opens an ordinary file or a registered memory block for reading: 0, or -5 for a device path,
// a memory path that does not resolve or is 2^32 bytes or more, or a failed open.
int OpenTiffForReading(const char* path, TiffHandle& handle);

// The element bits a sample of `bits` loads into: one bit, or the whole bytes that hold it.
inline int LoadedElementBits(uint16_t bits) {
  return bits == 1 ? 1 : bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 32 ? 32 : 64;
}

// Hands the current directory's stored rows 0 .. rows - 1 (contiguous samples, scanlines of
// scanline_bytes) in order to take(row, scanline), decoding them strip by strip; a non-zero status
// from take stops and is returned. -5 for a strip that cannot be decoded or comes out short, also
// when libtiff reports success (see tiff-strips.cpp); -2 when scratch memory runs out.
int ReadStripRows(TIFF* tif, uint32_t rows, tmsize_t scanline_bytes,
                  const std::function<int(uint32_t row, const uint8_t* scanline)>& take);

// Compression codes of ExtImgProps from and to TIFF Compression values.
int CompressionCodeOf(uint16_t tiff_compression);
uint16_t TiffCompressionOf(int code);

}  // namespace image_files

#endif  // IMAGE_FILES_SRC_TIFF_INTERNAL_H
