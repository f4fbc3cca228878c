// Hough image geometry: the prototype of the Hough image of a source, and the segment of the
// source that a Hough point stands for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyrimgprc/fht.h"
#include "test-support/image.h"

namespace houghtest {
namespace {

// The width and the type must hold for each of the nine range codes; the height is what the range
// decides. The prototype is filled with AO_EMPTY, so it describes an image without owning pixels:
// stride 0 and a null data pointer.
TEST(HoughPrototype, HeightsOfEveryRange) {
  tro_test::TestImage src(10, 6, 3, TYP_UINT8);
  src.get()->memory_kind = 0;
  int extra_marker = 0;
  // The address of a local serves as a marker: the prototype must carry the same pointer, whatever
  // it points to.
  src.get()->extra = &extra_marker;
  // For the 10 x 6 source the single ranges have 6 or 10 rows. Joined ranges share the row where
  // they meet: 6 + 6 - 1 = 11, 10 + 10 - 1 = 19, and all four give 32 - 3 = 29.
  const int heights[] = {6, 10, 10, 6, 11, 19, 29, 10, 6};
  for (int range = 0; range < 9; ++range) {
    DizImg dst{};
    ASSERT_EQ(CloneFHTDizImagePrototype(&dst, src.get(), TYP_REAL32, range, AO_EMPTY), NO_ERRORS);
    EXPECT_EQ(dst.width, 16);
    EXPECT_EQ(dst.height, heights[range]) << "range " << range;
    EXPECT_EQ(dst.channels, 3);
    EXPECT_EQ(dst.element_type, TYP_REAL32);
    EXPECT_EQ(dst.stride, 0);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.extra, &extra_marker);
  }
}

TEST(HoughPrototype, Statuses) {
  tro_test::TestImage src(10, 6, 1, TYP_UINT8);
  DizImg dst{};
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, nullptr, TYP_REAL32, ARO_0_45, AO_EMPTY), BAD_ARGS);
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, src.get(), TYP_REAL32, 9, AO_EMPTY), BAD_ARGS);
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, src.get(), TYP_REAL32, -1, AO_EMPTY), BAD_ARGS);
  EXPECT_EQ(CloneFHTDizImagePrototype(nullptr, src.get(), TYP_REAL32, ARO_0_45, AO_EMPTY), BAD_ARGS);
  uint8_t pixel = 0;
  // An output that already points to pixels is refused, so a prototype call cannot drop the
  // pointer to memory somebody still holds.
  DizImg has_pixels{};
  has_pixels.data = &pixel;
  EXPECT_EQ(CloneFHTDizImagePrototype(&has_pixels, src.get(), TYP_REAL32, ARO_0_45, AO_EMPTY), BAD_ARGS);
  // The element type is checked only by the allocation.
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, src.get(), 13, ARO_0_45, AO_EMPTY), NO_ERRORS);
  DizImg typed{};
  // The same code 13 that passes with AO_EMPTY fails here, and data must stay null so that there
  // is nothing to free.
  EXPECT_LT(CloneFHTDizImagePrototype(&typed, src.get(), 13, ARO_0_45, AO_ALLOCATE), 0);
  EXPECT_EQ(typed.data, nullptr);
  // The width of -30 outweighs the height of 6, so even the sum of the sizes is negative.
  DizImg negative_sizes{-30, 6, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, &negative_sizes, TYP_REAL32, ARO_0_45, AO_EMPTY), BAD_ARGS);
  // Sizes that leave int32 are refused, never wrapped.
  DizImg huge{2000000000, 2000000000, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  // The two sizes add up to 4000000000, above the int32 limit of 2147483647.
  EXPECT_EQ(CloneFHTDizImagePrototype(&dst, &huge, TYP_REAL32, ARO_0_45, AO_EMPTY), BAD_ARGS);
  DizImg allocated{};
  ASSERT_EQ(CloneFHTDizImagePrototype(&allocated, src.get(), TYP_INT16, ARO_315_135, AO_ALLOCATE), NO_ERRORS);
  EXPECT_NE(allocated.data, nullptr);
  EXPECT_EQ(allocated.stride % 16, 0);
  EXPECT_EQ(FreeDizImage(&allocated), NO_ERRORS);
}

struct PointCase {
  const char* name;
  int range;
  int deskew;
  int flags;
  // The column comes first, then the row of the Hough image. Columns from -3 are accepted by
  // wrapping modulo S: -3 + 16 = 13, while column 16 itself is refused.
  HoughPoint point;
  // The status does not tell alone whether the line was written: INTERNAL_ERROR comes with a
  // filled line, BAD_ARGS with the zeros the test starts from.
  int expected_status;
  // In the 19-row range, row 9 is horizontal and row 18 lies 9 rows further, so from (3, 18) the
  // line drops 9 over columns 0 to 9: y goes from 3 to 12. In the wrapped case column 12 becomes
  // 12 - 16 = -4, and the line runs from (-4, 0) to (1, 5); with flags 0 it is cut at x = 0, where
  // y is 4.
  HoughLine expected;
};

// Source 10 x 6, S = 16.
const PointCase kPointCases[] = {
    {"LastRowOfQuadrant2IsHorizontal", ARO_45_135, HDO_RAW, 1, {3, 9}, NO_ERRORS, {0, 3, 9, 3}},
    {"FirstRowOfQuadrant3", ARO_45_135, HDO_RAW, 1, {3, 10}, NO_ERRORS, {0, 3, 9, 4}},
    {"LastRowOfQuadrant3", ARO_45_135, HDO_RAW, 1, {3, 18}, NO_ERRORS, {0, 3, 9, 12}},
    {"BeyondQuadrant3", ARO_45_135, HDO_RAW, 1, {3, 19}, BAD_ARGS, {0, 0, 0, 0}},
    {"WrappedUnclipped", ARO_315_0, HDO_RAW, 1, {12, 0}, NO_ERRORS, {-4, 0, 1, 5}},
    {"WrappedClipped", ARO_315_0, HDO_RAW, 0, {12, 0}, NO_ERRORS, {0, 4, 1, 5}},
    {"ClippedAtTheLeftEdge", ARO_0_45, HDO_RAW, 0, {2, 3}, NO_ERRORS, {2, 0, 0, 3}},
    {"CentredVertical", ARO_CTR_VER, HDO_RAW, 0, {5, 3}, NO_ERRORS, {5, 0, 5, 5}},
    {"CentredVerticalUnclipped", ARO_CTR_VER, HDO_RAW, 1, {5, 3}, NO_ERRORS, {5, 0, 5, 5}},
    {"DeskewedLastRow", ARO_0_45, HDO_DESKEW, 1, {7, 5}, NO_ERRORS, {7, 0, 2, 5}},
    {"WhollyBeyondTheSource", ARO_315_0, HDO_RAW, 0, {10, 5}, INTERNAL_ERROR, {10, 0, 10, 5}},
    {"WhollyBeyondButUnclipped", ARO_315_0, HDO_RAW, 1, {10, 5}, NO_ERRORS, {10, 0, 10, 5}},
    {"ColumnAtS", ARO_0_45, HDO_RAW, 1, {16, 0}, BAD_ARGS, {0, 0, 0, 0}},
    {"NegativeColumnWraps", ARO_0_45, HDO_RAW, 1, {-3, 0}, NO_ERRORS, {13, 0, 13, 5}},
    {"NegativeRow", ARO_0_45, HDO_RAW, 1, {3, -1}, BAD_ARGS, {0, 0, 0, 0}},
    {"RangeNine", 9, HDO_RAW, 1, {3, 1}, BAD_ARGS, {0, 0, 0, 0}},
    {"RowPastTheRangeContinues", ARO_0_45, HDO_RAW, 1, {4, 7}, NO_ERRORS, {0, 4, 9, -3}},
    {"OtherDeskewValueIsRaw", ARO_0_45, 2, 1, {7, 5}, NO_ERRORS, {7, 0, 2, 5}},
    {"DeskewedQuadrant0", ARO_315_0, HDO_DESKEW, 1, {8, 0}, NO_ERRORS, {3, 0, 8, 5}},
    {"DeskewedQuadrant3", ARO_90_135, HDO_DESKEW, 1, {9, 4}, NO_ERRORS, {0, 3, 9, 7}},
    {"CentredHorizontal", ARO_CTR_HOR, HDO_RAW, 1, {3, 5}, NO_ERRORS, {0, 3, 9, 4}},
};

class HoughPointToLine : public ::testing::TestWithParam<PointCase> {};

TEST_P(HoughPointToLine, Segment) {
  const PointCase& c = GetParam();
  tro_test::TestImage src(10, 6, 1, TYP_UINT8);
  HoughLine line{0, 0, 0, 0};
  EXPECT_EQ(HoughPoint2Line(&line, c.point, src.get(), c.range, c.deskew, c.flags), c.expected_status);
  EXPECT_EQ(line.x0, c.expected.x0);
  EXPECT_EQ(line.y0, c.expected.y0);
  EXPECT_EQ(line.x1, c.expected.x1);
  EXPECT_EQ(line.y1, c.expected.y1);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HoughPointToLine, ::testing::ValuesIn(kPointCases),
                         [](const ::testing::TestParamInfo<PointCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(HoughPointToLine, NullArguments) {
  tro_test::TestImage src(10, 6, 1, TYP_UINT8);
  // Non-zero start values make a write by a refused call visible, which zeros would hide.
  HoughLine line{1, 2, 3, 4};
  EXPECT_EQ(HoughPoint2Line(nullptr, HoughPoint{1, 1}, src.get(), ARO_0_45, HDO_RAW, 0), BAD_ARGS);
  EXPECT_EQ(HoughPoint2Line(&line, HoughPoint{1, 1}, nullptr, ARO_0_45, HDO_RAW, 0), BAD_ARGS);
  EXPECT_EQ(line.x0, 1);
  EXPECT_EQ(line.y1, 4);
}

}  // namespace
}  // namespace houghtest
