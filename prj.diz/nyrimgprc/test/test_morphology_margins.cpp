// OpenImage and CloseImage under BO_IGNORE: the second step runs on dst with BO_IGNORE, so it
// reads the memory around dst, which the caller provides like the margin around src. Buffers
// here are exactly as large as the enclosing images (AddressSanitizer reports any read beyond
// them), and a refusal of either step comes before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_morphology_model.h"

namespace {

using namespace morphtest;

struct MarginWings {
  int x, y;
};

// MarginWings on both sides of every method switch, one direction alone and both.
constexpr MarginWings kMarginWings[] = {{0, 1}, {0, 3},  {0, 13}, {0, 20},  {1, 0},   {4, 0},
                                        {16, 0}, {1, 1}, {2, 5},  {7, 13}, {16, 2}, {20, 20},
                                        {kTransposedWing - 1, 0}, {kTransposedWing, 0}, {kTransposedWing, 14}};

template <class T>
void ExpectBothStepsStayInTheirMargins(int channels) {
  for (const MarginWings wings : kMarginWings)
    for (const bool opening : {true, false}) {
      SCOPED_TRACE(std::string(opening ? "open" : "close") + ", wings " + std::to_string(wings.x) + "x" +
                   std::to_string(wings.y) + ", channels " + std::to_string(channels));
      const int margin = wings.x > wings.y ? wings.x : wings.y;
      const int first = opening ? MOP_ERODE : MOP_DILATE, second = opening ? MOP_DILATE : MOP_ERODE;
      const TestImage src = FramedImage<T>(19, 11, channels, margin, 0, 31 + margin);
      TestImage dst = FramedImage<T>(19, 11, channels, margin, 0, 77 + margin);
      // The first step's result written into a copy of dst's buffer, margins as they are.
      TestImage step = dst;
      const std::vector<T> eroded = ReferenceMorph<T>(*src.get(), wings.x, wings.y, first, BO_IGNORE, nullptr);
      for (int y = 0; y < step.get()->height; ++y)
        for (int64_t i = 0; i < int64_t{step.get()->width} * channels; ++i)
          std::memcpy(step.get()->data + y * step.get()->stride + i * int64_t{sizeof(T)},
                      &eroded[static_cast<size_t>(y * int64_t{step.get()->width} * channels + i)], sizeof(T));
      const std::vector<T> expected = ReferenceMorph<T>(*step.get(), wings.x, wings.y, second, BO_IGNORE, nullptr);
      const auto run = opening ? &OpenImage : &CloseImage;
      ASSERT_EQ(run(dst.get(), src.get(), wings.x, wings.y, BO_IGNORE, nullptr), NO_ERRORS);
      EXPECT_EQ(Elements<T>(*dst.get()), expected);
    }
}

TEST(MorphologyMargins, OpeningAndClosingReadOnlyTheMarginsOfSrcAndDst) {
  for (const int channels : {1, 3}) {
    ExpectBothStepsStayInTheirMargins<uint8_t>(channels);
    ExpectBothStepsStayInTheirMargins<float>(channels);
  }
  ExpectBothStepsStayInTheirMargins<int16_t>(2);
  ExpectBothStepsStayInTheirMargins<double>(1);
}

// Under BO_IGNORE rows widened by the horizontal wing must fit the stride of src, and of dst
// for the second step of an opening or closing: a packed image (its exact buffer, no margin)
// is refused before anything is written, whichever of the two it is.
TEST(MorphologyMargins, PackedImagesWithoutRoomForTheWingAreRefusedBeforeWriting) {
  for (const int wing_x : {1, 4, 16}) {
    SCOPED_TRACE("wingX " + std::to_string(wing_x));
    const TestImage framed = FramedImage<uint8_t>(13, 9, 2, 16, 0, 5);
    TestImage framed_dst = FramedImage<uint8_t>(13, 9, 2, 16, 0, 6);
    TestImage packed(13, 9, 2, TYP_UINT8), packed_src(13, 9, 2, TYP_UINT8);
    const std::vector<uint8_t> before = packed.bytes(), framed_before = framed_dst.bytes();
    for (const auto run : {&OpenImage, &CloseImage}) {
      EXPECT_EQ(run(packed.get(), framed.get(), wing_x, 2, BO_IGNORE, nullptr), BAD_ARGS);
      EXPECT_EQ(run(framed_dst.get(), packed_src.get(), wing_x, 2, BO_IGNORE, nullptr), BAD_ARGS);
    }
    EXPECT_EQ(ErodeImage(framed_dst.get(), packed_src.get(), wing_x, 0, BO_IGNORE, nullptr), BAD_ARGS);
    EXPECT_EQ(packed.bytes(), before);
    EXPECT_EQ(framed_dst.bytes(), framed_before);
  }
}

// Rows whose widened extent no longer fits the header's int width are refused by the first
// step's checks, for the second step's reach too: nothing is written.
TEST(MorphologyMargins, RefusalsComeBeforeTheFirstWrite) {
  TestImage src(4, 3, 1, TYP_UINT8), dst(4, 3, 1, TYP_UINT8);
  const std::vector<uint8_t> before = dst.bytes();
  const int huge = (1 << 30) + 7;
  for (const auto run : {&OpenImage, &CloseImage}) {
    EXPECT_EQ(run(dst.get(), src.get(), huge, 0, BO_IGNORE, nullptr), BAD_ARGS);
    EXPECT_EQ(run(dst.get(), src.get(), 1, 1, 9, nullptr), NOT_IMPLEMENTED);
    EXPECT_EQ(run(dst.get(), src.get(), 1, 1, BO_CONSTANT, nullptr), BAD_ARGS);
    EXPECT_EQ(run(dst.get(), src.get(), -1, 1, BO_IGNORE, nullptr), BAD_ARGS);
  }
  EXPECT_EQ(dst.bytes(), before);
}

}  // namespace
