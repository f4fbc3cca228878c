// Converters between one-bit rows and byte rows, and the two image converters built on them.
//
// Bit i of a bit row is bit (0x80 >> (i % 8)) of byte i / 8. Every converter sets the bits of
// its count one by one (or whole bytes where all eight belong to the count), so bits of a
// partial last byte beyond the count keep their values. The image converters work over the
// source's rows and width: a larger destination receives them in its top-left part and keeps
// the rest, so nothing is ever read beyond a source row.
#include "image-files-internal.h"

namespace {

constexpr uint8_t BitMask(size_t i) { return static_cast<uint8_t>(0x80u >> (i % 8)); }

inline void SetBit(uint8_t* bits, size_t i, bool value) {
  if (value)
    bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | BitMask(i));
  else
    bits[i / 8] = static_cast<uint8_t>(bits[i / 8] & ~BitMask(i));
}

inline bool GetBit(const uint8_t* bits, size_t i) { return (bits[i / 8] & BitMask(i)) != 0; }

// The checks shared by PackDizImage and UnpackDizImage; 1 when there is nothing to convert.
int CheckConversion(const DizImg* destination, const DizImg* source, int destination_type,
                    int source_type) {
  if (destination == nullptr || source == nullptr || destination->data == nullptr ||
      source->data == nullptr)
    return BAD_ARGS;
  if (source->width > destination->width || source->height > destination->height) return BAD_ARGS;
  if (destination->element_type != destination_type || source->element_type != source_type)
    return BAD_ARGS;
  if (destination->channels != source->channels || source->channels <= 0) return BAD_ARGS;
  if (destination->height <= 0) return 1;
  if (int status = AssureDizImageIsValid(destination); status != NO_ERRORS) return status;
  if (int status = AssureDizImageIsValid(source); status != NO_ERRORS) return status;
  return NO_ERRORS;
}

// Row r of the destination from row r of the source for every source row.
template <class RowConverter>
int ConvertImage(DizImg* destination, const DizImg* source, int destination_type, int source_type,
                 RowConverter convert_row) {
  const int status = CheckConversion(destination, source, destination_type, source_type);
  if (status != NO_ERRORS) return status < 0 ? status : NO_ERRORS;
  const size_t count = static_cast<size_t>(source->width) * static_cast<size_t>(source->channels);
  for (int64_t r = 0; r < source->height; ++r)
    convert_row(destination->data + r * destination->stride, source->data + r * source->stride, count);
  return NO_ERRORS;
}

}  // namespace

int PackLine(uint8_t* bits, const uint8_t* bytes, uint8_t threshold, size_t count, bool invert) {
  if (bits == nullptr || bytes == nullptr) return BAD_ARGS;
  for (size_t i = 0; i < count; ++i) SetBit(bits, i, (bytes[i] >= threshold) != invert);
  return NO_ERRORS;
}

int UnpackLine(uint8_t* bytes, const uint8_t* bits, size_t count, bool invert) {
  if (bytes == nullptr || bits == nullptr) return BAD_ARGS;
  for (size_t i = 0; i < count; ++i) bytes[i] = GetBit(bits, i) != invert ? 255 : 0;
  return NO_ERRORS;
}

int CopyBits(uint8_t* destination, const uint8_t* source, size_t count, bool invert) {
  if (destination == nullptr || source == nullptr) return BAD_ARGS;
  const size_t whole = count / 8;
  const uint8_t flip = invert ? 0xFF : 0x00;
  for (size_t k = 0; k < whole; ++k) destination[k] = static_cast<uint8_t>(source[k] ^ flip);
  for (size_t i = whole * 8; i < count; ++i) SetBit(destination, i, GetBit(source, i) != invert);
  return NO_ERRORS;
}

int PackDizImage(DizImg* destination, const DizImg* source, uint8_t threshold) {
  return ConvertImage(destination, source, TYP_UINT1, TYP_UINT8,
                      [threshold](uint8_t* bits, const uint8_t* bytes, size_t count) {
                        PackLine(bits, bytes, threshold, count, false);
                      });
}

int UnpackDizImage(DizImg* destination, const DizImg* source) {
  return ConvertImage(destination, source, TYP_UINT8, TYP_UINT1,
                      [](uint8_t* bytes, const uint8_t* bits, size_t count) {
                        UnpackLine(bytes, bits, count, false);
                      });
}
