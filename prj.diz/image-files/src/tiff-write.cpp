// Writing TIFF pages: appending a page, or replacing one page of an existing file.
//
// A page is written with BitsPerSample = element bits (JPEG compression raises it to at least 8,
// CCITT compression sets 1), PlanarConfiguration 1, PhotometricInterpretation RGB for three
// channels and black-is-zero otherwise, SampleFormat by element type; with props also the
// resolution in dots per inch, the compression and, for JPEG, a quality of 1 .. 100 (0 leaves
// libtiff's default). One-channel TYP_UINT8 rows are packed at 128 for CCITT, one-channel
// TYP_UINT1 rows expanded to 0 / 255 for JPEG; any other change of depth is refused (-3) before
// the file is touched. Rows pass through a scratch line because libtiff may byte-swap the
// buffer it is given.
//
// Appending to a file whose directory chain does not end at its last page (it loops back or
// breaks off), or page 0 to a file that is there but is no readable TIFF, is refused with -5
// before the file is opened for writing.
//
// A replacement reads every page into memory and writes the whole file under a temporary name
// in the same directory, then renames it over the original: a failure at any point leaves the
// original file as it was. A path that is a symbolic link is followed: the file it points to is
// rewritten (its temporary beside it) and the link stays. Pages are held with the reader's bounds:
// a depth above 64 bits is refused with -3, a page larger than an image can hold with -6 and data
// that cannot be decoded whole (also a strip that decodes short) with -5, all before the page's
// memory is taken. Pages written back keep their size, depth, samples, photometric kind,
// sample format, resolution, compression, orientation and pixels; pages whose contents those
// fields cannot carry (palette pages, whose colour map would be lost; YCbCr and other kinds read
// as RGBA; separate planes; depths that are neither 1 nor whole bytes) refuse the replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "image-files-internal.h"
#include "image-files/tiff-files.h"
#include "tiff-internal.h"

namespace {

using image_files::TiffHandle;

enum class RowConversion { kAsIs, kPack, kUnpack };

// How an image becomes a page.
struct PagePlan {
  uint16_t bits = 0;
  RowConversion rows = RowConversion::kAsIs;
};

bool IsJpegCode(int code) { return code == COMP_JPEG; }
bool IsCcittCode(int code) { return code >= COMP_CCITT_RLE && code <= COMP_CCITT_FAX4; }

uint16_t SampleFormatOfType(int type) {
  if (type >= TYP_INT8 && type <= TYP_INT64) return SAMPLEFORMAT_INT;
  if (type >= TYP_REAL16 && type <= TYP_REAL64) return SAMPLEFORMAT_IEEEFP;
  return SAMPLEFORMAT_UINT;
}

// -1 for an element type outside 0 .. 11 or a resolution that is negative or not a number,
// -3 for a depth change the writer cannot make.
int PlanPage(const DizImg& image, const ExtImgProps* props, PagePlan& plan) {
  const int element_bits = GetDizTypeBits(image.element_type);
  if (image.element_type < 0 || element_bits < 0) return BAD_ARGS;
  int bits = element_bits;
  if (props != nullptr) {
    if (!(props->x_dpi >= 0.0f) || !(props->y_dpi >= 0.0f) || std::isinf(props->x_dpi) ||
        std::isinf(props->y_dpi))
      return BAD_ARGS;
    if (IsJpegCode(props->compression) && bits < 8) bits = 8;
    if (IsCcittCode(props->compression)) bits = 1;
  }
  plan.bits = static_cast<uint16_t>(bits);
  if (bits == element_bits)
    plan.rows = RowConversion::kAsIs;
  else if (bits == 1 && image.element_type == TYP_UINT8 && image.channels == 1)
    plan.rows = RowConversion::kPack;
  else if (bits == 8 && image.element_type == TYP_UINT1 && image.channels == 1)
    plan.rows = RowConversion::kUnpack;
  else
    return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

// Writes rows through a scratch line; -4 when a scanline cannot be written.
template <class FillRow>
int WriteRows(TIFF* tif, uint32_t rows, FillRow fill_row) {
  const tmsize_t scanline_bytes = TIFFScanlineSize(tif);
  if (scanline_bytes <= 0) return INTERNAL_ERROR;
  std::vector<uint8_t> scratch(static_cast<size_t>(scanline_bytes));
  for (uint32_t row = 0; row < rows; ++row) {
    std::fill(scratch.begin(), scratch.end(), uint8_t{0});
    fill_row(scratch.data(), row);
    if (TIFFWriteScanline(tif, scratch.data(), row, 0) < 0) return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

int WriteImagePage(TIFF* tif, const DizImg& image, const ExtImgProps* props, const PagePlan& plan) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, plan.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SampleFormatOfType(image.element_type));
  if (props != nullptr) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(props->x_dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(props->y_dpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (TIFFSetField(tif, TIFFTAG_COMPRESSION, image_files::TiffCompressionOf(props->compression)) != 1)
      return INTERNAL_ERROR;
    // Quality 0 is "the writer's default", which for a TIFF page is libtiff's.
    if (IsJpegCode(props->compression) && props->quality != 0 && props->quality <= 100)
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, props->quality);
  }
  const size_t count = size_t(image.width) * size_t(image.channels);
  const size_t row_bytes = (count * size_t(GetDizTypeBits(image.element_type)) + 7) / 8;
  return WriteRows(tif, static_cast<uint32_t>(image.height), [&](uint8_t* line, uint32_t row) {
    const uint8_t* source = image.data + int64_t{row} * image.stride;
    switch (plan.rows) {
      case RowConversion::kAsIs:
        std::memcpy(line, source, row_bytes);
        break;
      case RowConversion::kPack:
        PackLine(line, source, 128, count, false);
        break;
      case RowConversion::kUnpack:
        UnpackLine(line, source, count, false);
        break;
    }
  });
}

void MarkPage(TIFF* tif, uint32_t page, uint32_t pages) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page), static_cast<uint16_t>(pages));
}

int FinishPage(TIFF* tif, int status) {
  if (status != NO_ERRORS) return status;
  return TIFFWriteDirectory(tif) == 1 ? NO_ERRORS : INTERNAL_ERROR;
}

// Whether the directory chain ends at the last page counted. libtiff stops counting where the
// chain loops back or breaks, but links a new directory by following the chain itself, which
// never returns when it loops.
bool ChainEndsAtPage(const char* path, uint32_t last_page) {
  TiffHandle handle(TIFFOpen(path, "r"));
  return handle.get() != nullptr && TIFFSetDirectory(handle.get(), static_cast<tdir_t>(last_page)) == 1 &&
         TIFFLastDirectory(handle.get()) == 1;
}

int AppendPage(const char* path, const DizImg& image, const ExtImgProps* props, const PagePlan& plan,
               uint32_t page) {
  if (page > 0 && !ChainEndsAtPage(path, page - 1)) return FILE_ERROR;
  TiffHandle handle(TIFFOpen(path, "a"));
  if (handle.get() == nullptr) return FILE_ERROR;
  MarkPage(handle.get(), page, page + 1);
  return FinishPage(handle.get(), WriteImagePage(handle.get(), image, props, plan));
}

// ---- Replacement ---------------------------------------------------------------------------

// An existing page held in memory until the file has been written anew.
struct StoredPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t bits = 1;  // the TIFF default
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  float x_resolution = 0.0f;
  float y_resolution = 0.0f;
  uint16_t resolution_unit = RESUNIT_INCH;
  uint16_t compression = COMPRESSION_NONE;
  int jpeg_quality = 100;
  tmsize_t scanline_bytes = 0;
  std::vector<uint8_t> scanlines;
};

bool IsCcittCompression(uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4;
}

// -3 for a page whose contents the carried fields cannot reproduce or whose depth no image holds,
// -6 for a page larger than an image can hold (both as the reader answers them), -5 for data that
// cannot be decoded whole.
int ReadStoredPage(TIFF* tif, StoredPage& page) {
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
  uint16_t planar = PLANARCONFIG_CONTIG;
  if (page.samples > 1 && TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) == 1 && planar != PLANARCONFIG_CONTIG)
    return NOT_IMPLEMENTED;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
  if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &page.bits) == 1 &&
      (page.bits == 0 || page.bits > 64 || (page.bits != 1 && page.bits % 8 != 0)))
    return NOT_IMPLEMENTED;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
  if (page.photometric == PHOTOMETRIC_MINISWHITE && page.bits >= 8) return NOT_IMPLEMENTED;
  if (page.photometric == PHOTOMETRIC_PALETTE || page.photometric > PHOTOMETRIC_SEPARATED) return NOT_IMPLEMENTED;
  TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &page.sample_format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
  // Every page is held in memory until the file is written anew: none may be larger than the
  // reader would describe.
  const bool exchanged = image_files::ExchangesSides(page.orientation);
  if (!image_files::FitsDizImage(exchanged ? page.height : page.width, exchanged ? page.width : page.height,
                                 page.samples, uint64_t(image_files::LoadedElementBits(page.bits))))
    return NOT_SUPPORTED;
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.x_resolution);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.y_resolution);
  TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolution_unit);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
  // Written back, a JPEG page has at least 8 bits and a CCITT page 1: a page stored otherwise
  // would have its scanlines reinterpreted.
  if ((page.compression == COMPRESSION_JPEG && page.bits < 8) ||
      (IsCcittCompression(page.compression) && page.bits != 1))
    return NOT_IMPLEMENTED;
  if (page.compression == COMPRESSION_JPEG) TIFFGetField(tif, TIFFTAG_JPEGQUALITY, &page.jpeg_quality);

  page.scanline_bytes = TIFFScanlineSize(tif);
  if (page.scanline_bytes <= 0) return INTERNAL_ERROR;
  const auto line = static_cast<size_t>(page.scanline_bytes);
  // Grown strip by strip: memory follows the data that actually decode, not a size a header claims.
  return image_files::ReadStripRows(tif, page.height, page.scanline_bytes, [&](uint32_t, const uint8_t* scanline) {
    page.scanlines.insert(page.scanlines.end(), scanline, scanline + line);
    return NO_ERRORS;
  });
}

int ReadAllPages(const char* path, int pages, std::vector<StoredPage>& stored) {
  TiffHandle handle(TIFFOpen(path, "r"));
  if (handle.get() == nullptr) return FILE_ERROR;
  stored.resize(static_cast<size_t>(pages));
  for (int i = 0; i < pages; ++i) {
    if (TIFFSetDirectory(handle.get(), static_cast<tdir_t>(i)) == 0) return FILE_ERROR;
    if (int status = ReadStoredPage(handle.get(), stored[size_t(i)]); status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

int WriteStoredPage(TIFF* tif, const StoredPage& page) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, page.sample_format);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(page.x_resolution));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(page.y_resolution));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolution_unit);
  if (TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression) != 1) return INTERNAL_ERROR;
  if (page.compression == COMPRESSION_JPEG && page.jpeg_quality <= 100)
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, page.jpeg_quality);
  if (TIFFScanlineSize(tif) != page.scanline_bytes) return INTERNAL_ERROR;
  const auto line = static_cast<size_t>(page.scanline_bytes);
  return WriteRows(tif, page.height, [&](uint8_t* scratch, uint32_t row) {
    std::memcpy(scratch, page.scanlines.data() + size_t{row} * line, line);
  });
}

// A file in the target's directory that is removed again unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const char* target) : name_(std::string(target) + ".XXXXXX") {
    descriptor_ = mkstemp(name_.data());
    created_ = descriptor_ >= 0;
    if (!created_) return;
    // The new file takes the original's permissions, as an in-place rewrite would keep them.
    struct stat original {};
    if (stat(target, &original) == 0) fchmod(descriptor_, original.st_mode & 07777);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!kept_ && created_) unlink(name_.c_str());
  }
  bool created() const { return created_; }
  const char* name() const { return name_.c_str(); }
  // The descriptor passes to libtiff, which closes it.
  int ReleaseDescriptor() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }
  bool RenameOver(const char* target) {
    kept_ = std::rename(name_.c_str(), target) == 0;
    return kept_;
  }

 private:
  std::string name_;
  int descriptor_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

// The file a path names, symbolic links followed: a replacement rewrites the file a link points
// to and keeps the link, as an in-place rewrite would. Empty when the path does not resolve.
std::string ResolvedPath(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return {};
  std::string target(resolved);
  std::free(resolved);
  return target;
}

int ReplacePage(const char* link_or_file, const DizImg& image, const ExtImgProps* props, const PagePlan& plan,
                int page, int pages) {
  const std::string target = ResolvedPath(link_or_file);
  if (target.empty()) return FILE_ERROR;
  const char* path = target.c_str();
  std::vector<StoredPage> stored;
  if (int status = ReadAllPages(path, pages, stored); status != NO_ERRORS) return status;

  TemporaryFile temporary(path);
  if (!temporary.created()) return FILE_ERROR;
  TiffHandle handle(TIFFFdOpen(temporary.ReleaseDescriptor(), temporary.name(), "w"));
  if (handle.get() == nullptr) return FILE_ERROR;
  for (int i = 0; i < pages; ++i) {
    MarkPage(handle.get(), uint32_t(i), uint32_t(pages));
    const int status = i == page ? WriteImagePage(handle.get(), image, props, plan)
                                 : WriteStoredPage(handle.get(), stored[size_t(i)]);
    if (int finished = FinishPage(handle.get(), status); finished != NO_ERRORS) return finished;
  }
  handle.Close();
  return temporary.RenameOver(path) ? NO_ERRORS : FILE_ERROR;
}

}  // namespace

int SaveTiffEx(const char* path, const DizImg* image, const ExtImgProps* props, int page) {
  if (path == nullptr || page < 0 || image == nullptr || image->data == nullptr) return BAD_ARGS;
  // libtiff cannot write memory blocks or devices.
  if (DeduceFileLocation(path) != LOC_FILE) return FILE_ERROR;
  if (int status = AssureDizImageIsValid(image); status != NO_ERRORS) return status;
  PagePlan plan;
  if (int status = PlanPage(*image, props, plan); status != NO_ERRORS) return status;
  image_files::SilenceLibtiff();
  try {
    const int pages = GetTiffPages(path);
    if (pages == FILE_ERROR) {
      if (page != 0) return BAD_ARGS;
      // Whatever is there is no readable TIFF: a page appended to it would not be page 0 (an
      // unreadable first directory stays first), so only a missing or empty file is written.
      struct stat existing {};
      if (stat(path, &existing) == 0 && existing.st_size > 0) return FILE_ERROR;
      return AppendPage(path, *image, props, plan, 0);
    }
    if (pages < 0) return pages;
    if (page > pages) return BAD_ARGS;
    if (page == pages) return AppendPage(path, *image, props, plan, uint32_t(page));
    return ReplacePage(path, *image, props, plan, page, pages);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}
