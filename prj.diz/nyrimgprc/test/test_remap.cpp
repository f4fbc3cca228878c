// GeneralTransformImage: the sentinel with and without a fill element, zero and negative
// offsets, every element size against a direct model, the visiting order over shared memory,
// cv::remap(INTER_NEAREST) with the equivalent coordinate maps as an oracle, and the checks in
// their order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/opencv.h"
#include "nyrimgprc/remap.h"
#include "test_scale_model.h"

namespace remaptest {
namespace {

using tro_test::AllElementTypes;
using tro_test::FillRandom;
using tro_test::TestImage;
using tro_test::TypeCode;

// Map elements are signed 32-bit, so the constant is cast once here to be stored and compared as
// such.
constexpr int32_t kSentinel = static_cast<int32_t>(GENERAL_TRANSFORM_SENTINEL);

// The byte offset of source pixel (x, y).
int32_t OffsetOf(const TestImage& src, int x, int y) {
  const DizImg& d = *src.get();
  // The sum is formed in 64 bits and narrowed to the map's element type last. The column is scaled
  // by the element size alone, so this holds for one-channel images only. With 2-byte elements,
  // pixel (1, 0) lies at 2. A bottom-up image has a negative stride, which makes the offsets of
  // lower rows negative.
  return static_cast<int32_t>(int64_t{y} * d.stride + int64_t{x} * GetDizTypeBytes(d.element_type));
}

// Each inner vector becomes one map row. The width comes from the first, so there must be at least
// one row and all must be equally long.
TestImage MapOf(const std::vector<std::vector<int32_t>>& rows) {
  TestImage map(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1, TYP_INT32);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      map.Set<int32_t>(static_cast<int>(y), static_cast<int64_t>(x), rows[y][x]);
  return map;
}

TEST(Remap, SentinelTakesTheFillOrKeepsThePixel) {
  TestImage src(2, 1, 1, TYP_UINT16);
  src.Set<uint16_t>(0, 0, 11);
  src.Set<uint16_t>(0, 1, 22);
  // Offsets count bytes, not pixels: 2 addresses the second uint16_t and 0 the first, so the row
  // becomes 22, the fill, 11.
  const TestImage map = MapOf({{2, kSentinel, 0}});
  TestImage dst(3, 1, 1, TYP_UINT16);
  // 99 occurs neither in the source nor as the fill, so a pixel that was not written stays
  // recognisable.
  for (int i = 0; i < 3; ++i) dst.Set<uint16_t>(0, i, 99);
  const uint16_t fill = 7;
  ASSERT_EQ(GeneralTransformImage(dst.get(), src.get(), map.get(), &fill, 0), 0);
  EXPECT_EQ(dst.At<uint16_t>(0, 0), 22);
  EXPECT_EQ(dst.At<uint16_t>(0, 1), 7);
  EXPECT_EQ(dst.At<uint16_t>(0, 2), 11);
  // The first call left the fill here. Without putting 99 back, the second call could not show
  // that a null fill keeps the old pixel.
  dst.Set<uint16_t>(0, 1, 99);
  ASSERT_EQ(GeneralTransformImage(dst.get(), src.get(), map.get(), nullptr, 0), 0);
  EXPECT_EQ(dst.At<uint16_t>(0, 1), 99);
}

TEST(Remap, ZeroMapCopiesTheFirstElementEverywhere) {
  TestImage src(10, 10, 1, TYP_REAL64);
  src.Set<double>(0, 0, -2.5);
  // The neighbour gets a different value, so a read that strays from offset 0 along the row would
  // show.
  src.Set<double>(0, 1, 8.0);
  TestImage zero_map(640, 480, 1, TYP_INT32);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) zero_map.Set<int32_t>(y, x, 0);
  TestImage dst(640, 480, 1, TYP_REAL64, 8);
  ASSERT_EQ(GeneralTransformImage(dst.get(), src.get(), zero_map.get(), nullptr, 0), 0);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) ASSERT_EQ(dst.At<double>(y, x), -2.5);
}

TEST(Remap, NegativeOffsetsOfABottomUpSource) {
  TestImage src(3, 3, 1, TYP_INT8, 2, /*bottom_up=*/true);
  // Every pixel gets its own value, so each expectation names one source position: (2, 2) holds
  // -22 and (0, 1) holds -10.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Set<int8_t>(y, x, static_cast<int8_t>(-10 * y - x));
  // With a positive stride no offset below would be negative and the test would prove nothing.
  ASSERT_LT(src.get()->stride, 0);
  const TestImage map = MapOf({{OffsetOf(src, 2, 2), OffsetOf(src, 0, 1)}, {OffsetOf(src, 1, 0), OffsetOf(src, 2, 1)}});
  TestImage dst(2, 2, 1, TYP_INT8);
  ASSERT_EQ(GeneralTransformImage(dst.get(), src.get(), map.get(), nullptr, 0), 0);
  EXPECT_EQ(dst.At<int8_t>(0, 0), -22);
  EXPECT_EQ(dst.At<int8_t>(0, 1), -10);
  EXPECT_EQ(dst.At<int8_t>(1, 0), -1);
  EXPECT_EQ(dst.At<int8_t>(1, 1), -12);
}

// Pixels are visited from the top row down and from the left, and every read sees the writes
// before it: over its own source, a map that reads each pixel's left neighbour smears the first
// pixel across the row, one that reads the right neighbour shifts the row left.
TEST(Remap, VisitsPixelsInOrderOverSharedMemory) {
  TestImage image(6, 2, 1, TYP_UINT32);
  // Row 0 holds 1 to 6 and row 1 holds 11 to 16.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) image.Set<uint32_t>(y, x, static_cast<uint32_t>(10 * y + x + 1));
  std::vector<std::vector<int32_t>> rows(2, std::vector<int32_t>(6));
  // Row 0 reads x - 1 and row 1 reads x + 1. The end pixels, which have no such neighbour, read
  // themselves.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x)
      rows[y][x] = y == 0 ? OffsetOf(image, x == 0 ? 0 : x - 1, 0) : OffsetOf(image, x < 5 ? x + 1 : 5, 1);
  const TestImage map = MapOf(rows);
  ASSERT_EQ(GeneralTransformImage(image.get(), image.get(), map.get(), nullptr, 0), 0);
  // Pixel 1 takes the 1 of pixel 0, then pixel 2 takes the 1 just written, and so on. Reading from
  // an untouched copy would give 1, 1, 2, 3, 4, 5 instead.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(image.At<uint32_t>(0, x), 1u);
  // Here the neighbour is read before it is overwritten, giving 12, 13, 14, 15, 16, 16. Going from
  // right to left would spread 16 over the whole row.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(image.At<uint32_t>(1, x), static_cast<uint32_t>(12 + (x < 5 ? x : 4)));
}

// The fixture is empty and only carries the element type into the typed test.
template <class T>
class RemapTypes : public ::testing::Test {};
TYPED_TEST_SUITE(RemapTypes, AllElementTypes);

// Random sources, maps mixing source pixels and sentinels, views with gaps and bottom-up rows.
TYPED_TEST(RemapTypes, CopiesTheAddressedElementsBitForBit) {
  using T = TypeParam;
  // The seed is fixed, so failures repeat. The generator runs on through both passes, which
  // therefore draw different data.
  std::mt19937_64 random(21);
  for (const bool bottom_up : {false, true}) {
    TestImage src(13, 7, 1, TypeCode<T>::kValue, 3, bottom_up);
    FillRandom<T>(src, random);
    // The map's rows run opposite to the source's, so the two strides differ in sign and each must
    // be followed on its own.
    TestImage map(17, 9, 1, TYP_INT32, 4, !bottom_up);
    // These keep the drawn coordinates for the direct model below; -1 in source_x marks a
    // sentinel, whose source_y is then ignored.
    std::vector<int> source_x(17 * 9), source_y(17 * 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        const bool outside = random() % 5 == 0;
        source_x[y * 17 + x] = outside ? -1 : static_cast<int>(random() % 13);
        source_y[y * 17 + x] = static_cast<int>(random() % 7);
        map.Set<int32_t>(y, x, outside ? kSentinel : OffsetOf(src, source_x[y * 17 + x], source_y[y * 17 + x]));
      }
    TestImage dst(17, 9, 1, TypeCode<T>::kValue, 1);
    FillRandom<T>(dst, random);
    // Taken before the first call, as the reference for pixels that a sentinel must leave alone.
    const TestImage before = dst;
    T fill;
    std::memset(&fill, 0x5C, sizeof fill);
    // The run without a fill has to come first. The run with one overwrites the sentinel pixels,
    // after which they could no longer be compared with their earlier content.
    for (const bool with_fill : {false, true}) {
      ASSERT_EQ(GeneralTransformImage(dst.get(), src.get(), map.get(), with_fill ? &fill : nullptr, 0), 0);
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
          const int sx = source_x[y * 17 + x], sy = source_y[y * 17 + x];
          const T expected = sx >= 0 ? src.At<T>(sy, sx) : with_fill ? fill : before.At<T>(y, x);
          const T actual = dst.At<T>(y, x);
          // Bytes are compared because == would reject two identical NaNs and accept 0.0 for -0.0.
          ASSERT_EQ(std::memcmp(&expected, &actual, sizeof(T)), 0) << x << ", " << y;
        }
    }
  }
}

// cv::remap with nearest sampling of whole coordinates and a constant border is the same copy.
TEST(RemapOpenCV, MatchesRemapNearestWithEquivalentMaps) {
  cv::RNG rng(5);
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F}) {
    cv::Mat src(480, 752, depth);
    // One row holds as many bytes as a source row, 752 * 8 = 6016 for CV_64F, so one byte
    // generator covers each depth.
    cv::Mat bytes(480, 752 * static_cast<int>(src.elemSize()), CV_8U);
    rng.fill(bytes, cv::RNG::UNIFORM, 0, 256);
    for (int y = 0; y < src.rows; ++y) std::memcpy(src.ptr(y), bytes.ptr(y), bytes.cols);
    // Random bytes can form NaNs, which compare unequal even to themselves and would count as
    // mismatches below, so real depths get ordinary values instead.
    if (depth == CV_32F || depth == CV_64F) rng.fill(src, cv::RNG::UNIFORM, -1e3, 1e3);
    cv::Mat map_x(480, 752, CV_32F), map_y(480, 752, CV_32F), offsets(480, 752, CV_32S);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 752; ++x) {
        // A turn by 0.1 rad about the centre: the corners fall outside.
        const int sx = static_cast<int>(std::floor(376 + (x - 376) * std::cos(0.1) - (y - 240) * std::sin(0.1)));
        const int sy = static_cast<int>(std::floor(240 + (x - 376) * std::sin(0.1) + (y - 240) * std::cos(0.1)));
        // Whole numbers of this size are exact in a float, so nearest sampling has nothing to
        // round.
        map_x.at<float>(y, x) = static_cast<float>(sx);
        map_y.at<float>(y, x) = static_cast<float>(sy);
        const bool inside = sx >= 0 && sx < 752 && sy >= 0 && sy < 480;
        // The multiplication by step is unsigned, so it is done only for coordinates inside the
        // image. The largest offset, 479 * 6016 + 751 * 8 = 2887672 for CV_64F, fits the map's 32
        // bits.
        offsets.at<int32_t>(y, x) = inside ? static_cast<int32_t>(sy * src.step + sx * src.elemSize()) : kSentinel;
      }
    // Our destination is allocated up front because it is wrapped as a descriptor; cv::remap
    // allocates its own.
    cv::Mat expected, ours(480, 752, depth);
    cv::remap(src, expected, map_x, map_y, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(3));
    DizImg d_src = tro_test::WrapMat(src), d_dst = tro_test::WrapMat(ours),
           d_map = tro_test::WrapMat(offsets);
    // A one-pixel matrix converts 3 to the element type of this depth, so its data pointer serves
    // as the fill element and matches the border value.
    cv::Mat fill_mat(1, 1, depth, cv::Scalar::all(3));
    ASSERT_EQ(GeneralTransformImage(&d_dst, &d_src, &d_map, fill_mat.data, 0), 0);
    // The comparison gives a mask with 255 at each differing element, so a sum of 0 means none
    // differ.
    EXPECT_EQ(cv::norm(expected != ours, cv::NORM_L1), 0) << "depth " << depth;
  }
}

TEST(RemapStatus, ChecksInOrder) {
  const TestImage src(10, 10, 1, TYP_UINT8), map(64, 48, 1, TYP_INT32);
  TestImage dst(64, 48, 1, TYP_UINT8);
  // Each call here spoils one argument and keeps the others valid, so the status can be put down
  // to that argument.
  EXPECT_EQ(GeneralTransformImage(dst.get(), nullptr, map.get(), nullptr, 0), -1);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(GeneralTransformImage(nullptr, src.get(), map.get(), nullptr, 0), -1);

  // A source that differs from the destination in element type or channel count gives -1.
  const TestImage signed_src(10, 10, 1, TYP_INT8), two_channels(10, 10, 2, TYP_UINT8);
  EXPECT_EQ(GeneralTransformImage(dst.get(), signed_src.get(), map.get(), nullptr, 0), -1);
  EXPECT_EQ(GeneralTransformImage(dst.get(), two_channels.get(), map.get(), nullptr, 0), -1);

  // The map must have one channel of 32-bit integers. Another layout gives -3, as does a last
  // argument of 1.
  const TestImage map2(64, 48, 2, TYP_INT32), map_real(64, 48, 1, TYP_REAL32);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), map2.get(), nullptr, 0), -3);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), map_real.get(), nullptr, 0), -3);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), map.get(), nullptr, 1), -3);

  // Both images get the same type, so the mismatch check cannot answer first. The negative type
  // gives -1, the others -3.
  for (const int type : {int{TYP_UINT1}, int{TYP_REAL16}, int{TYP_COUNT}, -2}) {
    TestImage a(64, 48, 1, TYP_UINT8), b(10, 10, 1, TYP_UINT8);
    a.get()->element_type = type;
    b.get()->element_type = type;
    EXPECT_EQ(GeneralTransformImage(a.get(), b.get(), map.get(), nullptr, 0), type < 0 ? -1 : -3) << type;
  }

  TestImage no_pixels(10, 10, 1, TYP_UINT8);
  no_pixels.get()->data = nullptr;
  EXPECT_EQ(GeneralTransformImage(dst.get(), no_pixels.get(), map.get(), nullptr, 0), -1);
  const TestImage short_map(64, 47, 1, TYP_INT32);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), short_map.get(), nullptr, 0), -1);
  TestImage zero_width(0, 48, 1, TYP_UINT8);
  // The pixel pointer is borrowed from dst, so a null pointer cannot be what causes the -1.
  zero_width.get()->data = dst.get()->data;
  EXPECT_EQ(GeneralTransformImage(zero_width.get(), src.get(), map.get(), nullptr, 0), -1);

  // Valid in every other way: three channels are refused last.
  const TestImage src3(10, 10, 3, TYP_UINT8);
  TestImage dst3(64, 48, 3, TYP_UINT8);
  EXPECT_EQ(GeneralTransformImage(dst3.get(), src3.get(), map.get(), nullptr, 0), -3);
  // A small source with a large destination is fine.
  TestImage zero_map(64, 48, 1, TYP_INT32);
  // Offset 0 is valid for any source that has a pixel, however much larger the destination is.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) zero_map.Set<int32_t>(y, x, 0);
  EXPECT_EQ(GeneralTransformImage(dst.get(), src.get(), zero_map.get(), nullptr, 0), 0);
}

}  // namespace
}  // namespace remaptest
