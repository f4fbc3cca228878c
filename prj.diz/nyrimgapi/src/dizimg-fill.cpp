// FillDizImage: every row becomes a repeated byte pattern; ZeroFillDizImage clears every row.
//
// Byte k of a row takes value byte k % value_size (value_size 0: one pixel of the image's own
// type). A one-bit image whose pixel is not a whole number of bytes repeats the pixel's bits
// instead: row bit i takes value bit i % p. A row's partial last byte takes only its row bits;
// its low bits beyond the row keep their values. The pattern is taken from the value as it was
// before the fill, so the value may lie in the image's own pixels. Row 0 is built by doubling
// copies, which give the same bytes whatever the alignment, and the other rows are copied
// from it.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dizimg-internal.h"

using namespace diz;

namespace {

std::unique_ptr<uint8_t[]> NewBytes(int64_t count) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(count)]);
}

// The first `length` bytes of the row pattern of a p-bit pixel, p not a multiple of 8. The
// pattern repeats every p bytes, since 8p bits hold a whole number of pixels.
void BuildBitPattern(uint8_t* pattern, int64_t length, const uint8_t* value, int64_t pixel_bits) {
  std::memset(pattern, 0, static_cast<size_t>(length));
  for (int64_t i = 0; i < length * 8; ++i) {
    const int64_t from = i % pixel_bits;
    if (value[from / 8] & (0x80u >> (from % 8))) pattern[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
  }
}

bool Overlaps(const void* bytes, int64_t count, const Extent& extent) {
  const auto low = reinterpret_cast<uintptr_t>(bytes);
  return low < extent.high && extent.low < low + static_cast<uintptr_t>(count);
}

// The first `count` bytes of row 0 into another row, 32 bytes per vector move and the rest by
// memcpy. memcpy of a whole row of a few kilobytes goes to the string move instructions, which
// fill a frame that does not fit the cache markedly slower than plain vector stores.
void CopyRowBytes(uint8_t* to, const uint8_t* from, int64_t count) {
  int64_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
  }
  for (; i + 32 <= count; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
  std::memcpy(to + i, from + i, static_cast<size_t>(count - i));
}

}  // namespace

int FillDizImage(DizImg* image, const void* value, int value_size) {
  if (image == nullptr) return BAD_ARGS;
  if (const int status = ValidityStatus(image)) return status;
  if (value == nullptr || value_size < 0) return BAD_ARGS;
  if (IsEmpty(*image)) return NO_ERRORS;
  if (image->memory_kind != 0) return NOT_IMPLEMENTED;
  if (!IsKnownType(image->element_type)) return NOT_IMPLEMENTED;

  const RowLayout row = RowLayoutOf(RowBits64(*image));
  const int64_t row_bytes = row.whole_bytes + (row.partial_mask != 0 ? 1 : 0);
  const int64_t pixel_bits = BitsPerPixel64(*image);
  const bool bit_pattern = value_size == 0 && pixel_bits % 8 != 0;
  const int64_t period = bit_pattern ? pixel_bits : (value_size != 0 ? value_size : pixel_bits / 8);
  const int64_t used = std::min(period, row_bytes);  // pattern bytes the row actually reads

  const auto* pattern = static_cast<const uint8_t*>(value);
  std::unique_ptr<uint8_t[]> own_pattern;
  if (bit_pattern || Overlaps(value, used, ExtentOf(*image))) {
    own_pattern = NewBytes(used);
    if (!own_pattern) return NO_MEMORY;
    if (bit_pattern)
      BuildBitPattern(own_pattern.get(), used, pattern, pixel_bits);
    else
      std::memcpy(own_pattern.get(), pattern, static_cast<size_t>(used));
    pattern = own_pattern.get();
  }

  uint8_t* first = image->data;
  const int64_t whole = row.whole_bytes;
  int64_t built = std::min(period, whole);
  std::memcpy(first, pattern, static_cast<size_t>(built));
  // The built prefix is a whole number of periods, so doubling it continues the pattern.
  while (built < whole) {
    const int64_t step = std::min(built, whole - built);
    std::memcpy(first + built, first, static_cast<size_t>(step));
    built += step;
  }
  if (row.partial_mask != 0) first[whole] = MergeMasked(first[whole], pattern[whole % period], row.partial_mask);

  for (int y = 1; y < image->height; ++y) {
    uint8_t* to = RowAddress(*image, y);
    CopyRowBytes(to, first, whole);
    if (row.partial_mask != 0) to[whole] = MergeMasked(to[whole], first[whole], row.partial_mask);
  }
  return NO_ERRORS;
}

int ZeroFillDizImage(DizImg* image) {
  const uint8_t zero = 0;
  return FillDizImage(image, &zero, 1);
}
