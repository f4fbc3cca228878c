// The model of the flip, transposition, rotation and channel tests.
//
// Pixels live in canvases of exactly the bytes the images' rows reach, filled with random bytes,
// so bytes outside the pixels (row gaps, bits of a partial last byte beyond the row) hold values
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
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/opencv.h"

namespace transform_test {

using tro_test::BytesPerLine;
using tro_test::Canvas;
using tro_test::GetBit;
using tro_test::Place;
using tro_test::PutBit;
using tro_test::RandomBytesMat;
using tro_test::RowOf;
using tro_test::TestImage;
using tro_test::WrapMat;

inline std::string TypeParamName(const testing::TestParamInfo<int>& param) { return tro_test::TypeName(param.param); }

// Test names from the `name` field of table rows.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// How rows are laid out in a canvas: gaps are odd so that rows start at any alignment.
enum class ImageLayout { Packed, Gapped, BottomUp, BottomUpGapped };
inline const char* LayoutName(ImageLayout layout) {
  constexpr const char* kNames[] = {"packed", "gapped", "bottom-up", "bottom-up gapped"};
  return kNames[static_cast<int>(layout)];
}

// An image alone in a canvas of exactly its rows, every byte random.
inline TestImage RandomImage(int width, int height, int channels, int type, ImageLayout layout, uint32_t seed) {
  const bool gapped = layout == ImageLayout::Gapped || layout == ImageLayout::BottomUpGapped;
  const bool bottom_up = layout == ImageLayout::BottomUp || layout == ImageLayout::BottomUpGapped;
  TestImage image(width, height, channels, type, gapped ? 5 : 0, bottom_up);
  image.canvas().FillRandom(seed);
  return image;
}

// Destination pixel (dx, dy) = source pixel (sx, sy), bit for bit.
inline void CopyPixel(const DizImg& dst, int dx, int dy, const DizImg& src, int sx, int sy) {
  const int64_t bits = int64_t{src.channels} * GetDizTypeBits(src.element_type);
  uint8_t* d = RowOf(dst, dy);
  const uint8_t* s = RowOf(src, sy);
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
inline constexpr std::pair<ImageLayout, ImageLayout> kLayoutPairs[] = {
    {ImageLayout::Packed, ImageLayout::Packed},
    {ImageLayout::Gapped, ImageLayout::BottomUp},
    {ImageLayout::BottomUpGapped, ImageLayout::Packed},
    {ImageLayout::BottomUp, ImageLayout::Gapped}};

// OpenCV matrix types of the cross-checks: 8U, 16U, 32F and 64F with several channel counts.
inline constexpr int kCvTypes[] = {CV_8UC1,  CV_8UC3,  CV_8UC4,  CV_16UC1, CV_16UC3,
                                   CV_32FC1, CV_32FC3, CV_64FC1, CV_64FC2};
inline constexpr Size kCvSizes[] = {{1, 1}, {17, 9}, {127, 61}, {300, 40}};

}  // namespace transform_test
