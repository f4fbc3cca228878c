// Helpers shared by the container's sources: element sizes, 64-bit row geometry, the validity
// rule and scratch temporaries. Every size is computed in 64 bits so that no product of int32
// fields can wrap; the callers decide which status a size that does not fit becomes.
#ifndef NYRIMGAPI_SRC_DIZIMG_INTERNAL_H
#define NYRIMGAPI_SRC_DIZIMG_INTERNAL_H

#include <array>
#include <cstdint>
#include <limits>

#include "nyrimgapi/dizimg.h"
#include "nyrimgapi/dizimg-scratch.h"

namespace diz {

// log2 of the element bits, indexed by element type.
inline constexpr std::array<int, TYP_COUNT> kElementLog2Bits = {0, 3, 4, 5, 6, 3, 4, 5, 6, 4, 5, 6};
static_assert(kElementLog2Bits[TYP_UINT1] == 0 && kElementLog2Bits[TYP_REAL64] == 6);

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

inline bool IsKnownType(int type) { return type >= 0 && type < TYP_COUNT; }

inline bool FitsInt32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= kInt32Max;
}

inline bool IsEmpty(const DizImg& image) {
  return image.width == 0 || image.height == 0 || image.channels == 0;
}

inline int64_t Abs64(int32_t value) { return value < 0 ? -int64_t{value} : int64_t{value}; }

// Only for a known element type and non-negative sizes.
inline int64_t BitsPerPixel64(const DizImg& image) {
  return int64_t{image.channels} << kElementLog2Bits[image.element_type];
}
inline int64_t RowBits64(const DizImg& image) { return BitsPerPixel64(image) * image.width; }
inline int64_t BytesPerLine64(const DizImg& image) { return (RowBits64(image) + 7) / 8; }

// A row of `bits` bits: whole bytes and the mask of the row's high bits in a partial last byte
// (0 when the row ends on a byte boundary). Bits of that byte outside the mask are never written.
struct RowLayout {
  int64_t whole_bytes;
  uint8_t partial_mask;
};
inline RowLayout RowLayoutOf(int64_t bits) {
  const int tail = static_cast<int>(bits % 8);
  return {bits / 8, tail == 0 ? uint8_t{0} : static_cast<uint8_t>(0xFF00u >> tail)};
}

inline uint8_t MergeMasked(uint8_t old_byte, uint8_t new_byte, uint8_t mask) {
  return static_cast<uint8_t>((old_byte & ~mask) | (new_byte & mask));
}

// The allocation rule of AllocDizImage without the allocation: checks the described header,
// sets a zero stride to the packed row rounded up to the alignment and answers the block's
// bytes (0 for an empty image). PlaceDizImageRows points the header into a block of that size.
int LayOutDizImage(DizImg* image, int alignment, int64_t* block_bytes);
void PlaceDizImageRows(DizImg* image, uint8_t* block);

inline uint8_t* RowAddress(const DizImg& image, int64_t y) { return image.data + y * image.stride; }

// The validity rule of every header check: 0, -1, or the header's own negative element type.
inline int ValidityStatus(const DizImg* image) {
  if (image == nullptr) return BAD_ARGS;
  if (image->element_type < 0) return image->element_type;
  if (image->width < 0 || image->height < 0 || image->channels < 0) return BAD_ARGS;
  if (IsEmpty(*image)) return NO_ERRORS;
  if (image->data == nullptr) return BAD_ARGS;
  if (image->height > 1 && IsKnownType(image->element_type) &&
      Abs64(image->stride) < BytesPerLine64(*image))
    return BAD_ARGS;
  return NO_ERRORS;
}

// Solid: the rows follow one another without gaps, so the pixels are one run of bytes.
// Only for a valid header of a known element type.
inline bool IsSolid(const DizImg& image) {
  return image.height <= 1 || int64_t{image.stride} * 8 == RowBits64(image);
}

// The byte range [low, high) that the rows of a valid, non-empty header of known type touch.
struct Extent {
  uintptr_t low;
  uintptr_t high;
};
inline Extent ExtentOf(const DizImg& image) {
  const auto first = reinterpret_cast<uintptr_t>(RowAddress(image, 0));
  const auto last = reinterpret_cast<uintptr_t>(RowAddress(image, image.height - 1));
  const auto bytes = static_cast<uintptr_t>(BytesPerLine64(image));
  return first <= last ? Extent{first, last + bytes} : Extent{last, first + bytes};
}

}  // namespace diz

#endif  // NYRIMGAPI_SRC_DIZIMG_INTERNAL_H
