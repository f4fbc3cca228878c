/*
 * Builds, copies, fills and snapshots images for tests. A test image pairs a byte buffer with a
 * header that points into it, so construction, copying and assignment must keep the two together.
 * The snapshot and fill helpers for headers visit only the pixel bytes of each row and leave gaps
 * and margins alone.
 */
#include "test-support/image.h"

#include "test-support/values.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tro_test {

int64_t RowBytesOf(const DizImg& image) { return (RowBitsOf(image) + 7) / 8; }

// The allocation's result is kept instead of thrown, so a test can check a refused shape through
// `status()`.
LibraryImage::LibraryImage(int width, int height, int channels, int type, int stride, int alignment) {
  image_.width = width;
  image_.height = height;
  image_.channels = channels;
  image_.element_type = type;
  image_.stride = stride;
  status_ = AllocDizImage(&image_, alignment);
}

std::vector<uint8_t> SnapshotOf(const DizImg& image) {
  std::vector<uint8_t> bytes;
  const int64_t row_bytes = RowBytesOf(image);
  for (int y = 0; y < image.height; ++y) bytes.insert(bytes.end(), RowOf(image, y), RowOf(image, y) + row_bytes);
  return bytes;
}

TestImage::TestImage(int width, int height, int channels, int type, const Layout& layout) {
  image_ = DizImg{width, height, 0, channels, type, 0, nullptr, nullptr};
  const int64_t bits = int64_t{channels} * GetDizTypeBits(type);
  // A margin moves the first pixel sideways, and a byte pointer cannot start in the middle of a
  // byte.
  if (layout.margin != 0 && bits % 8 != 0) throw std::invalid_argument("margins need whole-byte pixels");
  const int64_t outer_height = int64_t{height} + 2 * layout.margin;
  const int64_t row_bytes = ((int64_t{width} + 2 * layout.margin) * bits + 7) / 8;
  const int64_t stride = row_bytes + layout.gap_bytes;
  // The last row has no gap after it. A 4x3 one-channel U8 image with margin 1 and gap 2 has 5
  // outer rows of 6 bytes, stride 8 and 8 * 4 + 6 = 38 bytes.
  const int64_t total = outer_height <= 0 || row_bytes == 0 ? 0 : stride * (outer_height - 1) + row_bytes;
  canvas_ = Canvas::Filled(static_cast<size_t>(total + layout.misalign), layout.fill);
  image_.stride = static_cast<int32_t>(layout.bottom_up ? -stride : stride);
  if (total == 0) {
    // An empty image keeps a pointer only where its shape says it has pixels.
    image_.data = width > 0 && height > 0 && channels > 0 ? canvas_.data() + layout.misalign : nullptr;
    return;
  }
  uint8_t* top = canvas_.data() + layout.misalign + (layout.bottom_up ? stride * (outer_height - 1) : 0);
  // The signed stride steps over the margin rows in either direction. In the 4x3 example pixel (0,
  // 0) is at byte 8 + 1 = 9 top-down, and at 32 - 8 + 1 = 25 bottom-up.
  image_.data = top + int64_t{layout.margin} * image_.stride + int64_t{layout.margin} * bits / 8;
}

TestImage::TestImage(const TestImage& other) : canvas_(other.canvas_), image_(other.image_) {
  // The copied header still points into the other image's buffer, so it is moved to the same
  // offset in this one. A null pointer stays null.
  if (other.image_.data != nullptr) image_.data = canvas_.data() + (other.image_.data - other.canvas_.data());
}

TestImage& TestImage::operator=(const TestImage& other) {
  // Swapping with a copy keeps each buffer with the header that points into it, and makes
  // self-assignment work.
  TestImage copy(other);
  std::swap(canvas_, copy.canvas_);
  std::swap(image_, copy.image_);
  return *this;
}

void Canvas::FillRandom(uint32_t seed) {
  std::mt19937_64 random(seed);
  for (size_t i = 0; i < bytes_.size(); i += 8) {
    const uint64_t word = random();
    // The last word may be cut short: 13 bytes take 8 from the first word and 5 from the second.
    std::memcpy(&bytes_[i], &word, std::min<size_t>(8, bytes_.size() - i));
  }
}

int64_t TestImage::RowBytes() const { return RowBytesOf(image_); }

std::vector<uint8_t> TestImage::Snapshot() const { return SnapshotOf(image_); }

void FillRandomBytes(std::vector<uint8_t>& bytes, uint32_t seed) {
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
}

void FillRandomBytes(const DizImg& image, uint32_t seed) {
  std::mt19937 random(seed);
  FillRandomBytes(image, random);
}

// The generator is advanced in place, so successive calls with the same one continue its sequence
// instead of repeating the pixels.
void FillRandomBytes(const DizImg& image, std::mt19937& random) {
  const int64_t row_bytes = RowBytesOf(image);
  for (int y = 0; y < image.height; ++y)
    for (int64_t k = 0; k < row_bytes; ++k) RowOf(image, y)[k] = static_cast<uint8_t>(random());
}

}  // namespace tro_test
