// What the warp and integration tests share: images of random bytes, pixel access by
// coordinates, the check that every destination pixel is the source pixel a map names (or the
// fill), and headers over OpenCV matrices.
#ifndef NYRIMGPRC_TEST_TEST_RADIAL_SUPPORT_H
#define NYRIMGPRC_TEST_TEST_RADIAL_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"
#include "test_merge_support.h"

namespace warptest {

using mergetest::TestImage;

// Every byte of the image from the generator.
inline void FillBytes(TestImage& image, std::mt19937& random) {
  const int64_t row_bytes = image.RowElements() * GetDizTypeBytes(image.get()->element_type);
  for (int y = 0; y < image.height(); ++y)
    for (int64_t b = 0; b < row_bytes; ++b) image.Row(y)[b] = static_cast<uint8_t>(random());
}

inline int64_t PixelBytes(const TestImage& image) {
  return int64_t{image.get()->channels} * GetDizTypeBytes(image.get()->element_type);
}

inline const uint8_t* PixelAt(const TestImage& image, int x, int y) { return image.Row(y) + x * PixelBytes(image); }

// Source pixel index sy * width + sx of each destination pixel, -1 for the fill.
using SourceMap = std::vector<int64_t>;

// Every destination pixel from the source pixel at the same place.
inline SourceMap IdentityMap(int64_t pixels) {
  SourceMap map(static_cast<size_t>(pixels));
  for (int64_t i = 0; i < pixels; ++i) map[static_cast<size_t>(i)] = i;
  return map;
}

// dst pixel (x, y) must be src pixel map[y * w + x], or the fill (or its old value, fill null).
inline void ExpectMapped(const TestImage& dst, const TestImage& before, const TestImage& src, const SourceMap& map,
                         const uint8_t* fill) {
  const int64_t bytes = PixelBytes(dst);
  for (int y = 0; y < dst.height(); ++y) {
    for (int x = 0; x < dst.width(); ++x) {
      const int64_t index = map[static_cast<size_t>(y * dst.width() + x)];
      const uint8_t* want = index >= 0 ? PixelAt(src, static_cast<int>(index % src.width()),
                                                 static_cast<int>(index / src.width()))
                            : fill != nullptr ? fill
                                              : PixelAt(before, x, y);
      ASSERT_EQ(std::memcmp(PixelAt(dst, x, y), want, static_cast<size_t>(bytes)), 0)
          << "(" << x << ", " << y << ") should be " << (index >= 0 ? "source pixel " : "the fill ") << index;
    }
  }
}

// Headers described by hand from a table case (its dst_w, dst_h, dst_c, dst_type, null_dst_pixels
// and the same for src) over buffers of 0x5A bytes with rows of 64 bytes, so that a negative
// channel count or a foreign type code still has memory behind it.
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

// A header of the given element type over the matrix's pixels; the matrix keeps owning them.
inline DizImg WrapMat(cv::Mat& mat, int type) {
  DizImg image{};
  EXPECT_EQ(WrapAlignedBufferWithDizImage(&image, mat.data, mat.cols, mat.rows, mat.channels(), type,
                                          static_cast<int>(mat.step)),
            NO_ERRORS);
  return image;
}

}  // namespace warptest

#endif  // NYRIMGPRC_TEST_TEST_RADIAL_SUPPORT_H
