// The EXIF Orientation of a JPEG APP1 marker.
//
// Layout: "Exif" 0 0, then a TIFF header at offset 6 ("II" little-endian or "MM" big-endian,
// the number 42, the 32-bit offset of the first directory counted from the TIFF header), then
// that directory: a 16-bit entry count and 12-byte entries (tag, type, count, value). The first
// entry with tag 0x0112, type 3 (SHORT) and count 1 gives the orientation. Offsets come from the
// file, so every position is computed in 64 bits and checked against the data length.
#include "image-files-internal.h"

namespace {

constexpr size_t kTiffHeaderOffset = 6;
constexpr size_t kEntryBytes = 12;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

struct ByteOrder {
  bool big_endian;
  uint16_t U16(const uint8_t* p) const {
    return static_cast<uint16_t>(big_endian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  uint32_t U32(const uint8_t* p) const {
    return big_endian ? (uint32_t{U16(p)} << 16) | U16(p + 2) : (uint32_t{U16(p + 2)} << 16) | U16(p);
  }
};

}  // namespace

namespace image_files {

uint16_t ReadExifOrientation(const uint8_t* data, size_t length) {
  static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  if (data == nullptr || length < 14) return 0;
  for (size_t i = 0; i < sizeof(kExifHeader); ++i)
    if (data[i] != kExifHeader[i]) return 0;
  const uint8_t* tiff = data + kTiffHeaderOffset;
  ByteOrder order{};
  if (tiff[0] == 'I' && tiff[1] == 'I')
    order.big_endian = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    order.big_endian = true;
  else
    return 0;
  if (order.U16(tiff + 2) != 42) return 0;
  const uint64_t directory = order.U32(tiff + 4);
  if (directory < 8 || directory + 8 > length) return 0;
  // Entries that lie wholly inside the data; the declared count is not trusted beyond them.
  const uint64_t room = (length - directory - 8) / kEntryBytes;
  const uint64_t declared = order.U16(tiff + directory);
  const uint64_t entries = declared < room ? declared : room;
  const uint8_t* entry = tiff + directory + 2;
  for (uint64_t k = 0; k < entries; ++k, entry += kEntryBytes) {
    if (order.U16(entry) == kOrientationTag && order.U16(entry + 2) == kShortType &&
        order.U32(entry + 4) == 1)
      return order.U16(entry + 8);
  }
  return 0;
}

}  // namespace image_files
