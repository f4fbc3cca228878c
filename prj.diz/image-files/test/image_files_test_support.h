// Shared pieces of the image file layer's tests: files and commands, owned
// images with deterministic contents, registered memory blocks, and ImageMagick as an oracle.
#ifndef IMAGE_FILES_TEST_IMAGE_FILES_TEST_SUPPORT_H
#define IMAGE_FILES_TEST_IMAGE_FILES_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image-files/image-files.h"
#include "test-support/image.h"
#include "test-support/temp-dir.h"

namespace imgtest {

namespace fs = std::filesystem;

using tro_test::TempDir;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

// Runs a shell command; its standard output, and whether it exited with 0.
inline bool Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, read);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status == 0;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs "convert <arguments> <dir/name>"; the path of the file ImageMagick wrote.
template <class Dir>
std::string Convert(const Dir& dir, const std::string& arguments, const std::string& name) {
  const std::string path = dir.file(name);
  EXPECT_TRUE(Shell("convert " + arguments + " " + Quoted(path))) << arguments;
  return path;
}

// ImageMagick's own decoding: the upright pixels as raw 8-bit or 16-bit samples.
inline std::vector<uint8_t> MagickPixels(const std::string& path, const std::string& map, int depth = 8) {
  std::string out;
  EXPECT_TRUE(Shell("convert " + Quoted(path) + " -auto-orient -depth " + std::to_string(depth) + " " + map + ":-",
                  &out))
      << path;
  return {out.begin(), out.end()};
}

// An image owned by the test.
class Image {
 public:
  Image() = default;
  Image(int width, int height, int channels, int type) {
    EXPECT_EQ(NewDizImagePrototype(&image_, width, height, channels, type), NO_ERRORS);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { FreeDizImage(&image_); }
  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }
  const DizImg& operator*() const { return image_; }
  const DizImg* operator->() const { return &image_; }
  uint8_t* row(int y) const { return image_.data + int64_t{y} * image_.stride; }
  size_t row_bytes() const { return static_cast<size_t>(GetDizImageBytesPerLine(&image_)); }

  // The packed pixel bytes, row after row.
  std::vector<uint8_t> Packed() const { return tro_test::SnapshotOf(image_); }
  // Deterministic contents that differ from pixel to pixel and from row to row.
  void FillPattern(uint32_t seed = 1) {
    uint32_t state = seed * 2654435761u + 12345u;
    for (int y = 0; y < image_.height; ++y)
      for (size_t i = 0; i < row_bytes(); ++i) {
        state = state * 1664525u + 1013904223u;
        row(y)[i] = static_cast<uint8_t>(state >> 24);
      }
  }
  // Describes and loads page `page` the usual way; the status of the first failing step.
  int Load(const std::string& path, int page = 0) {
    FreeDizImage(&image_);
    int status = GetDizImageFileProps(&image_, path.c_str(), page);
    if (status == NO_ERRORS) status = AllocDizImage(&image_);
    if (status == NO_ERRORS) status = LoadDizImage(&image_, path.c_str(), page);
    if (status != NO_ERRORS) FreeDizImage(&image_);
    return status;
  }

 private:
  DizImg image_{};
};

// A memory block registered for "mem://" paths while the object lives.
class MemoryFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes, const std::string& extension = "")
      : bytes_(std::move(bytes)) {
    RegisterImageMemoryBlock(bytes_.data(), bytes_.size());
    char text[128];
    std::snprintf(text, sizeof text, "mem://%p.%lu.%s", static_cast<void*>(bytes_.data()),
                  static_cast<unsigned long>(bytes_.size()), extension.c_str());
    path_ = text;
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { UnregisterImageMemoryBlock(bytes_.data()); }
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::vector<uint8_t> bytes_;
  std::string path_;
};

// The data of an APP1 marker: "Exif" 0 0 and a TIFF header whose first directory (at
// `directory_offset`) holds the given 12-byte entries (tag, type, count, first 16-bit value).
struct ExifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint16_t value;
};
inline std::vector<uint8_t> ExifPayload(bool big_endian, const std::vector<ExifEntry>& entries,
                                        uint32_t directory_offset = 8, int declared_entries = -1) {
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  const size_t tiff_start = payload.size();
  std::vector<uint8_t>& tiff = payload;
  auto put16 = [&](uint16_t v) {
    if (big_endian) {
      tiff.push_back(uint8_t(v >> 8));
      tiff.push_back(uint8_t(v));
    } else {
      tiff.push_back(uint8_t(v));
      tiff.push_back(uint8_t(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (big_endian) {
      put16(uint16_t(v >> 16));
      put16(uint16_t(v));
    } else {
      put16(uint16_t(v));
      put16(uint16_t(v >> 16));
    }
  };
  tiff.push_back(big_endian ? 'M' : 'I');
  tiff.push_back(big_endian ? 'M' : 'I');
  put16(42);
  put32(directory_offset);
  while (tiff.size() - tiff_start < directory_offset) tiff.push_back(0);
  put16(uint16_t(declared_entries < 0 ? entries.size() : size_t(declared_entries)));
  for (const ExifEntry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put16(e.value);
    put16(0);
  }
  put32(0);  // no next directory
  return payload;
}

// The JPEG stream with an APP1 marker holding `payload` inserted right after SOI.
inline std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& payload) {
  const size_t length = payload.size() + 2;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

inline std::vector<uint8_t> OrientationExif(uint16_t orientation, bool big_endian = false) {
  return ExifPayload(big_endian, {{0x0112, 3, 1, orientation}});
}

// Where upright pixel (x, y) comes from in a stored image of the given size, by orientation.
struct Point {
  int x;
  int y;
};
inline Point StoredPixelOf(int orientation, int x, int y, int stored_width, int stored_height) {
  const int w = stored_width, h = stored_height;
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
  }
}

// The upright packed bytes of a stored packed image of whole-byte pixels.
inline std::vector<uint8_t> UprightBytes(const std::vector<uint8_t>& stored, int width, int height, int pixel_bytes,
                                         int orientation) {
  const bool exchanged = orientation >= 5 && orientation <= 8;
  const int upright_width = exchanged ? height : width;
  const int upright_height = exchanged ? width : height;
  std::vector<uint8_t> upright;
  for (int y = 0; y < upright_height; ++y)
    for (int x = 0; x < upright_width; ++x) {
      const Point from = StoredPixelOf(orientation, x, y, width, height);
      const auto* pixel = &stored[(size_t(from.y) * size_t(width) + size_t(from.x)) * size_t(pixel_bytes)];
      upright.insert(upright.end(), pixel, pixel + pixel_bytes);
    }
  return upright;
}

// The largest absolute difference between two byte sequences of equal size (256 when the sizes
// differ).
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace imgtest

#endif  // IMAGE_FILES_TEST_IMAGE_FILES_TEST_SUPPORT_H
