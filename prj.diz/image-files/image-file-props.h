// What the image file layer's dispatch and codecs share: the file-properties record and its
// codes, the three kinds of location a path can name, the registry that makes in-process memory
// blocks and image devices reachable through "mem://" and "dev://" paths, the turning of a
// decoded image upright from its stored orientation, and the converters between one-bit rows
// and byte rows.
//
// Pseudo-paths never turn text into a pointer on their own: a "mem://" or "dev://" path names an
// object only while the running process has it registered here (keyed by the address the path
// carries). The registry is the layer's one piece of shared state, behind its own mutex; a
// registered object must stay alive and unchanged while a call uses it.
#ifndef IMAGE_FILES_IMAGE_FILE_PROPS_H
#define IMAGE_FILES_IMAGE_FILE_PROPS_H

#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"

// Format codes: the result of the format guess and the `format` of ExtImgProps.
enum ImageFileFormat {
  FMT_UNKNOWN = 0,  // not recognised; when saving: choose by the path's extension
  FMT_TIFF = 1,
  FMT_JPEG = 2,
  FMT_PNG = 3,   // recognised, neither read nor written
  FMT_WEBP = 4,  // recognised, neither read nor written
  FMT_LST = 5    // image list file
};

// Compression of TIFF pages (the TIFF Compression value in brackets).
enum ImageFileCompression {
  COMP_NONE = 0,        // (1)
  COMP_LZW = 1,         // (5)
  COMP_DEFLATE = 2,     // (32946)
  COMP_PACKBITS = 3,    // (32773)
  COMP_JPEG = 4,        // (7)
  COMP_CCITT_RLE = 5,   // (2)
  COMP_CCITT_FAX3 = 6,  // (3)
  COMP_CCITT_FAX4 = 7   // (4)
};

// Extended file properties. Readers fill every field (quality always 0); writers use the
// format (0: by extension), the compression (TIFF), the densities and the quality.
struct ExtImgProps {
  int32_t format;
  int32_t compression;
  float x_dpi;  // dots per inch; 0 when the file gives none
  float y_dpi;
  int32_t quality;  // JPEG quality 1 .. 100; 0 = the writer's default
};

// Where a path points.
enum ImageFileLocation {
  LOC_FILE = 0,    // an ordinary file path (also a null path)
  LOC_MEMORY = 1,  // "mem://" + address + "." + size + "." (scanned with "mem://%p.%lu.")
  LOC_DEVICE = 2   // "dev://" + address of a registered IImageDevice (scanned with "dev://%p")
};

// An in-process object that stands in for an image file behind a "dev://" path. The three
// operations are its whole interface, in this slot order; the layer never deletes a device.
class IImageDevice {
 public:
  // Takes the image (SaveDizImageEx on a device path).
  virtual int saveImage(const DizImg* image) = 0;
  // Fills an allocated image (LoadDizImage on a device path).
  virtual int loadImage(DizImg* image) = 0;
  // Describes the image it would deliver; either pointer may be null.
  virtual int getImageProps(DizImg* prototype, ExtImgProps* props) = 0;

 protected:
  ~IImageDevice() = default;
};

// ---- Locations and the registry of in-process objects ----------------------------------------

// 1 for a path beginning with "mem://", 2 for "dev://" (case-sensitive), else 0.
int DeduceFileLocation(const char* path);

// Makes the block [address, address + size) readable through "mem://" paths that carry this
// address and a size of at most `size`. Registering an address again replaces its size.
// 0, or -1 for a null address or a size of 0.
int RegisterImageMemoryBlock(const void* address, size_t size);
// 0, or -1 when the address is not registered.
int UnregisterImageMemoryBlock(const void* address);
// Makes the device reachable through "dev://" paths that carry its address. 0, or -1 for null.
int RegisterImageDevice(IImageDevice* device);
// 0, or -1 when the device is not registered.
int UnregisterImageDevice(IImageDevice* device);

// Resolves a memory path: 0 with both outputs written for a registered block (or for a null
// address or a size of 0, which callers refuse themselves); -1 when the path does not scan;
// -5 when the block it names is not registered or is smaller than the path says. The outputs
// are untouched on failure.
int ExtractMemoryLocation(const char* path, uint8_t** address, size_t* size);

// ---- Orientation ----------------------------------------------------------------------------

// Writes into the destination the source turned upright from the stored TIFF/EXIF orientation
// (1 .. 8). The destination has the upright prototype (width and height exchanged for 5 .. 8).
// 2 .. 4 are flips (the source may be the destination itself: in place); 7 and 8 flip the source
// in place before transposing, so they change its pixels. Any other value leaves the destination
// as it is and gives 0.
int orient_image_special(DizImg* destination, DizImg* source, uint16_t orientation);

// ---- One-bit rows and byte rows -------------------------------------------------------------
// Bit i of a bit row is bit (0x80 >> (i % 8)) of byte i / 8. Bits of a partial last byte beyond
// `count` keep their values. -1 for a null buffer, else 0.

// Bit i = 1 when bytes[i] >= threshold (0 when invert).
int PackLine(uint8_t* bits, const uint8_t* bytes, uint8_t threshold, size_t count, bool invert);
// bytes[i] = 255 for bit 1 and 0 for bit 0 (the opposite when invert).
int UnpackLine(uint8_t* bytes, const uint8_t* bits, size_t count, bool invert);
// The first count bits, complemented when invert.
int CopyBits(uint8_t* destination, const uint8_t* source, size_t count, bool invert);

// A TYP_UINT1 destination from a TYP_UINT8 source of the same channel count (1 for values of at
// least threshold); the source's rows and width fill the top-left part of a larger destination.
// -1 for null images, images without pixels, a source larger than the destination, other
// element types, different or non-positive channel counts.
int PackDizImage(DizImg* destination, const DizImg* source, uint8_t threshold);
// A TYP_UINT8 destination (255 and 0) from a TYP_UINT1 source; otherwise as PackDizImage.
int UnpackDizImage(DizImg* destination, const DizImg* source);

// ---- Text ----------------------------------------------------------------------------------

// true for exactly "true", otherwise whether the decimal number at the start of the text
// (leading blanks, optional sign, digits; no digits reads as 0) is not zero. false for null.
bool atob(const char* text);

#endif  // IMAGE_FILES_IMAGE_FILE_PROPS_H
