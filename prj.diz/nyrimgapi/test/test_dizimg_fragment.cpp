// CopyDizImageFragment and bitcpy: rectangles down to single bits, between images and within one.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// The plain rule: bit destination_bit + i takes bit source_bit + i, in increasing i.
void ReferenceBitCopy(uint8_t* destination, int destination_bit, const uint8_t* source, int source_bit, int count) {
  // Bits move one at a time, so both pointers may name the same buffer. A destination run that
  // starts inside the source run then reads back bits this loop has already written, and the
  // overlap tests count on that.
  for (int i = 0; i < count; ++i) PutBit(destination, destination_bit + i, GetBit(source, source_bit + i));
}

// Both offsets run from 0 to 16, so each run starts at every position within a byte and past one
// and two whole bytes. Counts up to 41 cover runs inside one byte as well as runs over several.
TEST(DizImgBitcpy, AgreesWithTheBitRuleOnExactSizeBuffers) {
  std::mt19937 generator(11);
  for (int destination_bit = 0; destination_bit < 17; ++destination_bit) {
    for (int source_bit = 0; source_bit < 17; ++source_bit) {
      for (int count = -1; count <= 41; ++count) {
        // A negative count must behave as zero: the sizes and the reference use this clamped
        // value, while bitcpy gets the raw count.
        const int used = count < 0 ? 0 : count;
        // Exactly the bytes that hold the runs, so any access beyond them is caught.
        std::vector<uint8_t> source((source_bit + used + 7) / 8 + (used == 0 ? 1 : 0));
        // For example, bit 3 and 10 bits give (3 + 10 + 7) / 8 = 2 bytes. An empty run gets one
        // byte more, so data() points at a real byte even for offset 0.
        std::vector<uint8_t> destination((destination_bit + used + 7) / 8 + (used == 0 ? 1 : 0));
        for (auto& byte : source) byte = static_cast<uint8_t>(generator());
        for (auto& byte : destination) byte = static_cast<uint8_t>(generator());
        // Starting from the old destination makes the comparison cover the bits before and after
        // the run too, which must stay as they were.
        std::vector<uint8_t> expected = destination;
        ReferenceBitCopy(expected.data(), destination_bit, source.data(), source_bit, used);
        bitcpy(destination.data(), destination_bit, source.data(), source_bit, count);
        ASSERT_EQ(destination, expected) << destination_bit << " " << source_bit << " " << count;
      }
    }
  }
}

TEST(DizImgBitcpy, WorkedExampleAndOverlappingRuns) {
  // Bit 0 is the highest bit of a byte. The ten source bits are 10110 01111: the first five follow
  // the three kept ones in byte 0, the other five open byte 1 ahead of its three kept ones.
  const uint8_t source[2] = {0b10110011, 0b11000000};
  uint8_t destination[2] = {0xFF, 0xFF};
  bitcpy(destination, 3, source, 0, 10);  // bits 3..12 from bits 0..9
  EXPECT_EQ(destination[0], 0b11110110);
  EXPECT_EQ(destination[1], 0b01111111);

  // Within one buffer the result is that of the bit-by-bit order in both directions: a
  // destination after the source repeats the first bits, one before it shifts them.
  for (int shift : {-11, -5, -1, 1, 3, 8, 13}) {
    SCOPED_TRACE(shift);
    std::vector<uint8_t> buffer(8);
    FillRandomBytes(buffer, 3);
    std::vector<uint8_t> expected = buffer;
    // With these shifts the destination starts between bit 9 and bit 33. The furthest run ends at
    // bit 62 of the 64 in the buffer, and each shift is shorter than the 30 bits copied, so the
    // runs always overlap.
    const int source_bit = 20;
    ReferenceBitCopy(expected.data(), source_bit + shift, expected.data(), source_bit, 30);
    bitcpy(buffer.data(), source_bit + shift, buffer.data(), source_bit, 30);
    EXPECT_EQ(buffer, expected);
  }
}

TEST(DizImgFragment, StatusesAndTheirOrder) {
  LibraryImage a(16, 8, 3, TYP_UINT8);
  LibraryImage b(10, 6, 3, TYP_UINT8);
  LibraryImage grey(10, 6, 1, TYP_UINT8);
  LibraryImage words(10, 6, 3, TYP_UINT16);
  // The OR of the statuses is 0 only if all four are 0.
  ASSERT_EQ(a.status() | b.status() | grey.status() | words.status(), 0);
  int marker = 0;
  // Each altered header differs from a or b in one field, so the status a row expects can be
  // traced to that field.
  const DizImg tagged = With(*b, &DizImg::extra, &marker);
  DizImg foreign_a = With(*a, &DizImg::memory_kind, 2);
  const DizImg foreign_b = With(*b, &DizImg::memory_kind, 2);
  const DizImg no_pixels = With(*b, &DizImg::data, nullptr);  // invalid: not empty
  DizImg no_pixels_a = With(*a, &DizImg::data, nullptr);
  // A negative element type acts as a status of its own: the row that uses this header on a
  // non-empty rectangle expects -6 back.
  DizImg failed_a = With(*a, &DizImg::element_type, -6);
  const DizImg failed_b = With(*b, &DizImg::element_type, -6);
  DizImg no_channels_a{16, 8, 0, 0, TYP_UINT8, 0, nullptr, nullptr};
  DizImg no_channels_b{10, 6, 0, 0, TYP_UINT8, 0, nullptr, nullptr};
  struct Case {
    const char* name;
    DizImg* destination;
    const DizImg* source;
    // (dx, dy) is the rectangle's corner in the destination and (sx, sy) its corner in the source.
    int dx, dy, sx, sy, width, height;
    int status;
  };
  // The destination is 16 x 8 and the source 10 x 6, so an offset of (6, 2) just fits: 6 + 10 = 16
  // and 2 + 6 = 8. The rows with width or height 0 expect 0 from headers that fail otherwise, so
  // emptiness must be decided before validity. For the negative width, 3 - 1 = 2 lies within both
  // images, so only a check of the sign itself can refuse it.
  const Case cases[] = {
      {"null destination", nullptr, b.get(), 0, 0, 0, 0, 1, 1, -1},
      {"null source", a.get(), nullptr, 0, 0, 0, 0, 1, 1, -1},
      {"other channels", a.get(), grey.get(), 0, 0, 0, 0, 1, 1, -1},
      {"other type", a.get(), words.get(), 0, 0, 0, 0, 1, 1, -1},
      {"fits exactly", a.get(), b.get(), 6, 2, 0, 0, 10, 6, 0},
      {"one column beyond the destination", a.get(), b.get(), 7, 2, 0, 0, 10, 6, -1},
      {"one row beyond the destination", a.get(), b.get(), 0, 3, 0, 0, 10, 6, -1},
      {"one column beyond the source", a.get(), b.get(), 0, 0, 1, 0, 10, 6, -1},
      {"one row beyond the source", a.get(), b.get(), 0, 0, 0, 1, 10, 6, -1},
      {"negative destination x", a.get(), b.get(), -1, 0, 0, 0, 1, 1, -1},
      {"negative source y", a.get(), b.get(), 0, 0, 0, -1, 1, 1, -1},
      {"width 0 does not look at validity", &no_pixels_a, &no_pixels, 3, 3, 3, 3, 0, 2, 0},
      {"height 0 does not look at validity", &failed_a, &failed_b, 3, 3, 3, 3, 2, 0, 0},
      {"no channels", &no_channels_a, &no_channels_b, 0, 0, 0, 0, 2, 2, 0},
      {"invalid destination", &failed_a, &failed_b, 0, 0, 0, 0, 1, 1, -6},
      {"invalid source", a.get(), &no_pixels, 0, 0, 0, 0, 1, 1, -1},
      {"negative width inside the bounds", a.get(), b.get(), 3, 0, 3, 0, -1, 1, -1},
      {"extra differs", a.get(), &tagged, 0, 0, 0, 0, 2, 2, -1},
      {"memory kind 2", &foreign_a, &foreign_b, 0, 0, 0, 0, 2, 2, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyDizImageFragment(c.destination, c.source, c.dx, c.dy, c.sx, c.sy, c.width, c.height), c.status);
  }

  LibraryImage bits(16, 4, 1, TYP_UINT1);
  ASSERT_EQ(bits.status(), 0);
  DizImg foreign_bits = With(*bits, &DizImg::memory_kind, 1);
  // Columns 0 to 2 go to columns 1 to 3 of the same rows, an overlapping copy at bit offsets, and
  // the memory kind must still be refused.
  EXPECT_EQ(CopyDizImageFragment(&foreign_bits, &foreign_bits, 1, 0, 0, 0, 3, 2), -3);
}

TEST(DizImgFragment, WorkedOneBitExample) {
  // 3 x 2 from (5, 1) to (1, 0): bits 5..7 of source rows 1, 2 into bits 1..3 of destination rows 0, 1.
  LibraryImage source(8, 3, 1, TYP_UINT1);
  LibraryImage destination(8, 2, 1, TYP_UINT1);
  ASSERT_EQ(source.status() | destination.status(), 0);
  // Row 0 is not part of the rectangle. Its ones would show up as 111 in the destination if the
  // source row offset were ignored.
  RowOf(*source, 0)[0] = 0xFF;
  RowOf(*source, 1)[0] = 0b00000101;
  RowOf(*source, 2)[0] = 0b11111010;
  RowOf(*destination, 0)[0] = 0b10101010;
  RowOf(*destination, 1)[0] = 0b01010101;
  // Source row 1 supplies 101, turning 1 010 1010 into 1 101 1010. Row 2 supplies 010, turning 0
  // 101 0101 into 0 010 0101.
  ASSERT_EQ(CopyDizImageFragment(destination.get(), source.get(), 1, 0, 5, 1, 3, 2), 0);
  EXPECT_EQ(RowOf(*destination, 0)[0], 0b11011010);
  EXPECT_EQ(RowOf(*destination, 1)[0], 0b00100101);
}

// A rectangle copy computed bit by bit from a private copy of the source's rows.
void ExpectFragmentCopied(TestImage& destination, const std::vector<uint8_t>& destination_before,
                          const std::vector<uint8_t>& source_rows, const DizImg& source, int dx, int dy, int sx, int sy,
                          int width, int height) {
  // The whole buffer is compared, so a write outside the rectangle fails the test as well as a
  // wrong bit inside it.
  std::vector<uint8_t> expected = destination_before;
  const int64_t pixel_bits = int64_t{source.channels} * GetDizTypeBits(source.element_type);
  const int64_t source_row_bytes = RowBytesOf(source);
  for (int y = 0; y < height; ++y) {
    // The row's offset is taken from its address in the real buffer and applied to the copy, which
    // works for top-down and bottom-up rows alike.
    uint8_t* row = expected.data() + (RowOf(*destination.get(), dy + y) - destination.bytes().data());
    // The snapshot is indexed as packed rows from the top, so the row size takes the place of the
    // image's stride.
    const uint8_t* from = source_rows.data() + (sy + y) * source_row_bytes;
    // Offsets count bits, not pixels: with three 1-bit channels, column 5 starts at bit 15.
    for (int64_t i = 0; i < width * pixel_bits; ++i)
      PutBit(row, dx * pixel_bits + i, GetBit(from, sx * pixel_bits + i));
  }
  // A failed assertion returns from this helper only, so the caller has to check for it before
  // going on.
  ASSERT_EQ(destination.bytes(), expected);
}

struct FragmentLayout {
  int channels;
  int type;
  bool same_image;
  bool bottom_up;
};

TEST(DizImgFragment, RandomRectanglesBetweenAndWithinImages) {
  const FragmentLayout layouts[] = {
      {1, TYP_UINT1, false, false}, {1, TYP_UINT1, true, false}, {3, TYP_UINT1, false, true},
      {3, TYP_UINT1, true, false},  {1, TYP_UINT1, true, true},  {8, TYP_UINT1, true, false},
      {5, TYP_UINT1, true, true},   {3, TYP_UINT8, true, false}, {2, TYP_REAL64, true, true},
  };
  // The fixed seed gives the same sequence of rectangles on every run with the same standard
  // library.
  std::mt19937 generator(77);
  // Both ends are included, so empty rectangles and full-size ones can be drawn.
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(generator); };
  for (const FragmentLayout& layout : layouts) {
    SCOPED_TRACE(testing::Message() << layout.channels << " channels of " << TypeName(layout.type)
                                    << (layout.same_image ? " within one image" : " between images")
                                    << (layout.bottom_up ? ", bottom-up" : ""));
    // Neither width is a multiple of 8, so with 1, 3 or 5 one-bit channels the rows end inside a
    // byte.
    TestImage first(45, 9, layout.channels, layout.type, tro_test::Layout{3, layout.bottom_up, 0, 0, 0x3C});
    TestImage second(37, 7, layout.channels, layout.type, tro_test::Layout{0, false, 0, 0, 0x3C});
    TestImage& destination = first;
    TestImage& source = layout.same_image ? first : second;
    for (int trial = 0; trial < 300; ++trial) {
      FillRandomBytes(*first.get(), static_cast<uint32_t>(trial));
      FillRandomBytes(*second.get(), static_cast<uint32_t>(trial + 1000));
      // Sizes are drawn from the source, which is never larger than the destination. That keeps
      // the upper limits of the offsets below from going negative, which the distribution does not
      // allow.
      const int width = pick(0, source.get()->width);
      const int height = pick(0, source.get()->height);
      const int dx = pick(0, destination.get()->width - width);
      const int dy = pick(0, destination.get()->height - height);
      const int sx = pick(0, source.get()->width - width);
      const int sy = pick(0, source.get()->height - height);
      // Taken before the call because within one image the copy overwrites its own source. The
      // result must be as if the source had been read completely first, unlike the repeating order
      // of bitcpy.
      const std::vector<uint8_t> source_rows = SnapshotOf(*source.get());
      const std::vector<uint8_t> destination_before = destination.bytes();
      ASSERT_EQ(CopyDizImageFragment(destination.get(), source.get(), dx, dy, sx, sy, width, height), 0);
      ExpectFragmentCopied(destination, destination_before, source_rows, *source.get(), dx, dy, sx, sy, width, height);
      if (HasFatalFailure()) FAIL() << "trial " << trial << ": " << width << "x" << height << " from (" << sx << ", "
                                    << sy << ") to (" << dx << ", " << dy << ")";
    }
  }
}

TEST(DizImgFragment, ShiftingBitsRightWithinOneRow) {
  // Both bit runs start in the same byte of the same row; the destination run starts later.
  uint8_t bytes[3] = {0b10110011, 0b10001111, 0b01010101};
  DizImg row{};
  ASSERT_EQ(WrapScalarVectorWithDizImage(&row, bytes, 24, FO_HORIZONTAL, TYP_UINT1), 0);
  uint8_t expected[3] = {0b10110011, 0b10001111, 0b01010101};
  // The temporary vector holds the original bits until the call ends, so the reference does not
  // read its own output. Bits 0 to 2 and bit 23 stay, giving 10110110, 01110001, 11101011.
  ReferenceBitCopy(expected, 3, std::vector<uint8_t>(expected, expected + 3).data(), 0, 20);
  ASSERT_EQ(CopyDizImageFragment(&row, &row, 3, 0, 0, 0, 20, 1), 0);
  EXPECT_EQ(bytes[0], expected[0]);
  EXPECT_EQ(bytes[1], expected[1]);
  EXPECT_EQ(bytes[2], expected[2]);
}

}  // namespace
