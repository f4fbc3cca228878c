// MorphColumnPass and its two methods: the direct method and the running extremes give the same
// rows for every wing (so the switch between wings 12 and 13 is invisible), against a plain
// column reference, for heights even and odd, line counts that are and are not multiples of the
// block length, wings beyond the height, in place and over rows shifted against the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nyrimgprc/src/morphology/morphology-internal.h"
#include "test_morphology_model.h"

namespace {

using namespace morphtest;
using nyrimgprc::morph::DilateWindowLines;
using nyrimgprc::morph::ErodeWindowLines;
using nyrimgprc::morph::MorphColumnPass;
using nyrimgprc::morph::MorphColumnPassDirect;

template <class T>
class ColumnPassTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ColumnPassTyped, AllElementTypes);

constexpr int kColumnBorders[] = {BO_IGNORE, BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT, BO_VOID};
constexpr int kColumnMargin = 41;

std::string ColumnCaseName(int height, int wing, int border, int op) {
  return "height " + std::to_string(height) + ", wing " + std::to_string(wing) + ", border " + std::to_string(border) +
         ", op " + std::to_string(op);
}

TYPED_TEST(ColumnPassTyped, BothMethodsMatchTheReference) {
  using T = TypeParam;
  std::mt19937_64 rng(11);
  const T values[3] = {RandomElement<T>(rng), RandomElement<T>(rng), RandomElement<T>(rng)};
  for (const int height : {1, 2, 3, 5, 8, 26, 27})
    for (const int wing : {1, 2, 5, 11, 12, 13, 14, 25, 26, 40})
      for (const int border : kColumnBorders)
        for (const int op : {MOP_ERODE, MOP_DILATE}) {
          SCOPED_TRACE(ColumnCaseName(height, wing, border, op));
          // Five values repeat along the row: the constant line of five-channel pixels.
          const TestImage src = FramedImage<T>(35, height, 1, kColumnMargin, 3, height * 100 + wing);
          DizImg five_channel = *src.get();
          five_channel.width /= 5;
          five_channel.channels = 5;
          const T five[5] = {values[0], values[1], values[2], values[0], values[1]};
          std::vector<T> expected = ReferenceMorph<T>(five_channel, 0, wing, op, border, five);
          TestImage dst(35, height, 1, TypeCode<T>::kValue, 2);
          ASSERT_EQ(MorphColumnPass<T>(dst.get(), src.get(), wing, op, border, five, 5), 0);
          ASSERT_EQ(Elements<T>(*dst.get()), expected);
          // The direct method at any wing gives what the method of that wing gives.
          TestImage direct(35, height, 1, TypeCode<T>::kValue, 2);
          ASSERT_EQ(MorphColumnPassDirect<T>(direct.get(), src.get(), wing, op, border, five, 5), 0);
          ASSERT_EQ(Elements<T>(*direct.get()), expected);
        }
}

TYPED_TEST(ColumnPassTyped, ScalarKernelsGiveTheSameRows) {
  using T = TypeParam;
  for (const int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 129})
    for (const int wing : {3, 12, 13, 30}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", wing " + std::to_string(wing));
      const TestImage src = FramedImage<T>(width, 21, 1, 0, 1, width);
      TestImage vector_dst(width, 21, 1, TypeCode<T>::kValue), scalar_dst = vector_dst;
      ASSERT_EQ((MorphColumnPass<T, true>(vector_dst.get(), src.get(), wing, MOP_ERODE, BO_SYMMETRIC, nullptr, 0)), 0);
      ASSERT_EQ((MorphColumnPass<T, false>(scalar_dst.get(), src.get(), wing, MOP_ERODE, BO_SYMMETRIC, nullptr, 0)), 0);
      ASSERT_EQ(vector_dst.bytes(), scalar_dst.bytes());
    }
}

// In place, and with the target shifted a few rows up or down over the source, for both
// methods; under BO_IGNORE the shifted target covers wing rows that the source reads.
TEST(ColumnPass, SharedMemoryGivesTheResultOfSeparateImages) {
  const uint16_t value = 4321;
  for (const int wing : {2, 12, 13, 21})
    for (const int border : kColumnBorders)
      for (const int shift : {0, -3, 1, 4}) {
        SCOPED_TRACE(ColumnCaseName(19, wing, border, MOP_ERODE) + ", shift " + std::to_string(shift));
        TestImage image = FramedImage<uint16_t>(33, 19, 1, kColumnMargin, 6, 5);
        const std::vector<uint16_t> expected = ReferenceMorph<uint16_t>(*image.get(), 0, wing, MOP_ERODE, border, &value);
        DizImg target = *image.get();
        target.data += shift * image.get()->stride;
        ASSERT_EQ(MorphColumnPass<uint16_t>(&target, image.get(), wing, MOP_ERODE, border, &value, 1), 0);
        ASSERT_EQ(Elements<uint16_t>(target), expected);
      }
}

// Rows wider than one slab of the running extremes: apart from the source, in place, and over
// rows shifted against it (one slab of the whole width then).
TEST(ColumnPass, WideRowsGiveTheReferenceInEveryLayout) {
  const float value = -5;
  for (const int wing : {13, 30})
    for (const int border : kColumnBorders)
      for (const int layout : {0, 1, 2}) {
        SCOPED_TRACE(ColumnCaseName(9, wing, border, MOP_DILATE) + ", layout " + std::to_string(layout));
        TestImage image = FramedImage<float>(700, 9, 1, kColumnMargin, 4, 6);
        const std::vector<float> expected = ReferenceMorph<float>(*image.get(), 0, wing, MOP_DILATE, border, &value);
        TestImage apart(700, 9, 1, TYP_REAL32);
        DizImg target = layout == 0 ? *apart.get() : *image.get();
        if (layout == 2) target.data -= image.get()->stride;
        ASSERT_EQ(MorphColumnPass<float>(&target, image.get(), wing, MOP_DILATE, border, &value, 1), 0);
        ASSERT_EQ(Elements<float>(target), expected);
      }
}

TEST(ColumnPass, HeightOneKeepsTheRowUnlessTheBorderIsConstant) {
  const int8_t row[] = {5, -7, 100, -128, 127};
  DizImg src{5, 1, 5, 1, TYP_INT8, 0, reinterpret_cast<uint8_t*>(const_cast<int8_t*>(row)), nullptr};
  for (const int wing : {1, 12, 13, 50}) {
    for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_VOID}) {
      int8_t out[5] = {};
      DizImg dst{5, 1, 5, 1, TYP_INT8, 0, reinterpret_cast<uint8_t*>(out), nullptr};
      ASSERT_EQ(MorphColumnPass<int8_t>(&dst, &src, wing, MOP_DILATE, border, nullptr, 0), 0);
      EXPECT_EQ(std::vector<int8_t>(out, out + 5), std::vector<int8_t>(row, row + 5)) << wing << " " << border;
    }
    const int8_t constant[] = {0, 1};
    int8_t out[5] = {};
    DizImg dst{5, 1, 5, 1, TYP_INT8, 0, reinterpret_cast<uint8_t*>(out), nullptr};
    ASSERT_EQ(MorphColumnPass<int8_t>(&dst, &src, wing, MOP_ERODE, BO_CONSTANT, constant, 2), 0);
    EXPECT_EQ(std::vector<int8_t>(out, out + 5), (std::vector<int8_t>{0, -7, 0, -128, 0}));
  }
}

TEST(ColumnPass, RefusesBadArguments) {
  const TestImage src = FramedImage<double>(6, 4, 1, 0, 0, 1);
  TestImage dst(6, 4, 1, TYP_REAL64), taller(6, 5, 1, TYP_REAL64), two(3, 4, 2, TYP_REAL64);
  const std::vector<uint8_t> before = dst.bytes();
  const double value = 1;
  EXPECT_EQ(MorphColumnPass<double>(dst.get(), src.get(), 0, MOP_ERODE, BO_REPEAT, nullptr, 0), -1);
  EXPECT_EQ(MorphColumnPass<double>(taller.get(), src.get(), 1, MOP_ERODE, BO_REPEAT, nullptr, 0), -1);
  DizImg two_view = *two.get();
  EXPECT_EQ(MorphColumnPass<double>(&two_view, two.get(), 1, MOP_ERODE, BO_REPEAT, nullptr, 0), -1);
  EXPECT_EQ(MorphColumnPass<double>(dst.get(), src.get(), 1, MOP_ERODE, BO_CONSTANT, nullptr, 1), -1);
  EXPECT_EQ(MorphColumnPass<double>(dst.get(), src.get(), 1, MOP_ERODE, BO_CONSTANT, &value, 0), -1);
  EXPECT_EQ(MorphColumnPass<double>(dst.get(), src.get(), 1, MOP_ERODE, 6, nullptr, 0), -3);
  DizImg short_stride = *src.get();
  short_stride.stride = 8;
  EXPECT_EQ(MorphColumnPass<double>(dst.get(), &short_stride, 1, MOP_ERODE, BO_REPEAT, nullptr, 0), -1);
  EXPECT_EQ(dst.bytes(), before);
}

// The running extremes on their own: whole windows where they fit, cut at both ends of the
// array, for line counts below, at and above the block length 2 * wing.
TEST(ColumnPass, WindowLinesCutWindowsToTheArray) {
  constexpr int kLength = 3;
  for (const int wing : {1, 2, 4})
    for (int count = 1; count <= 6 * wing + 1; ++count) {
      SCOPED_TRACE("wing " + std::to_string(wing) + ", lines " + std::to_string(count));
      std::vector<std::vector<int32_t>> source(count), target(count), forward(count), backward(count);
      std::vector<const int32_t*> sources;
      std::vector<int32_t*> targets, forwards, backwards;
      std::mt19937_64 rng(count);
      for (int i = 0; i < count; ++i) {
        for (int j = 0; j < kLength; ++j) source[i].push_back(static_cast<int32_t>(rng() % 1000));
        target[i].resize(kLength);
        forward[i].resize(kLength);
        backward[i].resize(kLength);
        sources.push_back(source[i].data());
        targets.push_back(target[i].data());
        forwards.push_back(forward[i].data());
        backwards.push_back(backward[i].data());
      }
      ASSERT_EQ(DilateWindowLines<int32_t>(targets.data(), sources.data(), forwards.data(), backwards.data(), kLength,
                                           count, wing),
                0);
      for (int i = 0; i < count; ++i)
        for (int j = 0; j < kLength; ++j) {
          int32_t expected = source[i][j];
          for (int k = std::max(0, i - wing); k <= std::min(count - 1, i + wing); ++k)
            expected = std::max(expected, source[k][j]);
          ASSERT_EQ(target[i][j], expected) << i << " " << j;
        }
    }
  int32_t* none = nullptr;
  int32_t* const lines[1] = {none};
  const int32_t* const sources[1] = {none};
  EXPECT_EQ(ErodeWindowLines<int32_t>(nullptr, sources, lines, lines, 1, 1, 1), -1);
  EXPECT_EQ(ErodeWindowLines<int32_t>(lines, sources, lines, lines, -1, 1, 1), -1);
  EXPECT_EQ(ErodeWindowLines<int32_t>(lines, sources, lines, lines, 1, -1, 1), -1);
  EXPECT_EQ(ErodeWindowLines<int32_t>(lines, sources, lines, lines, 1, 1, 0), -1);
  EXPECT_EQ(ErodeWindowLines<int32_t>(lines, sources, lines, lines, 1, 0, 1), 0);
}

}  // namespace
