// Element sizes, derived sizes, allocation, release and prototypes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"

using namespace tro_test;

namespace {

// Both pointers are null, so the header owns no pixels. Stride 0 leaves the row distance for
// AllocDizImage to choose.
DizImg Header(int width, int height, int channels, int type, int stride = 0, int memory_kind = 0) {
  return DizImg{width, height, stride, channels, type, memory_kind, nullptr, nullptr};
}

TEST(DizImgTypes, ElementSizesOfEveryCode) {
  // Indexed by the type code itself, so the order of this table has to follow the numbering of the
  // codes.
  const int expected_bits[] = {1, 8, 16, 32, 64, 8, 16, 32, 64, 16, 32, 64};
  for (int type : kAllTypes) {
    SCOPED_TRACE(TypeName(type));
    EXPECT_EQ(GetDizTypeBits(type), expected_bits[type]);
    // A 1-bit element has no size in whole bytes, so the answer is -1 and not the 0 that dividing
    // by 8 would give.
    EXPECT_EQ(GetDizTypeBytes(type), type == TYP_UINT1 ? -1 : expected_bits[type] / 8);
  }
  EXPECT_EQ(GetDizTypeBits(TYP_COUNT), -1);
  EXPECT_EQ(GetDizTypeBytes(TYP_COUNT), -1);
  // Negative codes come back unchanged, which lets a failure stored as a type travel on as a
  // status.
  EXPECT_EQ(GetDizTypeBits(-3), -3);
  EXPECT_EQ(GetDizTypeBytes(-5), -5);
}

TEST(DizImgTypes, GetAndSetType) {
  DizImg image = Header(2, 2, 1, TYP_UINT8);
  EXPECT_EQ(GetDizImageType(nullptr), -1);
  EXPECT_EQ(SetDizImageType(nullptr, TYP_INT16), -1);
  EXPECT_EQ(SetDizImageType(&image, 77), 0);  // stored unchecked
  EXPECT_EQ(GetDizImageType(&image), 77);
  uint8_t pixel = 0;
  // Any non-null pointer marks the header as having pixels. From here on a change of type is
  // refused, even to a valid one, and the stored 77 remains.
  image.data = &pixel;
  EXPECT_EQ(SetDizImageType(&image, TYP_UINT8), -1);
  EXPECT_EQ(GetDizImageType(&image), 77);
}

struct SizeCase {
  const char* name;
  DizImg header;
  int bits_per_pixel;
  int bytes_per_line;
};

TEST(DizImgTypes, DerivedSizesAndTheirFailures) {
  const int big = 1 << 30;
  // Rows are packed bits rounded up to whole bytes: 13 pixels of three 1-bit channels are 39 bits,
  // hence 5 bytes. The last two rows separate the limits: 2^30 channels of 64 bits overflow the
  // pixel size itself, while 2^30 pixels of 4 bytes have a valid pixel size of 32 bits and only
  // the row overflows.
  const SizeCase cases[] = {
      {"u8x3", Header(5, 2, 3, TYP_UINT8), 24, 15},
      {"u1 width 9", Header(9, 1, 1, TYP_UINT1), 1, 2},
      {"u1 three channels width 13", Header(13, 1, 3, TYP_UINT1), 3, 5},
      {"f64x4", Header(3, 1, 4, TYP_REAL64), 256, 96},
      {"f16 width 0", Header(0, 1, 1, TYP_REAL16), 16, 0},
      {"negative type passed back", Header(5, 5, 1, -3), -3, -3},
      {"negative width", Header(-1, 5, 1, TYP_UINT8), -1, -1},
      {"negative height", Header(1, -5, 1, TYP_UINT8), -1, -1},
      {"type 12", Header(1, 1, 1, TYP_COUNT), -1, -1},
      {"negative channels", Header(1, 1, -1, TYP_UINT8), -1, -1},
      {"pixel wider than int32", Header(1, 1, big, TYP_REAL64), -1, -1},
      {"row wider than int32", Header(big, 1, 4, TYP_UINT8), 32, -1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDizImageBitsPerPixel(&c.header), c.bits_per_pixel);
    EXPECT_EQ(GetDizImageBytesPerLine(&c.header), c.bytes_per_line);
  }
  EXPECT_EQ(GetDizImageBitsPerPixel(nullptr), -1);
  EXPECT_EQ(GetDizImageBytesPerLine(nullptr), -1);
}

struct AllocCase {
  const char* name;
  DizImg header;
  int alignment;
  int status;
  // Refused calls are covered too: a header that fails must keep the stride it came with.
  int stride;  // after the call
  bool has_data;
};

TEST(DizImgAlloc, StatusesStridesAndCheckOrder) {
  // Several rows break two rules at once to fix the order of the checks. Type -3 is returned
  // despite a negative width and alignment 0, alignment 6 is refused even for an empty image, and
  // an empty image succeeds even with memory kind 1. The size limits are those of int32: 2^16 x
  // 2^15 bytes is 2^31, one too many, and a row of 2^31 - 1 bytes fits until it is rounded up to
  // 16.
  const AllocCase cases[] = {
      {"u8x3 width 5 rounds the row up", Header(5, 4, 3, TYP_UINT8), 16, 0, 16, true},
      {"u1 width 9", Header(9, 3, 1, TYP_UINT1), 16, 0, 16, true},
      {"alignment 1 keeps the packed row", Header(5, 4, 3, TYP_UINT8), 1, 0, 15, true},
      {"given stride kept", Header(5, 4, 3, TYP_UINT8, 32), 16, 0, 32, true},
      {"given bottom-up stride kept", Header(20, 4, 1, TYP_UINT8, -32), 16, 0, -32, true},
      {"alignment 0", Header(5, 4, 3, TYP_UINT8), 0, -1, 0, false},
      {"alignment 3", Header(5, 4, 3, TYP_UINT8), 3, -1, 0, false},
      {"alignment -16", Header(5, 4, 3, TYP_UINT8), -16, -1, 0, false},
      {"stride not a multiple of the alignment", Header(20, 4, 1, TYP_UINT8, 24), 16, -1, 24, false},
      {"stride shorter than the row", Header(20, 4, 1, TYP_UINT8, 16), 16, -1, 16, false},
      {"bottom-up stride shorter than the row", Header(20, 4, 1, TYP_UINT8, -16), 16, -1, -16, false},
      {"width 0 allocates nothing", Header(0, 4, 1, TYP_UINT8), 16, 0, 0, false},
      {"height 0 keeps a given stride", Header(4, 0, 1, TYP_UINT8, 48), 16, 0, 48, false},
      {"channels 0", Header(4, 4, 0, TYP_UINT8), 16, 0, 0, false},
      {"empty is checked before the memory kind", Header(0, 4, 1, TYP_UINT8, 0, 1), 16, 0, 0, false},
      {"memory kind 1", Header(4, 4, 1, TYP_UINT8, 0, 1), 16, -3, 0, false},
      {"negative type wins over everything", Header(-1, 4, 1, -3), 0, -3, 0, false},
      {"negative size", Header(4, -4, 1, TYP_UINT8), 16, -1, 0, false},
      {"type 12", Header(4, 4, 1, TYP_COUNT), 16, -4, 0, false},
      {"alignment checked before the empty case", Header(0, 4, 1, TYP_UINT8), 6, -1, 0, false},
      {"block of 2^31 bytes", Header(1 << 16, 1 << 15, 1, TYP_UINT8), 16, -1, 0, false},
      {"row of 2^32 bytes", Header(1 << 30, 1, 4, TYP_UINT8), 16, -1, 0, false},
      {"row rounded up past int32", Header(std::numeric_limits<int>::max(), 1, 1, TYP_UINT8), 16, -1, 0, false},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The call works on a copy, since the table is const and AllocDizImage writes the stride and
    // data pointer into its header.
    DizImg image = c.header;
    EXPECT_EQ(AllocDizImage(&image, c.alignment), c.status);
    EXPECT_EQ(image.stride, c.stride);
    // Success alone does not promise pixels: empty images return 0 with a null pointer.
    EXPECT_EQ(image.data != nullptr, c.has_data);
    if (c.has_data) {
      // Every row is writable over its packed size (AddressSanitizer checks the bounds).
      const int64_t row_bytes = RowBytesOf(image);
      // One byte in every 4096 is enough to touch a long row throughout, and the next loop adds
      // the last byte of each row, where an undersized block would show.
      for (int y = 0; y < image.height; ++y)
        for (int64_t k = 0; k < row_bytes; k += 4096) RowOf(image, y)[k] = 1;
      for (int y = 0; y < image.height; ++y) RowOf(image, y)[row_bytes - 1] = 2;
      EXPECT_EQ(FreeDizImage(&image), 0);
    }
  }
  EXPECT_EQ(AllocDizImage(nullptr), -1);
}

TEST(DizImgAlloc, RowsStartOnTheAlignment) {
  for (int alignment : {1, 2, 4, 8, 16, 32, 64, 4096}) {
    SCOPED_TRACE(alignment);
    // The last two arguments are the given stride, 0 for a derived one, and the alignment.
    LibraryImage image(7, 5, 3, TYP_UINT8, 0, alignment);
    ASSERT_EQ(image.status(), 0);
    EXPECT_EQ(image->stride % alignment, 0);
    // Seven pixels of three bytes make 21 packed bytes, the least a row can take.
    EXPECT_GE(image->stride, 21);
    // This needs both an aligned block and a stride that is a multiple of the alignment; with
    // either one alone, some row could start off it.
    for (int y = 0; y < image->height; ++y) EXPECT_EQ(reinterpret_cast<uintptr_t>(RowOf(*image, y)) % alignment, 0u);
  }
}

TEST(DizImgAlloc, BottomUpRowsSitInOneBlockWithRowZeroOnTop) {
  // Stride -32, 4 rows of 20 bytes: 128 bytes, row 0 starts 96 bytes into the block.
  LibraryImage image(20, 4, 1, TYP_UINT8, -32);
  ASSERT_EQ(image.status(), 0);
  // With a negative stride the last row has the lowest address, so row 3 is where the block begins
  // and data points 3 * 32 bytes further on.
  const uint8_t* block = RowOf(*image, 3);
  EXPECT_EQ(image->data - block, 96);
  for (int y = 0; y < 4; ++y) std::fill(RowOf(*image, y), RowOf(*image, y) + 20, static_cast<uint8_t>(y));
  EXPECT_EQ(block[0], 3);
  // Byte 115 is the last packed byte of row 0; the 12 bytes after it pad the row to 32.
  EXPECT_EQ(block[96 + 19], 0);
}

TEST(DizImgAlloc, RefusesAHeaderThatHasPixels) {
  LibraryImage image(4, 4, 1, TYP_UINT8);
  ASSERT_EQ(image.status(), 0);
  // Kept to show that the refused call leaves the pointer alone. Replacing it would lose the only
  // reference to the first block.
  uint8_t* const pixels = image->data;
  EXPECT_EQ(AllocDizImage(image.get()), -1);
  EXPECT_EQ(image->data, pixels);
}

TEST(DizImgFree, ReleasesAndClears) {
  EXPECT_EQ(FreeDizImage(nullptr), -1);

  // Width 0 lets the allocation succeed without pixels although the memory kind is 5. Freeing then
  // has nothing to release but must still clear every field.
  DizImg described = Header(0, 10, 1, TYP_UINT8, 16, 5);
  int marker = 0;
  described.extra = &marker;
  EXPECT_EQ(AllocDizImage(&described), 0);
  EXPECT_EQ(FreeDizImage(&described), 0);
  EXPECT_EQ(described.width, 0);
  EXPECT_EQ(described.height, 0);
  EXPECT_EQ(described.stride, 0);
  EXPECT_EQ(described.element_type, 0);
  EXPECT_EQ(described.memory_kind, 0);
  EXPECT_EQ(described.extra, nullptr);

  // Freed headers can be described and allocated again.
  DizImg image = Header(8, 8, 2, TYP_INT16);
  ASSERT_EQ(AllocDizImage(&image), 0);
  ASSERT_EQ(FreeDizImage(&image), 0);
  EXPECT_EQ(image.data, nullptr);
  // This works without resetting the header by hand, because freeing left its data pointer null.
  ASSERT_EQ(NewDizImagePrototype(&image, 3, 3, 1, TYP_REAL32), 0);
  EXPECT_EQ(FreeDizImage(&image), 0);
}

TEST(DizImgFree, ForeignMemoryKindAndUntrustworthyBottomUpHeaders) {
  // Stack bytes stand in for pixels that the library did not allocate, so every call that sees
  // them has to refuse and leave the header as it is.
  uint8_t bytes[64] = {};
  DizImg foreign = Header(4, 4, 1, TYP_UINT8, 16, 1);
  foreign.data = bytes;
  EXPECT_EQ(FreeDizImage(&foreign), -3);
  EXPECT_EQ(foreign.data, bytes);
  EXPECT_EQ(foreign.memory_kind, 1);
  // Without pixels there is nothing foreign to release, so the memory kind no longer matters and
  // the header is cleared.
  foreign.data = nullptr;
  EXPECT_EQ(FreeDizImage(&foreign), 0);
  EXPECT_EQ(foreign.memory_kind, 0);

  // Two rows with stride 0: the block start cannot be derived; nothing is released (the bytes
  // are on the stack, so a release would be caught).
  DizImg two_rows = Header(4, 2, 1, TYP_UINT8, 0);
  two_rows.data = bytes;
  EXPECT_EQ(FreeDizImage(&two_rows), -4);
  EXPECT_EQ(two_rows.data, bytes);
  // Here data would be row 0 of a bottom-up image, which need not be where the block starts, so an
  // empty image with such a stride is refused too.
  DizImg empty_bottom_up = Header(0, 2, 1, TYP_UINT8, -16);
  empty_bottom_up.data = bytes;
  EXPECT_EQ(FreeDizImage(&empty_bottom_up), -4);

  // One row: any stride is valid, a zero stride finds the block at data.
  DizImg one_row = Header(16, 1, 1, TYP_UINT8);
  ASSERT_EQ(AllocDizImage(&one_row), 0);
  one_row.stride = 0;
  EXPECT_EQ(FreeDizImage(&one_row), 0);
  EXPECT_EQ(one_row.data, nullptr);
}

TEST(DizImgPrototype, NewDescribesAndAllocates) {
  DizImg image{};
  int marker = 0;
  image.extra = &marker;
  // Leftover stride and extra values must not survive: the call describes the image from scratch.
  // Only a non-null data pointer stops it.
  image.stride = 99;
  ASSERT_EQ(NewDizImagePrototype(&image, 640, 480, 1, TYP_UINT8), 0);
  // 640 is already a multiple of 16, so the derived stride equals the packed row.
  EXPECT_EQ(image.stride, 640);
  EXPECT_NE(image.data, nullptr);
  EXPECT_EQ(image.extra, nullptr);
  EXPECT_EQ(NewDizImagePrototype(&image, 1, 1, 1, TYP_UINT8), -1);  // already has pixels
  EXPECT_EQ(image.width, 640);
  ASSERT_EQ(FreeDizImage(&image), 0);

  ASSERT_EQ(NewDizImagePrototype(&image, 640, 480, 1, TYP_UINT8, 0, AO_EMPTY), 0);
  EXPECT_EQ(image.stride, 0);
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(NewDizImagePrototype(&image, 5, 5, 1, TYP_UINT8, 0, 7), 0);  // any value but 1 describes only
  EXPECT_EQ(image.data, nullptr);
  // The calls before this one left data null, so the header can be described again without being
  // freed first.
  EXPECT_EQ(NewDizImagePrototype(&image, -5, 5, 1, TYP_UINT8), -1);
  EXPECT_EQ(image.width, -5);  // the description stays
  EXPECT_EQ(NewDizImagePrototype(&image, 5, 5, 1, TYP_UINT8, 2), -3);
  // The refused kind is recorded all the same, since the description is written before the
  // allocation is tried.
  EXPECT_EQ(image.memory_kind, 2);
  EXPECT_EQ(NewDizImagePrototype(nullptr, 5, 5, 1, TYP_UINT8), -1);
}

enum class Clone { kSame, kTransposed, kRetypified, kDimensioned, kResized };

// Gives the five clone functions one signature so that tables and loops can drive them. The
// meaning of a depends on the kind: element type, channel count or width. Only the resized clone
// reads b, as the height.
int CallClone(Clone kind, DizImg* target, const DizImg* source, int a, int b, int allocation) {
  switch (kind) {
    case Clone::kSame:
      return CloneDizImagePrototype(target, source, allocation);
    case Clone::kTransposed:
      return CloneTransposedDizImagePrototype(target, source, allocation);
    case Clone::kRetypified:
      return CloneRetypifiedDizImagePrototype(target, source, a, allocation);
    case Clone::kDimensioned:
      return CloneDimensionedDizImagePrototype(target, source, a, allocation);
    case Clone::kResized:
      return CloneResizedDizImagePrototype(target, source, a, b, allocation);
  }
  // Reached only for a value outside the enumerators; none of the expected statuses equals -100,
  // so it would fail the test.
  return -100;
}

struct CloneCase {
  const char* name;
  Clone kind;
  int a, b;
  // The status of the allocating call; a clone that only describes is expected to return 0 in each
  // row.
  int status;
  int width, height, channels, type;
};

TEST(DizImgPrototype, ClonesCarryTheDescriptionAndChangeTheirField) {
  int marker = 0;
  DizImg source = Header(640, 480, 3, TYP_UINT16, 0, 0);
  // Clones are expected to hold this same address, so extra is shared with the source and not
  // duplicated.
  source.extra = &marker;
  ASSERT_EQ(AllocDizImage(&source), 0);
  const CloneCase cases[] = {
      {"same", Clone::kSame, 0, 0, 0, 640, 480, 3, TYP_UINT16},
      {"transposed", Clone::kTransposed, 0, 0, 0, 480, 640, 3, TYP_UINT16},
      {"retypified", Clone::kRetypified, TYP_REAL64, 0, 0, 640, 480, 3, TYP_REAL64},
      {"retypified to an unknown type", Clone::kRetypified, 40, 0, -4, 640, 480, 3, 40},
      {"dimensioned", Clone::kDimensioned, 1, 0, 0, 640, 480, 1, TYP_UINT16},
      {"dimensioned to 0 channels", Clone::kDimensioned, 0, 0, 0, 640, 480, 0, TYP_UINT16},
      {"resized", Clone::kResized, 7, 9, 0, 7, 9, 3, TYP_UINT16},
  };
  for (const CloneCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int allocation : {AO_EMPTY, AO_ALLOCATE}) {
      DizImg target{};
      // A stale stride shows whether the clone resets it: it must be 0 after a call that only
      // describes.
      target.stride = 123;
      // An unknown type such as 40 is noticed only when memory is requested, so the same clone
      // succeeds with AO_EMPTY and returns -4 with AO_ALLOCATE.
      const int expected = allocation == AO_ALLOCATE ? c.status : 0;
      ASSERT_EQ(CallClone(c.kind, &target, &source, c.a, c.b, allocation), expected);
      EXPECT_EQ(target.width, c.width);
      EXPECT_EQ(target.height, c.height);
      EXPECT_EQ(target.channels, c.channels);
      EXPECT_EQ(target.element_type, c.type);
      EXPECT_EQ(target.extra, &marker);
      // Zero channels is the row that succeeds and still has no pixels, as there is nothing to
      // allocate.
      EXPECT_EQ(target.data != nullptr, allocation == AO_ALLOCATE && c.status == 0 && c.channels != 0);
      if (allocation == AO_EMPTY) {
        EXPECT_EQ(target.stride, 0);
      }
      // Freeing returns 0 for headers without pixels too, so one line serves every row, including
      // the failed allocation.
      EXPECT_EQ(FreeDizImage(&target), 0);
    }
  }
  EXPECT_EQ(FreeDizImage(&source), 0);
}

TEST(DizImgPrototype, CloneArgumentChecksAndSelfClones) {
  // Memory kind 4 is never allocated here, so clones of this header succeed only with AO_EMPTY.
  DizImg source = Header(7, 3, 2, TYP_INT8, 0, 4);
  DizImg target{};
  const DizImg negative = Header(-7, 3, 1, TYP_INT8);
  EXPECT_EQ(CloneTransposedDizImagePrototype(&target, &negative, AO_EMPTY), -1);
  EXPECT_EQ(CloneDimensionedDizImagePrototype(&target, &source, -1, AO_EMPTY), -1);
  EXPECT_EQ(CloneResizedDizImagePrototype(&target, &source, 1, -1, AO_EMPTY), -1);
  EXPECT_EQ(CloneResizedDizImagePrototype(&target, &source, -1, 1, AO_EMPTY), -1);
  EXPECT_EQ(target.width, 0);  // untouched by failed argument checks
  for (Clone kind : {Clone::kSame, Clone::kTransposed, Clone::kRetypified, Clone::kDimensioned, Clone::kResized}) {
    // The value 1 is acceptable as a type, channel count, width and height, which leaves the null
    // pointer as the only reason for -1.
    EXPECT_EQ(CallClone(kind, nullptr, &source, 1, 1, AO_EMPTY), -1);
    EXPECT_EQ(CallClone(kind, &target, nullptr, 1, 1, AO_EMPTY), -1);
  }
  uint8_t byte = 0;
  // A target that already has pixels is refused even when the clone would only describe.
  target.data = &byte;
  EXPECT_EQ(CloneDizImagePrototype(&target, &source, AO_EMPTY), -1);

  // The memory kind comes along, so an allocating clone of a foreign kind is refused.
  DizImg fresh{};
  EXPECT_EQ(CloneDizImagePrototype(&fresh, &source), -3);
  EXPECT_EQ(fresh.memory_kind, 4);

  // Cloning a header onto itself (possible while it has no pixels) keeps or swaps its fields.
  source.stride = 16;
  // Both sizes have to be read before either is written: assigning one after the other would turn
  // 7 x 3 into 3 x 3. The stride of 16 stays, whereas a separate target has its stride set to 0.
  EXPECT_EQ(CloneTransposedDizImagePrototype(&source, &source, AO_EMPTY), 0);
  EXPECT_EQ(source.width, 3);
  EXPECT_EQ(source.height, 7);
  EXPECT_EQ(source.stride, 16);
  EXPECT_EQ(CloneResizedDizImagePrototype(&source, &source, 5, 6, AO_EMPTY), 0);
  EXPECT_EQ(source.width, 5);
  EXPECT_EQ(source.height, 6);
}

}  // namespace
