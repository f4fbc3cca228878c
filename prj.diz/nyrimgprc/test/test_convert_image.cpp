// ConvertImage as a whole: statuses and their order, nothing written after a failed check, every
// pair over solid, padded and bottom-up images, equal types copied, and overlapping pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nyrimgprc/convert.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test_convert_model.h"

namespace {

using namespace convert_test;
using namespace tro_test;
using nyrimgprc::ElemTraits;

// The status cases' images: a type without a whole-byte element (one bit, an unknown code) gets
// the pixels of 8-bit elements, so that every check finds memory behind the header.
TestImage StatusImage(int type) {
  // Only codes from TYP_UINT8 up to, but not including, TYP_COUNT are allocated with their own
  // element size.
  const bool whole_bytes = type >= TYP_UINT8 && type < TYP_COUNT;
  TestImage image(5, 3, 2, whole_bytes ? type : TYP_UINT8);
  // The real code goes into the header only after the pixels exist. For code 12 the header says 12
  // while the memory is that of a 5x3 image with two 8-bit channels.
  image.get()->element_type = type;
  return image;
}

// One call and its expected status. The flags default to false, so a row names them only when it
// passes a null image; change edits the headers just before the call.
struct ConvertStatusCase {
  const char* name;
  int dst_type;
  int src_type;
  std::function<void(DizImg& dst, DizImg& src)> change;
  int expected;
  bool missing_dst = false;
  bool missing_src = false;
};

void NoChange(DizImg&, DizImg&) {}

class ConvertImageStatus : public testing::TestWithParam<ConvertStatusCase> {};

// Both images are built and changed even when a null pointer is passed in place of one, so the
// destination's bytes can be compared in each failing case. Successful cases check the status
// alone; the pixel values are left to the layout and overlap tests.
TEST_P(ConvertImageStatus, GivesTheStatusAndWritesNothingOnFailure) {
  const ConvertStatusCase& c = GetParam();
  TestImage dst = StatusImage(c.dst_type);
  TestImage src = StatusImage(c.src_type);
  c.change(*dst.get(), *src.get());
  // The snapshot is taken after the header edits and before the call, so a difference can only
  // come from ConvertImage.
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(ConvertImage(c.missing_dst ? nullptr : dst.get(), c.missing_src ? nullptr : src.get()), c.expected);
  if (c.expected != 0) {
    EXPECT_EQ(dst.bytes(), before);
  }
}

// Only the address matters: it gives one header an extra pointer that differs from the other's.
int kExtra = 0;

// Rows that break two rules at once fix the order of the checks. The destination's type comes
// before the source: -5 against -7 gives -5, and a one-bit destination with a null source gives
// -3, not -1. A negative type code is itself the status returned. Empty images give -4 when the
// types differ and 0 when they are equal.
const ConvertStatusCase kConvertStatusCases[] = {
    {"MissingDestination", TYP_UINT8, TYP_REAL32, NoChange, -1, true},
    {"NegativeDestinationType", -7, TYP_UINT8, NoChange, -7, false, true},
    {"NegativeTypesOnBothSides", -5, -7, NoChange, -5},
    {"OneBitDestinationBeforeMissingSource", TYP_UINT1, TYP_UINT8, NoChange, -3, false, true},
    {"DestinationType12", 12, TYP_UINT8, NoChange, -3},
    {"DestinationType40", 40, TYP_UINT8, NoChange, -3},
    {"MissingSource", TYP_UINT8, TYP_UINT8, NoChange, -1, false, true},
    {"MissingSourceOfReal16Destination", TYP_REAL16, TYP_REAL32, NoChange, -1, false, true},
    {"NegativeSourceType", TYP_UINT8, -7, NoChange, -7},
    {"NegativeSourceTypeOfReal16Destination", TYP_REAL16, -2, NoChange, -2},
    {"OneBitSource", TYP_REAL32, TYP_UINT1, NoChange, -3},
    {"SourceType12", TYP_INT16, 12, NoChange, -3},
    {"SourceType12IntoReal16", TYP_REAL16, 12, NoChange, -3},
    {"Real16IntoUint8", TYP_UINT8, TYP_REAL16, NoChange, -3},
    {"Real16IntoReal64", TYP_REAL64, TYP_REAL16, NoChange, -3},
    {"Uint8IntoReal16", TYP_REAL16, TYP_UINT8, NoChange, -3},
    {"Real64IntoReal16", TYP_REAL16, TYP_REAL64, NoChange, -3},
    {"NegativeDestinationWidth", TYP_REAL32, TYP_UINT8, [](DizImg& d, DizImg&) { d.width = -1; }, -1},
    {"DestinationWithoutPixels", TYP_REAL32, TYP_UINT8, [](DizImg& d, DizImg&) { d.data = nullptr; }, -1},
    {"DestinationStrideShorterThanARow", TYP_REAL32, TYP_UINT8, [](DizImg& d, DizImg&) { d.stride = -39; }, -1},
    {"NegativeSourceChannels", TYP_REAL32, TYP_UINT8, [](DizImg&, DizImg& s) { s.channels = -2; }, -1},
    {"SourceStrideShorterThanARow", TYP_REAL32, TYP_UINT8, [](DizImg&, DizImg& s) { s.stride = 9; }, -1},
    {"InvalidSourceOfEqualType", TYP_UINT16, TYP_UINT16, [](DizImg&, DizImg& s) { s.data = nullptr; }, -1},
    {"EqualTypesOfDifferentSizes", TYP_UINT8, TYP_UINT8, [](DizImg&, DizImg& s) { s.width = 4; }, -1},
    {"DifferentChannels", TYP_REAL32, TYP_UINT8, [](DizImg&, DizImg& s) { s.channels = 1; }, -1},
    {"DifferentWidths", TYP_INT32, TYP_REAL64, [](DizImg&, DizImg& s) { s.width = 4; }, -1},
    {"DifferentHeights", TYP_INT32, TYP_REAL64, [](DizImg& d, DizImg&) { d.height = 2; }, -1},
    {"DifferentExtras", TYP_UINT16, TYP_UINT8, [](DizImg&, DizImg& s) { s.extra = &kExtra; }, -1},
    {"MemoryKind1OnBothSides", TYP_UINT16, TYP_UINT8,
     [](DizImg& d, DizImg& s) { d.memory_kind = s.memory_kind = 1; }, -3},
    {"MemoryKinds0And1", TYP_UINT16, TYP_UINT8, [](DizImg&, DizImg& s) { s.memory_kind = 1; }, -1},
    {"EmptyImagesOfDifferentTypes", TYP_UINT16, TYP_UINT8, [](DizImg& d, DizImg& s) { d.width = s.width = 0; }, -4},
    {"EmptyImagesOfOneType", TYP_UINT8, TYP_UINT8, [](DizImg& d, DizImg& s) { d.height = s.height = 0; }, 0},
    {"OneRowWithAnyStride", TYP_REAL64, TYP_INT8,
     [](DizImg& d, DizImg& s) {
       // With one row there is no step to a second one, so strides of 3 and -1 are accepted
       // although the rows need 80 and 10 bytes. With three rows, a source stride of 9 for 10
       // bytes fails in the case above.
       d.height = s.height = 1;
       d.stride = 3;
       s.stride = -1;
     },
     0},
    {"Real32IntoReal16", TYP_REAL16, TYP_REAL32, NoChange, 0},
    {"Real16IntoReal32", TYP_REAL32, TYP_REAL16, NoChange, 0},
    {"Real16Copied", TYP_REAL16, TYP_REAL16, NoChange, 0},
};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertImageStatus, testing::ValuesIn(kConvertStatusCases),
                         [](const testing::TestParamInfo<ConvertStatusCase>& param_info) { return std::string(param_info.param.name); });

// How the two images of a conversion lie in memory.
struct ConvertLayout {
  const char* name;
  int dst_padding;
  bool dst_bottom_up;
  int src_padding;
  bool src_bottom_up;
};

constexpr ConvertLayout kConvertLayouts[] = {
    {"solid", 0, false, 0, false},
    {"padded destination", 13, false, 0, false},
    {"bottom-up source", 0, false, 0, true},
    {"both padded, destination bottom-up", 5, true, 24, false},
};

struct ConvertShape {
  int width;
  int height;
  int channels;
};

// The rows hold 1, 3, 11, 27, 68, 99 and 32 elements (width times channels), so both very short
// lines and lengths that are no multiple of a power of two such as 8 are covered.
constexpr ConvertShape kConvertShapes[] = {{1, 1, 1}, {3, 1, 1}, {11, 2, 1}, {9, 3, 3}, {17, 5, 4}, {33, 4, 3}, {8, 9, 4}};

// A failed ASSERT returns from this function only: the remaining shapes and layouts of the pair
// are skipped, and the sweep goes on with the next pair.
template <class D, class S>
void CheckPairOverLayouts(const std::vector<S>& values) {
  for (const ConvertShape& shape : kConvertShapes) {
    for (const ConvertLayout& layout : kConvertLayouts) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                   "x" + std::to_string(shape.channels));
      TypedImage<D> dst(shape.width, shape.height, shape.channels,
                        tro_test::Layout{layout.dst_padding, layout.dst_bottom_up});
      TypedImage<S> src(shape.width, shape.height, shape.channels,
                        tro_test::Layout{layout.src_padding, layout.src_bottom_up});
      // The counter restarts for each shape and layout and runs on across rows and channels. An
      // integer source has 334 values here, so the 396 elements of the 33x4x3 image use them all
      // and wrap to the start.
      std::size_t next = 0;
      for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
          for (int c = 0; c < shape.channels; ++c) src.Set(x, y, c, values[next++ % values.size()]);
      // Every byte that no element of the destination covers must keep its fill.
      TypedImage<D> untouched = dst;
      ASSERT_EQ(ConvertImage(dst.get(), src.get()), 0);
      for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
          for (int c = 0; c < shape.channels; ++c) {
            const S from = src.Get(x, y, c);
            const D got = dst.Get(x, y, c);
            ASSERT_TRUE(SameElement(got, ModelConvert<D, S>(from)))
                << "pixel " << x << "," << y << " channel " << c << ": " << Show(from) << " gives " << Show(got);
            // Copying each checked element into the earlier snapshot leaves padding as the only
            // place where the two buffers can still differ.
            untouched.Set(x, y, c, got);
          }
        }
      }
      ASSERT_EQ(dst.bytes(), untouched.bytes()) << "a byte outside the elements changed";
    }
  }
}

TEST(ConvertImageLayouts, EveryPairOverSolidPaddedAndBottomUpImages) {
  // The tags carry only types, so each pair is compiled as its own instance of the check.
  ForEachPair([](auto dtag, auto stag) {
    using D = typename decltype(dtag)::type;
    using S = typename decltype(stag)::type;
    SCOPED_TRACE(TypeName<D>() + " from " + TypeName<S>());
    CheckPairOverLayouts<D, S>(InterestingValues<S>(200));
  });
}

// Destination and source over one buffer, the source starting src_offset bytes after the
// destination (negative: before it). The result must be that of the untouched source.
template <class D, class S>
void CheckOverlap(int width, int height, int dst_stride, int src_stride, std::ptrdiff_t src_offset) {
  SCOPED_TRACE(TypeName<D>() + " from " + TypeName<S>() + ", source offset " + std::to_string(src_offset));
  const std::vector<S> values = InterestingValues<S>(64);
  // The images start 1024 bytes into the buffer, which leaves room for a source that begins before
  // the destination or runs upward through memory.
  std::vector<uint8_t> buffer(4096, 0xA5);
  const std::ptrdiff_t base = 1024;
  DizImg dst{};
  DizImg src{};
  ASSERT_EQ(WrapAlignedBufferWithDizImage(&dst, buffer.data() + base, width, height, 1, ElemTraits<D>::kType, dst_stride), 0);
  ASSERT_EQ(WrapAlignedBufferWithDizImage(&src, buffer.data() + base + src_offset, width, height, 1,
                                          ElemTraits<S>::kType, src_stride),
            0);
  // The source values are kept apart from the buffer because the conversion may overwrite them
  // there.
  std::vector<S> original;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      original.push_back(values[original.size() % values.size()]);
      std::memcpy(src.data + static_cast<std::ptrdiff_t>(y) * src_stride + x * sizeof(S), &original.back(), sizeof(S));
    }
  }
  ASSERT_EQ(ConvertImage(&dst, &src), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The values were stored row by row, so pixel (x, y) is at y * width + x whatever the
      // stride, even a negative one.
      const S from = original[static_cast<std::size_t>(y * width + x)];
      const D got = ElementAt<D>(dst.data + static_cast<std::ptrdiff_t>(y) * dst_stride, static_cast<std::size_t>(x));
      ASSERT_TRUE(SameElement(got, ModelConvert<D, S>(from))) << "pixel " << x << "," << y;
    }
  }
}

// In the first case, writing destination element 1 covers bytes 4 to 7, which are source elements
// 4 to 7 and not yet read in a forward pass. Narrowing from double writes byte i after reading
// from byte 8i, so a forward pass stays behind its reads. In the last case the source rows start
// at offsets 300, 228, 156, 84 and 12, and the final two reach into the destination's 90 bytes.
TEST(ConvertImageOverlap, SharedPixelsConvertAsIfFromACopy) {
  CheckOverlap<uint32_t, uint8_t>(40, 1, 160, 40, 0);    // widening over its own source
  CheckOverlap<double, int16_t>(21, 3, 168, 168, 0);    // rows of one stride, wider elements
  CheckOverlap<uint8_t, double>(40, 2, 320, 320, 0);    // narrowing in place
  CheckOverlap<float, int32_t>(19, 4, 80, 80, 0);       // same size, different type
  CheckOverlap<float, uint16_t>(35, 2, 140, 70, 6);     // source a little after the destination
  CheckOverlap<int64_t, float>(17, 3, 136, 68, -40);    // source before the destination
  CheckOverlap<int16_t, uint64_t>(9, 5, 18, -72, 300);  // bottom-up source across the destination
}

// The destination uses bytes 0 to 31 of each 64-byte step and the source bytes 32 to 47. The
// address ranges of the whole images overlap, yet no element does.
TEST(ConvertImageOverlap, InterleavedRowsThatShareNoByte) {
  // Destination rows in the gaps between the source rows.
  CheckOverlap<uint16_t, uint8_t>(16, 4, 64, 64, 32);
}

TEST(ConvertImageCopy, EqualTypesAreCopiedByteForByte) {
  for (int type : {TYP_UINT8, TYP_INT64, TYP_REAL16, TYP_REAL64}) {
    SCOPED_TRACE(type);
    TestImage dst(7, 3, 3, type, 5);
    TestImage src(7, 3, 3, type, 0, true);
    // The fill covers the whole source buffer. As 37 is odd, the pattern repeats only after 256
    // bytes, so a shifted or swapped row shows up.
    for (std::size_t i = 0; i < src.bytes().size(); ++i) src.bytes()[i] = static_cast<uint8_t>(i * 37 + 1);
    ASSERT_EQ(ConvertImage(dst.get(), src.get()), 0);
    // Only the element bytes are compared, 168 per row for TYP_REAL64. The padded destination and
    // the bottom-up source differ in memory layout, so the rows are matched through Row(y) and not
    // as whole buffers.
    const int row_bytes = 7 * 3 * GetDizTypeBytes(type);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(0, std::memcmp(dst.Row(y), src.Row(y), static_cast<std::size_t>(row_bytes)));
  }
}

}  // namespace
