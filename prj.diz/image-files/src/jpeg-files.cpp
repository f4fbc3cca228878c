// JPEG files through libjpeg: describe, load (files and registered memory blocks), save (files).
//
// Each call owns one libjpeg object and an error manager whose fatal-error handler jumps back to
// the call (-5) and whose messages print nothing. Warnings that mean decoded pixels were made
// up (premature end of the data, corrupt entropy-coded data) are treated like errors: a
// truncated or damaged file never loads as success. libjpeg's own working memory is capped so
// that a header claiming a huge progressive image fails instead of exhausting memory.
//
// The jump lands in Guarded(), whose frame holds nothing; every object with a destructor lives
// in the calling function's frame and is released on every path, and the bodies run under the
// guard keep no such object alive across a libjpeg call (a longjmp would skip its destructor).
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it, and jerror.h the configuration it brings.
#include <jpeglib.h>
// (keeps the order above)
#include <jerror.h>

#include "image-files-internal.h"
#include "image-files/jpeg-files.h"

using image_files::ExchangesSides;

namespace {

// Room for the coefficient buffers of progressive images of some 350 megapixels; an image that
// large does not fit a DizImg anyway.
constexpr long kMaxJpegWorkingMemory = 1L << 30;
constexpr unsigned kMaxMarkerBytes = 0xFFFF;
constexpr int kDefaultQuality = 90;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void JumpToCaller(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings after which the decoded rows contain pixels libjpeg made up.
bool MeansLostPixels(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && MeansLostPixels(cinfo->err->msg_code)) JumpToCaller(cinfo);
}

void PrintNothing(j_common_ptr) {}

void InstallErrorManager(JpegErrorManager& manager) {
  jpeg_std_error(&manager.pub);
  manager.pub.error_exit = JumpToCaller;
  manager.pub.emit_message = EmitMessage;
  manager.pub.output_message = PrintNothing;
}

// Runs the body with the error manager armed; a libjpeg error comes back here as -5. Never
// inlined, so that no caller variable shares the frame that setjmp saves.
template <class Body>
[[gnu::noinline]] int Guarded(JpegErrorManager& manager, Body& body) {
  if (setjmp(manager.jump) != 0) return FILE_ERROR;
  return body();
}

// One libjpeg object with its error manager and the file it reads or writes, released together
// on every path. The object is zeroed first, so destroying one that was never (or only partly)
// created is safe.
template <class Object, void (*kDestroy)(Object*)>
class JpegSession {
 public:
  JpegSession() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    InstallErrorManager(errors_);
    cinfo_.err = &errors_.pub;
  }
  JpegSession(const JpegSession&) = delete;
  JpegSession& operator=(const JpegSession&) = delete;
  ~JpegSession() {
    kDestroy(&cinfo_);
    if (file_ != nullptr) std::fclose(file_);
  }
  JpegErrorManager& errors() { return errors_; }
  Object& cinfo() { return cinfo_; }
  std::FILE* file() const { return file_; }

 protected:
  JpegErrorManager errors_;
  Object cinfo_;
  std::FILE* file_ = nullptr;
};

class Decompression : public JpegSession<jpeg_decompress_struct, jpeg_destroy_decompress> {
 public:

  uint16_t orientation() const { return orientation_; }

  // -1 for a path that does not scan, a null block or an empty one; -5 for a file that does not
  // open or a block that is not registered.
  int OpenFile(const char* path) {
    file_ = std::fopen(path, "rb");
    return file_ != nullptr ? NO_ERRORS : FILE_ERROR;
  }
  int OpenMemory(const char* path) {
    uint8_t* address = nullptr;
    size_t size = 0;
    if (int status = ExtractMemoryLocation(path, &address, &size); status != NO_ERRORS) return status;
    if (address == nullptr || size == 0) return BAD_ARGS;
    block_ = address;
    block_size_ = size;
    return NO_ERRORS;
  }

  // Under the guard: header, default output settings, orientation.
  void Start() {
    jpeg_create_decompress(&cinfo_);
    cinfo_.mem->max_memory_to_use = kMaxJpegWorkingMemory;
    if (file_ != nullptr)
      jpeg_stdio_src(&cinfo_, file_);
    else
      jpeg_mem_src(&cinfo_, block_, static_cast<unsigned long>(block_size_));
    jpeg_save_markers(&cinfo_, JPEG_APP0 + 1, kMaxMarkerBytes);
    jpeg_read_header(&cinfo_, TRUE);
    jpeg_start_decompress(&cinfo_);
    orientation_ = 0;
    for (jpeg_saved_marker_ptr marker = cinfo_.marker_list; marker != nullptr && orientation_ == 0;
         marker = marker->next)
      orientation_ = image_files::ReadExifOrientation(marker->data, marker->data_length);
  }

  int UprightWidth() const {
    return static_cast<int>(ExchangesSides(orientation_) ? cinfo_.output_height : cinfo_.output_width);
  }
  int UprightHeight() const {
    return static_cast<int>(ExchangesSides(orientation_) ? cinfo_.output_width : cinfo_.output_height);
  }

 private:
  // The memory block read in place when no file is open.
  const uint8_t* block_ = nullptr;
  size_t block_size_ = 0;
  uint16_t orientation_ = 0;
};

// The JFIF density in dots per inch: unit 1 inch, unit 2 centimetre, otherwise none.
float DotsPerInch(const jpeg_decompress_struct& cinfo, unsigned density) {
  switch (cinfo.density_unit) {
    case 1:
      return static_cast<float>(density);
    case 2:
      return static_cast<float>(density) * 2.54f;
    default:
      return 0.0f;
  }
}

int Describe(Decompression& session, DizImg* prototype, ExtImgProps* props) {
  auto body = [&]() -> int {
    session.Start();
    jpeg_decompress_struct& cinfo = session.cinfo();
    // A header may claim up to 65500 x 65500 pixels: more than a DizImg can hold.
    if (!image_files::FitsDizImage(cinfo.output_width, cinfo.output_height,
                                   static_cast<uint64_t>(cinfo.output_components), 8))
      return NOT_SUPPORTED;
    if (prototype != nullptr) {
      if (prototype->data != nullptr) return BAD_ARGS;
      prototype->width = session.UprightWidth();
      prototype->height = session.UprightHeight();
      prototype->channels = cinfo.output_components;
      prototype->element_type = TYP_UINT8;
      prototype->stride = 0;
    }
    if (props != nullptr) {
      props->format = FMT_JPEG;
      props->compression = 0;
      props->quality = 0;
      const float x_dpi = DotsPerInch(cinfo, cinfo.X_density);
      const float y_dpi = DotsPerInch(cinfo, cinfo.Y_density);
      const bool exchanged = ExchangesSides(session.orientation());
      props->x_dpi = exchanged ? y_dpi : x_dpi;
      props->y_dpi = exchanged ? x_dpi : y_dpi;
    }
    jpeg_abort_decompress(&cinfo);
    return NO_ERRORS;
  };
  return Guarded(session.errors(), body);
}

int Load(Decompression& session, const DizImg* image) {
  image_files::UprightReceiver receiver;
  auto body = [&]() -> int {
    session.Start();
    jpeg_decompress_struct& cinfo = session.cinfo();
    if (image->element_type != TYP_UINT8 || image->channels != cinfo.output_components) return BAD_ARGS;
    if (image->width < session.UprightWidth() || image->height < session.UprightHeight()) return BAD_ARGS;
    if (int status = receiver.Prepare(image, static_cast<int>(cinfo.output_width),
                                      static_cast<int>(cinfo.output_height), session.orientation(), 16);
        status != NO_ERRORS)
      return status;
    const DizImg* rows = receiver.receiver();
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = rows->data + int64_t{cinfo.output_scanline} * rows->stride;
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return FILE_ERROR;
    }
    if (int status = receiver.Finish(); status != NO_ERRORS) return status;
    jpeg_finish_decompress(&cinfo);
    return NO_ERRORS;
  };
  return Guarded(session.errors(), body);
}

// How a session gets its data: Decompression::OpenFile or Decompression::OpenMemory.
using Opener = int (Decompression::*)(const char* path);

int DescribeFrom(Opener open, DizImg* prototype, ExtImgProps* props, const char* path) {
  if (path == nullptr) return BAD_ARGS;
  Decompression session;
  if (int status = (session.*open)(path); status != NO_ERRORS) return status;
  return Describe(session, prototype, props);
}

int LoadFrom(Opener open, const DizImg* image, const char* path) {
  if (path == nullptr || image == nullptr || image->data == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(image); status != NO_ERRORS) return status;
  Decompression session;
  if (int status = (session.*open)(path); status != NO_ERRORS) return status;
  return Load(session, image);
}

// A JFIF density: the dpi rounded half up into 0 .. 65535 (NaN and negatives give 0).
UINT16 DensityOf(float dpi) {
  const double rounded = static_cast<double>(dpi) + 0.5;
  if (!(rounded >= 1.0)) return 0;
  return rounded >= 65535.0 ? UINT16{65535} : static_cast<UINT16>(rounded);
}

class Compression : public JpegSession<jpeg_compress_struct, jpeg_destroy_compress> {
 public:
  explicit Compression(std::FILE* file) { file_ = file; }
  // Closes the file; whether everything reached it.
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0;
  }
};

J_COLOR_SPACE InputColorSpace(int channels) {
  switch (channels) {
    case 1:
      return JCS_GRAYSCALE;
    case 3:
      return JCS_RGB;
    default:
      return JCS_UNKNOWN;
  }
}

}  // namespace

int GetJpegPages(const char*) { return 1; }

int GetJpegPageName(char* buffer, int size, const char* path, int) {
  return image_files::CopyPathName(buffer, size, path);
}

int GetJpegPropsEx(DizImg* prototype, ExtImgProps* props, const char* path) {
  switch (DeduceFileLocation(path)) {
    case LOC_FILE:
      return GetJpegPropsEx_FileSystem(prototype, props, path);
    case LOC_MEMORY:
      return GetJpegPropsEx_Memory(prototype, props, path);
    default:
      return NOT_IMPLEMENTED;
  }
}

int GetJpegPropsEx_FileSystem(DizImg* prototype, ExtImgProps* props, const char* path) {
  return DescribeFrom(&Decompression::OpenFile, prototype, props, path);
}

int GetJpegPropsEx_Memory(DizImg* prototype, ExtImgProps* props, const char* path) {
  return DescribeFrom(&Decompression::OpenMemory, prototype, props, path);
}

int LoadJpeg(const DizImg* image, const char* path) {
  switch (DeduceFileLocation(path)) {
    case LOC_FILE:
      return LoadJpeg_FileSystem(image, path);
    case LOC_MEMORY:
      return LoadJpeg_Memory(image, path);
    default:
      return NOT_IMPLEMENTED;
  }
}

int LoadJpeg_FileSystem(const DizImg* image, const char* path) {
  return LoadFrom(&Decompression::OpenFile, image, path);
}

int LoadJpeg_Memory(const DizImg* image, const char* path) {
  return LoadFrom(&Decompression::OpenMemory, image, path);
}

namespace {

// The checks both writers make before anything is opened.
int CheckEncodable(const DizImg* image) {
  if (image == nullptr || image->data == nullptr) return BAD_ARGS;
  if (image->element_type != TYP_UINT8) return NOT_IMPLEMENTED;
  return AssureDizImageIsValid(image);
}

// The compression of both writers, after `setDestination` has pointed the session somewhere.
template <class SetDestination>
int Compress(Compression& session, const DizImg* image, const ExtImgProps* props, SetDestination setDestination) {
  auto body = [&]() -> int {
    jpeg_compress_struct& cinfo = session.cinfo();
    jpeg_create_compress(&cinfo);
    setDestination(cinfo);
    cinfo.image_width = static_cast<JDIMENSION>(image->width);
    cinfo.image_height = static_cast<JDIMENSION>(image->height);
    cinfo.input_components = image->channels;
    cinfo.in_color_space = InputColorSpace(image->channels);
    jpeg_set_defaults(&cinfo);
    if (props != nullptr) {
      cinfo.density_unit = 1;
      cinfo.X_density = DensityOf(props->x_dpi);
      cinfo.Y_density = DensityOf(props->y_dpi);
    }
    const int quality = props != nullptr && props->quality != 0 ? props->quality : kDefaultQuality;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = image->data + int64_t{cinfo.next_scanline} * image->stride;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return NO_ERRORS;
  };
  return Guarded(session.errors(), body);
}

}  // namespace

int SaveJpegEx(const char* path, const DizImg* image, const ExtImgProps* props) {
  if (DeduceFileLocation(path) != LOC_FILE) return NOT_IMPLEMENTED;
  if (path == nullptr) return BAD_ARGS;
  if (int status = CheckEncodable(image); status != NO_ERRORS) return status;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return FILE_ERROR;
  Compression session(file);
  const int status =
      Compress(session, image, props, [&](jpeg_compress_struct& cinfo) { jpeg_stdio_dest(&cinfo, session.file()); });
  if (status != NO_ERRORS) return status;
  return session.Close() ? NO_ERRORS : FILE_ERROR;
}

int EncodeJpegEx(const DizImg* image, const ExtImgProps* props, std::vector<uint8_t>* out) {
  if (out == nullptr) return BAD_ARGS;
  if (int status = CheckEncodable(image); status != NO_ERRORS) return status;
  // libjpeg grows its own block with malloc; it is handed back with free whatever happened.
  unsigned char* block = nullptr;
  unsigned long size = 0;
  int status = NO_ERRORS;
  {
    Compression session(nullptr);
    status = Compress(session, image, props, [&](jpeg_compress_struct& cinfo) { jpeg_mem_dest(&cinfo, &block, &size); });
  }
  if (status == NO_ERRORS) out->assign(block, block + size);
  std::free(block);
  return status;
}
