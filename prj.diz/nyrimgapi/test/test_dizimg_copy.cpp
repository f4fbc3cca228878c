// CopyDizImage: statuses, every element type over every row layout, and copies between
// images that share memory (which must come out as if the source had been read first).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>
#include <tuple>
#include <vector>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// The last three layouts all have gaps between rows, since the test below sets a gap for
// everything but kPacked. kBottomUpSource makes the two images run through memory in opposite
// directions, while kBottomUpBoth makes them run the same way again.
enum class CopyLayout { kPacked, kGaps, kBottomUpSource, kBottomUpBoth };

const char* LayoutName(CopyLayout layout) {
  switch (layout) {
    case CopyLayout::kPacked:
      return "Packed";
    case CopyLayout::kGaps:
      return "Gaps";
    case CopyLayout::kBottomUpSource:
      return "BottomUpSource";
    case CopyLayout::kBottomUpBoth:
      return "BottomUpBoth";
  }
  // Reached only for a value outside the enumerators, so that every path returns a string.
  return "?";
}

// What a copy must leave in the destination's buffer: its earlier bytes (gaps and the spare
// bits of partial bytes included) with every row's own bits taken from the source.
std::vector<uint8_t> ExpectedBuffer(TestImage& destination, const DizImg& source) {
  // Starting from the destination's present bytes is what makes gaps and spare bits part of the
  // expectation. The function must therefore run before the copy under test.
  std::vector<uint8_t> expected = destination.bytes();
  const DizImg& d = *destination.get();
  const int64_t bits = RowBitsOf(d);
  const uint8_t* const buffer_start = destination.bytes().data();
  for (int y = 0; y < d.height; ++y) {
    // The row's address becomes an offset from the start of the buffer, so the same place can be
    // found in the copied vector. This also holds for bottom-up images, where row 0 lies at a
    // higher offset than row 1.
    uint8_t* row = expected.data() + (RowOf(d, y) - buffer_start);
    for (int64_t bit = 0; bit < bits; ++bit) {
      // Bits count from the most significant end of each byte: bit 0 has mask 0x80 in byte 0, and
      // bit 9 has mask 0x40 in byte 1.
      const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
      row[bit / 8] = static_cast<uint8_t>(GetBit(RowOf(source, y), bit) ? row[bit / 8] | mask : row[bit / 8] & ~mask);
    }
  }
  return expected;
}

class CopyEveryType : public testing::TestWithParam<std::tuple<int, CopyLayout>> {};

// Each combination is checked against a bit-by-bit model of the copy, so the expectation does not
// depend on how CopyDizImage splits a row into bytes or blocks.
TEST_P(CopyEveryType, RowsMoveWithTheirBitsAndNothingElse) {
  const auto [type, layout] = GetParam();
  const bool gaps = layout != CopyLayout::kPacked;
  for (int height : {1, 3}) {
    for (int channels : {1, 3, 4, 5}) {
      // The widths sit on and beside multiples of 8, 16 and 32. With one-bit elements and one
      // channel, 7, 8 and 9 give a partial byte, a full byte, and a full byte plus one bit.
      for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << "x" << channels);
        const bool source_bottom_up = layout == CopyLayout::kBottomUpSource || layout == CopyLayout::kBottomUpBoth;
        // The source gap of 3 and the destination gap of 7 differ on purpose: equal row sizes then
        // have different strides, so one block copy over all rows would put later rows in the
        // wrong place.
        TestImage source(width, height, channels, type, tro_test::Layout{gaps ? 3 : 0, source_bottom_up, 0, 0, 0x5A});
        TestImage destination(width, height, channels, type,
                              tro_test::Layout{gaps ? 7 : 0, layout == CopyLayout::kBottomUpBoth, 0, 0, 0xC3});
        // Seeds are computed from the dimensions, so a failing size gets the same bytes on every
        // run.
        FillRandomBytes(*source.get(), static_cast<uint32_t>(width * 131 + channels));
        FillRandomBytes(*destination.get(), static_cast<uint32_t>(width * 17 + height));
        const std::vector<uint8_t> source_before = source.bytes();
        // Both snapshots must be taken before the call, because the copy overwrites the
        // destination bytes the model starts from.
        const std::vector<uint8_t> expected = ExpectedBuffer(destination, *source.get());
        ASSERT_EQ(CopyDizImage(destination.get(), source.get()), 0);
        // The whole buffer is compared, not just the rows, so a stray write into a gap or a spare
        // bit fails here as well.
        EXPECT_EQ(destination.bytes(), expected);
        EXPECT_EQ(source.bytes(), source_before);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DizImgCopy, CopyEveryType,
    testing::Combine(testing::ValuesIn(kAllTypes),
                     testing::Values(CopyLayout::kPacked, CopyLayout::kGaps, CopyLayout::kBottomUpSource, CopyLayout::kBottomUpBoth)),
    [](const testing::TestParamInfo<CopyEveryType::ParamType>& param_info) {
      // The generated name joins both parameters, because a type or a layout alone would repeat
      // and test names within a suite must be unique.
      return TypeName(std::get<0>(param_info.param)) + "_" + LayoutName(std::get<1>(param_info.param));
    });

// Several cases carry two faults at once, and the status returned shows which check comes first.
TEST(DizImgCopy, StatusesAndTheirOrder) {
  LibraryImage a(6, 4, 2, TYP_INT16);
  LibraryImage b(6, 4, 2, TYP_INT16);
  ASSERT_EQ(a.status(), 0);
  ASSERT_EQ(b.status(), 0);
  int marker = 0;
  // A row needs 6 * 2 * 2 = 24 bytes, so a stride of 4 makes the description invalid.
  DizImg invalid = With(*b, &DizImg::stride, 4);
  // A negative element type is itself the expected status: -8 goes in and -8 comes back.
  DizImg negative_type = With(*b, &DizImg::element_type, -8);
  const DizImg tagged = With(*b, &DizImg::extra, &marker);
  // Width 5 needs only 20 of the 24 bytes in a row, so this image is valid by itself and fails
  // only because its size differs from the destination's.
  const DizImg other_size = With(*b, &DizImg::width, 5);
  DizImg foreign_a = With(*a, &DizImg::memory_kind, 3);
  const DizImg foreign_b = With(*b, &DizImg::memory_kind, 3);
  // The empty images have no pixel memory, different strides (0 and 16) and memory kind 3. They
  // still give 0, so emptiness is decided before the memory kind, which gives -3 for the non-empty
  // pair above.
  DizImg empty_a{0, 4, 0, 2, TYP_INT16, 3, nullptr, nullptr};
  DizImg empty_b{0, 4, 16, 2, TYP_INT16, 3, nullptr, nullptr};
  uint8_t bytes[64] = {};
  DizImg unknown_a{2, 2, 8, 1, 12, 0, bytes, nullptr};
  // Each image covers 2 rows of 8 bytes, so starting at byte 32 keeps the two apart inside the
  // 64-byte array.
  DizImg unknown_b{2, 2, 8, 1, 12, 0, bytes + 32, nullptr};
  struct Case {
    const char* name;
    DizImg* destination;
    const DizImg* source;
    int status;
  };
  // The negative destination type paired with a null source expects -8 rather than -1, which fixes
  // that the destination is examined before the source.
  const Case cases[] = {
      {"null destination", nullptr, &invalid, -1},
      {"invalid destination before a null source", &invalid, nullptr, -1},
      {"negative type of the destination", &negative_type, nullptr, -8},
      {"null source", a.get(), nullptr, -1},
      {"negative type of the source", a.get(), &negative_type, -8},
      {"extra differs", a.get(), &tagged, -1},
      {"size differs", a.get(), &other_size, -1},
      {"empty images of any memory kind", &empty_a, &empty_b, 0},
      {"memory kind 3", &foreign_a, &foreign_b, -3},
      {"element type without a size", &unknown_a, &unknown_b, -3},
      {"the same image", a.get(), a.get(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyDizImage(c.destination, c.source), c.status);
  }
}

// Rows of the source as they were, for the copies between views of one image.
struct InPlaceCase {
  const char* name;
  // Both rectangles share one width and height and must fit the 13 x 10 image used below, or
  // taking the region fails before any copy is made.
  int destination_x, destination_y, source_x, source_y, width, height;
  bool flip_source;
};

TEST(DizImgCopy, SharedMemoryCopiesAsIfTheSourceWasReadFirst) {
  // Moving rows up is correct in ascending row order and moving them down in descending order. The
  // reversed cases defeat both: in the last one destination row y takes image row 9 - y, so rows 3
  // and 6 exchange contents and one of them has to be saved first.
  const InPlaceCase cases[] = {
      {"rows 0-8 from rows 1-9", 0, 0, 0, 1, 13, 9, false},
      {"rows 1-9 from rows 0-8", 0, 1, 0, 0, 13, 9, false},
      {"right part from left part", 6, 0, 0, 0, 6, 10, false},
      {"left part from right part", 0, 0, 6, 0, 6, 10, false},
      {"three columns to the right", 3, 0, 0, 0, 9, 10, false},
      {"three columns to the left", 0, 0, 3, 0, 9, 10, false},
      {"one row up and right", 2, 0, 0, 1, 10, 9, false},
      {"one row down and left", 0, 1, 2, 0, 10, 9, false},
      {"rows reversed in place", 0, 0, 0, 0, 13, 10, true},
      {"lower rows reversed into the upper", 0, 0, 0, 3, 13, 7, true},
  };
  for (int type : {TYP_UINT8, TYP_REAL32, TYP_UINT64}) {
    for (const InPlaceCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " " << TypeName(type));
      TestImage image(13, 10, 3, type, tro_test::Layout{5, false, 0, 0, 0x11});
      FillRandomBytes(*image.get(), 99);
      // Both regions are views into the memory of the one image, which is what creates the
      // overlap.
      DizImg destination{};
      DizImg source{};
      ASSERT_EQ(GetDizImageRegion(&destination, image.get(), c.destination_x, c.destination_y, c.width, c.height), 0);
      ASSERT_EQ(GetDizImageRegion(&source, image.get(), c.source_x, c.source_y, c.width, c.height), 0);
      if (c.flip_source) {
        DizImg flipped{};
        ASSERT_EQ(FlipDizImageVertically(&flipped, &source), 0);
        source = flipped;
      }
      // The expectation, from a private copy of the source's rows.
      const std::vector<uint8_t> source_rows = SnapshotOf(source);
      // This snapshot and the one of the source rows must precede the copy, which may overwrite
      // the source itself.
      const std::vector<uint8_t> untouched = image.bytes();
      ASSERT_EQ(CopyDizImage(&destination, &source), 0);
      EXPECT_EQ(SnapshotOf(destination), source_rows);
      // Bytes outside the destination rows keep their values.
      std::vector<uint8_t> outside = image.bytes();
      std::vector<uint8_t> outside_before = untouched;
      for (int y = 0; y < destination.height; ++y) {
        const auto offset = RowOf(destination, y) - image.bytes().data();
        // The destination rows are blanked in both snapshots, so the comparison that follows sees
        // only bytes the copy had no right to change.
        std::fill_n(outside.begin() + offset, RowBytesOf(destination), 0);
        std::fill_n(outside_before.begin() + offset, RowBytesOf(destination), 0);
      }
      EXPECT_EQ(outside, outside_before);
    }
  }
}

TEST(DizImgCopy, OneBitRowsKeepTheSpareBitsOfTheirLastByte) {
  // Width 13: two bytes per row, five bits used in the second.
  TestImage source(13, 4, 1, TYP_UINT1, tro_test::Layout{0, false, 0, 0, 0});
  TestImage destination(13, 4, 1, TYP_UINT1, tro_test::Layout{2, false, 0, 0, 0});
  for (int y = 0; y < 4; ++y) {
    RowOf(*source.get(), y)[0] = 0xA5;
    // The source's three spare bits are set and the destination's are 010. The result must join
    // the source's 11111 with the destination's 010, giving 0xFA.
    RowOf(*source.get(), y)[1] = 0xFF;
    RowOf(*destination.get(), y)[0] = 0x00;
    RowOf(*destination.get(), y)[1] = 0x02;
  }
  ASSERT_EQ(CopyDizImage(destination.get(), source.get()), 0);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(RowOf(*destination.get(), y)[0], 0xA5);
    EXPECT_EQ(RowOf(*destination.get(), y)[1], 0xFA);
  }
  // A single packed row of 13 bits is solid on both sides and takes the block path.
  uint8_t from[2] = {0x0F, 0x00};
  // Here the source's spare bits are zero and the destination's are 111, so copying the second
  // byte whole would leave 0x00 instead of 0x07.
  uint8_t to[2] = {0xFF, 0x07};
  DizImg one_from{}, one_to{};
  ASSERT_EQ(WrapScalarVectorWithDizImage(&one_from, from, 13, FO_HORIZONTAL, TYP_UINT1), 0);
  ASSERT_EQ(WrapScalarVectorWithDizImage(&one_to, to, 13, FO_HORIZONTAL, TYP_UINT1), 0);
  ASSERT_EQ(CopyDizImage(&one_to, &one_from), 0);
  EXPECT_EQ(to[0], 0x0F);
  EXPECT_EQ(to[1], 0x07);
}

// Regions of cv::Mat buffers, copied by both libraries.
TEST(DizImgCopy, RegionCopiesAgreeWithOpenCV) {
  struct Case {
    int cv_type;
    int type;
    int channels;
  };
  const Case cases[] = {{CV_8UC3, TYP_UINT8, 3},
                        {CV_16UC1, TYP_UINT16, 1},
                        {CV_32FC1, TYP_REAL32, 1},
                        {CV_64FC4, TYP_REAL64, 4},
                        {CV_8SC2, TYP_INT8, 2}};
  // The fixed seed makes contents and rectangles repeat from run to run.
  cv::RNG rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cv_type);
    // cv::Mat takes rows before columns, whereas the wrap calls below take the width first.
    cv::Mat source(61, 127, c.cv_type);
    cv::Mat ours(48, 100, c.cv_type);
    rng.fill(source, cv::RNG::UNIFORM, 0, 100);
    rng.fill(ours, cv::RNG::UNIFORM, 0, 100);
    // The clone has to follow the random fill, so that both targets start out identical.
    cv::Mat theirs = ours.clone();
    DizImg wrapped_source{}, wrapped_ours{};
    ASSERT_EQ(WrapAlignedBufferWithDizImage(&wrapped_source, source.data, source.cols, source.rows, c.channels, c.type,
                                            static_cast<int>(source.step)),
              0);
    ASSERT_EQ(WrapAlignedBufferWithDizImage(&wrapped_ours, ours.data, ours.cols, ours.rows, c.channels, c.type,
                                            static_cast<int>(ours.step)),
              0);
    // Trials build on each other: neither target is reset, so the two must stay equal after every
    // copy.
    for (int trial = 0; trial < 20; ++trial) {
      // The upper bound is exclusive, giving widths 0 to 59 and heights 0 to 39, which fit both
      // images and include empty rectangles.
      const int width = rng.uniform(0, 60);
      const int height = rng.uniform(0, 40);
      // The + 1 makes the last position reachable: width 59 allows sx up to 68, and 68 + 59 = 127.
      const int sx = rng.uniform(0, source.cols - width + 1);
      const int sy = rng.uniform(0, source.rows - height + 1);
      const int dx = rng.uniform(0, ours.cols - width + 1);
      const int dy = rng.uniform(0, ours.rows - height + 1);
      ASSERT_EQ(CopyDizImageFragment(&wrapped_ours, &wrapped_source, dx, dy, sx, sy, width, height), 0);
      // An empty rectangle copies nothing (OpenCV would try to reallocate its target).
      if (width > 0 && height > 0) source(cv::Rect(sx, sy, width, height)).copyTo(theirs(cv::Rect(dx, dy, width, height)));
      // The norm covers the whole target, so writes outside the rectangle count too. The assertion
      // stops at the first difference, which later trials would otherwise inherit.
      ASSERT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0) << "trial " << trial;
    }
  }
}

}  // namespace
