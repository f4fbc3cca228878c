// Wraps, views, header checks, row access and comparisons: header-only operations.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <limits>
#include <vector>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// Checks the operations that build or judge image headers without converting pixels: wrapping
// buffers, taking views, validating, finding rows and comparing. Most tests run a table of cases
// through a function and compare the resulting fields or status. Across them 0 means success or
// yes, 1 a property that does not hold, and negative values a refusal, where a negative element
// type is often passed through as the status. A target that already has a data pointer is refused
// unless reuse is allowed, so the tests take a fresh header or keep one whose earlier calls
// failed.
DizImg HeaderOver(int width, int height, int channels, int type, int stride, uint8_t* data) {
  return DizImg{width, height, stride, channels, type, 0, data, nullptr};
}

// ---- Wraps ---------------------------------------------------------------------------------

enum class Wrap { kScalar, kPixel, kScalarVector, kPixelVector, kSolid, kAligned };

// Parameters that a kind does not take are left at 0. When status is not 0, expected is ignored
// and the target is compared with its earlier state instead.
struct WrapCase {
  const char* name;
  Wrap kind;
  int length_or_width, height, orientation, channels, type, stride;
  int status;
  DizImg expected;  // data is checked separately
};

// Passes on just the parameters the chosen wrap takes, so one table can cover six signatures.
int CallWrap(const WrapCase& c, DizImg* target, void* buffer, int options) {
  switch (c.kind) {
    case Wrap::kScalar:
      return WrapScalarWithDizImage(target, buffer, c.type, options);
    case Wrap::kPixel:
      return WrapPixelWithDizImage(target, buffer, c.channels, c.type, options);
    case Wrap::kScalarVector:
      return WrapScalarVectorWithDizImage(target, buffer, c.length_or_width, c.orientation, c.type, options);
    case Wrap::kPixelVector:
      return WrapPixelVectorWithDizImage(target, buffer, c.length_or_width, c.orientation, c.channels, c.type,
                                         options);
    case Wrap::kSolid:
      return WrapSolidBufferWithDizImage(target, buffer, c.length_or_width, c.height, c.channels, c.type, options);
    case Wrap::kAligned:
      return WrapAlignedBufferWithDizImage(target, buffer, c.length_or_width, c.height, c.channels, c.type,
                                           c.stride, options);
  }
  // Reached only for a kind outside the enum; no row expects this status, so such a row would
  // fail.
  return -100;
}

TEST(DizImgWrap, DescribesTheBufferAsTheTableSays) {
  // Packed strides round bits up to whole bytes: 5 pixels of 3 one-bit channels are 15 bits, so 2
  // bytes. Five pixels of two REAL64 channels take 5 * 2 * 8 = 80. The last row would need 2^30 *
  // 8 = 2^33 bytes, which no int stride can hold. An explicit stride is stored as given, even 3
  // for a row of 20 bytes.
  const WrapCase cases[] = {
      {"scalar u16", Wrap::kScalar, 0, 0, 0, 0, TYP_UINT16, 0, 0, {1, 1, 2, 1, TYP_UINT16}},
      {"pixel f32x3", Wrap::kPixel, 0, 0, 0, 3, TYP_REAL32, 0, 0, {1, 1, 12, 3, TYP_REAL32}},
      {"row", Wrap::kScalarVector, 10, 0, FO_HORIZONTAL, 1, TYP_UINT8, 0, 0, {10, 1, 10, 1, TYP_UINT8}},
      {"column", Wrap::kScalarVector, 10, 0, FO_VERTICAL, 1, TYP_UINT16, 0, 0, {1, 10, 2, 1, TYP_UINT16}},
      {"other orientations make a row", Wrap::kScalarVector, 10, 0, 7, 1, TYP_INT8, 0, 0, {10, 1, 10, 1, TYP_INT8}},
      {"both orientations refused", Wrap::kScalarVector, 10, 0, FO_BOTH, 1, TYP_UINT8, 0, -1, {}},
      {"pixel column", Wrap::kPixelVector, 4, 0, FO_VERTICAL, 3, TYP_UINT8, 0, 0, {1, 4, 3, 3, TYP_UINT8}},
      {"pixel row of bits", Wrap::kPixelVector, 4, 0, FO_HORIZONTAL, 3, TYP_UINT1, 0, 0, {4, 1, 2, 3, TYP_UINT1}},
      {"pixel vector both refused first", Wrap::kPixelVector, -4, 0, FO_BOTH, 3, TYP_UINT8, 0, -1, {}},
      {"solid bits", Wrap::kSolid, 5, 4, 0, 3, TYP_UINT1, 0, 0, {5, 4, 2, 3, TYP_UINT1}},
      {"aligned with stride", Wrap::kAligned, 5, 4, 0, 1, TYP_UINT8, 32, 0, {5, 4, 32, 1, TYP_UINT8}},
      {"aligned bottom-up", Wrap::kAligned, 5, 4, 0, 1, TYP_UINT8, -8, 0, {5, 4, -8, 1, TYP_UINT8}},
      {"aligned stride 0 packs", Wrap::kAligned, 5, 4, 0, 2, TYP_REAL64, 0, 0, {5, 4, 80, 2, TYP_REAL64}},
      {"aligned stride unchecked", Wrap::kAligned, 5, 4, 0, 1, TYP_UINT32, 3, 0, {5, 4, 3, 1, TYP_UINT32}},
      {"unknown type: stride is the size status", Wrap::kSolid, 5, 4, 0, 1, 12, 0, 0, {5, 4, -1, 1, 12}},
      {"negative type: stride is the type", Wrap::kSolid, 5, 4, 0, 1, -2, 0, 0, {5, 4, -2, 1, -2}},
      {"empty", Wrap::kSolid, 0, 4, 0, 1, TYP_UINT8, 0, 0, {0, 4, 0, 1, TYP_UINT8}},
      {"negative length", Wrap::kScalarVector, -1, 0, FO_HORIZONTAL, 1, TYP_UINT8, 0, -1, {}},
      {"negative channels", Wrap::kPixel, 0, 0, 0, -3, TYP_UINT8, 0, -1, {}},
      {"negative height", Wrap::kSolid, 5, -4, 0, 1, TYP_UINT8, 0, -1, {}},
      {"packed row beyond int32", Wrap::kSolid, 1 << 30, 1, 0, 8, TYP_UINT8, 0, -1, {}},
  };
  // Much smaller than most of the images described, so a wrap may record the address but must not
  // touch the pixels.
  uint8_t buffer[4] = {};
  int marker = 0;
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The nines and the marker show which fields a wrap sets or clears. The data pointer has to be
    // null, or the wrap would be refused.
    DizImg target{9, 9, 9, 9, 9, 9, nullptr, &marker};
    const DizImg before = target;
    ASSERT_EQ(CallWrap(c, &target, buffer, 0), c.status);
    // A refused wrap must leave the target as it was.
    if (c.status != 0) {
      EXPECT_EQ(target.width, before.width);
      EXPECT_EQ(target.extra, &marker);
      continue;
    }
    EXPECT_EQ(target.width, c.expected.width);
    EXPECT_EQ(target.height, c.expected.height);
    EXPECT_EQ(target.stride, c.expected.stride);
    EXPECT_EQ(target.channels, c.expected.channels);
    EXPECT_EQ(target.element_type, c.expected.element_type);
    EXPECT_EQ(target.memory_kind, 0);
    // Holds for the bottom-up case too: the pointer is not moved for a negative stride, so the
    // caller has to pass the address of row 0, the highest row in memory.
    EXPECT_EQ(target.data, buffer);
    EXPECT_EQ(target.extra, nullptr);
  }
}

TEST(DizImgWrap, NullsAndTargetsThatHavePixels) {
  uint8_t buffer[16] = {};
  uint8_t other[16] = {};
  DizImg target{};
  EXPECT_EQ(WrapScalarWithDizImage(nullptr, buffer, TYP_UINT8), -1);
  EXPECT_EQ(WrapScalarWithDizImage(&target, nullptr, TYP_UINT8), -1);
  // From here on the target counts as having pixels. Only RO_REUSE_CONTAINER lets the wrap replace
  // the pointer; another option does not.
  target.data = other;
  EXPECT_EQ(WrapSolidBufferWithDizImage(&target, buffer, 4, 4, 1, TYP_UINT8), -1);
  EXPECT_EQ(WrapSolidBufferWithDizImage(&target, buffer, 4, 4, 1, TYP_UINT8, RO_IGNORE_BORDERS), -1);
  EXPECT_EQ(target.data, other);
  EXPECT_EQ(WrapSolidBufferWithDizImage(&target, buffer, 4, 4, 1, TYP_UINT8, RO_REUSE_CONTAINER), 0);
  EXPECT_EQ(target.data, buffer);
}

// ---- Views ---------------------------------------------------------------------------------

TEST(DizImgRegion, BoundsBytesAndReuse) {
  LibraryImage image(100, 50, 1, TYP_UINT8, 112);
  ASSERT_EQ(image.status(), 0);
  DizImg view{};
  // The region ends exactly at column 100 and row 50, the largest that fits; one more column or
  // row is refused below.
  ASSERT_EQ(GetDizImageRegion(&view, image.get(), 90, 40, 10, 10), 0);
  // The offset is 40 rows of 112 bytes plus 90 one-byte pixels, 4570 bytes.
  EXPECT_EQ(view.data, image->data + 40 * 112 + 90);
  EXPECT_EQ(view.stride, 112);
  EXPECT_EQ(view.width, 10);
  EXPECT_EQ(view.height, 10);
  EXPECT_EQ(AssureDizImageIsValid(&view), 0);

  // Shared by the refused calls that follow. It must still have no data afterwards, or the
  // successful call without the reuse option would be refused as well.
  DizImg other{};
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), 90, 40, 11, 10), -1);
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), 90, 40, 10, 11), -1);
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), -1, 0, 1, 1), -1);
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), 0, -1, 1, 1), -1);
  // Ignoring the borders does not admit a negative size.
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), 0, 0, -1, 1, RO_IGNORE_BORDERS), -1);
  // In 32 bits big + big would wrap to -2, which a plain comparison with the width of 100 would
  // accept.
  const int big = std::numeric_limits<int>::max();
  EXPECT_EQ(GetDizImageRegion(&other, image.get(), big, 0, big, 1), -1);  // the sum must not wrap
  EXPECT_EQ(other.data, nullptr);

  // Without the border check the last column lies beyond the source row (in its gap here).
  ASSERT_EQ(GetDizImageRegion(&other, image.get(), 90, 40, 11, 10, RO_IGNORE_BORDERS), 0);
  EXPECT_EQ(other.data + 10, RowOf(*image, 40) + 100);

  // A target that holds a view is refused unless it may be reused.
  EXPECT_EQ(GetDizImageRegion(&view, image.get(), 0, 0, 5, 5), -1);
  // The refusal comes before any field is written, unlike the byte boundary check in the next
  // test.
  EXPECT_EQ(view.width, 10);
  ASSERT_EQ(GetDizImageRegion(&view, image.get(), 0, 0, 5, 5, RO_REUSE_CONTAINER), 0);
  EXPECT_EQ(view.data, image->data);
}

TEST(DizImgRegion, ViewsStartOnByteBoundaries) {
  LibraryImage bits(64, 4, 1, TYP_UINT1);
  ASSERT_EQ(bits.status(), 0);
  DizImg view{};
  // Column 4 of a one-bit image lies in the middle of a byte, and a data pointer can only address
  // whole bytes.
  EXPECT_EQ(GetDizImageRegion(&view, bits.get(), 4, 0, 8, 2), -1);
  EXPECT_EQ(view.width, 8);  // the byte check comes after the copy of the fields
  DizImg aligned{};
  // Column 8 is the first bit of the second byte, hence row 1 plus one byte.
  ASSERT_EQ(GetDizImageRegion(&aligned, bits.get(), 8, 1, 8, 2), 0);
  EXPECT_EQ(aligned.data, RowOf(*bits, 1) + 1);

  LibraryImage eight_channel_bits(8, 2, 8, TYP_UINT1);  // one byte per pixel
  ASSERT_EQ(eight_channel_bits.status(), 0);
  DizImg byte_view{};
  // With eight one-bit channels each pixel fills a byte, so the odd column 3 is a valid start
  // here.
  ASSERT_EQ(GetDizImageRegion(&byte_view, eight_channel_bits.get(), 3, 1, 2, 1), 0);
  EXPECT_EQ(byte_view.data, RowOf(*eight_channel_bits, 1) + 3);

  // A described source without pixels has nowhere to point.
  DizImg described{0, 0, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  DizImg none{};
  // Even a region of no size is answered with -4 when the source has no data pointer to derive an
  // address from.
  EXPECT_EQ(GetDizImageRegion(&none, &described, 0, 0, 0, 0), -4);
  EXPECT_EQ(GetDizImageRegion(&none, nullptr, 0, 0, 0, 0), -1);
  DizImg invalid{1, 1, 0, 1, -6, 0, nullptr, nullptr};
  // The negative element type itself is the status, ahead of the complaints its stride and missing
  // data would cause.
  EXPECT_EQ(GetDizImageRegion(&none, &invalid, 0, 0, 1, 1), -6);
}

TEST(DizImgFlipVertically, NegatesTheStrideAndComesBack) {
  LibraryImage image(640, 480, 1, TYP_UINT8);
  ASSERT_EQ(image.status(), 0);
  int marker = 0;
  image.get()->extra = &marker;
  DizImg flipped{};
  // The new data pointer is the last row and the stride changes sign, so no pixel moves. A second
  // flip steps 479 rows of -640 bytes from there and lands on the original start.
  ASSERT_EQ(FlipDizImageVertically(&flipped, image.get()), 0);
  EXPECT_EQ(flipped.stride, -640);
  EXPECT_EQ(flipped.data, RowOf(*image, 479));
  EXPECT_EQ(flipped.extra, &marker);
  DizImg back{};
  ASSERT_EQ(FlipDizImageVertically(&back, &flipped), 0);
  EXPECT_EQ(back.stride, 640);
  EXPECT_EQ(back.data, image->data);

  DizImg again = flipped;
  EXPECT_EQ(FlipDizImageVertically(&again, image.get()), -1);  // has pixels, no reuse
  EXPECT_EQ(FlipDizImageVertically(&again, image.get(), RO_REUSE_CONTAINER), 0);
  DizImg empty{0, 3, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  DizImg target{};
  EXPECT_EQ(FlipDizImageVertically(&target, &empty), -4);
  // The -4 comes after the fields were copied, so a caller cannot assume an untouched target on
  // this status.
  EXPECT_EQ(target.height, 3);
  EXPECT_EQ(FlipDizImageVertically(nullptr, image.get()), -1);
  EXPECT_EQ(FlipDizImageVertically(&target, nullptr), -1);
}

TEST(DizImgUnfold, ChannelsBecomeColumns) {
  LibraryImage image(4, 2, 3, TYP_INT16);
  ASSERT_EQ(image.status(), 0);
  DizImg unfolded{};
  // Four pixels of three channels become 12 columns of one channel. The stride counts bytes, so it
  // stays the same, and the data pointer does too.
  ASSERT_EQ(UnfoldDizImageChannels(&unfolded, image.get()), 0);
  EXPECT_EQ(unfolded.width, 12);
  EXPECT_EQ(unfolded.channels, 1);
  EXPECT_EQ(unfolded.height, 2);
  EXPECT_EQ(unfolded.stride, image->stride);
  EXPECT_EQ(unfolded.data, image->data);
  // Refused because unfolded has pointed at pixels since the first call.
  EXPECT_EQ(UnfoldDizImageChannels(&unfolded, image.get()), -1);

  uint8_t byte = 0;
  // 2^30 pixels of 4 one-bit channels need only 2^29 bytes, which fits an int, but as columns they
  // make 2^32, which does not. A stride of 0 is accepted because there is a single row.
  DizImg huge{1 << 30, 1, 0, 4, TYP_UINT1, 0, &byte, nullptr};  // valid, but 2^32 columns
  DizImg target{};
  EXPECT_EQ(UnfoldDizImageChannels(&target, &huge), -1);
}

// For a refused case height and first_row are not looked at.
struct SliceCase {
  const char* name;
  int begin, step, end;
  int status;
  int height;
  int first_row;
};

TEST(DizImgSlice, EveryStepRowsBelowTheEnd) {
  LibraryImage image(3, 10, 1, TYP_UINT8);
  ASSERT_EQ(image.status(), 0);
  // The end is exclusive, and -1 and -5 both stand for the image height: from 0 in steps of 2 with
  // end -5 gives rows 0, 2, 4, 6 and 8. The row count is (end - begin) / step rounded up, so (10 -
  // 1) / 3 = 3. An empty slice at row 5 still has an address, but at row 10 there is no row to
  // point to and the answer is -4.
  const SliceCase cases[] = {
      {"rows 1, 4, 7", 1, 3, -1, 0, 3, 1},
      {"all rows", 0, 1, 10, 0, 10, 0},
      {"every other from 0", 0, 2, -5, 0, 5, 0},
      {"empty slice inside", 5, 1, 5, 0, 0, 5},
      {"begin at the height", 10, 1, 10, -4, 0, 0},
      {"negative begin", -1, 1, 5, -1, 0, 0},
      {"begin after end", 6, 1, 5, -1, 0, 0},
      {"step 0", 0, 0, 5, -1, 0, 0},
      {"end past the height", 0, 1, 11, -1, 0, 0},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    DizImg slice{};
    ASSERT_EQ(SliceDizImageVertically(&slice, image.get(), c.begin, c.step, c.end), c.status);
    if (c.status == -4) {
      EXPECT_EQ(slice.data, nullptr);
    }
    if (c.status != 0) continue;
    EXPECT_EQ(slice.height, c.height);
    // Rows are skipped by enlarging the stride, which is why step times stride has to fit an int.
    EXPECT_EQ(slice.stride, image->stride * c.step);
    EXPECT_EQ(slice.data, RowOf(*image, c.first_row));
  }
  // A target with any data pointer is refused, even if the pointer has nothing to do with the
  // image.
  DizImg taken{};
  uint8_t byte = 0;
  taken.data = &byte;
  EXPECT_EQ(SliceDizImageVertically(&taken, image.get(), 0, 1, -1), -1);
  EXPECT_EQ(SliceDizImageVertically(nullptr, image.get(), 0, 1, -1), -1);
  DizImg empty{0, 0, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  DizImg slice{};
  EXPECT_EQ(SliceDizImageVertically(&slice, &empty, 0, 1, -1), -4);
}

TEST(DizImgSlice, AStepBeyondTheStrideRangeIsRefusedUnlessOneRowRemains) {
  // The last of the four rows needs just its 4 pixels, not a full stride of 1024.
  std::vector<uint8_t> bytes(3 * 1024 + 4);
  DizImg image = HeaderOver(4, 4, 1, TYP_UINT8, 1024, bytes.data());
  DizImg slice{};
  // 1024 * 2^22 does not fit a stride: with two rows that is an error, one row needs none.
  EXPECT_EQ(SliceDizImageVertically(&slice, &image, 0, 1 << 22, -1), 0);
  EXPECT_EQ(slice.height, 1);
  // With one row left the stride is kept as it was instead of being multiplied.
  EXPECT_EQ(slice.stride, 1024);
  image.height = 1 << 22;  // no pixel is read, the geometry alone is checked
  DizImg two_rows{};
  // Rows 0 and 2^21 remain, and 1024 * 2^21 = 2^31 is one more than the largest int.
  EXPECT_EQ(SliceDizImageVertically(&two_rows, &image, 0, 1 << 21, -1), -1);
}

TEST(DizImgUnroll, SolidImagesBecomeOneRow) {
  std::vector<uint8_t> bytes(64);
  DizImg packed = HeaderOver(4, 3, 1, TYP_UINT8, 4, bytes.data());
  DizImg row{};
  // Rows of 4 bytes at a stride of 4 follow each other without gaps, so 4 * 3 = 12 pixels can be
  // read as one row.
  ASSERT_EQ(UnrollSolidDizImage(&row, &packed), 0);
  EXPECT_EQ(row.width, 12);
  EXPECT_EQ(row.height, 1);
  EXPECT_EQ(row.data, bytes.data());

  // Has no data until one_row succeeds, so the two refusals before that come from the layout and
  // not from an occupied target.
  DizImg target{};
  DizImg gaps = HeaderOver(4, 3, 1, TYP_UINT8, 16, bytes.data());
  EXPECT_EQ(UnrollSolidDizImage(&target, &gaps), -1);
  // These rows have no gaps either, but they run backwards in memory, so a single row would change
  // the order of the pixels.
  DizImg bottom_up = HeaderOver(4, 3, 1, TYP_UINT8, -4, bytes.data() + 8);
  EXPECT_EQ(UnrollSolidDizImage(&target, &bottom_up), -1);
  // Nine 16-bit pixels need 18 bytes, yet a stride of 4 is accepted, since with one row it is
  // never used to step.
  DizImg one_row = HeaderOver(9, 1, 1, TYP_UINT16, 4, bytes.data());
  ASSERT_EQ(UnrollSolidDizImage(&target, &one_row), 0);
  EXPECT_EQ(target.width, 9);
  // Sixteen one-bit pixels fill two bytes with no spare bits; spare bits would end up as pixels in
  // the middle of the long row.
  DizImg packed_bits = HeaderOver(16, 3, 1, TYP_UINT1, 2, bytes.data());
  DizImg bit_row{};
  ASSERT_EQ(UnrollSolidDizImage(&bit_row, &packed_bits), 0);
  EXPECT_EQ(bit_row.width, 48);
  EXPECT_EQ(UnrollSolidDizImage(&row, &packed), -1);
  EXPECT_EQ(UnrollSolidDizImage(&row, &packed, RO_REUSE_CONTAINER), 0);
  DizImg invalid = HeaderOver(4, 3, 1, TYP_UINT8, 3, bytes.data());
  EXPECT_EQ(UnrollSolidDizImage(&target, &invalid), -1);
}

// ---- Checks --------------------------------------------------------------------------------

struct AssureCase {
  const char* name;
  DizImg header;
  bool null;
  int prototype_valid, valid, empty, solid, scalar, pixel;
};

TEST(DizImgAssure, TheFamilyAnswersByTheirProperty) {
  static uint8_t bytes[256];
  // The prototype and empty checks look at neither data nor stride, so a missing buffer or a short
  // stride leaves them unaffected, while the other four answer -1. Validity asks for a stride of
  // at least one row: 13 one-bit pixels need 2 bytes, so a stride of 1 fails. A single row is
  // exempt, as are images without pixels.
  const AssureCase cases[] = {
      {"null", {}, true, -1, -1, -1, -1, -1, -1},
      {"negative type", HeaderOver(1, 1, 1, -2, 1, bytes), false, -2, -2, -2, -2, -2, -2},
      {"negative width", HeaderOver(-1, 1, 1, TYP_UINT8, 1, bytes), false, -1, -1, -1, -1, -1, -1},
      {"negative channels", HeaderOver(1, 1, -1, TYP_UINT8, 1, bytes), false, -1, -1, -1, -1, -1, -1},
      {"0 x 10 without pixels", HeaderOver(0, 10, 1, TYP_UINT8, 0, nullptr), false, 0, 0, 0, 0, 1, 1},
      {"no channels", HeaderOver(3, 3, 0, TYP_UINT8, 0, nullptr), false, 0, 0, 0, 0, 1, 1},
      {"scalar", HeaderOver(1, 1, 1, TYP_REAL32, 0, bytes), false, 0, 0, 1, 0, 0, 0},
      {"pixel of three channels", HeaderOver(1, 1, 3, TYP_REAL32, 0, bytes), false, 0, 0, 1, 0, 1, 0},
      {"packed rows", HeaderOver(4, 3, 1, TYP_UINT8, 4, bytes), false, 0, 0, 1, 0, 1, 1},
      {"rows with gaps", HeaderOver(4, 3, 1, TYP_UINT8, 16, bytes), false, 0, 0, 1, 1, 1, 1},
      {"bottom-up rows", HeaderOver(4, 3, 1, TYP_UINT8, -4, bytes + 8), false, 0, 0, 1, 1, 1, 1},
      {"one row, any stride", HeaderOver(40, 1, 1, TYP_UINT8, -7, bytes), false, 0, 0, 1, 0, 1, 1},
      {"no pixels", HeaderOver(4, 3, 1, TYP_UINT8, 4, nullptr), false, 0, -1, 1, -1, -1, -1},
      {"stride below the row", HeaderOver(4, 3, 1, TYP_UINT8, 3, bytes), false, 0, -1, 1, -1, -1, -1},
      {"bits: 13 need 2 bytes", HeaderOver(13, 2, 1, TYP_UINT1, 1, bytes), false, 0, -1, 1, -1, -1, -1},
      {"bits: packed 16", HeaderOver(16, 2, 1, TYP_UINT1, 2, bytes), false, 0, 0, 1, 0, 1, 1},
      {"type 12 skips the stride check", HeaderOver(4, 3, 1, 12, 1, bytes), false, 0, 0, 1, 1, 1, 1},
  };
  for (const AssureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DizImg* image = c.null ? nullptr : &c.header;
    EXPECT_EQ(AssureDizImagePrototypeIsValid(image), c.prototype_valid);
    EXPECT_EQ(AssureDizImageIsValid(image), c.valid);
    EXPECT_EQ(AssureDizImageIsEmpty(image), c.empty);
    EXPECT_EQ(AssureDizImageIsSolid(image), c.solid);
    EXPECT_EQ(AssureDizImageIsScalar(image), c.scalar);
    EXPECT_EQ(AssureDizImageIsPixel(image), c.pixel);
  }
}

// A type or channel count of -1 is not compared, and width and height may be left out. A mismatch
// is 1, not an error.
TEST(DizImgAssure, FitsComparesTypeChannelsWidthHeight) {
  static uint8_t bytes[4096];
  const DizImg grey = HeaderOver(20, 10, 1, TYP_REAL32, 80, bytes);
  const DizImg colour = HeaderOver(20, 10, 3, TYP_REAL32, 240, bytes);
  EXPECT_EQ(AssureDizImageFits(&grey, TYP_REAL32, 1), 0);
  EXPECT_EQ(AssureDizImageFits(&colour, TYP_REAL32, 1), 1);
  EXPECT_EQ(AssureDizImageFits(&grey, TYP_REAL64, 1), 1);
  EXPECT_EQ(AssureDizImageFits(&grey, -1, -1, 20, 10), 0);
  EXPECT_EQ(AssureDizImageFits(&grey, -1, -1, 20, 11), 1);
  EXPECT_EQ(AssureDizImageFits(&grey, -1, -1, 21), 1);
  EXPECT_EQ(AssureDizImageFits(nullptr, -1, -1), -1);
  const DizImg invalid = HeaderOver(20, 10, 1, -7, 80, bytes);
  // The header is checked even when nothing is asked of it, and its negative type becomes the
  // status.
  EXPECT_EQ(AssureDizImageFits(&invalid, -1, -1), -7);
}

struct LineCase {
  int y;
  int border;
  int row;  // -1 null, -2 the fallback, -3 the unchecked address
};

TEST(DizImgLine, BordersOfAFourRowImage) {
  LibraryImage image(8, 4, 1, TYP_UINT8);
  ASSERT_EQ(image.status(), 0);
  // Handed to every call, so the BO_VOID rows also prove that null is returned even when a
  // fallback is at hand.
  const uint8_t fallback[8] = {};
  // BO_SYMMETRIC repeats the edge row, so four rows give the pattern 0 1 2 3 3 2 1 0 with a period
  // of 8: y = 6 gives row 1, and -9 falls on position 7, row 0. BO_CYCLIC takes y modulo 4 without
  // a negative remainder, so -5 gives row 3. The smallest and largest int would overflow in
  // careless arithmetic. The unknown border 6 behaves like BO_IGNORE.
  const LineCase cases[] = {
      {0, BO_VOID, 0},        {3, BO_VOID, 3},       {2, BO_CONSTANT, 2},  {-1, BO_REPEAT, 0},
      {-1, BO_SYMMETRIC, 0},  {-1, BO_CYCLIC, 3},    {6, BO_REPEAT, 3},    {6, BO_SYMMETRIC, 1},
      {6, BO_CYCLIC, 2},      {-1, BO_VOID, -1},     {6, BO_VOID, -1},     {-2, BO_SYMMETRIC, 1},
      {4, BO_SYMMETRIC, 3},   {5, BO_SYMMETRIC, 2},  {8, BO_SYMMETRIC, 0}, {-9, BO_SYMMETRIC, 0},
      {-5, BO_CYCLIC, 3},     {100, BO_REPEAT, 3},   {-100, BO_REPEAT, 0}, {7, BO_CONSTANT, -2},
      {-1, BO_IGNORE, -3},    {9, BO_IGNORE, -3},    {9, 6, -3},           {std::numeric_limits<int>::min(), BO_SYMMETRIC, 0},
      {std::numeric_limits<int>::max(), BO_CYCLIC, 3},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "y " << c.y << " border " << c.border);
    const uint8_t* line = GetDizImageLine(image.get(), c.y, c.border, fallback);
    // For -3 the address may lie outside the image; it is only compared, never read.
    const uint8_t* expected = c.row >= 0    ? RowOf(*image, c.row)
                              : c.row == -2 ? fallback
                              : c.row == -3 ? image->data + int64_t{c.y} * image->stride
                                            : nullptr;
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(GetDizImageLine(image.get(), 7, BO_CONSTANT), nullptr);  // the fallback may be null
  EXPECT_EQ(GetDizImageLine(image.get(), 2), RowOf(*image, 2));
}

TEST(DizImgLine, NullInvalidAndEmptyHeaders) {
  const uint8_t fallback[4] = {};
  EXPECT_EQ(GetDizImageLine(nullptr, 0, BO_REPEAT, fallback), nullptr);
  uint8_t bytes[16] = {};
  const DizImg invalid = HeaderOver(4, 3, 1, TYP_UINT8, 2, bytes);
  // An invalid header gives null, not the fallback, although BO_CONSTANT was asked for.
  EXPECT_EQ(GetDizImageLine(&invalid, 0, BO_CONSTANT, fallback), nullptr);
  const DizImg empty_with_data = HeaderOver(0, 3, 1, TYP_UINT8, 4, bytes);
  // BO_IGNORE does no range check and just steps two rows of 4 bytes from data.
  EXPECT_EQ(GetDizImageLine(&empty_with_data, 2, BO_IGNORE), bytes + 8);
  // Row 0 is below the height of 3, but an image without pixels has no inside rows, so it is
  // treated as a border row. BO_REPEAT then has no row to repeat and gives null.
  EXPECT_EQ(GetDizImageLine(&empty_with_data, 0, BO_CONSTANT, fallback), fallback);
  EXPECT_EQ(GetDizImageLine(&empty_with_data, 0, BO_REPEAT, fallback), nullptr);
  const DizImg empty = HeaderOver(0, 3, 1, TYP_UINT8, 4, nullptr);
  EXPECT_EQ(GetDizImageLine(&empty, 2, BO_IGNORE), nullptr);
}

// ---- Comparisons ---------------------------------------------------------------------------

TEST(DizImgCompare, HeaderComparisonsLookAtTheirFieldsOnly) {
  int marker = 0;
  // Has a size but no data, which these comparisons must accept because they never reach the
  // pixels.
  const DizImg base{8, 4, 8, 1, TYP_UINT8, 0, nullptr, nullptr};
  struct Case {
    const char* name;
    DizImg other;
    int prototypes, sizes2d, sizes3d, pixels, types;
  };
  // Each row changes one field of base, so a 1 shows that the comparison takes that field into
  // account. The stride changes none of the five answers, as it describes the layout in memory and
  // not the image.
  const Case cases[] = {
      {"same", base, 0, 0, 0, 0, 0},
      {"width", With(base, &DizImg::width, 9), 1, 1, 1, 0, 0},
      {"channels", With(base, &DizImg::channels, 3), 1, 0, 1, 1, 0},
      {"type", With(base, &DizImg::element_type, TYP_INT8), 1, 0, 0, 1, 1},
      {"memory kind", With(base, &DizImg::memory_kind, 1), 1, 0, 0, 0, 0},
      {"extra", With(base, &DizImg::extra, &marker), 1, 0, 0, 0, 0},
      {"stride", With(base, &DizImg::stride, 64), 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareDizImagePrototypes(&base, &c.other), c.prototypes);
    EXPECT_EQ(CompareDizImage2DSizes(&base, &c.other), c.sizes2d);
    EXPECT_EQ(CompareDizImage3DSizes(&base, &c.other), c.sizes3d);
    EXPECT_EQ(CompareDizImagePixels(&base, &c.other), c.pixels);
    EXPECT_EQ(CompareDizImageTypes(&base, &c.other), c.types);
  }
  // CompareDizImages joins the null checks only, since it also compares pixels and base has none.
  for (auto compare : {CompareDizImagePrototypes, CompareDizImage2DSizes, CompareDizImage3DSizes,
                       CompareDizImagePixels, CompareDizImageTypes, CompareDizImages}) {
    EXPECT_EQ(compare(nullptr, &base), -1);
    EXPECT_EQ(compare(&base, nullptr), -1);
  }
}

TEST(DizImgCompare, PixelsComparedRowByRowOverWholeBytes) {
  // The same 13 x 3 one-bit pixels, packed in one image and with gaps, bottom-up, in the other.
  TestImage packed(13, 3, 1, TYP_UINT1, tro_test::Layout{0, false, 0, 0, 0});
  TestImage gapped(13, 3, 1, TYP_UINT1, tro_test::Layout{5, true, 0, 0, 0xEE});
  FillRandomBytes(*packed.get(), 7);
  // Copies the two bytes of each row through RowOf, so row y matches row y although the rows of
  // the two images lie in opposite order in memory.
  for (int y = 0; y < 3; ++y) std::copy(RowOf(*packed.get(), y), RowOf(*packed.get(), y) + 2, RowOf(*gapped.get(), y));
  EXPECT_EQ(CompareDizImages(packed.get(), gapped.get()), 0);
  // The spare low bits of the partial byte take part.
  RowOf(*gapped.get(), 2)[1] ^= 0x01;
  // Thirteen pixels use 8 bits of the first byte and the 5 high bits of the second. Bit 0 belongs
  // to no pixel, yet it makes the images differ, so code that writes one-bit rows has to care
  // about the spare bits if its results are compared this way.
  EXPECT_EQ(CompareDizImages(packed.get(), gapped.get()), 1);
  // Undoes the change, so that the next comparison is decided by a single difference again.
  RowOf(*gapped.get(), 2)[1] ^= 0x01;
  RowOf(*gapped.get(), 0)[0] ^= 0x80;
  EXPECT_EQ(CompareDizImages(packed.get(), gapped.get()), 1);
  RowOf(*gapped.get(), 0)[0] ^= 0x80;
  // Gaps do not take part.
  gapped.bytes()[2] ^= 0xFF;
  EXPECT_EQ(CompareDizImages(packed.get(), gapped.get()), 0);

  // Still valid, another prototype.
  const DizImg retyped = With(With(*gapped.get(), &DizImg::channels, 2), &DizImg::width, 6);
  EXPECT_EQ(CompareDizImages(packed.get(), &retyped), 1);
  const DizImg zero_rows{13, 0, 0, 1, TYP_UINT1, 0, nullptr, nullptr};
  // Without rows there is nothing to compare, so a missing data pointer is no error and the images
  // count as equal.
  EXPECT_EQ(CompareDizImages(&zero_rows, &zero_rows), 0);
  const DizImg invalid = With(*packed.get(), &DizImg::element_type, -4);
  // The negative type is returned whichever side it is on.
  EXPECT_EQ(CompareDizImages(&invalid, packed.get()), -4);
  EXPECT_EQ(CompareDizImages(packed.get(), &invalid), -4);
}

}  // namespace

// Rows outside the image follow the same rules as OpenCV's border extrapolation: BO_REPEAT is
// BORDER_REPLICATE, BO_SYMMETRIC is BORDER_REFLECT (edge row repeated), BO_CYCLIC is BORDER_WRAP.
TEST(DizImgLine, BorderRowsAgreeWithOpenCV) {
  const std::pair<int, int> borders[] = {
      {BO_REPEAT, cv::BORDER_REPLICATE}, {BO_SYMMETRIC, cv::BORDER_REFLECT}, {BO_CYCLIC, cv::BORDER_WRAP}};
  // Small heights include the single row, where every border rule has to end at row 0.
  for (int height = 1; height <= 7; ++height) {
    LibraryImage image(5, height, 1, TYP_UINT8);
    ASSERT_EQ(image.status(), 0);
    for (const auto& [border, cv_border] : borders) {
      // Runs more than three heights beyond each edge, so the reflected pattern, which repeats
      // every two heights, is passed through more than once. For height 4 that is y from -14 to
      // 18.
      for (int y = -3 * height - 2; y <= 4 * height + 2; ++y) {
        SCOPED_TRACE(testing::Message() << "height " << height << " y " << y << " border " << border);
        // OpenCV supplies the row index and RowOf turns it into the address that GetDizImageLine
        // should return.
        EXPECT_EQ(GetDizImageLine(image.get(), y, border), RowOf(*image, cv::borderInterpolate(y, height, cv_border)));
      }
    }
  }
}
