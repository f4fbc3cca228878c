// ScaleImage enlarging and mixed resizes: the worked examples, every element type against the
// independent model on the vector and scalar paths (row lengths around each vector step,
// channel counts whose pixels do and do not fit a vector, gaps between rows, bottom-up images),
// cv::resize(INTER_NEAREST_EXACT) and (INTER_LINEAR) as oracles, and the statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/opencv.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "test_scale_model.h"

namespace scaletest {
namespace {

using tro_test::AllElementTypes;

template <class T>
std::vector<T> ScaledLine(const std::vector<T>& values, int width, int quality) {
  const TestImage src = LineImage(values);
  TestImage dst(width, 1, 1, TypeCode<T>::kValue);
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), quality), 0);
  return PlaneOf<T>(dst).values;
}

// ---- Worked examples -----------------------------------------------------------------------

TEST(EnlargeExamples, NearestTakesThePixelUnderEachCentre) {
  EXPECT_EQ(ScaledLine<int32_t>({0, 1, 2}, 4, QO_PIXEL), (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_EQ(ScaledLine<int32_t>({0, 1}, 5, QO_PIXEL), (std::vector<int32_t>{0, 0, 1, 1, 1}));
  EXPECT_EQ(ScaledLine<int32_t>({7, 9}, 6, QO_PIXEL), (std::vector<int32_t>{7, 7, 7, 9, 9, 9}));
}

TEST(EnlargeExamples, BilinearRows) {
  EXPECT_EQ(ScaledLine<uint8_t>({0, 100}, 4, QO_SUBPIXEL), (std::vector<uint8_t>{0, 25, 75, 100}));
  EXPECT_EQ(ScaledLine<uint8_t>({0, 100}, 5, QO_SUBPIXEL), (std::vector<uint8_t>{0, 10, 50, 90, 100}));
  EXPECT_EQ(ScaledLine<uint8_t>({0, 255}, 3, QO_SUBPIXEL), (std::vector<uint8_t>{0, 128, 255}));
  EXPECT_EQ(ScaledLine<int8_t>({0, -100}, 4, QO_SUBPIXEL), (std::vector<int8_t>{0, -25, -75, -100}));
  EXPECT_EQ(ScaledLine<float>({0, 100}, 4, QO_SUBPIXEL), (std::vector<float>{0, 25, 75, 100}));
}

TEST(EnlargeExamples, BilinearTwoByTwoToFourByFour) {
  TestImage src(2, 2, 1, TYP_UINT8);
  Store(src, Plane<uint8_t>{2, 2, 1, {0, 100, 200, 50}});
  for (const bool vector_steps : {true, false}) {
    TestImage dst(4, 4, 1, TYP_UINT8);
    ASSERT_EQ(ScaleImageOnPath(vector_steps)(dst.get(), src.get(), QO_SUBPIXEL), 0);
    EXPECT_EQ(PlaneOf<uint8_t>(dst).values,
              (std::vector<uint8_t>{0, 25, 75, 100, 50, 59, 78, 88, 150, 128, 84, 63, 200, 163, 88, 50}));
  }
}

TEST(EnlargeExamples, OnePixelFillsTheDestination) {
  TestImage src(1, 1, 3, TYP_INT16);
  Store(src, Plane<int16_t>{1, 1, 3, {-7, 300, 12}});
  for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
    TestImage dst(9, 5, 3, TYP_INT16, 3);
    ASSERT_EQ(ScaleImage(dst.get(), src.get(), quality), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(dst.At<int16_t>(y, 3 * x), -7);
        EXPECT_EQ(dst.At<int16_t>(y, 3 * x + 1), 300);
        EXPECT_EQ(dst.At<int16_t>(y, 3 * x + 2), 12);
      }
  }
}

TEST(EnlargeExamples, BilinearRoundsAndSaturatesIntegers) {
  // Halves away from zero; 64-bit values pass through single precision.
  EXPECT_EQ(ScaledLine<int16_t>({-1, 0}, 4, QO_SUBPIXEL), (std::vector<int16_t>{-1, -1, 0, 0}));
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(ScaledLine<uint64_t>({top, top}, 3, QO_SUBPIXEL), (std::vector<uint64_t>{top, top, top}));
  const int32_t high = std::numeric_limits<int32_t>::max(), low = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(ScaledLine<int32_t>({high, low}, 2, QO_SUBPIXEL), (std::vector<int32_t>{high, low}));
  EXPECT_EQ(ScaledLine<int32_t>({high, high}, 5, QO_SUBPIXEL), (std::vector<int32_t>(5, high)));
}

// ---- Against the model ---------------------------------------------------------------------

template <class T>
class EnlargeModelTest : public ::testing::Test {};
TYPED_TEST_SUITE(EnlargeModelTest, AllElementTypes);

struct Resize {
  int sw, sh, dw, dh, channels;
};

template <class T>
void CheckEnlarge(const Resize& r, int gap, bool bottom_up, uint64_t seed) {
  const TestImage src = RandomImage<T>(r.sw, r.sh, r.channels, seed, gap, bottom_up);
  const Plane<T> plane = PlaneOf<T>(src);
  const bool mixed = (r.dw > r.sw && r.dh < r.sh) || (r.dw < r.sw && r.dh > r.sh);
  // Mixed: the shrinking axis box-averaged first, then the other enlarged.
  const Plane<T> narrowed = mixed ? ShrinkModel(plane, std::min(r.sw, r.dw), std::min(r.sh, r.dh)) : plane;
  ExpectScaledOnBothPaths(NearestModel(narrowed, r.dw, r.dh), src, QO_PIXEL, gap + 2, !bottom_up, 3);
  ExpectScaledOnBothPaths(BilinearModel(narrowed, r.dw, r.dh), src, QO_SUBPIXEL, gap + 2, !bottom_up, 3);
}

TYPED_TEST(EnlargeModelTest, MatchesTheModel) {
  {
    uint64_t seed = 41;
    const Resize resizes[] = {
        {1, 1, 1, 2, 1},
        {1, 1, 3, 1, 1},
        {2, 2, 3, 5, 1},
        {3, 2, 7, 4, 1},
        {4, 3, 8, 6, 1},
        {4, 3, 9, 7, 1},
        {8, 2, 15, 3, 1},
        {8, 2, 16, 4, 1},
        {8, 2, 17, 5, 1},
        {16, 3, 31, 3, 1},
        {16, 3, 32, 6, 1},
        {16, 3, 33, 9, 1},
        {33, 4, 97, 5, 1},
        {5, 5, 9, 9, 3},
        {7, 3, 16, 8, 3},
        {11, 2, 17, 3, 4},
        {6, 4, 31, 5, 4},
        {9, 3, 20, 4, 5},
        {13, 4, 33, 7, 5},
        {100, 2, 101, 3, 1},
        {101, 3, 300, 7, 3},
        {3, 1, 8, 1, 2},
        {1, 7, 1, 15, 1},
        {5, 1, 5, 4, 3},
        // Mixed: wider and shorter, narrower and taller.
        {8, 8, 20, 3, 1},
        {9, 6, 33, 2, 3},
        {12, 4, 3, 9, 1},
        {31, 5, 10, 17, 4},
        {30, 9, 90, 3, 1},
    };
    for (const Resize& r : resizes)
      for (const int gap : {0, 7}) CheckEnlarge<TypeParam>(r, gap, gap != 0, ++seed);
  }
}

// Long rows (many vector blocks from few source pixels), pixels of three and four channels,
// and a tall enlargement that reuses each source row for several destination rows.
TYPED_TEST(EnlargeModelTest, WideSourcesAndLongRows) {
  uint64_t seed = 43;
  const Resize resizes[] = {{5, 3, 1031, 4, 1}, {301, 2, 602, 4, 3}, {64, 2, 129, 3, 4}, {2, 40, 3, 121, 1}};
  for (const Resize& r : resizes) CheckEnlarge<TypeParam>(r, 1, false, ++seed);
}

// ---- Against OpenCV ------------------------------------------------------------------------

// OpenCV maps destination centres in 16.16 fixed point, which misses the exact boundaries that
// fractional ratios put under some centres; whole factors have none, and there both agree.
TEST(EnlargeOpenCV, NearestMatchesInterNearestExactOnWholeFactors) {
  uint64_t seed = 9;
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
    for (const int channels : {1, 3, 4})
      for (const cv::Size size : {cv::Size(37, 11), cv::Size(161, 97)})
        for (const cv::Size factor : {cv::Size(2, 2), cv::Size(3, 1), cv::Size(1, 4), cv::Size(5, 3)}) {
          cv::Mat src = tro_test::RandomBytesMat(size.height, size.width, CV_MAKETYPE(depth, channels), ++seed);
          const cv::Size target(size.width * factor.width, size.height * factor.height);
          cv::Mat expected, ours(target, src.type());
          cv::resize(src, expected, target, 0, 0, cv::INTER_NEAREST_EXACT);
          DizImg d_src = tro_test::WrapMat(src), d_dst = tro_test::WrapMat(ours);
          ASSERT_EQ(ScaleImage(&d_dst, &d_src, QO_PIXEL), 0);
          EXPECT_EQ(cv::norm(expected, ours, cv::NORM_INF), 0)
              << "depth " << depth << " channels " << channels << " " << size << " -> " << target;
        }
}

// OpenCV blends 8-bit integers with fixed-point weights and rounds 16-bit ones half to even:
// within 1 of ours; reals (up to 1000 in magnitude) within 1e-3.
TEST(EnlargeOpenCV, BilinearMatchesInterLinearWithinTolerance) {
  uint64_t seed = 13;
  for (const int depth : {CV_8U, CV_16U, CV_16S, CV_32F, CV_64F})
    for (const int channels : {1, 3, 4})
      for (const cv::Size size : {cv::Size(37, 11), cv::Size(161, 97)})
        for (const cv::Size target :
             {cv::Size(size.width * 2, size.height * 2), cv::Size(size.width + 13, size.height * 3 + 1)}) {
          cv::Mat src = tro_test::RandomBytesMat(size.height, size.width, CV_MAKETYPE(depth, channels), ++seed);
          cv::Mat expected, ours(target, src.type());
          cv::resize(src, expected, target, 0, 0, cv::INTER_LINEAR);
          DizImg d_src = tro_test::WrapMat(src), d_dst = tro_test::WrapMat(ours);
          ASSERT_EQ(ScaleImage(&d_dst, &d_src, QO_SUBPIXEL), 0);
          const double tolerance = depth == CV_32F || depth == CV_64F ? 1e-3 : 1;
          EXPECT_LE(cv::norm(expected, ours, cv::NORM_INF), tolerance)
              << "depth " << depth << " channels " << channels << " " << size << " -> " << target;
        }
}

// ---- Statuses ------------------------------------------------------------------------------

// Team decision: an enlargement whose destination shares pixel memory with its source is
// refused before anything is written.
TEST(EnlargeStatus, SharedPixelMemoryIsRefused) {
  TestImage buffer = RandomImage<uint8_t>(64, 64, 1, 3);
  const std::vector<uint8_t> before = buffer.bytes();
  DizImg src = *buffer.get();
  src.width = 16;
  src.height = 16;
  DizImg same_start = *buffer.get();  // the source's pointer, a larger size
  same_start.width = 32;
  same_start.height = 32;
  DizImg later = same_start;  // overlapping the source's rows from row 4 on
  later.data += 4 * later.stride;
  DizImg shifted = same_start;  // starting inside the source's first row
  shifted.data += 3;
  for (DizImg* dst : {&same_start, &later, &shifted})
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) EXPECT_EQ(ScaleImage(dst, &src, quality), -1);
  EXPECT_EQ(buffer.bytes(), before);
  // Apart: the rows below the source's.
  DizImg apart = same_start;
  apart.data += 16 * apart.stride;
  EXPECT_EQ(ScaleImage(&apart, &src, QO_PIXEL), 0);
}

TEST(EnlargeStatus, MixedResizeMayShareMemory) {
  // The source is read whole into the temporary before the destination is written.
  TestImage buffer = RandomImage<uint16_t>(40, 40, 1, 4);
  DizImg src = *buffer.get();
  src.width = 10;
  src.height = 30;
  TestImage src_copy(10, 30, 1, TYP_UINT16);
  ASSERT_EQ(CopyDizImage(src_copy.get(), &src), 0);
  DizImg dst = *buffer.get();
  dst.width = 25;
  dst.height = 12;
  ASSERT_EQ(ScaleImage(&dst, &src, QO_PIXEL), 0);
  const Plane<uint16_t> expected = NearestModel(ShrinkModel(PlaneOf<uint16_t>(src_copy), 10, 12), 25, 12);
  Plane<uint16_t> actual{25, 12, 1, {}};
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 25; ++x) actual.values.push_back(buffer.At<uint16_t>(y, x));
  EXPECT_TRUE(SamePlanes(expected, actual));
}

TEST(EnlargeStatus, ChecksInOrder) {
  const TestImage src(4, 4, 1, TYP_UINT8);
  TestImage dst(8, 8, 1, TYP_UINT8), mixed(8, 2, 1, TYP_UINT8);
  for (TestImage* target : {&dst, &mixed}) {
    EXPECT_EQ(ScaleImage(target->get(), src.get(), 2), -3);
    EXPECT_EQ(ScaleImage(target->get(), nullptr, QO_PIXEL), -1);
    TestImage other(target->width(), target->height(), 1, TYP_INT8),
        channels(target->width(), target->height(), 3, TYP_UINT8);
    for (const int quality : {QO_PIXEL, QO_SUBPIXEL}) {
      EXPECT_EQ(ScaleImage(other.get(), src.get(), quality), -1);
      EXPECT_EQ(ScaleImage(channels.get(), src.get(), quality), -1);
    }
  }
  // Memory kinds: another than 0 gives -3, two different ones -1.
  TestImage special_src(4, 4, 1, TYP_UINT8), special_dst(8, 8, 1, TYP_UINT8);
  special_src.get()->memory_kind = 3;
  special_dst.get()->memory_kind = 3;
  EXPECT_EQ(ScaleImage(special_dst.get(), special_src.get(), QO_PIXEL), -3);
  EXPECT_EQ(ScaleImage(dst.get(), special_src.get(), QO_SUBPIXEL), -1);
  EXPECT_EQ(ScaleImage(mixed.get(), special_src.get(), QO_PIXEL), -3);  // the temporary cannot be allocated
  // An empty source for a non-empty destination.
  TestImage empty_src(0, 4, 1, TYP_UINT8);
  EXPECT_EQ(ScaleImage(dst.get(), empty_src.get(), QO_PIXEL), -1);
  EXPECT_EQ(ScaleImage(dst.get(), empty_src.get(), QO_SUBPIXEL), -1);
}

TEST(EnlargeStatus, HalfPrecisionOnlyByNearestPixel) {
  TestImage src(3, 2, 2, TYP_REAL16);
  for (int i = 0; i < 6; ++i) {
    src.Set<uint16_t>(0, i, static_cast<uint16_t>(0x3C00 + i));
    src.Set<uint16_t>(1, i, static_cast<uint16_t>(0xBC00 + i));
  }
  TestImage dst(6, 4, 2, TYP_REAL16), mixed(6, 1, 2, TYP_REAL16);
  ASSERT_EQ(ScaleImage(dst.get(), src.get(), QO_PIXEL), 0);
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dst.At<uint16_t>(y, i), src.At<uint16_t>(y / 2, (i / 4) * 2 + i % 2));
  EXPECT_EQ(ScaleImage(dst.get(), src.get(), QO_SUBPIXEL), -3);
  EXPECT_EQ(ScaleImage(mixed.get(), src.get(), QO_PIXEL), -3);
  EXPECT_EQ(ScaleImage(mixed.get(), src.get(), QO_SUBPIXEL), -3);
}

}  // namespace
}  // namespace scaletest
