// An image owned by a test, over a buffer of exactly the bytes its rows span: the last row ends
// at the end of the allocation (or of the margin below it), so AddressSanitizer reports any
// access past it. Rows may have gaps between them, run bottom-up (negative stride), start at
// any alignment and sit inside a margin of pixels that operations reading beside the image
// (BO_IGNORE) find there. Every byte starts as the layout's fill, so a test sees that gaps and
// margins stay untouched.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "test-support/element-types.h"

namespace tro_test {

// An exact-size byte buffer that holds one image or several (whose rows may interleave).
class Canvas {
 public:
  // Random bytes from the seed.
  Canvas(size_t size, uint32_t seed) : bytes_(size) { FillRandom(seed); }
  static Canvas Filled(size_t size, uint8_t byte) { return Canvas(std::vector<uint8_t>(size, byte)); }
  void FillRandom(uint32_t seed);
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> Snapshot() const { return bytes_; }

 private:
  explicit Canvas(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> bytes_;
};

// A header over a canvas: row 0 at byte `offset`.
inline DizImg Place(Canvas& canvas, int width, int height, int channels, int type, ptrdiff_t offset, int stride) {
  return DizImg{width, height, stride, channels, type, 0, canvas.data() + offset, nullptr};
}

struct Layout {
  int gap_bytes = 0;  // between the end of a row (its margin included) and the next row
  bool bottom_up = false;
  int margin = 0;    // pixels of buffer on every side of the image; whole-byte types only
  int misalign = 0;  // bytes of the allocation before the first row
  uint8_t fill = 0xA5;
};

class TestImage {
 public:
  TestImage(int width, int height, int channels, int type, int gap_bytes = 0, bool bottom_up = false,
            int misalign = 0)
      : TestImage(width, height, channels, type, Layout{gap_bytes, bottom_up, 0, misalign}) {}
  TestImage(int width, int height, int channels, int type, const Layout& layout);
  TestImage(const TestImage& other);
  TestImage& operator=(const TestImage& other);

  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }
  int width() const { return image_.width; }
  int height() const { return image_.height; }
  int channels() const { return image_.channels; }
  int64_t RowElements() const { return int64_t{image_.width} * image_.channels; }
  // The bytes of a row's pixels (a partial last byte of a one-bit row counts).
  int64_t RowBytes() const;
  // Row y of the image; rows -margin .. height + margin - 1 lie in the buffer.
  uint8_t* Row(int y) const { return image_.data + int64_t{y} * image_.stride; }
  // The whole allocation, margins and gaps included.
  Canvas& canvas() { return canvas_; }
  const std::vector<uint8_t>& bytes() const { return canvas_.bytes(); }
  std::vector<uint8_t>& bytes() { return canvas_.bytes(); }
  // The pixel bytes row after row, gaps and margins left out.
  std::vector<uint8_t> Snapshot() const;

  // Element i of row y.
  template <class T>
  T At(int y, int64_t i) const {
    T value;
    std::memcpy(&value, Row(y) + i * int64_t{sizeof(T)}, sizeof value);
    return value;
  }
  template <class T>
  void Set(int y, int64_t i, T value) {
    std::memcpy(Row(y) + i * int64_t{sizeof(T)}, &value, sizeof value);
  }
  // Channel c of pixel (x, y); pixels of the margin are reachable.
  template <class T>
  T Get(int x, int y, int c) const {
    return At<T>(y, int64_t{x} * image_.channels + c);
  }
  template <class T>
  void Put(int x, int y, int c, T value) {
    Set<T>(y, int64_t{x} * image_.channels + c, value);
  }

 private:
  Canvas canvas_ = Canvas::Filled(0, 0);
  DizImg image_{};
};

// A TestImage of elements of type T, whose pixels are read and written without naming T.
template <class T>
class TypedImage : public TestImage {
 public:
  TypedImage(int width, int height, int channels, const Layout& layout = {})
      : TestImage(width, height, channels, TypeCode<T>::kValue, layout) {}
  T Get(int x, int y, int c) const { return TestImage::Get<T>(x, y, c); }
  void Set(int x, int y, int c, T value) { Put<T>(x, y, c, value); }
};

// The bytes of one pixel, and pixel (x, y), of a whole-byte image.
inline int64_t PixelBytes(const TestImage& image) {
  return int64_t{image.channels()} * GetDizTypeBytes(image.get()->element_type);
}
inline const uint8_t* PixelAt(const TestImage& image, int x, int y) { return image.Row(y) + x * PixelBytes(image); }

// Headers described by hand from a table case (its dst_w, dst_h, dst_c, dst_type,
// null_dst_pixels and the same for src) over buffers of 0x5A bytes with rows of 64 bytes, so
// that a negative channel count or a foreign type code still has memory behind it.
template <class Case>
struct HandMadeImages {
  explicit HandMadeImages(const Case& c)
      : dst{c.dst_w, c.dst_h, 64, c.dst_c, c.dst_type, 0, c.null_dst_pixels ? nullptr : dst_bytes.data(), nullptr},
        src{c.src_w, c.src_h, 64, c.src_c, c.src_type, 0, c.null_src_pixels ? nullptr : src_bytes.data(), nullptr} {}
  bool DestinationUntouched() const { return dst_bytes == std::vector<uint8_t>(dst_bytes.size(), 0x5A); }

  std::vector<uint8_t> dst_bytes = std::vector<uint8_t>(1024, 0x5A);
  std::vector<uint8_t> src_bytes = std::vector<uint8_t>(1024, 0x5A);
  DizImg dst;
  DizImg src;
};

// An image whose pixels the library allocated (AllocDizImage) and frees.
class LibraryImage {
 public:
  LibraryImage(int width, int height, int channels, int type, int stride = 0, int alignment = 16);
  LibraryImage(const LibraryImage&) = delete;
  LibraryImage& operator=(const LibraryImage&) = delete;
  ~LibraryImage() { FreeDizImage(&image_); }
  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }
  const DizImg& operator*() const { return image_; }
  const DizImg* operator->() const { return &image_; }
  // What AllocDizImage returned.
  int status() const { return status_; }

 private:
  DizImg image_{};
  int status_ = 0;
};

// A copy of a header with one field changed, for tables of statuses.
template <class Field, class Value>
DizImg With(DizImg image, Field DizImg::*field, Value value) {
  image.*field = static_cast<Field>(value);
  return image;
}

// Bit `bit` of a row of one-bit pixels, the first pixel in the high bit.
inline bool GetBit(const uint8_t* bytes, int64_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }
inline void PutBit(uint8_t* bytes, int64_t bit, bool value) {
  const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
  bytes[bit / 8] = static_cast<uint8_t>(value ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
}

inline int64_t BytesPerLine(int width, int channels, int type) {
  return (int64_t{width} * channels * GetDizTypeBits(type) + 7) / 8;
}

// The bits and bytes of a row of `image` (any header, not only a TestImage's).
inline int64_t RowBitsOf(const DizImg& image) {
  return int64_t{image.width} * image.channels * GetDizTypeBits(image.element_type);
}
int64_t RowBytesOf(const DizImg& image);
inline uint8_t* RowOf(const DizImg& image, int y) { return image.data + int64_t{y} * image.stride; }
// The pixel bytes of `image`, row after row, gaps left out.
std::vector<uint8_t> SnapshotOf(const DizImg& image);

template <class T>
T ElementAt(const DizImg& image, int64_t y, int64_t i) {
  T value;
  std::memcpy(&value, image.data + y * image.stride + i * int64_t{sizeof(T)}, sizeof value);
  return value;
}

// The elements of an image, row after row, channels interleaved.
template <class T>
std::vector<T> Elements(const DizImg& image) {
  std::vector<T> out;
  const int64_t n = int64_t{image.width} * image.channels;
  for (int y = 0; y < image.height; ++y)
    for (int64_t i = 0; i < n; ++i) out.push_back(ElementAt<T>(image, y, i));
  return out;
}

}  // namespace tro_test
