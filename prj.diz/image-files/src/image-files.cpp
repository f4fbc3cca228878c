// Format detection and dispatch of the image file layer, and the device paths.
//
// A device path goes to its registered device. Otherwise the first 12 bytes decide (TIFF "II" or
// "MM", JPEG FF D8, PNG 89 50, WebP "RIFF"...."WEBP"), then an existing text file is a list,
// then the extension after the last "." of the path decides. One table holds, per format code,
// what page counts, page names, descriptions and loads do; saving chooses its format from the
// props or the extension alone, never from the file's contents.
#include <array>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "image-files-internal.h"
#include "image-files/image-files.h"
#include "image-files/jpeg-files.h"
#include "image-files/tiff-files.h"

namespace {

constexpr size_t kSignatureBytes = 12;
constexpr int kTextProbeBytes = 1024;

int FormatOfSignature(const uint8_t (&head)[kSignatureBytes]) {
  if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M')) return FMT_TIFF;
  if (head[0] == 0xFF && head[1] == 0xD8) return FMT_JPEG;
  if (head[0] == 0x89 && head[1] == 0x50) return FMT_PNG;
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0) return FMT_WEBP;
  return FMT_UNKNOWN;
}

// The format the text after the last "." of the path names; -1 for a null path.
int FormatOfExtension(const char* path) {
  if (path == nullptr) return BAD_ARGS;
  static constexpr std::pair<const char*, int> kExtensions[] = {
      {"jpg", FMT_JPEG}, {"jpeg", FMT_JPEG}, {"tif", FMT_TIFF}, {"tiff", FMT_TIFF},
      {"png", FMT_PNG},  {"webp", FMT_WEBP}, {"lst", FMT_LST},  {"txt", FMT_LST}};
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) return FMT_UNKNOWN;
  for (const auto& [extension, format] : kExtensions)
    if (strcasecmp(dot + 1, extension) == 0) return format;
  return FMT_UNKNOWN;
}

// The first 12 bytes of an ordinary file or a registered memory block of at least 12 bytes.
bool ReadHead(const char* path, uint8_t (&head)[kSignatureBytes]) {
  switch (DeduceFileLocation(path)) {
    case LOC_FILE: {
      std::FILE* file = std::fopen(path, "rb");
      if (file == nullptr) return false;
      const bool read = std::fread(head, 1, kSignatureBytes, file) == kSignatureBytes;
      std::fclose(file);
      return read;
    }
    case LOC_MEMORY: {
      uint8_t* address = nullptr;
      size_t size = 0;
      if (ExtractMemoryLocation(path, &address, &size) != NO_ERRORS || address == nullptr || size < kSignatureBytes)
        return false;
      std::memcpy(head, address, kSignatureBytes);
      return true;
    }
    default:
      return false;
  }
}

// ---- The dispatch table -------------------------------------------------------------------

struct FormatHandlers {
  int (*pages)(const char* path);
  int (*page_name)(char* buffer, int size, const char* path, int page);
  int (*props)(DizImg* prototype, ExtImgProps* props, const char* path, int page);
  int (*load)(DizImg* image, const char* path, int page);
};

template <int kStatus>
int Answer(const char*) {
  return kStatus;
}
template <int kStatus>
int Answer(char*, int, const char*, int) {
  return kStatus;
}
template <int kStatus>
int Answer(DizImg*, ExtImgProps*, const char*, int) {
  return kStatus;
}
template <int kStatus>
int Answer(DizImg*, const char*, int) {
  return kStatus;
}

// Recognised formats without a reader.
constexpr FormatHandlers kRefused = {Answer<NOT_SUPPORTED>, Answer<NOT_SUPPORTED>, Answer<NOT_SUPPORTED>,
                                     Answer<NOT_SUPPORTED>};

constexpr std::array<FormatHandlers, FMT_LST + 1> kHandlers = {{
    /* FMT_UNKNOWN */ {Answer<0>, Answer<0>, Answer<FILE_ERROR>, Answer<FILE_ERROR>},
    /* FMT_TIFF */
    {GetTiffPages, GetTiffPageName, GetTiffPropsEx,
     [](DizImg* image, const char* path, int page) { return LoadTiff(image, path, page); }},
    /* FMT_JPEG */
    {GetJpegPages, GetJpegPageName,
     [](DizImg* prototype, ExtImgProps* props, const char* path, int) { return GetJpegPropsEx(prototype, props, path); },
     [](DizImg* image, const char* path, int) { return LoadJpeg(image, path); }},
    /* FMT_PNG */ kRefused,
    /* FMT_WEBP */ kRefused,
    /* FMT_LST */ {GetLstPages, GetLstPageName, GetLstPropsEx, LoadLst},
}};
static_assert(FMT_UNKNOWN == 0 && FMT_LST == 5, "the table is indexed by format code");

// The handlers of the path's format, or its negative format status.
int HandlersOf(const char* path, const FormatHandlers*& handlers) {
  const int format = GuessImageFileFormat(path);
  if (format < 0) return format;
  handlers = &kHandlers[static_cast<size_t>(format)];
  return NO_ERRORS;
}

template <class Call>
int Dispatch(const char* path, Call call) {
  const FormatHandlers* handlers = nullptr;
  if (int status = HandlersOf(path, handlers); status != NO_ERRORS) return status;
  return call(*handlers);
}

}  // namespace

int GuessImageFileFormat(const char* path) {
  if (path == nullptr) return BAD_ARGS;
  uint8_t head[kSignatureBytes];
  if (ReadHead(path, head)) {
    if (const int format = FormatOfSignature(head); format != FMT_UNKNOWN) return format;
  }
  if (DeduceFileLocation(path) == LOC_FILE && IsTextualFile(path, kTextProbeBytes)) return FMT_LST;
  return FormatOfExtension(path);
}

int GetDizImageFilePages(const char* path) {
  if (path == nullptr) return BAD_ARGS;
  if (DeduceFileLocation(path) == LOC_DEVICE) return GetDevicePages(path);
  return Dispatch(path, [&](const FormatHandlers& h) { return h.pages(path); });
}

int GetDizImagePageName(char* buffer, int size, const char* path, int page) {
  if (DeduceFileLocation(path) == LOC_DEVICE) return GetDevicePageName(buffer, size, path, page);
  return Dispatch(path, [&](const FormatHandlers& h) { return h.page_name(buffer, size, path, page); });
}

int GetDizImageFilePropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page) {
  if (path == nullptr || (prototype == nullptr && props == nullptr)) return BAD_ARGS;
  if (DeduceFileLocation(path) == LOC_DEVICE) return GetDevicePropsEx(prototype, props, path);
  return Dispatch(path, [&](const FormatHandlers& h) { return h.props(prototype, props, path, page); });
}

int GetDizImageFileProps(DizImg* prototype, const char* path, int page) {
  return GetDizImageFilePropsEx(prototype, nullptr, path, page);
}

int LoadDizImage(DizImg* image, const char* path, int page) {
  if (path == nullptr) return BAD_ARGS;
  if (DeduceFileLocation(path) == LOC_DEVICE) return LoadDevice(image, path);
  return Dispatch(path, [&](const FormatHandlers& h) { return h.load(image, path, page); });
}

int SaveDizImageEx(const char* path, const DizImg* image, const ExtImgProps* props, int page) {
  if (DeduceFileLocation(path) == LOC_DEVICE) return SaveDeviceEx(path, image, props);
  const int format = props != nullptr && props->format != FMT_UNKNOWN ? props->format : FormatOfExtension(path);
  if (format < 0) return format;
  switch (format) {
    case FMT_TIFF:
      return SaveTiffEx(path, image, props, page);
    case FMT_JPEG:
      return page != 0 ? BAD_ARGS : SaveJpegEx(path, image, props);
    case FMT_PNG:
    case FMT_WEBP:
      return page != 0 ? NOT_IMPLEMENTED : NOT_SUPPORTED;
    case FMT_LST:
      return SaveLstEx(path, image, props, page);
    default:
      return FILE_ERROR;
  }
}

int SaveDizImage(const char* path, const DizImg* image, int page) {
  return SaveDizImageEx(path, image, nullptr, page);
}

// ---- Device paths ---------------------------------------------------------------------------

namespace {

// Resolves the device, then calls it; -1 for a null path.
template <class Call>
int WithDevice(const char* path, Call call) {
  if (path == nullptr) return BAD_ARGS;
  IImageDevice* device = nullptr;
  if (int status = image_files::ExtractDeviceLocation(path, &device); status != NO_ERRORS) return status;
  return call(*device);
}

}  // namespace

int GetDevicePages(const char*) { return 1; }

// Devices have no page names: the answer is the status -3 (NOT_IMPLEMENTED), by contract.
int GetDevicePageName(char*, int, const char*, int) { return NOT_IMPLEMENTED; }

int GetDevicePropsEx(DizImg* prototype, ExtImgProps* props, const char* path) {
  return WithDevice(path, [&](IImageDevice& device) { return device.getImageProps(prototype, props); });
}

int LoadDevice(DizImg* image, const char* path) {
  return WithDevice(path, [&](IImageDevice& device) { return device.loadImage(image); });
}

int SaveDeviceEx(const char* path, const DizImg* image, const ExtImgProps*) {
  return WithDevice(path, [&](IImageDevice& device) { return device.saveImage(image); });
}
