// TransposeDizImage and its kernels: every element type and pixel size, shapes around the tile
// and block steps, packed / gapped / bottom-up layouts in exact-size buffers, shared memory,
// failures, the stopwatch, and OpenCV's cv::transpose as a second oracle.
#include <opencv2/core.hpp>

#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "nyrimgapi/src/transpose/kernels.h"
#include "stopwatch/dizstopwatch.h"
#include "transform_model.h"

namespace {

using namespace transform_test;
using nyrimgapi::kernels::KernelPath;

// ---- Every element type, channel count, shape and layout ------------------------------------

class TransposeByType : public testing::TestWithParam<int> {};

// Runs channel counts, shapes and layout pairs for one element type. Each combination gets its own
// seeds, and the trace names the combination that failed.
TEST_P(TransposeByType, MovesEveryPixelAndNothingElse) {
  const int type = GetParam();
  uint32_t seed = 1;
  for (const int channels : kChannels)
    for (const Size size : kSizes)
      for (const auto& [src_layout, dst_layout] : kLayoutPairs) {
        SCOPED_TRACE(testing::Message() << channels << " channels, " << size.width << "x" << size.height
                                        << ", " << LayoutName(src_layout) << " -> " << LayoutName(dst_layout));
        TestImage src = RandomImage(size.width, size.height, channels, type, src_layout, seed++);
        // Width and height are exchanged here, as the call refuses a destination of any other
        // shape.
        TestImage dst = RandomImage(size.height, size.width, channels, type, dst_layout, seed++);
        // The map needs no size, unlike those of flip and rotation: destination pixel (x, y) is
        // source pixel (y, x) whatever the shape.
        ExpectMapped(dst, src, TransposeMap(), [&] { return TransposeDizImage(dst.get(), src.get()); });
      }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, TransposeByType, testing::Range(0, 12), TypeParamName);

// ---- Scalar and vector paths of the tiled kernels ---------------------------------------------

struct TiledKernel {
  const char* name;
  // Ranges from 1 to 4 and selects the kernel as well as the element type and channel count of the
  // test images.
  int pixel_bytes;
  // Passed to the kernel as it is, so the scalar code is exercised even where the vector code
  // could run.
  KernelPath path;
};

class TransposeTiledKernel : public testing::TestWithParam<TiledKernel> {};

// Pixel sizes as images of the matching unsigned type, three bytes as three 8-bit channels.
int TiledKernelType(const TiledKernel& kernel) {
  // Sizes 1 and 3 both use 8-bit elements; the channel count below tells them apart. Signedness
  // does not matter, since pixels are moved as bytes.
  return kernel.pixel_bytes == 2 ? TYP_UINT16 : kernel.pixel_bytes == 4 ? TYP_UINT32 : TYP_UINT8;
}
int TiledKernelChannels(const TiledKernel& kernel) { return kernel.pixel_bytes == 3 ? 3 : 1; }

// Runs the kernel alone on the images' pixel areas.
int RunTiledKernel(const TiledKernel& kernel, const DizImg& d, const DizImg& s) {
  namespace k = nyrimgapi::kernels;
  // Every kernel takes the destination before the source, each with its stride in bytes, then the
  // source's width and height. Any size other than 1 to 3 falls to the four-byte kernel, so a new
  // pixel size needs a case of its own.
  switch (kernel.pixel_bytes) {
    // The one-byte kernel's return value is passed on as the status. The others are called for
    // their effect alone and end at the 0 below.
    case 1: return k::TransposeOneByte(d.data, d.stride, s.data, s.stride, s.width, s.height, kernel.path);
    case 2: k::TransposeTwoBytes(d.data, d.stride, s.data, s.stride, s.width, s.height, kernel.path); break;
    case 3: k::TransposeThreeBytes(d.data, d.stride, s.data, s.stride, s.width, s.height, kernel.path); break;
    default: k::TransposeFourBytes(d.data, d.stride, s.data, s.stride, s.width, s.height, kernel.path);
  }
  return 0;
}

// Takes a pointer and a count because the two size tables have different lengths. The callers
// start from seeds 100 and 500, so equal shapes in both tables get different pixels.
void ExpectTiledKernelMapsSizes(const TiledKernel& kernel, const Size* sizes, size_t count, uint32_t seed) {
  const int type = TiledKernelType(kernel);
  const int channels = TiledKernelChannels(kernel);
  for (const Size size : std::span(sizes, count))
    for (const auto& [src_layout, dst_layout] : kLayoutPairs) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", " << LayoutName(src_layout)
                                      << " -> " << LayoutName(dst_layout));
      TestImage src = RandomImage(size.width, size.height, channels, type, src_layout, seed++);
      TestImage dst = RandomImage(size.height, size.width, channels, type, dst_layout, seed++);
      // Calls the kernel without TransposeDizImage around it, so no argument check or choice of
      // path stands between the test and the kernel.
      ExpectMapped(dst, src, TransposeMap(), [&] { return RunTiledKernel(kernel, *dst.get(), *src.get()); });
    }
}

TEST_P(TransposeTiledKernel, MatchesThePixelMap) {
  ExpectTiledKernelMapsSizes(GetParam(), kSizes, std::size(kSizes), 100);
}

// The tiles go in bands of two tile rows (16 or 32 source rows), and destination lines are
// requested four tiles ahead along a band: heights just below, at and above one and several
// bands, a band of a single tile row at the bottom, and widths that end just before, at and after
// the last tile that is requested ahead.
constexpr Size kBandSizes[] = {{40, 24},  {41, 23}, {39, 25}, {24, 40}, {23, 41}, {25, 39}, {48, 48},
                               {47, 49},  {49, 47}, {8, 48},  {48, 8},  {33, 9},  {65, 31}, {72, 56},
                               {80, 48},  {79, 49}, {81, 47}, {96, 64}, {127, 97}};

// With bands of 16 rows a height of 24 is one band and a lone tile row of 8; with bands of 32 rows
// a height of 48 is one band and a lone tile row of 16. Five tiles of 8 make 40 columns and five
// of 16 make 80, so the widths 39, 40, 41 and 79, 80, 81 surround the point where a request four
// tiles ahead of the first tile still finds a tile.
TEST_P(TransposeTiledKernel, MatchesThePixelMapAroundBandsAndPrefetchReach) {
  ExpectTiledKernelMapsSizes(GetParam(), kBandSizes, std::size(kBandSizes), 500);
}

// Each pixel size appears with both paths, so a failure in one of the two points to that path and
// not to the test's map.
INSTANTIATE_TEST_SUITE_P(Paths, TransposeTiledKernel,
                         testing::Values(TiledKernel{"OneByteScalar", 1, KernelPath::Scalar},
                                         TiledKernel{"OneByteVector", 1, KernelPath::Vector},
                                         TiledKernel{"TwoBytesScalar", 2, KernelPath::Scalar},
                                         TiledKernel{"TwoBytesVector", 2, KernelPath::Vector},
                                         TiledKernel{"ThreeBytesScalar", 3, KernelPath::Scalar},
                                         TiledKernel{"ThreeBytesVector", 3, KernelPath::Vector},
                                         TiledKernel{"FourBytesScalar", 4, KernelPath::Scalar},
                                         TiledKernel{"FourBytesVector", 4, KernelPath::Vector}),
                         CaseName<TiledKernel>);

// ---- Worked example of the one-bit kernel -----------------------------------------------------

TEST(TransposeOneBit, FillsThePixelBitsOfAPartialByteAndKeepsTheOthers) {
  // 3 x 10 source, pixel (x, y) = (x + y) % 2; destination rows of 10 bits over bytes of ones.
  uint8_t src_bytes[10];
  // 0x5F is 010 followed by five ones, and 0xBF is 101 followed by five ones. A kernel that took
  // the bits after the third pixel for image data would bring those ones into the result.
  for (int y = 0; y < 10; ++y) src_bytes[y] = y % 2 == 0 ? 0x5F : 0xBF;  // 010 / 101, then junk bits
  // A row of 10 bits takes 2 bytes, and there are 3 rows.
  uint8_t dst_bytes[6];
  // Starting from ones makes the six spare bits of each row visible: they have to be ones
  // afterwards too.
  std::memset(dst_bytes, 0xFF, sizeof dst_bytes);
  DizImg src{}, dst{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&src, src_bytes, 3, 10, 1, TYP_UINT1), NO_ERRORS);
  ASSERT_EQ(WrapSolidBufferWithDizImage(&dst, dst_bytes, 10, 3, 1, TYP_UINT1), NO_ERRORS);
  ASSERT_EQ(TransposeDizImage(&dst, &src), NO_ERRORS);
  // Destination row 0 is source column 0, 0101010101: the first eight bits give 0x55, and 01
  // before six kept ones gives 0x7F. Row 1 starts with 1 instead, giving 0xAA and 10 before six
  // ones, 0xBF. Row 2 equals row 0.
  const uint8_t expected[6] = {0x55, 0x7F, 0xAA, 0xBF, 0x55, 0x7F};
  EXPECT_EQ(0, std::memcmp(dst_bytes, expected, sizeof expected));
}

// ---- Shared memory -----------------------------------------------------------------------------

class TransposeShared : public testing::TestWithParam<SharedCase> {};

TEST_P(TransposeShared, ReadsTheSourceAsItWasBeforeTheCall) {
  const SharedCase c = GetParam();
  // The destination gets height and width in exchanged order; offsets and strides come from the
  // case.
  SharedImages images(c, c.height, c.width, 7);
  // The function can be passed directly because it takes the destination and then the source, as
  // the lambda in the flip test does.
  images.ExpectMapped(TransposeMap(), TransposeDizImage);
}

// The same header pointer goes in twice, whereas the cases below use two headers over one block of
// memory. A side of 33 leaves one pixel after 32, and one-bit rows end in a fifth byte with 7
// spare bits.
TEST(TransposeShared, SameHeaderOfASquareImage) {
  for (const int type : {TYP_UINT1, TYP_UINT8, TYP_UINT16, TYP_REAL32, TYP_REAL64}) {
    SCOPED_TRACE(tro_test::TypeName(type));
    TestImage image = RandomImage(33, 33, 1, type, ImageLayout::Gapped, 11);
    ExpectMapped(image, image, TransposeMap(), [&] { return TransposeDizImage(image.get(), image.get()); });
  }
}

// In DestinationInTheGaps source rows fill bytes 0 to 19 of every 64 and destination rows bytes 30
// to 39, so the two never meet. In RowIntoColumn source pixel x and destination row x both start
// at byte 2x, so the result equals the input. In DestinationBottomUpOverSource row 0 starts at
// byte 968 and each further row 64 bytes lower, down to byte 8.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, TransposeShared,
    testing::Values(
        // Another header over the same pixels (a square image).
        SharedCase{"SamePixels5x5", 5, 5, 1, TYP_UINT8, 0, 5, 0, 5},
        SharedCase{"SamePixelsOneBit17x17", 17, 17, 1, TYP_UINT1, 0, 3, 0, 3},
        // The destination starts a few bytes after the source, before or after it.
        SharedCase{"DestinationShiftedRight", 20, 12, 1, TYP_UINT8, 0, 24, 3, 24},
        SharedCase{"DestinationShiftedLeft", 20, 12, 3, TYP_UINT16, 40, 128, 0, 128},
        SharedCase{"DestinationBottomUpOverSource", 16, 16, 1, TYP_REAL32, 0, 64, 15 * 64 + 8, -64},
        SharedCase{"SourceBottomUpOverDestination", 9, 31, 2, TYP_UINT8, 30 * 64, -64, 4, 64},
        // Destination rows in the gaps after the source rows: disjoint bytes, read directly.
        SharedCase{"DestinationInTheGaps", 20, 10, 1, TYP_UINT8, 0, 64, 30, 64},
        // One row becoming one column over the same bytes.
        SharedCase{"RowIntoColumn", 40, 1, 1, TYP_UINT16, 0, 80, 0, 2}),
    CaseName<SharedCase>);

// ---- Failures ----------------------------------------------------------------------------------

struct TransposeFailureCase {
  const char* name;
  // Changes to a 7 x 3 UINT8 source and its 3 x 7 destination; false nulls the header.
  void (*tweak)(DizImg& dst, DizImg& src, bool& dst_present, bool& src_present);
  // Holds a status or, for a header whose element type is negative, that very number.
  int expected;
};

// Clears a flag because the tweak has references and cannot make a header null itself; the test
// then passes nullptr in its place.
void NoDestination(DizImg&, DizImg&, bool& dst_present, bool&) { dst_present = false; }
void NoSource(DizImg&, DizImg&, bool&, bool& src_present) { src_present = false; }
// The destination gets -3 and the source -5, so the result shows whose type came back.
void TransposeDestinationTypeFailed(DizImg& dst, DizImg&, bool&, bool&) { dst.element_type = -3; }
void SourceTypeFailed(DizImg&, DizImg& src, bool&, bool&) { src.element_type = -5; }
void SourceNegativeWidth(DizImg&, DizImg& src, bool&, bool&) { src.width = -1; }
// Swapping makes the destination 7x3, the same shape as the source, where 3x7 is required. The
// stride has to be set after the swap, since it is taken from the new width.
void DestinationNotTransposed(DizImg& dst, DizImg&, bool&, bool&) {
  std::swap(dst.width, dst.height);
  dst.stride = dst.width;  // still valid over the same 21 bytes
}
void TransposeExtraDiffers(DizImg& dst, DizImg&, bool&, bool&) { dst.extra = &dst; }
void TransposeChannelsDiffer(DizImg& dst, DizImg&, bool&, bool&) { dst.channels = 2; }
// INT8 has the same size as UINT8, so the bytes could be moved without loss. BAD_ARGS is expected
// all the same: the types themselves must be equal, not just the pixel sizes.
void TypesDiffer(DizImg& dst, DizImg&, bool&, bool&) { dst.element_type = TYP_INT8; }
void TransposeMemoryKindOne(DizImg& dst, DizImg& src, bool&, bool&) { dst.memory_kind = src.memory_kind = 1; }
// Leaves a 0x3 source and a 3x0 destination, still correctly exchanged. NO_ERRORS is expected even
// though the same memory kind is refused for an image with pixels, so emptiness has to be answered
// first.
void EmptyOfMemoryKindOne(DizImg& dst, DizImg& src, bool&, bool&) {
  dst.memory_kind = src.memory_kind = 1;
  src.width = dst.height = 0;
}
// Both headers get the number just past the types of the tests above, so they agree and the type
// itself is what is refused.
void UnknownType(DizImg& dst, DizImg& src, bool&, bool&) { dst.element_type = src.element_type = 12; }

class TransposeFailure : public testing::TestWithParam<TransposeFailureCase> {};

TEST_P(TransposeFailure, AnswersTheStatusAndWritesNothing) {
  const TransposeFailureCase c = GetParam();
  TestImage src = RandomImage(7, 3, 1, TYP_UINT8, ImageLayout::Packed, 3);
  TestImage dst = RandomImage(3, 7, 1, TYP_UINT8, ImageLayout::Packed, 4);
  // Both headers count as present unless the tweak says otherwise.
  bool dst_present = true, src_present = true;
  c.tweak(*dst.get(), *src.get(), dst_present, src_present);
  // Follows the tweak, so the snapshot shows the memory exactly as the call finds it.
  const std::vector<uint8_t> before = dst.canvas().Snapshot();
  EXPECT_EQ(TransposeDizImage(dst_present ? dst.get() : nullptr, src_present ? src.get() : nullptr),
            c.expected);
  EXPECT_EQ(dst.canvas().Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransposeFailure,
    testing::Values(TransposeFailureCase{"NullDestination", NoDestination, BAD_ARGS},
                    TransposeFailureCase{"NullSource", NoSource, BAD_ARGS},
                    TransposeFailureCase{"DestinationElementTypeComesBack", TransposeDestinationTypeFailed, -3},
                    TransposeFailureCase{"SourceElementTypeComesBack", SourceTypeFailed, -5},
                    TransposeFailureCase{"InvalidSource", SourceNegativeWidth, BAD_ARGS},
                    TransposeFailureCase{"SizesNotExchanged", DestinationNotTransposed, BAD_ARGS},
                    TransposeFailureCase{"ExtraDiffers", TransposeExtraDiffers, BAD_ARGS},
                    TransposeFailureCase{"ChannelsDiffer", TransposeChannelsDiffer, BAD_ARGS},
                    TransposeFailureCase{"ElementTypesDiffer", TypesDiffer, BAD_ARGS},
                    TransposeFailureCase{"MemoryKindOne", TransposeMemoryKindOne, NOT_IMPLEMENTED},
                    TransposeFailureCase{"EmptyOfMemoryKindOneIsDone", EmptyOfMemoryKindOne, NO_ERRORS},
                    TransposeFailureCase{"ElementTypeTwelve", UnknownType, NOT_IMPLEMENTED}),
    CaseName<TransposeFailureCase>);

// ---- Stopwatch -------------------------------------------------------------------------------

struct StopwatchRow {
  // Counts the entries with the wanted name: 0 means it was not listed, and more than 1 that it is
  // listed twice.
  int rows = 0;
  std::string file;
  std::string comment;
  int64_t activations = 0;
};

StopwatchRow TransposeStopwatch() {
  StopwatchRow row;
  // The callback has no captures and gets its result object through the user pointer, which stays
  // valid because row outlives the enumeration.
  _enumerateDizStopwatchStats(
      [](const char* name, const char* file, int, const char* comment, int64_t activations, int64_t,
         double, void* user) {
        // Compares the text of the name, not the pointer, and skips all other stopwatches.
        if (std::string(name) != "gsw_TransposeDizImage") return;
        // The old row count is read before the assignment replaces the object, so rows adds up
        // over several matches while the other fields keep the last one.
        auto* found = static_cast<StopwatchRow*>(user);
        *found = {found->rows + 1, file, comment, activations};
      },
      &row);
  return row;
}

TEST(TransposeStopwatch, CountsEveryCallWhateverItsResult) {
  TestImage src = RandomImage(5, 4, 1, TYP_UINT8, ImageLayout::Packed, 5);
  TestImage dst = RandomImage(4, 5, 1, TYP_UINT8, ImageLayout::Packed, 6);
  // Read first because other tests in the same process also call TransposeDizImage; a fixed total
  // would depend on which tests ran before.
  const StopwatchRow before = TransposeStopwatch();
  // Stops the test here if the entry is missing, as the other fields would then be empty defaults.
  // The entry has to be listed even when this test runs alone and no transposition has been made
  // yet.
  ASSERT_EQ(before.rows, 1);
  EXPECT_NE(before.file.find("prj.diz/nyrimgapi/src/transpose"), std::string::npos) << before.file;
  EXPECT_EQ(before.comment, "TransposeDizImage");
  EXPECT_EQ(TransposeDizImage(dst.get(), src.get()), NO_ERRORS);
  EXPECT_EQ(TransposeDizImage(nullptr, src.get()), BAD_ARGS);
  // The 5x4 source as its own destination fails because its sides are not exchanged, so it is a
  // refused call with two valid headers.
  EXPECT_EQ(TransposeDizImage(src.get(), src.get()), BAD_ARGS);
  // One successful and two refused calls add three, so counting has to start before the arguments
  // are checked.
  EXPECT_EQ(TransposeStopwatch().activations, before.activations + 3);
}

// ---- OpenCV as a second oracle -----------------------------------------------------------------

TEST(TransposeVersusOpenCv, SameBytesAsCvTranspose) {
  uint64_t seed = 1;
  for (const int cv_type : kCvTypes)
    for (const Size size : kCvSizes) {
      SCOPED_TRACE(testing::Message() << "cv type " << cv_type << ", " << size.width << "x" << size.height);
      const cv::Mat src = RandomBytesMat(size.height, size.width, cv_type, seed++);
      // The constructor takes rows before columns, so the source's width becomes the number of
      // rows.
      cv::Mat ours(size.width, size.height, cv_type, cv::Scalar::all(0));
      cv::Mat theirs;
      cv::transpose(src, theirs);
      // Copying a cv::Mat copies its header and shares the pixels, which gives WrapMat a non-const
      // matrix over the const source.
      cv::Mat src_view = src;
      DizImg s = WrapMat(src_view), d = WrapMat(ours);
      ASSERT_EQ(TransposeDizImage(&d, &s), NO_ERRORS);
      // A transposed row has as many pixels as the source has rows, so the compared length comes
      // from ours and not from src.
      for (int y = 0; y < ours.rows; ++y)
        ASSERT_EQ(0, std::memcmp(ours.ptr(y), theirs.ptr(y), ours.cols * ours.elemSize())) << "row " << y;
    }
}

}  // namespace
