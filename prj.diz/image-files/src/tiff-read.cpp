// Describing and loading TIFF pages.
//
// Element types come from BitsPerSample (the exponent of its lowest set bit) and SampleFormat;
// pages of photometric kinds above 5 (YCbCr, CIE L*a*b* ...) count as 4 samples and are read as
// 8-bit RGBA through libtiff's RGBA reader, all others strip by strip (a strip that decodes short
// is damaged data, -5), each scanline converted: 1-bit samples into
// TYP_UINT1 (bit for bit) or TYP_UINT8 (0 / 255), 8/16/32/64-bit samples as they are (libtiff
// delivers host byte order), depths that are not whole bytes as unsigned bit fields.
// Layouts that would come out scrambled are refused with -6: the RGBA reader into anything but
// TYP_UINT8, bit fields into signed or real elements, and byte-multiple depths other than
// 8/16/32/64 (their byte order after libtiff depends on the file). Stored rows go into the
// top-left upright part of the image (UprightReceiver), then are turned upright.
#include <cstring>
#include <limits>

#include "image-files-internal.h"
#include "image-files/tiff-files.h"
#include "tiff-internal.h"

using image_files::ExchangesSides;

namespace {

constexpr uint16_t kMaxPhotometricForScanlines = PHOTOMETRIC_SEPARATED;  // 5
constexpr uint16_t kRgbaSamples = 4;

enum class SampleKind { kUnsigned, kSigned, kFloat };

// The fields of the current directory that describing and loading need.
struct TiffPage {
  uint32_t stored_width = 0;
  uint32_t stored_height = 0;
  uint16_t samples = 1;  // 4 for pages read as RGBA
  uint16_t bits = 0;
  uint16_t photometric = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  bool has_sample_format = false;
  uint16_t sample_format = SAMPLEFORMAT_UINT;

  bool ReadAsRgba() const { return photometric > kMaxPhotometricForScanlines; }
  uint32_t UprightWidth() const { return ExchangesSides(orientation) ? stored_height : stored_width; }
  uint32_t UprightHeight() const { return ExchangesSides(orientation) ? stored_width : stored_height; }
};

// Opens the file and makes the page's directory current. -1 for a page beyond the file, -3 for
// separate sample planes or a BitsPerSample outside 1 .. 64, -5 for a file that does not open
// or a directory that cannot be read, -6 for an upright size that does not fit int32.
int OpenPage(const char* path, int page, image_files::TiffHandle& handle, TiffPage& fields) {
  if (int status = image_files::OpenTiffForReading(path, handle); status != NO_ERRORS) return status;
  TIFF* tif = handle.get();
  if (static_cast<uint64_t>(page) >= TIFFNumberOfDirectories(tif)) return BAD_ARGS;
  if (TIFFSetDirectory(tif, static_cast<tdir_t>(page)) == 0) return FILE_ERROR;

  uint16_t samples = 1;
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &fields.photometric);
  fields.samples = fields.ReadAsRgba() ? kRgbaSamples : samples;
  uint16_t planar = PLANARCONFIG_CONTIG;
  if (fields.samples > 1 && TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) == 1 &&
      planar != PLANARCONFIG_CONTIG)
    return NOT_IMPLEMENTED;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &fields.stored_width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &fields.stored_height);
  if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &fields.bits) != 1 || fields.bits < 1 || fields.bits > 64)
    return NOT_IMPLEMENTED;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &fields.orientation);
  fields.has_sample_format = TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &fields.sample_format) == 1;
  constexpr uint32_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (fields.stored_width > kMaxSide || fields.stored_height > kMaxSide) return NOT_SUPPORTED;
  return NO_ERRORS;
}

// The kind of samples SampleFormat gives; -3 for a value it has no kind for.
int SampleKindOf(const TiffPage& fields, SampleKind& kind) {
  if (!fields.has_sample_format) {
    kind = SampleKind::kUnsigned;
    return NO_ERRORS;
  }
  switch (fields.sample_format) {
    case 0:
    case SAMPLEFORMAT_UINT:
      kind = SampleKind::kUnsigned;
      return NO_ERRORS;
    case SAMPLEFORMAT_INT:
      kind = SampleKind::kSigned;
      return NO_ERRORS;
    case SAMPLEFORMAT_IEEEFP:
      kind = SampleKind::kFloat;
      return NO_ERRORS;
    default:
      return NOT_IMPLEMENTED;
  }
}

// Element type by log2 of the depth's lowest set bit and the sample kind; -1 where none fits.
int ElementTypeOf(uint16_t bits, SampleKind kind) {
  static constexpr int kTypes[7][3] = {
      {TYP_UINT1, -1, -1},          {-1, -1, -1},         {-1, -1, -1},
      {TYP_UINT8, TYP_INT8, -1},    {TYP_UINT16, TYP_INT16, TYP_REAL16},
      {TYP_UINT32, TYP_INT32, TYP_REAL32}, {TYP_UINT64, TYP_INT64, TYP_REAL64}};
  const int exponent = __builtin_ctz(bits);
  return kTypes[exponent][static_cast<int>(kind)];
}

SampleKind KindOfType(int type) {
  if (type >= TYP_INT8 && type <= TYP_INT64) return SampleKind::kSigned;
  if (type >= TYP_REAL16 && type <= TYP_REAL64) return SampleKind::kFloat;
  return SampleKind::kUnsigned;
}

bool IsWholeElementDepth(uint16_t bits) { return bits == 8 || bits == 16 || bits == 32 || bits == 64; }

// Whether the image fits the page (-1 otherwise) and its samples can be unpacked into it
// faithfully (-6 otherwise); -3 for photometric 0 and SampleFormat values without a kind.
int CheckLoadTarget(const DizImg& image, const TiffPage& fields) {
  if (image.channels != fields.samples || uint64_t(image.height) < fields.UprightHeight() ||
      uint64_t(image.width) < fields.UprightWidth())
    return BAD_ARGS;
  if (fields.bits == 1) {
    if (image.element_type != TYP_UINT1 && image.element_type != TYP_UINT8) return BAD_ARGS;
  } else {
    const int needed_bytes = fields.bits <= 8 ? 1 : fields.bits <= 16 ? 2 : fields.bits <= 32 ? 4 : 8;
    if (GetDizTypeBytes(image.element_type) != needed_bytes) return BAD_ARGS;
  }
  if (fields.photometric == PHOTOMETRIC_MINISWHITE) return NOT_IMPLEMENTED;
  SampleKind kind{};
  if (int status = SampleKindOf(fields, kind); status != NO_ERRORS) return status;
  if (KindOfType(image.element_type) != kind) return BAD_ARGS;
  if (fields.ReadAsRgba()) return image.element_type == TYP_UINT8 ? NO_ERRORS : NOT_SUPPORTED;
  if (fields.bits == 1 || IsWholeElementDepth(fields.bits)) return NO_ERRORS;
  if (fields.bits % 8 == 0 || kind != SampleKind::kUnsigned) return NOT_SUPPORTED;
  return NO_ERRORS;
}

// Element i = the `bits`-bit field at bit i * bits of the row, most significant bit first.
// Rows of a caller's image need not be aligned to the element, so elements are stored bytewise.
template <class Element>
void UnpackBitFields(uint8_t* elements, const uint8_t* row, size_t count, int bits) {
  uint64_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t value = 0;
    for (int k = 0; k < bits; ++k, ++bit) value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    const auto element = static_cast<Element>(value);
    std::memcpy(elements + i * sizeof(Element), &element, sizeof(Element));
  }
}

// One stored scanline into one receiver row of n = stored width * samples elements.
void ConvertScanline(uint8_t* destination, int element_type, const uint8_t* scanline, size_t scanline_bytes,
                     size_t count, uint16_t bits) {
  if (bits == 1) {
    if (element_type == TYP_UINT1)
      CopyBits(destination, scanline, count, false);
    else
      UnpackLine(destination, scanline, count, false);
  } else if (IsWholeElementDepth(bits)) {
    std::memcpy(destination, scanline, scanline_bytes);
  } else if (bits <= 8) {
    UnpackBitFields<uint8_t>(destination, scanline, count, bits);
  } else if (bits <= 16) {
    UnpackBitFields<uint16_t>(destination, scanline, count, bits);
  } else if (bits <= 32) {
    UnpackBitFields<uint32_t>(destination, scanline, count, bits);
  } else {
    UnpackBitFields<uint64_t>(destination, scanline, count, bits);
  }
}

int ReadScanlines(TIFF* tif, const TiffPage& fields, DizImg& receiver) {
  const tmsize_t scanline_bytes = TIFFScanlineSize(tif);
  if (scanline_bytes <= 0) return FILE_ERROR;  // fields libtiff cannot size a scanline from
  if (scanline_bytes > GetDizImageBytesPerLine(&receiver)) return INTERNAL_ERROR;
  const size_t count = size_t{fields.stored_width} * fields.samples;
  // A strip that cannot be decoded whole is damaged or missing data: the file cannot be read.
  return image_files::ReadStripRows(tif, static_cast<uint32_t>(receiver.height), scanline_bytes,
                                    [&](uint32_t row, const uint8_t* scanline) {
                                      ConvertScanline(receiver.data + int64_t{row} * receiver.stride,
                                                      receiver.element_type, scanline,
                                                      static_cast<size_t>(scanline_bytes), count, fields.bits);
                                      return NO_ERRORS;
                                    });
}

// The RGBA reader fills a solid raster of 32-bit pixels; a receiver that is not one gets the
// raster through a temporary.
int ReadRgba(TIFF* tif, const TiffPage& fields, DizImg& receiver) {
  // For pages stored transposed the raster keeps the stored order (the orientation step turns
  // it); for the others orientation 5 makes libtiff deliver them upright and top-down.
  const int requested = ExchangesSides(fields.orientation) ? fields.orientation : ORIENTATION_LEFTTOP;
  diz::ScratchImage temporary;
  DizImg* raster = &receiver;
  if (AssureDizImageIsSolid(&receiver) != NO_ERRORS || reinterpret_cast<uintptr_t>(receiver.data) % 4 != 0) {
    if (int status = CloneDizImagePrototype(temporary.get(), &receiver, AO_EMPTY); status != NO_ERRORS)
      return status;
    if (int status = temporary.Allocate(4); status != NO_ERRORS) return status;
    raster = temporary.get();
  }
  if (TIFFReadRGBAImageOriented(tif, fields.stored_width, fields.stored_height,
                                reinterpret_cast<uint32_t*>(raster->data), requested, 1) == 0)
    return FILE_ERROR;
  return raster == &receiver ? NO_ERRORS : CopyDizImage(&receiver, raster);
}

}  // namespace

int GetTiffPropsEx(DizImg* prototype, ExtImgProps* props, const char* path, int page) {
  if (path == nullptr || page < 0) return BAD_ARGS;
  if (prototype != nullptr && prototype->data != nullptr) return BAD_ARGS;
  image_files::TiffHandle handle;
  TiffPage fields;
  if (int status = OpenPage(path, page, handle, fields); status != NO_ERRORS) return status;
  TIFF* tif = handle.get();
  const int element_bits = image_files::LoadedElementBits(fields.bits);
  if (!image_files::FitsDizImage(fields.UprightWidth(), fields.UprightHeight(), fields.samples, uint64_t(element_bits)))
    return NOT_SUPPORTED;
  // Checked whether or not a prototype is asked for, so that both questions get one answer.
  SampleKind kind{};
  if (int status = SampleKindOf(fields, kind); status != NO_ERRORS) return status;
  if (prototype != nullptr) {
    prototype->width = static_cast<int32_t>(fields.UprightWidth());
    prototype->height = static_cast<int32_t>(fields.UprightHeight());
    prototype->channels = fields.samples;
    prototype->element_type = ElementTypeOf(fields.bits, kind);
    prototype->stride = 0;
  }
  if (props != nullptr) {
    uint16_t compression = COMPRESSION_NONE;
    float x_resolution = 0.0f;
    float y_resolution = 0.0f;
    uint16_t unit = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x_resolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y_resolution);
    const bool has_unit = TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) == 1;
    const float per_inch = !has_unit ? 0.0f : unit == RESUNIT_INCH ? 1.0f : unit == RESUNIT_CENTIMETER ? 2.54f : 0.0f;
    props->format = FMT_TIFF;
    props->compression = image_files::CompressionCodeOf(compression);
    props->quality = 0;
    props->x_dpi = x_resolution * per_inch;
    props->y_dpi = y_resolution * per_inch;
  }
  return NO_ERRORS;
}

int LoadTiff(const DizImg* image, const char* path, int page) {
  if (path == nullptr || page < 0 || image == nullptr || image->data == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(image); status != NO_ERRORS) return status;
  image_files::TiffHandle handle;
  TiffPage fields;
  if (int status = OpenPage(path, page, handle, fields); status != NO_ERRORS) return status;
  if (int status = CheckLoadTarget(*image, fields); status != NO_ERRORS) return status;

  image_files::UprightReceiver receiver;
  if (int status = receiver.Prepare(image, static_cast<int>(fields.stored_width),
                                    static_cast<int>(fields.stored_height), fields.orientation, 4);
      status != NO_ERRORS)
    return status;
  if (fields.ReadAsRgba()) {
    if (int status = ReadRgba(handle.get(), fields, *receiver.receiver()); status != NO_ERRORS) return status;
    return ExchangesSides(fields.orientation) ? receiver.Finish() : NO_ERRORS;
  }
  if (int status = ReadScanlines(handle.get(), fields, *receiver.receiver()); status != NO_ERRORS) return status;
  return receiver.Finish();
}
