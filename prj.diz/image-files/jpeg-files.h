// JPEG files: single-page images of TYP_UINT8 elements, read from ordinary files and registered
// memory blocks ("mem://" paths) and written to ordinary files, driven through libjpeg.
//
// Decoded images are delivered upright from the EXIF Orientation of the first APP1 block that
// carries one (orientations 5 .. 8 exchange width and height). Grey data give one channel,
// colour data three. A libjpeg error, and a warning that means pixels were lost (premature end
// of data, corrupt entropy data), ends the call with -5; libjpeg never prints.
// Statuses: -1 bad arguments or an image that does not fit, -3 a location or element type that
// is not handled, -5 a file that cannot be opened, read or written (damaged data included), -6
// a header whose image is larger than a DizImg can hold.
#ifndef IMAGE_FILES_JPEG_FILES_H
#define IMAGE_FILES_JPEG_FILES_H

#include "image-files/image-file-props.h"

#include <cstdint>
#include <vector>

// 1: a JPEG file is one page.
int GetJpegPages(const char* path);
// The path itself, cut to size - 1 characters.
int GetJpegPageName(char* buffer, int size, const char* path, int page);

// Describes the upright image: width, height, channels, TYP_UINT8 and stride 0 into a prototype
// without pixels (its memory kind, extra and data are kept); format 2, compression 0, quality 0
// and the JFIF density in dots per inch into the props. Either pointer may be null.
int GetJpegPropsEx(DizImg* prototype, ExtImgProps* props, const char* path);
int GetJpegPropsEx_FileSystem(DizImg* prototype, ExtImgProps* props, const char* path);
int GetJpegPropsEx_Memory(DizImg* prototype, ExtImgProps* props, const char* path);

// Decodes into an allocated TYP_UINT8 image with the data's channel count and at least the
// upright size; a larger image receives the upright pixels in its top-left part and keeps the
// rest. The header is constant; the pixels it points to are written.
int LoadJpeg(const DizImg* image, const char* path);
int LoadJpeg_FileSystem(const DizImg* image, const char* path);
int LoadJpeg_Memory(const DizImg* image, const char* path);

// Encodes into an ordinary file: one channel as grey, three as RGB, others as components
// without a colour space. props may be null; its quality 0 means 90, and with props the JFIF
// density is written in dots per inch.
int SaveJpegEx(const char* path, const DizImg* image, const ExtImgProps* props);
// The same bytes into memory: they replace the content of *out (unchanged on failure).
int EncodeJpegEx(const DizImg* image, const ExtImgProps* props, std::vector<uint8_t>* out);

#endif  // IMAGE_FILES_JPEG_FILES_H
