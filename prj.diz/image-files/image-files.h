// The image file layer: page counts, page names, descriptions, loads and saves of image files
// whatever their format and wherever they live.
//
// The path decides where: an ordinary file, a registered memory block ("mem://") or a registered
// image device ("dev://", image-file-props.h). The first 12 bytes decide the format (TIFF, JPEG,
// PNG, WebP signatures); else an existing readable text file is an image list; else the path's
// extension decides. PNG and WebP are recognised and refused with -6. An image list names one
// image per line relative to its own directory and makes them look like the pages of one file;
// lists may name lists, at most 16 deep and never in a cycle.
//
// The usual load: GetDizImageFileProps on an empty header, AllocDizImage, LoadDizImage, and
// FreeDizImage when the load fails (a failed load may have written part of the image).
#ifndef IMAGE_FILES_IMAGE_FILES_H
#define IMAGE_FILES_IMAGE_FILES_H

#include "image-files/image-file-props.h"

// A format code; -1 for a null path.
int GuessImageFileFormat(const char* path);
// Whether the file opens, its size can be determined and its first `limit` bytes are text (no
// control bytes other than tab, line feed, vertical tab, form feed and carriage return).
bool IsTextualFile(const char* path, int limit);

int GetDizImageFilePages(const char* path);
int GetDizImagePageName(char* buffer, int size, const char* path, int page);
int GetDizImageFilePropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page);
int GetDizImageFileProps(DizImg* prototype, const char* path, int page);
int LoadDizImage(DizImg* image, const char* path, int page);
int SaveDizImageEx(const char* path, const DizImg* image, const ExtImgProps* props, int page = 0);
int SaveDizImage(const char* path, const DizImg* image, int page);

// ---- Device paths ---------------------------------------------------------------------------
// -1 for a null path, -4 for an address that reads as null, -5 for an unregistered device,
// else the device's own status.

int GetDevicePages(const char* path);  // 1
int GetDevicePageName(char* buffer, int size, const char* path, int page);  // -3
int GetDevicePropsEx(DizImg* prototype, ExtImgProps* props, const char* path);
int LoadDevice(DizImg* image, const char* path);
int SaveDeviceEx(const char* path, const DizImg* image, const ExtImgProps* props);

// ---- Image list files -----------------------------------------------------------------------
// Lines are trimmed of blanks, tabs, CR and LF; empty lines and lines beginning with ";" are
// skipped; "#stop" or "#end" ends the list. -5 for a file that cannot be opened or is not text.

int GetLstPages(const char* path);
// The entry text as written in the list; -1 when the list has no such entry.
int GetLstPageName(char* buffer, int size, const char* path, int page);
// Page 0 of the file the entry names (joined to the list's directory).
int GetLstPropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page);
int LoadLst(DizImg* image, const char* path, int page);
int SaveLstEx(const char* path, const DizImg* image, const ExtImgProps* props, int page);  // -3

#endif  // IMAGE_FILES_IMAGE_FILES_H
