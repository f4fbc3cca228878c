// TIFF files: multi-page images of every element type, read from ordinary files and registered
// memory blocks ("mem://" paths) and written to ordinary files, driven through libtiff.
//
// Pages are described with the element type their BitsPerSample and SampleFormat give (-1 as
// the element type where no DizImg type matches) and loaded upright from their Orientation.
// Saving appends a page or replaces one; a replacement writes the whole file anew under a
// temporary name and renames it over the original, so a failure leaves the original intact (a
// symbolic link is followed: its target is rewritten and the link kept).
// libtiff's process-wide error and warning handlers are switched off by every call.
// Statuses: -1 bad arguments, a page beyond the file or an image that does not fit; -2 no
// memory; -3 a sample layout that is not handled (also a SampleFormat without a kind, whether or
// not a prototype is asked for); -4 a failed scanline or directory write; -5 a file that cannot
// be opened, created or read (damaged or missing data included, a strip that decodes short too,
// and for appending a directory chain that does not end); -6 a page whose samples cannot be
// unpacked into a DizImg as they are (or whose size does not fit one; a replacement refuses a
// file holding such a page).
#ifndef IMAGE_FILES_TIFF_FILES_H
#define IMAGE_FILES_TIFF_FILES_H

#include "image-files/image-file-props.h"

// The number of pages; -1 for a null path, -5 for a path that names no readable TIFF.
int GetTiffPages(const char* path);
// The path itself, cut to size - 1 characters.
int GetTiffPageName(char* buffer, int size, const char* path, int page);

// Describes page `page` (0-based): the upright width and height, channels, element type and
// stride 0 into a prototype without pixels; format 1, the compression code, quality 0 and the
// resolution in dots per inch into the props. Either pointer may be null.
int GetTiffPropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page);

// Loads page `page` into an allocated image with the page's channel count, an element size
// that holds its samples, the signedness of its SampleFormat and at least its upright size; a
// larger image receives the upright pixels in its top-left part. One-bit pages load into
// TYP_UINT1 (bit for bit) or TYP_UINT8 (0 and 255).
int LoadTiff(const DizImg* image, const char* path, int page);

// Writes the image as page `page`: page = number of pages appends (0 creates a new file),
// a lower page replaces that page and keeps the others. props may be null (no resolution, no
// compression); with props their compression, resolution and JPEG quality are written.
int SaveTiffEx(const char* path, const DizImg* image, const ExtImgProps* props, int page);

#endif  // IMAGE_FILES_TIFF_FILES_H
