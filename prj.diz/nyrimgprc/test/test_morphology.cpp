// ErodeImage, DilateImage, OpenImage and CloseImage against a plain two-pass reference: every
// element type, channel counts 1 to 4, every border option, wings on both sides of each method
// switch (direct rows below kTransposedWing, column method change at 12/13) and wider than the
// image, the vector and the scalar kernels; in place and over shared memory; the argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyrimgprc/src/morphology/morphology-internal.h"
#include "test_morphology_model.h"

namespace {

using namespace morphtest;
using nyrimgprc::morph::MorphImage;

template <class T>
class MorphologyTyped : public ::testing::Test {};
TYPED_TEST_SUITE(MorphologyTyped, AllElementTypes);

struct Wings {
  int x, y;
};
// Both directions alone, the switches of both steps (rows: tap by tap up to wing 2, doubling
// spans from 3, transposed from kTransposedWing; columns: direct up to 12), and windows wider than
// the image.
constexpr Wings kWings[] = {{1, 0},   {0, 1},   {1, 1},   {2, 3},   {3, 2},
                            {12, 1},  {13, 2},  {15, 12}, {16, 13}, {1, 14},
                            {17, 19}, {kTransposedWing - 1, 12}, {kTransposedWing, 13}};
constexpr int kBorders[] = {BO_IGNORE, BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT, BO_VOID};
constexpr int kMargin = kTransposedWing;  // at least every wing above, for BO_IGNORE

template <class T>
std::vector<T> BorderPixel(int channels, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> pixel;
  for (int c = 0; c < channels; ++c) pixel.push_back(RandomElement<T>(rng));
  return pixel;
}

std::string CaseName(int channels, int border, Wings wings, int op, bool scalar) {
  return "channels " + std::to_string(channels) + ", border " + std::to_string(border) + ", wings " +
         std::to_string(wings.x) + "x" + std::to_string(wings.y) + ", op " + std::to_string(op) +
         (scalar ? ", scalar" : ", vector");
}

TYPED_TEST(MorphologyTyped, MatchesTheReferenceForEveryBorderWingAndChannelCount) {
  using T = TypeParam;
  for (int channels = 1; channels <= 4; ++channels) {
    const TestImage src = FramedImage<T>(37, 13, channels, kMargin, 5, 1000 + channels);
    const std::vector<T> border_value = BorderPixel<T>(channels, channels);
    for (const int border : kBorders)
      for (const Wings wings : kWings)
        for (const int op : {MOP_ERODE, MOP_DILATE}) {
          const std::vector<T> expected =
              ReferenceMorph<T>(*src.get(), wings.x, wings.y, op, border, border_value.data());
          for (const bool scalar : {false, true}) {
            SCOPED_TRACE(CaseName(channels, border, wings, op, scalar));
            TestImage dst(37, 13, channels, TypeCode<T>::kValue, 3);
            const auto morph = scalar ? &MorphImage<false> : &MorphImage<true>;
            ASSERT_EQ(morph(dst.get(), src.get(), wings.x, wings.y, op, border, border_value.data()), 0);
            ASSERT_EQ(Elements<T>(*dst.get()), expected);
          }
        }
  }
}

TYPED_TEST(MorphologyTyped, VectorAndScalarKernelsAgreeAtEveryLength) {
  using T = TypeParam;
  for (const int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127})
    for (const int channels : {1, 3, 4})
      for (const Wings wings :
           {Wings{1, 1}, Wings{15, 0}, Wings{0, 13}, Wings{16, 2}, Wings{kTransposedWing, 2}})
        for (const int border : {BO_REPEAT, BO_VOID}) {
          SCOPED_TRACE(CaseName(channels, border, wings, MOP_DILATE, false) + ", width " + std::to_string(width));
          const TestImage src = FramedImage<T>(width, 9, channels, 0, 7, width);
          TestImage vector_dst(width, 9, channels, TypeCode<T>::kValue, 1), scalar_dst = vector_dst;
          ASSERT_EQ(MorphImage(vector_dst.get(), src.get(), wings.x, wings.y, MOP_DILATE, border, nullptr), 0);
          ASSERT_EQ(MorphImage<false>(scalar_dst.get(), src.get(), wings.x, wings.y, MOP_DILATE, border, nullptr), 0);
          ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes());
        }
}

TYPED_TEST(MorphologyTyped, InPlaceGivesTheResultOfSeparateImages) {
  using T = TypeParam;
  const std::vector<T> border_value = BorderPixel<T>(3, 7);
  for (const int border : kBorders)
    for (const Wings wings : kWings) {
      SCOPED_TRACE(CaseName(3, border, wings, MOP_ERODE, false));
      TestImage image = FramedImage<T>(23, 11, 3, kMargin, 0, 77);
      const std::vector<T> expected =
          ReferenceMorph<T>(*image.get(), wings.x, wings.y, MOP_ERODE, border, border_value.data());
      ASSERT_EQ(ErodeImage(image.get(), image.get(), wings.x, wings.y, border, border_value.data()), 0);
      ASSERT_EQ(Elements<T>(*image.get()), expected);
    }
}

// Opening and closing are the two steps in sequence; the second runs in place on dst.
TYPED_TEST(MorphologyTyped, OpeningAndClosingChainTheirTwoSteps) {
  using T = TypeParam;
  const std::vector<T> border_value = BorderPixel<T>(2, 9);
  for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT, BO_VOID})
    for (const Wings wings : {Wings{1, 1}, Wings{3, 14}, Wings{16, 2}, Wings{kTransposedWing, 2}}) {
      SCOPED_TRACE(CaseName(2, border, wings, 0, false));
      const TestImage src = FramedImage<T>(29, 12, 2, 0, 0, 5);
      for (const bool opening : {true, false}) {
        const int first = opening ? MOP_ERODE : MOP_DILATE, second = opening ? MOP_DILATE : MOP_ERODE;
        TestImage step(29, 12, 2, TypeCode<T>::kValue);
        ASSERT_EQ(MorphImage(step.get(), src.get(), wings.x, wings.y, first, border, border_value.data()), 0);
        const std::vector<T> expected =
            ReferenceMorph<T>(*step.get(), wings.x, wings.y, second, border, border_value.data());
        TestImage dst(29, 12, 2, TypeCode<T>::kValue, 2);
        const auto run = opening ? &OpenImage : &CloseImage;
        ASSERT_EQ(run(dst.get(), src.get(), wings.x, wings.y, border, border_value.data()), 0);
        ASSERT_EQ(Elements<T>(*dst.get()), expected);
      }
    }
}

// A destination that shares memory with the source without being it: shifted by whole rows
// (the column pass) or by a few elements inside the rows (the row step alone).
TEST(Morphology, OverlappingDestinationGivesTheResultOfSeparateImages) {
  const int16_t border_value = 1234;
  for (const int border : kBorders)
    for (const Wings wings : {Wings{0, 3}, Wings{0, 12}, Wings{0, 13}, Wings{0, 20}, Wings{2, 0}, Wings{15, 0},
                              Wings{16, 0}, Wings{kTransposedWing, 0}, Wings{3, 5}})
      for (const int shift : {-2, 3}) {
        for (const bool whole_rows : {true, false}) {
          SCOPED_TRACE(CaseName(1, border, wings, MOP_DILATE, false) + ", shift " + std::to_string(shift) +
                       (whole_rows ? " rows" : " elements"));
          TestImage image = FramedImage<int16_t>(30, 14, 1, kMargin, 4, 3);
          DizImg shifted = *image.get();
          shifted.data += whole_rows ? shift * image.get()->stride : shift * 2;
          const std::vector<int16_t> expected =
              ReferenceMorph<int16_t>(*image.get(), wings.x, wings.y, MOP_DILATE, border, &border_value);
          ASSERT_EQ(DilateImage(&shifted, image.get(), wings.x, wings.y, border, &border_value), 0);
          ASSERT_EQ(Elements<int16_t>(shifted), expected);
        }
      }
}

TEST(Morphology, BothWingsZeroCopyWithoutLookingAtTheBorder) {
  const TestImage src = FramedImage<uint8_t>(9, 4, 3, 0, 0, 1);
  TestImage dst(9, 4, 3, TYP_UINT8, 2);
  ASSERT_EQ(ErodeImage(dst.get(), src.get(), 0, 0, 99, nullptr), 0);
  EXPECT_EQ(Elements<uint8_t>(*dst.get()), Elements<uint8_t>(*src.get()));
  EXPECT_EQ(DilateImage(dst.get(), src.get(), 0, 0, BO_CONSTANT, nullptr), 0);
}

// A border value is read only under BO_CONSTANT, and its absence is found before any write,
// whichever step comes first.
TEST(Morphology, ConstantBorderWithoutValueFailsBeforeWriting) {
  const TestImage src = FramedImage<float>(20, 6, 2, 0, 0, 2);
  for (const Wings wings : {Wings{0, 2}, Wings{3, 0}, Wings{16, 0}, Wings{kTransposedWing, 0}, Wings{4, 13}}) {
    TestImage dst(20, 6, 2, TYP_REAL32);
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(ErodeImage(dst.get(), src.get(), wings.x, wings.y, BO_CONSTANT, nullptr), -1);
    EXPECT_EQ(dst.bytes(), before);
  }
}

TEST(Morphology, RefusesBadArguments) {
  const TestImage src = FramedImage<uint8_t>(8, 5, 1, 0, 0, 3);
  TestImage dst(8, 5, 1, TYP_UINT8), other_type(8, 5, 1, TYP_INT8), other_size(9, 5, 1, TYP_UINT8);
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(ErodeImage(nullptr, src.get(), 1, 1, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(dst.get(), nullptr, 1, 1, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(other_type.get(), src.get(), 1, 1, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(dst.get(), src.get(), -1, 1, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(dst.get(), src.get(), 1, -1, BO_REPEAT), -1);
  for (const Wings wings : {Wings{0, 1}, Wings{1, 0}, Wings{16, 0}, Wings{kTransposedWing, 0}, Wings{2, 2}})
    EXPECT_EQ(DilateImage(other_size.get(), src.get(), wings.x, wings.y, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(dst.get(), src.get(), 1, 1, 6), -3);
  EXPECT_EQ(ErodeImage(dst.get(), src.get(), 1, 1, -1), -3);
  EXPECT_EQ(dst.bytes(), before);
}

TEST(Morphology, AnswersMinusThreeForTypesWithoutDriver) {
  uint8_t pixels[64] = {};
  for (const int type : {int{TYP_UINT1}, int{TYP_REAL16}, int{TYP_COUNT}, 40}) {
    DizImg image{8, 4, 2, 1, type, 0, pixels, nullptr};
    EXPECT_EQ(ErodeImage(&image, &image, 1, 1, BO_REPEAT), -3) << type;
  }
  DizImg failed{8, 4, 2, 1, -5, 0, pixels, nullptr};
  EXPECT_EQ(DilateImage(&failed, &failed, 1, 1, BO_REPEAT), -1);
}

// Only MOP_DILATE takes maxima; every other code erodes.
TEST(Morphology, EveryCodeButDilateErodes) {
  const TestImage src = FramedImage<int32_t>(11, 7, 1, 0, 0, 4);
  const std::vector<int32_t> eroded = ReferenceMorph<int32_t>(*src.get(), 2, 1, MOP_ERODE, BO_REPEAT, nullptr);
  for (const int op : {0, 1, 3, -7}) {
    TestImage dst(11, 7, 1, TYP_INT32);
    ASSERT_EQ(MorphImage(dst.get(), src.get(), 2, 1, op, BO_REPEAT, nullptr), 0);
    EXPECT_EQ(Elements<int32_t>(*dst.get()), eroded) << op;
  }
}

// An empty source: the column pass refuses it, the direct row step has nothing to write.
TEST(Morphology, EmptySource) {
  uint8_t pixel = 0;
  DizImg empty{0, 3, 1, 1, TYP_UINT8, 0, &pixel, nullptr};
  DizImg dst = empty;
  EXPECT_EQ(ErodeImage(&dst, &empty, 0, 1, BO_REPEAT), -1);
  EXPECT_EQ(ErodeImage(&dst, &empty, 3, 0, BO_REPEAT), 0);
}

// BO_VOID fills with the neutral element, which never wins: over a one-pixel-wide or one-row
// image every window holds exactly the image's own column or row.
TEST(Morphology, VoidBorderKeepsThinImagesWithinThemselves) {
  const float column[] = {3, -1, 7, 2};
  DizImg src{1, 4, 4, 1, TYP_REAL32, 0, reinterpret_cast<uint8_t*>(const_cast<float*>(column)), nullptr};
  float out[4] = {};
  DizImg dst{1, 4, 4, 1, TYP_REAL32, 0, reinterpret_cast<uint8_t*>(out), nullptr};
  ASSERT_EQ(ErodeImage(&dst, &src, 20, 1, BO_VOID), 0);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-1, -1, -1, 2}));
  ASSERT_EQ(DilateImage(&dst, &src, 0, 30, BO_VOID), 0);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{7, 7, 7, 7}));
}

}  // namespace
