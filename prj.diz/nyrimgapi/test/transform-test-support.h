// Shared fixtures of the flip, transposition and rotation tests.
//
// Pixels live in canvases: heap buffers of exactly the bytes the images' rows reach, filled
// with random bytes, so AddressSanitizer catches any read or write past the last row byte and
// bytes outside the pixels (row gaps, bits of a partial last byte beyond the row) hold values
// that an operation must keep. The oracle is per pixel and independent of the library: the
// expected destination canvas is its old bytes with every destination pixel replaced by the
// mapped source pixel as it was before the call; the whole canvas is then compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgapi/dizimg.h"

namespace transform_test {

inline constexpr std::array<int, 12> kTypeBits = {1, 8, 16, 32, 64, 8, 16, 32, 64, 16, 32, 64};
inline constexpr std::array<const char*, 12> kTypeNames = {
    "UINT1", "UINT8", "UINT16", "UINT32", "UINT64", "INT8", "INT16", "INT32", "INT64", "REAL16",
    "REAL32", "REAL64"};

inline std::string TypeName(const testing::TestParamInfo<int>& param) { return kTypeNames[param.param]; }

// Test names from the `name` field of table rows.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

inline int64_t BytesPerLine(int width, int channels, int type) {
  return (int64_t{width} * channels * kTypeBits[type] + 7) / 8;
}

// How rows are laid out in a canvas: gaps are odd so that rows start at any alignment.
enum class Layout { Packed, Gapped, BottomUp, BottomUpGapped };
inline const char* LayoutName(Layout layout) {
  constexpr const char* kNames[] = {"packed", "gapped", "bottom-up", "bottom-up gapped"};
  return kNames[static_cast<int>(layout)];
}

// An exact-size byte buffer with random contents.
class Canvas {
 public:
  Canvas(size_t size, uint32_t seed) : size_(size), bytes_(new uint8_t[size]) {
    std::mt19937_64 random(seed);
    for (size_t i = 0; i < size_; i += 8) {
      const uint64_t word = random();
      std::memcpy(&bytes_[i], &word, std::min<size_t>(8, size_ - i));
    }
  }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  std::vector<uint8_t> Snapshot() const { return {bytes_.get(), bytes_.get() + size_}; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// A header over a canvas: row 0 at byte `offset`.
inline DizImg Place(Canvas& canvas, int width, int height, int channels, int type, ptrdiff_t offset,
                    int stride) {
  DizImg image{};
  image.width = width;
  image.height = height;
  image.channels = channels;
  image.element_type = type;
  image.stride = stride;
  image.data = canvas.data() + offset;
  return image;
}

// An image alone in a canvas of exactly its rows.
class TestImage {
 public:
  TestImage(int width, int height, int channels, int type, Layout layout, uint32_t seed)
      : canvas_(CanvasBytes(width, height, channels, type, layout), seed) {
    const int64_t row = BytesPerLine(width, channels, type);
    const bool gapped = layout == Layout::Gapped || layout == Layout::BottomUpGapped;
    const int pitch = static_cast<int>(row + (gapped ? 5 : 0));
    const bool bottom_up = layout == Layout::BottomUp || layout == Layout::BottomUpGapped;
    header_ = Place(canvas_, width, height, channels, type,
                    bottom_up ? ptrdiff_t{pitch} * (height - 1) : 0, bottom_up ? -pitch : pitch);
  }
  DizImg* get() { return &header_; }
  Canvas& canvas() { return canvas_; }

 private:
  static size_t CanvasBytes(int width, int height, int channels, int type, Layout layout) {
    const int64_t row = BytesPerLine(width, channels, type);
    const int64_t gap = layout == Layout::Gapped || layout == Layout::BottomUpGapped ? 5 : 0;
    return height == 0 ? 0 : static_cast<size_t>((height - 1) * (row + gap) + row);
  }

  Canvas canvas_;
  DizImg header_{};
};

inline bool GetBit(const uint8_t* row, int64_t bit) { return (row[bit / 8] >> (7 - bit % 8)) & 1; }
inline void PutBit(uint8_t* row, int64_t bit, bool value) {
  const auto mask = static_cast<uint8_t>(0x80u >> (bit % 8));
  row[bit / 8] = static_cast<uint8_t>(value ? row[bit / 8] | mask : row[bit / 8] & ~mask);
}

inline uint8_t* Row(const DizImg& image, int y) { return image.data + ptrdiff_t{y} * image.stride; }

// Destination pixel (dx, dy) = source pixel (sx, sy), bit for bit.
inline void CopyPixel(const DizImg& dst, int dx, int dy, const DizImg& src, int sx, int sy) {
  const int64_t bits = int64_t{src.channels} * kTypeBits[src.element_type];
  uint8_t* d = Row(dst, dy);
  const uint8_t* s = Row(src, sy);
  if (bits % 8 == 0) {
    std::memcpy(d + dx * bits / 8, s + sx * bits / 8, static_cast<size_t>(bits / 8));
    return;
  }
  for (int64_t i = 0; i < bits; ++i) PutBit(d, dx * bits + i, GetBit(s, sx * bits + i));
}

// The source pixel that destination pixel (x, y) shows.
using PixelMap = std::function<std::pair<int, int>(int x, int y)>;

inline PixelMap TransposeMap() {
  return [](int x, int y) { return std::pair{y, x}; };
}

// A source of width x height turned clockwise by `turns` & 3 quarter turns; a flip is a turn
// (FO_BOTH) or a mirror.
inline PixelMap RotateMap(int turns, int width, int height) {
  switch (turns & 3) {
    case 0: return [](int x, int y) { return std::pair{x, y}; };
    case 1: return [=](int x, int y) { return std::pair{y, height - 1 - x}; };
    case 2: return [=](int x, int y) { return std::pair{width - 1 - x, height - 1 - y}; };
    default: return [=](int x, int y) { return std::pair{width - 1 - y, x}; };
  }
}

inline PixelMap FlipMap(int mode, int width, int height) {
  if (mode == FO_VERTICAL) return [=](int x, int y) { return std::pair{x, height - 1 - y}; };
  if (mode == FO_HORIZONTAL) return [=](int x, int y) { return std::pair{width - 1 - x, y}; };
  return RotateMap(2, width, height);
}

// The header `image` as seen in a copy of its canvas.
inline DizImg Rebase(const DizImg& image, Canvas& canvas, std::vector<uint8_t>& copy) {
  DizImg rebased = image;
  rebased.data = copy.data() + (image.data - canvas.data());
  return rebased;
}

// Runs `operation` and checks its result (0) and every byte of the destination canvas. The
// source may live in the destination's canvas.
inline void ExpectMapped(Canvas& dst_canvas, const DizImg& dst, Canvas& src_canvas, const DizImg& src,
                         const PixelMap& map, const std::function<int()>& operation) {
  std::vector<uint8_t> expected = dst_canvas.Snapshot();
  // A source in the destination's canvas is read as it was before the call, not as written.
  std::vector<uint8_t> src_before = &src_canvas == &dst_canvas ? expected : src_canvas.Snapshot();
  const DizImg old_src = Rebase(src, src_canvas, src_before);
  const DizImg want = Rebase(dst, dst_canvas, expected);
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      const auto [sx, sy] = map(x, y);
      CopyPixel(want, x, y, old_src, sx, sy);
    }
  ASSERT_EQ(operation(), NO_ERRORS);
  const auto wrong = std::mismatch(expected.begin(), expected.end(), dst_canvas.data()).first;
  ASSERT_TRUE(wrong == expected.end()) << "first wrong byte at canvas offset " << wrong - expected.begin();
}

inline void ExpectMapped(TestImage& dst, TestImage& src, const PixelMap& map,
                         const std::function<int()>& operation) {
  ExpectMapped(dst.canvas(), *dst.get(), src.canvas(), *src.get(), map, operation);
}

// A source and a destination in one canvas, for operations over shared memory.
struct SharedCase {
  const char* name;
  int width, height, channels, type;  // of the source
  ptrdiff_t src_offset;
  int src_stride;
  ptrdiff_t dst_offset;
  int dst_stride;
};

// The images of a shared case in a canvas of exactly the bytes that both reach; the
// destination is dst_width x dst_height.
class SharedImages {
 public:
  SharedImages(const SharedCase& c, int dst_width, int dst_height, uint32_t seed)
      : canvas_(std::max(Reach(c, c.src_offset, c.src_stride, c.width, c.height),
                         Reach(c, c.dst_offset, c.dst_stride, dst_width, dst_height)),
                seed),
        src_(Place(canvas_, c.width, c.height, c.channels, c.type, c.src_offset, c.src_stride)),
        dst_(Place(canvas_, dst_width, dst_height, c.channels, c.type, c.dst_offset, c.dst_stride)) {}

  // Expects `operation` (reading src, writing dst) to leave dst = the mapped source as it was.
  void ExpectMapped(const PixelMap& map, const std::function<int(DizImg* dst, const DizImg* src)>& operation) {
    transform_test::ExpectMapped(canvas_, dst_, canvas_, src_, map, [&] { return operation(&dst_, &src_); });
  }

 private:
  static size_t Reach(const SharedCase& c, ptrdiff_t offset, int stride, int width, int rows) {
    const ptrdiff_t last = offset + ptrdiff_t{stride} * (rows - 1);
    return static_cast<size_t>(std::max(offset, last) + BytesPerLine(width, c.channels, c.type));
  }

  Canvas canvas_;
  DizImg src_;
  DizImg dst_;
};

// Image shapes around the vector and block steps of the kernels.
struct Size {
  int width;
  int height;
};
inline constexpr Size kSizes[] = {{1, 1},   {1, 17},  {17, 1},  {3, 7},   {7, 3},    {8, 8},
                                  {9, 9},   {15, 16}, {16, 15}, {17, 17}, {31, 33},  {32, 32},
                                  {33, 31}, {32, 16}, {13, 10}, {40, 37}, {45, 21},  {77, 75},
                                  {127, 61}, {130, 17}, {300, 40}, {300, 15}};
inline constexpr int kChannels[] = {1, 2, 3, 4, 7, 8};

// Source and destination layouts crossed so that every layout is read and written.
inline constexpr std::pair<Layout, Layout> kLayoutPairs[] = {{Layout::Packed, Layout::Packed},
                                                             {Layout::Gapped, Layout::BottomUp},
                                                             {Layout::BottomUpGapped, Layout::Packed},
                                                             {Layout::BottomUp, Layout::Gapped}};

// OpenCV views the same pixels: depth to element type.
inline int TypeOfDepth(int depth) {
  switch (depth) {
    case CV_8U: return TYP_UINT8;
    case CV_8S: return TYP_INT8;
    case CV_16U: return TYP_UINT16;
    case CV_16S: return TYP_INT16;
    case CV_32S: return TYP_INT32;
    case CV_32F: return TYP_REAL32;
    default: return TYP_REAL64;
  }
}

inline DizImg WrapMat(cv::Mat& mat) {
  DizImg image{};
  EXPECT_EQ(WrapAlignedBufferWithDizImage(&image, mat.data, mat.cols, mat.rows, mat.channels(),
                                          TypeOfDepth(mat.depth()), static_cast<int>(mat.step)),
            NO_ERRORS);
  return image;
}

inline cv::Mat RandomMat(int rows, int cols, int cv_type, uint64_t seed) {
  cv::Mat mat(rows, cols, cv_type);
  cv::RNG random(seed);
  if (mat.depth() == CV_32F || mat.depth() == CV_64F) {
    random.fill(mat, cv::RNG::UNIFORM, -1000.0, 1000.0);
  } else {
    cv::Mat bytes(rows, cols * static_cast<int>(mat.elemSize()), CV_8U, mat.data, mat.step);
    random.fill(bytes, cv::RNG::UNIFORM, 0, 256);
  }
  return mat;
}

// OpenCV matrix types of the cross-checks: 8U, 16U, 32F and 64F with several channel counts.
inline constexpr int kCvTypes[] = {CV_8UC1,  CV_8UC3,  CV_8UC4,  CV_16UC1, CV_16UC3,
                                   CV_32FC1, CV_32FC3, CV_64FC1, CV_64FC2};
inline constexpr Size kCvSizes[] = {{1, 1}, {17, 9}, {127, 61}, {300, 40}};

}  // namespace transform_test
