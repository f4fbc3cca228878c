// FlipDizImage and its row reversal: every element type, channel count and mode over packed,
// gapped and bottom-up layouts in exact-size buffers, in place and over shared memory, worked
// examples of pixel units, failures, FO_BOTH as the half turn, and cv::flip as a second oracle.
#include <opencv2/core.hpp>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "nyrimgapi/src/transpose/kernels.h"
#include "transform_model.h"

namespace {

using namespace transform_test;
using nyrimgapi::kernels::KernelPath;

// Lists the three flip modes. The failure test below expects INTERNAL_ERROR for -1 and 3, the
// values on either side of this table.
constexpr int kModes[] = {FO_VERTICAL, FO_HORIZONTAL, FO_BOTH};
// Indexed with the mode value itself, as kModeNames[mode], and not with a position in kModes. The
// names must therefore stand in the order of the constants' values, and a further mode needs a
// name here before any trace may print it.
constexpr const char* kModeNames[] = {"vertical", "horizontal", "both"};

// ---- Every element type, channel count, shape, layout and mode --------------------------------

// RowOf lengths around the 32-byte reversal block for pixels of 1 to 8 bytes (4, 8, 16, 32 pixels),
// heights odd and even, and an odd large image.
constexpr Size kFlipSizes[] = {{1, 1},  {1, 17}, {3, 7},  {4, 3},  {5, 2},  {8, 5},   {9, 9},  {15, 16},
                               {16, 15}, {17, 4}, {31, 3}, {32, 2}, {33, 4}, {65, 3}, {127, 61}};

// The parameter is the number of an element type, so every test of this fixture runs once per
// type.
class FlipByType : public testing::TestWithParam<int> {};

TEST_P(FlipByType, MovesEveryPixelAndNothingElse) {
  const int type = GetParam();
  // The seed advances for source and destination alike, so the two start with different random
  // content. A pixel that the flip fails to write then shows up as a mismatch instead of matching
  // by accident.
  uint32_t seed = 1;
  for (const int mode : kModes)
    for (const int channels : kChannels)
      for (const Size size : kFlipSizes)
        for (const auto& [src_layout, dst_layout] : kLayoutPairs) {
          SCOPED_TRACE(testing::Message() << kModeNames[mode] << ", " << channels << " channels, " << size.width
                                          << "x" << size.height << ", " << LayoutName(src_layout) << " -> "
                                          << LayoutName(dst_layout));
          TestImage src = RandomImage(size.width, size.height, channels, type, src_layout, seed++);
          TestImage dst = RandomImage(size.width, size.height, channels, type, dst_layout, seed++);
          // A flip keeps the shape, so one width and height describe both images. The map needs
          // them to mirror a coordinate: at width 5, column 0 trades places with column 4 and
          // column 2 stays.
          ExpectMapped(dst, src, FlipMap(mode, size.width, size.height),
                       [&] { return FlipDizImage(dst.get(), src.get(), mode); });
        }
}

// Passes one header as both destination and source, so a row or pixel written too early would
// destroy input that is still needed. The 5x5 shape has a middle row and a middle column that map
// to themselves, and 1x9 has rows that a horizontal flip leaves as they are.
TEST_P(FlipByType, InPlace) {
  const int type = GetParam();
  uint32_t seed = 50;
  for (const int mode : kModes)
    for (const Size size : {Size{5, 5}, Size{33, 4}, Size{1, 9}, Size{70, 17}})
      for (const ImageLayout layout : {ImageLayout::Packed, ImageLayout::BottomUpGapped}) {
        SCOPED_TRACE(testing::Message() << kModeNames[mode] << ", " << size.width << "x" << size.height << ", "
                                        << LayoutName(layout));
        // Three channels make one-bit pixels straddle bytes: 33 pixels take 99 bits, so a row ends
        // in its 13th byte with 5 spare bits.
        TestImage image = RandomImage(size.width, size.height, 3, type, layout, seed++);
        ExpectMapped(image, image, FlipMap(mode, size.width, size.height),
                     [&] { return FlipDizImage(image.get(), image.get(), mode); });
      }
}

// testing::Range excludes its end, so this runs types 0 to 11. Type 12 is the first number that
// the failure cases expect to be refused.
INSTANTIATE_TEST_SUITE_P(AllTypes, FlipByType, testing::Range(0, 12), TypeParamName);

// ---- Destination and source sharing memory in other ways -------------------------------------

class FlipShared : public testing::TestWithParam<SharedCase> {};

TEST_P(FlipShared, ReadsTheSourceAsItWasBeforeTheCall) {
  const SharedCase c = GetParam();
  for (const int mode : kModes) {
    SCOPED_TRACE(kModeNames[mode]);
    // Built anew for each mode, because the previous flip has overwritten bytes that both images
    // share. The destination takes the source's own width and height, as a flip keeps the shape.
    SharedImages images(c, c.width, c.height, 9);
    images.ExpectMapped(FlipMap(mode, c.width, c.height),
                        [&](DizImg* dst, const DizImg* src) { return FlipDizImage(dst, src, mode); });
  }
}

// After the name come width, height, channels and element type, then offset and stride of the
// source, then offset and stride of the destination, in bytes. In SourceRowsApart a row is 10 * 2
// * 2 = 40 bytes: destination row 0 fills bytes 0 to 39 and source row 0 bytes 40 to 79, which
// runs into destination row 1 at byte 64. In ReversedView destination row y starts at 448 - 64y,
// exactly where source row 7 - y lies, so a vertical flip leaves the bytes as they are.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, FlipShared,
    testing::Values(
        // One row further down: a top-down pass could read directly, rows overlap.
        SharedCase{"DestinationOneRowUp", 20, 9, 1, TYP_UINT8, 32, 32, 0, 32},
        SharedCase{"DestinationOneRowDown", 20, 9, 1, TYP_UINT8, 0, 32, 32, 32},
        // Source rows start after the end of their destination rows (answer 5).
        SharedCase{"SourceRowsApart", 10, 6, 2, TYP_UINT16, 40, 64, 0, 64},
        // A few bytes apart inside the rows.
        SharedCase{"DestinationShiftedRight", 24, 7, 3, TYP_UINT8, 0, 80, 5, 80},
        SharedCase{"SourceShiftedRight", 24, 7, 3, TYP_UINT8, 5, 80, 0, 80},
        SharedCase{"OneBitDestinationShiftedByAByte", 29, 6, 1, TYP_UINT1, 0, 5, 1, 5},
        SharedCase{"OneBitSourceShiftedByAByte", 29, 6, 1, TYP_UINT1, 1, 5, 0, 5},
        // The same rows in the opposite order.
        SharedCase{"ReversedView", 16, 8, 1, TYP_REAL32, 0, 64, 7 * 64, -64}),
    CaseName<SharedCase>);

// ---- The row reversal kernel: scalar and vector paths -----------------------------------------

TEST(ReverseRowPixels, VectorAndScalarPathsMatchThePixelMap) {
  uint32_t seed = 200;
  // Widths up to 70 take one-byte pixels through no 32-byte block, one block, and two blocks with
  // 6 pixels left over. Larger pixels reach the block with fewer pixels, for example 4 pixels of 8
  // bytes.
  for (const int pixel_bytes : {1, 2, 3, 4, 8, 12})
    for (const KernelPath path : {KernelPath::Scalar, KernelPath::Vector})
      for (int width = 1; width <= 70; ++width) {
        SCOPED_TRACE(testing::Message() << pixel_bytes << " bytes, width " << width << ", "
                                        << (path == KernelPath::Vector ? "vector" : "scalar"));
        // A pixel of n bytes is modelled as n channels of 8 bits, so one element type serves every
        // pixel size, 3 and 12 included.
        TestImage src = RandomImage(width, 1, pixel_bytes, TYP_UINT8, ImageLayout::Packed, seed++);
        TestImage dst = RandomImage(width, 1, pixel_bytes, TYP_UINT8, ImageLayout::Packed, seed++);
        ExpectMapped(dst, src, FlipMap(FO_HORIZONTAL, width, 1), [&] {
          // The width counts pixels, not bytes. The path is passed in explicitly, so both paths
          // are checked against the same map. The kernel's own result is not used; the 0 returned
          // below takes the place of a status.
          nyrimgapi::kernels::ReverseRowPixels(dst.get()->data, src.get()->data, width, pixel_bytes, path);
          return 0;
        });
      }
}

// ---- Worked examples --------------------------------------------------------------------------

struct WorkedRow {
  // Becomes part of the test's name through CaseName.
  const char* name;
  int type, channels, width;
  std::vector<uint8_t> source;
  // Serves as the destination buffer itself. Where a row ends inside a byte, its leftover bits
  // show whether the flip kept them.
  std::vector<uint8_t> destination_before;
  // The whole destination after the call, including bits that belong to no pixel.
  std::vector<uint8_t> expected;
};

class FlipWorkedRow : public testing::TestWithParam<WorkedRow> {};

TEST_P(FlipWorkedRow, Horizontally) {
  // Copied by value because the headers need writable storage and the flip overwrites
  // c.destination_before; the parameter itself must stay as it was. The copy lives until the end
  // of the test, as the headers point into its vectors.
  WorkedRow c = GetParam();
  DizImg src{}, dst{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&src, c.source.data(), c.width, 1, c.channels, c.type), NO_ERRORS);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, c.destination_before.data(), c.width, 1, c.channels, c.type),
            NO_ERRORS);
  ASSERT_EQ(FlipDizImage(&dst, &src, FO_HORIZONTAL), NO_ERRORS);
  // Comparing the complete vectors also catches a change to the spare bits of the last byte.
  EXPECT_EQ(c.destination_before, c.expected);
}

// One-bit pixels fill a byte from its high bit down. In OneBitWidth10 the last two mirrored
// pixels, 11, replace the top of 0x2A = 00101010, which gives 11101010 = 0xEA. In
// ThreeOneBitChannels the nine bits 110011101 give 0xCE and one more 1 in byte 1, whose other
// seven bits keep their ones. OneColumn holds a single pixel, which is its own mirror image, and
// its two bytes must not be swapped.
INSTANTIATE_TEST_SUITE_P(
    Rows, FlipWorkedRow,
    testing::Values(
        // Bits 0..9 = 1101000001 mirrored to 1000001011; the six low bits of byte 1 stay.
        WorkedRow{"OneBitWidth10", TYP_UINT1, 1, 10, {0xD0, 0x40}, {0x00, 0x2A}, {0x82, 0xEA}},
        // Eight one-bit channels: whole bytes move, the bit order inside them stays.
        WorkedRow{"EightOneBitChannels", TYP_UINT1, 8, 3, {0x12, 0x34, 0x56}, {0, 0, 0}, {0x56, 0x34, 0x12}},
        // Three one-bit channels: pixels 101 011 110 -> 110 011 101.
        WorkedRow{"ThreeOneBitChannels", TYP_UINT1, 3, 3, {0xAF, 0x00}, {0xFF, 0xFF}, {0xCE, 0xFF}},
        // Channels keep their order inside a pixel.
        WorkedRow{"ThreeChannels8U", TYP_UINT8, 3, 2, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}, {4, 5, 6, 1, 2, 3}},
        WorkedRow{"OneColumn", TYP_UINT16, 1, 1, {0x34, 0x12}, {0, 0}, {0x34, 0x12}}),
    CaseName<WorkedRow>);

TEST(FlipWorked, FiveRowsInPlaceSwapTheOuterPairsAndKeepTheMiddle) {
  // The image is one pixel wide, so each byte is a complete row and the array reads as the row
  // order.
  uint8_t rows[5] = {10, 11, 12, 13, 14};
  DizImg image{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&image, rows, 1, 5, 1, TYP_UINT8), NO_ERRORS);
  ASSERT_EQ(FlipDizImage(&image, &image, FO_VERTICAL), NO_ERRORS);
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 5), (std::vector<uint8_t>{14, 13, 12, 11, 10}));
}

// ---- Failures ----------------------------------------------------------------------------------

TEST(FlipFailure, ModesOutsideTheTableAreAnInternalErrorUnlessTheImageIsEmpty) {
  for (const int mode : {3, -1, 100}) {
    TestImage src = RandomImage(6, 4, 1, TYP_UINT8, ImageLayout::Packed, 1);
    TestImage dst = RandomImage(6, 4, 1, TYP_UINT8, ImageLayout::Packed, 2);
    // Taken from the canvas rather than from the pixels alone, so a stray write beside the image
    // counts as well.
    const std::vector<uint8_t> before = dst.canvas().Snapshot();
    EXPECT_EQ(FlipDizImage(dst.get(), src.get(), mode), INTERNAL_ERROR);
    EXPECT_EQ(dst.canvas().Snapshot(), before);
    // With a width of 0 the same bad mode is accepted, so an empty image has to be answered before
    // the mode is looked up.
    dst.get()->width = src.get()->width = 0;
    EXPECT_EQ(FlipDizImage(dst.get(), src.get(), mode), NO_ERRORS);
  }
}

struct FailureCase {
  const char* name;
  // Edits the headers before the call. It receives references, which cannot be null, so null
  // arguments are asked for through the two flags below.
  void (*tweak)(DizImg& dst, DizImg& src);
  bool null_destination, null_source;
  // A plain int, because besides the named statuses a negative element type is expected back as
  // the result.
  int expected;
};

void Unchanged(DizImg&, DizImg&) {}
void ChannelsDiffer(DizImg& dst, DizImg&) { dst.channels = 1; }
// The header's own address is simply a pointer that the source's header does not hold.
void ExtraDiffers(DizImg& dst, DizImg&) { dst.extra = &dst; }
void DestinationTypeFailed(DizImg& dst, DizImg&) { dst.element_type = -2; }
// A row of 6 pixels with 2 channels needs 12 bytes, so a stride of 1 cannot hold it.
void SourceStrideTooSmall(DizImg&, DizImg& src) { src.stride = 1; }
// Both headers change together so that they still agree and the answer depends on the memory kind,
// not on a mismatch. TypeTwelve does the same for the element type.
void MemoryKindOne(DizImg& dst, DizImg& src) { dst.memory_kind = src.memory_kind = 1; }
void TypeTwelve(DizImg& dst, DizImg& src) { dst.element_type = src.element_type = 12; }

class FlipFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(FlipFailure, AnswersTheStatusAndWritesNothing) {
  const FailureCase c = GetParam();
  // FO_BOTH is left out because it follows the rotation's statuses; BothIsTheHalfTurn covers it
  // with the same cases.
  for (const int mode : {FO_VERTICAL, FO_HORIZONTAL}) {
    SCOPED_TRACE(kModeNames[mode]);
    TestImage src = RandomImage(6, 4, 2, TYP_UINT8, ImageLayout::Packed, 3);
    TestImage dst = RandomImage(6, 4, 2, TYP_UINT8, ImageLayout::Gapped, 4);
    c.tweak(*dst.get(), *src.get());
    const std::vector<uint8_t> before = dst.canvas().Snapshot();
    EXPECT_EQ(FlipDizImage(c.null_destination ? nullptr : dst.get(), c.null_source ? nullptr : src.get(), mode),
              c.expected);
    EXPECT_EQ(dst.canvas().Snapshot(), before);
  }
}

// DestinationTypeComesBack differs from the source's type too, yet expects -2 and not BAD_ARGS: a
// negative type has to be reported ahead of the comparison of the two headers.
INSTANTIATE_TEST_SUITE_P(Cases, FlipFailure,
                         testing::Values(FailureCase{"NullDestination", Unchanged, true, false, BAD_ARGS},
                                         FailureCase{"NullSource", Unchanged, false, true, BAD_ARGS},
                                         FailureCase{"ChannelsDiffer", ChannelsDiffer, false, false, BAD_ARGS},
                                         FailureCase{"ExtraDiffers", ExtraDiffers, false, false, BAD_ARGS},
                                         FailureCase{"DestinationTypeComesBack", DestinationTypeFailed, false,
                                                     false, -2},
                                         FailureCase{"InvalidSource", SourceStrideTooSmall, false, false, BAD_ARGS},
                                         FailureCase{"MemoryKindOne", MemoryKindOne, false, false, NOT_IMPLEMENTED},
                                         FailureCase{"ElementTypeTwelve", TypeTwelve, false, false, NOT_IMPLEMENTED}),
                         CaseName<FailureCase>);

// FO_BOTH is RotateDizImageBy90 with a half turn, codes included: an empty image, which a
// vertical or horizontal flip accepts, is refused by the rotation.
TEST_P(FlipFailure, BothIsTheHalfTurn) {
  const FailureCase c = GetParam();
  TestImage src = RandomImage(6, 4, 2, TYP_UINT8, ImageLayout::Packed, 3);
  TestImage dst = RandomImage(6, 4, 2, TYP_UINT8, ImageLayout::Gapped, 4);
  c.tweak(*dst.get(), *src.get());
  DizImg* d = c.null_destination ? nullptr : dst.get();
  DizImg* s = c.null_source ? nullptr : src.get();
  // Compares the two statuses with each other and leaves c.expected aside, so a change in the
  // rotation's codes has to show up in the flip as well.
  EXPECT_EQ(FlipDizImage(d, s, FO_BOTH), RotateDizImageBy90(d, s, 2));
}

TEST(FlipBoth, EmptyImageIsRefusedAsTheHalfTurnRefusesIt) {
  TestImage src = RandomImage(0, 4, 1, TYP_UINT8, ImageLayout::Packed, 1);
  TestImage dst = RandomImage(0, 4, 1, TYP_UINT8, ImageLayout::Packed, 2);
  EXPECT_EQ(FlipDizImage(dst.get(), src.get(), FO_BOTH), INTERNAL_ERROR);
  EXPECT_EQ(FlipDizImage(dst.get(), src.get(), FO_HORIZONTAL), NO_ERRORS);
}

// ---- OpenCV as a second oracle -----------------------------------------------------------------

TEST(FlipVersusOpenCv, SameBytesAsCvFlip) {
  // OpenCV's codes go by sign: 0 reverses the rows, a positive code reverses the columns and a
  // negative one does both.
  const std::pair<int, int> modes[] = {{FO_VERTICAL, 0}, {FO_HORIZONTAL, 1}, {FO_BOTH, -1}};
  uint64_t seed = 1;
  for (const auto& [mode, cv_code] : modes)
    for (const int cv_type : kCvTypes)
      for (const Size size : kCvSizes) {
        SCOPED_TRACE(testing::Message() << kModeNames[mode] << ", cv type " << cv_type << ", " << size.width
                                        << "x" << size.height);
        cv::Mat src = RandomBytesMat(size.height, size.width, cv_type, seed++);
        // Must have its full size before the call, since the flip writes into the pixels that the
        // header describes, while cv::flip allocates its own result.
        cv::Mat ours(size.height, size.width, cv_type, cv::Scalar::all(0));
        cv::Mat theirs;
        cv::flip(src, theirs, cv_code);
        DizImg s = WrapMat(src), d = WrapMat(ours);
        ASSERT_EQ(FlipDizImage(&d, &s, mode), NO_ERRORS);
        // Compares row by row over the pixel bytes, so the steps of the two matrices may differ.
        for (int y = 0; y < ours.rows; ++y)
          ASSERT_EQ(0, std::memcmp(ours.ptr(y), theirs.ptr(y), ours.cols * ours.elemSize())) << "row " << y;
      }
}

}  // namespace
