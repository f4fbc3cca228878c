// The oracle of the warp and integration tests: every destination pixel is the source pixel a
// map names, or the fill.
#ifndef NYRIMGPRC_TEST_TEST_WARP_MODEL_H
#define NYRIMGPRC_TEST_TEST_WARP_MODEL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "test-support/image.h"

namespace warptest {

using tro_test::PixelAt;
using tro_test::PixelBytes;
using tro_test::TestImage;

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

}  // namespace warptest

#endif  // NYRIMGPRC_TEST_TEST_WARP_MODEL_H
