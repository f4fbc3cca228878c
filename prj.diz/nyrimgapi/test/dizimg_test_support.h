// Helpers shared by the container's tests: an owned image, deterministic contents, exact-size
// buffers with gaps between rows, and plain byte/bit references.
#ifndef NYRIMGAPI_TEST_DIZIMG_TEST_SUPPORT_H
#define NYRIMGAPI_TEST_DIZIMG_TEST_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"

namespace diztest {

inline constexpr int kAllTypes[] = {TYP_UINT1, TYP_UINT8,  TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                                    TYP_INT16, TYP_INT32,  TYP_INT64,  TYP_REAL16, TYP_REAL32, TYP_REAL64};

inline int TypeBits(int type) { return GetDizTypeBits(type); }

inline int64_t RowBits(const DizImg& image) {
  return int64_t{image.width} * image.channels * TypeBits(image.element_type);
}
inline int64_t RowBytes(const DizImg& image) { return (RowBits(image) + 7) / 8; }

inline uint8_t* Row(const DizImg& image, int y) { return image.data + int64_t{y} * image.stride; }

// A copy of a header with one field changed, for the tables of statuses.
template <class Field, class Value>
DizImg With(DizImg image, Field DizImg::*field, Value value) {
  image.*field = static_cast<Field>(value);
  return image;
}

inline bool Bit(const uint8_t* bytes, int64_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

// An image whose pixels this test owns, described and allocated through the library.
class OwnedImage {
 public:
  OwnedImage(int width, int height, int channels, int type, int stride = 0, int alignment = 16) {
    image_.width = width;
    image_.height = height;
    image_.channels = channels;
    image_.element_type = type;
    image_.stride = stride;
    status_ = AllocDizImage(&image_, alignment);
  }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { FreeDizImage(&image_); }
  DizImg* get() { return &image_; }
  const DizImg& operator*() const { return image_; }
  const DizImg* operator->() const { return &image_; }
  int status() const { return status_; }

 private:
  DizImg image_{};
  int status_ = 0;
};

// Exactly the bytes that `rows` rows of `row_bytes` bytes spaced `stride` apart (negative for
// bottom-up) occupy, so that AddressSanitizer sees any access outside them. Gap bytes hold the
// fill value, which lets a test see that they stay untouched.
class RowBuffer {
 public:
  RowBuffer(int64_t row_bytes, int rows, int stride, uint8_t fill)
      : bytes_(static_cast<size_t>(rows == 0 ? 0 : std::abs(int64_t{stride}) * (rows - 1) + row_bytes), fill),
        stride_(stride), rows_(rows) {}
  uint8_t* row0() { return stride_ >= 0 || rows_ == 0 ? bytes_.data() : bytes_.data() - int64_t{stride_} * (rows_ - 1); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  int stride() const { return stride_; }

 private:
  std::vector<uint8_t> bytes_;
  int stride_;
  int rows_;
};

// A header over a RowBuffer, shaped like an image of the given type.
struct BufferImage {
  BufferImage(int width, int height, int channels, int type, int gap_bytes, bool bottom_up, uint8_t fill) {
    DizImg shape{width, height, 0, channels, type, 0, nullptr, nullptr};
    const int64_t row_bytes = RowBytes(shape);
    const int stride = static_cast<int>(row_bytes + gap_bytes) * (bottom_up ? -1 : 1);
    buffer = RowBuffer(row_bytes, height, stride, fill);
    image = shape;
    image.stride = stride;
    image.data = buffer.row0();
  }
  BufferImage(const BufferImage&) = delete;
  BufferImage& operator=(const BufferImage&) = delete;
  RowBuffer buffer{0, 0, 0, 0};
  DizImg image{};
};

inline void FillRandom(std::vector<uint8_t>& bytes, uint32_t seed) {
  std::mt19937 generator(seed);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator());
}

// Every byte of every row (including the spare bits of a partial last byte) set from the seed.
inline void FillRowsRandom(const DizImg& image, uint32_t seed) {
  std::mt19937 generator(seed);
  for (int y = 0; y < image.height; ++y)
    for (int64_t k = 0; k < RowBytes(image); ++k) Row(image, y)[k] = static_cast<uint8_t>(generator());
}

// The row bytes of an image, row after row, gaps left out.
inline std::vector<uint8_t> Snapshot(const DizImg& image) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < image.height; ++y) bytes.insert(bytes.end(), Row(image, y), Row(image, y) + RowBytes(image));
  return bytes;
}

inline std::string TypeName(int type) {
  static const char* const names[] = {"U1", "U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "F16", "F32", "F64"};
  return type >= 0 && type < TYP_COUNT ? names[type] : "T" + std::to_string(type);
}

}  // namespace diztest

#endif  // NYRIMGAPI_TEST_DIZIMG_TEST_SUPPORT_H
