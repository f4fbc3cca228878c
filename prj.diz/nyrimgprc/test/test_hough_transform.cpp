// FastHoughTransform: the worked 4 x 3 tables of every range, raw and deskewed, the line sums of
// every band, the wheel filter's call end to end, the statuses, and the reuse of its memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nyrimgprc/fht.h"
#include "nyrimgprc/src/hough/fht2-kernel.h"
#include "nyrimgprc/src/hough/hough-internal.h"
#include "test-support/compare.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"
#include "test-support/values.h"
#include "test_hough_model.h"

namespace houghtest {
namespace {

using tro_test::TestImage;

// The Hough image of the source for the range, in a test-owned buffer with gaps between rows.
TestImage HoughImageFor(const DizImg* src, int type, int range) {
  // Only the size and channel count of this header are used; the pixels belong to the TestImage
  // returned below, in the element type the caller asks for. EXPECT is used because ASSERT cannot
  // leave a function that returns a value.
  DizImg prototype{};
  EXPECT_EQ(CloneFHTDizImagePrototype(&prototype, src, type, range, AO_EMPTY), NO_ERRORS);
  return TestImage(prototype.width, prototype.height, prototype.channels, type, 4);
}

// Reads channel 0 as float, so it serves one-channel Real32 images only. The copy leaves out the
// gaps between rows, and comparing two results also compares the number and length of the rows.
std::vector<std::vector<float>> RowsOf(const TestImage& image) {
  std::vector<std::vector<float>> rows(static_cast<size_t>(image.height()));
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) rows[static_cast<size_t>(y)].push_back(image.Get<float>(x, y, 0));
  return rows;
}

// One worked table for the 4 x 3 source of ones. The Hough image is 7 columns wide, 4 + 3, and
// columns count modulo 7.
struct OnesCase {
  const char* name;
  int range;
  int deskew;
  std::vector<std::vector<float>> rows;  // all rows, or only row `only_row` when it is set
  // At -1 the whole image is compared with `rows`. Otherwise `rows` holds a single row, which is
  // compared with this row of the image while the others stay unchecked.
  int only_row = -1;
};

// Each row adds up to 12, the total of the source, which is a quick check on a new entry. In the
// first row of Aro315_0, column 5 takes source columns 5, 6 and 0 and so gives 1: the line wraps
// round into the image. Deskewing only rotates a row to the right: {3, 3, 2, 1, 0, 1, 2} moved by
// 2 is {1, 2, 3, 3, 2, 1, 0}. Aro315_45 has 3 + 3 - 1 rows, as its two bands share the middle one.
const OnesCase kOnesCases[] = {
    {"Aro0_45", ARO_0_45, HDO_RAW, {{3, 3, 3, 3, 0, 0, 0}, {2, 3, 3, 3, 1, 0, 0}, {1, 2, 3, 3, 2, 1, 0}}},
    {"Aro315_0", ARO_315_0, HDO_RAW, {{3, 3, 2, 1, 0, 1, 2}, {3, 3, 3, 2, 0, 0, 1}, {3, 3, 3, 3, 0, 0, 0}}},
    {"Aro315_45",
     ARO_315_45,
     HDO_RAW,
     {{3, 3, 2, 1, 0, 1, 2},
      {3, 3, 3, 2, 0, 0, 1},
      {3, 3, 3, 3, 0, 0, 0},
      {2, 3, 3, 3, 1, 0, 0},
      {1, 2, 3, 3, 2, 1, 0}}},
    {"Aro90_135",
     ARO_90_135,
     HDO_RAW,
     {{4, 4, 4, 0, 0, 0, 0}, {4, 4, 2, 0, 0, 0, 2}, {4, 3, 1, 0, 0, 1, 3}, {3, 2, 1, 0, 1, 2, 3}}},
    {"Aro45_90",
     ARO_45_90,
     HDO_RAW,
     {{1, 2, 3, 3, 2, 1, 0}, {1, 3, 4, 3, 1, 0, 0}, {2, 4, 4, 2, 0, 0, 0}, {4, 4, 4, 0, 0, 0, 0}}},
    {"CentredVertical", ARO_CTR_VER, HDO_RAW, {{3, 3, 3, 3, 0, 0, 0}}, 1},
    {"CentredHorizontal", ARO_CTR_HOR, HDO_RAW, {{4, 4, 4, 0, 0, 0, 0}}, 1},
    {"Aro0_45Deskewed", ARO_0_45, HDO_DESKEW, {{0, 3, 3, 3, 3, 0, 0}, {0, 2, 3, 3, 3, 1, 0}, {1, 2, 3, 3, 2, 1, 0}}},
    {"Aro315_0Deskewed",
     ARO_315_0,
     HDO_DESKEW,
     {{1, 2, 3, 3, 2, 1, 0}, {0, 1, 3, 3, 3, 2, 0}, {0, 3, 3, 3, 3, 0, 0}}},
    {"Aro315_0OtherDeskewValueIsRaw",
     ARO_315_0,
     2,
     {{3, 3, 2, 1, 0, 1, 2}, {3, 3, 3, 2, 0, 0, 1}, {3, 3, 3, 3, 0, 0, 0}}},
};

// Holds no state; it exists to tie the parameter type to the tests below.
class HoughOnes : public ::testing::TestWithParam<OnesCase> {};

// A 4 x 3 source of ones, Real32, sums.
TEST_P(HoughOnes, WorkedTable) {
  const OnesCase& c = GetParam();
  TestImage src(4, 3, 1, TYP_REAL32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.Put<float>(x, y, 0, 1.0f);
  // The range decides the size of the destination, so it must be the same one that is passed to
  // the transform.
  TestImage dst = HoughImageFor(src.get(), TYP_REAL32, c.range);
  ASSERT_EQ(FastHoughTransform(dst.get(), src.get(), c.range, COOP_ADD, c.deskew), NO_ERRORS);
  // Sums of a few ones are exact in float, so the rows can be compared for equality without a
  // tolerance.
  const auto rows = RowsOf(dst);
  if (c.only_row >= 0) {
    EXPECT_EQ(rows[static_cast<size_t>(c.only_row)], c.rows[0]);
  } else {
    EXPECT_EQ(rows, c.rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, HoughOnes, ::testing::ValuesIn(kOnesCases),
                         [](const ::testing::TestParamInfo<OnesCase>& param_info) {
                           // The name becomes the last part of the test's name, so it must be
                           // unique in the table and hold only letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

// With one row there is nothing to combine and nothing to shift, so raw and deskewed results must
// be the same: the five source columns followed by one zero column, 5 + 1 = 6.
TEST(HoughTransform, OneRowSourceIsCopiedWithAZeroColumn) {
  TestImage src(5, 1, 2, TYP_INT16);
  // The values differ for every column and channel, for example 393 at column 4, channel 1, so a
  // shifted column or swapped channels would show.
  for (int x = 0; x < 5; ++x)
    for (int c = 0; c < 2; ++c) src.Put<int16_t>(x, 0, c, static_cast<int16_t>(100 * x - 7 * c));
  for (const int deskew : {HDO_RAW, HDO_DESKEW}) {
    TestImage dst = HoughImageFor(src.get(), TYP_INT16, ARO_0_45);
    // Stops here on a wrong width, since the loops below read columns 0 to 5.
    ASSERT_EQ(dst.width(), 6);
    ASSERT_EQ(FastHoughTransform(dst.get(), src.get(), ARO_0_45, COOP_ADD, deskew), NO_ERRORS);
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(dst.Get<int16_t>(x, 0, c), x < 5 ? src.Get<int16_t>(x, 0, c) : 0);
  }
}

// Every row of every band, shared rows included, sums the whole source when nothing saturates:
// each line crosses the zero-padded source once per row (or column).
TEST(HoughTransform, EveryRowSumsTheSourceTotal) {
  // The fixed seed makes sizes and pixels the same in each run, so a failure can be repeated.
  // Adding a draw anywhere in the loop changes all the cases after it.
  std::mt19937_64 random(30);
  // Walks the range codes 0 to 8; 9 and -1 are refused, as the status table shows.
  for (int range = 0; range < 9; ++range)
    for (const int deskew : {HDO_RAW, HDO_DESKEW}) {
      // Sides run from 2 to 26, so odd and even heights and widths both occur and the halving of
      // rows meets uneven splits.
      const int width = 2 + static_cast<int>(random() % 25), height = 2 + static_cast<int>(random() % 25);
      TestImage src(width, height, 2, TYP_INT16);
      int64_t total[2] = {0, 0};
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 2; ++c) {
            // The remainder is made an int before 100 is taken off, because the generator's type
            // is unsigned and would wrap. Values run from -100 to 100.
            const auto v = static_cast<int16_t>(static_cast<int>(random() % 201) - 100);
            src.Put<int16_t>(x, y, c, v);
            total[c] += v;
          }
      // Both types are wider than the source's. A line adds at most 26 values of size 100, that is
      // 2600, so no sum saturates and the totals can match exactly.
      for (const int type : {TYP_INT32, TYP_REAL64}) {
        TestImage dst = HoughImageFor(src.get(), type, range);
        ASSERT_EQ(FastHoughTransform(dst.get(), src.get(), range, COOP_ADD, deskew), NO_ERRORS);
        for (int y = 0; y < dst.height(); ++y)
          for (int c = 0; c < 2; ++c) {
            double sum = 0;
            // The sums are whole numbers far below 2^53, so adding them in double loses nothing
            // and the equality below is exact.
            for (int x = 0; x < dst.width(); ++x)
              sum += type == TYP_INT32 ? dst.Get<int32_t>(x, y, c) : dst.Get<double>(x, y, c);
            EXPECT_EQ(sum, static_cast<double>(total[c])) << "range " << range << " deskew " << deskew << " row " << y;
          }
      }
    }
}

// Each band is the pass of its quadrant over the zero-padded source, flipped where the pass runs
// against the angle, and rotated by its deskew shifts.
TEST(HoughTransform, BandsArePassesOverThePaddedSource) {
  std::mt19937_64 random(31);
  // A band is as wide as both source sides together, here 12, which leaves room for a line that
  // leaves the source sideways before it wraps.
  const int width = 7, height = 5, columns = width + height;
  TestImage src(width, height, 1, TYP_REAL32);
  tro_test::FillRandom<float>(src, random);
  // The same source padded in two ways: zero columns on the right for passes over rows, zero rows
  // at the bottom for passes over columns.
  TestImage right(columns, height, 1, TYP_REAL32), bottom(width, columns, 1, TYP_REAL32);
  for (int y = 0; y < columns; ++y)
    for (int x = 0; x < columns; ++x) {
      // The loops cover the 12 x 12 square that holds both padded images; outside the source the
      // value is zero, and each image takes only the part that lies within it.
      const float v = x < width && y < height ? src.Get<float>(x, y, 0) : 0.0f;
      if (y < height) right.Put<float>(x, y, 0, v);
      if (x < width) bottom.Put<float>(x, y, 0, v);
    }
  // The first flag chooses the padded source and the number of rows in the band; the second tells
  // whether the rows of the pass already stand in the band's order.
  const struct {
    int quadrant;
    bool top_to_bottom, ascending;
  } quadrants[] = {{0, true, false}, {1, true, true}, {2, false, false}, {3, false, true}};
  std::vector<std::vector<float>> expected_rows;
  for (const auto& q : quadrants) {
    const int rows = q.top_to_bottom ? height : width;
    // The pass is 12 wide in both directions: a pass over columns reads the 7 x 12 image and
    // yields 7 rows of 12.
    TestImage pass(columns, rows, 1, TYP_REAL32);
    // The maximum picks one of its operands and never rounds, so the expected rows can be compared
    // exactly.
    ASSERT_EQ(FHT2(pass.get(), q.top_to_bottom ? right.get() : bottom.get(), COOP_MAX, q.top_to_bottom, q.ascending),
              NO_ERRORS);
    for (int j = 0; j < rows; ++j) {
      // A descending pass is read from its end: with 5 rows, band row 0 comes from pass row 4.
      const int from = q.ascending ? j : rows - 1 - j;
      // The shift is reduced modulo the 12 columns, as a rotation by a full width changes nothing.
      const int64_t shift = nyrfht::DeskewShift(ARO_315_135, q.quadrant, j, rows, width, height) % columns;
      std::vector<float> row(static_cast<size_t>(columns));
      // Rotates to the right: with a shift of 3, column 10 of the pass lands in column 1.
      for (int x = 0; x < columns; ++x) row[static_cast<size_t>((x + shift) % columns)] = pass.Get<float>(x, from, 0);
      // Neighbouring bands meet at one angle, and their deskew shifts for that row may differ, so
      // it matters which one stays. The old row must go before the new one is added. Four bands of
      // 5, 7, 5 and 7 rows thus leave 21.
      if (!expected_rows.empty() && j == 0) expected_rows.pop_back();  // the later band keeps the shared row
      expected_rows.push_back(row);
    }
  }
  TestImage dst = HoughImageFor(src.get(), TYP_REAL32, ARO_315_135);
  ASSERT_EQ(FastHoughTransform(dst.get(), src.get(), ARO_315_135, COOP_MAX, HDO_DESKEW), NO_ERRORS);
  EXPECT_EQ(RowsOf(dst), expected_rows);
}

// A source lying in the destination's own memory is transformed as it was before the call, for
// ranges whose later bands read it again after earlier ones are written.
TEST(HoughTransform, SourceInsideTheDestination) {
  std::mt19937_64 random(33);
  for (const int range : {int{ARO_315_45}, int{ARO_315_135}}) {
    TestImage source(6, 5, 1, TYP_REAL32);
    tro_test::FillRandom<float>(source, random);
    // The reference comes from the same call on a source with memory of its own, so the two
    // results may differ only through the overlap.
    TestImage expected = HoughImageFor(source.get(), TYP_REAL32, range);
    ASSERT_EQ(FastHoughTransform(expected.get(), source.get(), range, COOP_ADD, HDO_DESKEW), NO_ERRORS);
    TestImage dst = HoughImageFor(source.get(), TYP_REAL32, range);
    DizImg inside{};
    // The region is 6 x 5, the size of the source, and covers the last five rows of the
    // destination from column 2 on. It fits since the destination is 6 + 5 = 11 wide.
    ASSERT_EQ(GetDizImageRegion(&inside, dst.get(), 2, dst.height() - 5, 6, 5), NO_ERRORS);
    // Puts the source's pixels into the destination's memory; from here on, writing the result
    // also overwrites the input.
    ASSERT_EQ(CopyDizImage(&inside, source.get()), NO_ERRORS);
    ASSERT_EQ(FastHoughTransform(dst.get(), &inside, range, COOP_ADD, HDO_DESKEW), NO_ERRORS);
    EXPECT_TRUE(tro_test::SameImages(*dst.get(), *expected.get())) << "range " << range;
  }
}

TEST(HoughTransform, VectorStepsGiveTheScalarBytes) {
  std::mt19937_64 random(32);
  for (int range = 0; range < 9; ++range)
    for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_INT64}) {
      // Sides from 3 to 42 give rows of many lengths, so whole vector steps and the elements left
      // over at the end of a row both get exercised.
      const int width = 3 + static_cast<int>(random() % 40), height = 3 + static_cast<int>(random() % 40);
      TestImage src(width, height, 1 + static_cast<int>(random() % 3), TYP_UINT16);
      tro_test::FillRandom<uint16_t>(src, random);
      TestImage vector_dst = HoughImageFor(src.get(), type, range), scalar_dst = HoughImageFor(src.get(), type, range);
      // One operation is drawn for each pair of range and type; both drivers get the same one.
      const int op = kCoOps[random() % 4];
      // The two calls differ only in the template flag of the drivers.
      ASSERT_EQ(nyrfht::FastHoughTransformWith(nyrfht::Fht2Drivers<true>(), vector_dst.get(), src.get(), range, op,
                                               HDO_DESKEW),
                NO_ERRORS);
      ASSERT_EQ(nyrfht::FastHoughTransformWith(nyrfht::Fht2Drivers<false>(), scalar_dst.get(), src.get(), range, op,
                                               HDO_DESKEW),
                NO_ERRORS);
      // Compares bytes, without a tolerance even for Real32: both drivers must combine floats in
      // the same order, since another order could round differently.
      EXPECT_EQ(vector_dst.bytes(), scalar_dst.bytes()) << "range " << range << " type " << type;
    }
}

// The wheel filter's call: a drawn line comes back from the strongest point of its Hough image.
TEST(HoughTransform, StrongestPointRecoversADrawnLine) {
  constexpr int kWidth = 90, kHeight = 60;
  // The steepest line falls 51 rows over 89 columns, so all four are flatter than 45 degrees and
  // belong to ARO_45_135. With one pixel added above and below they stay within rows 3 to 56.
  const struct {
    int y_left, y_right;
  } lines[] = {{12, 30}, {40, 8}, {25, 25}, {4, 55}};
  for (const auto& drawn : lines) {
    TestImage src(kWidth, kHeight, 1, TYP_REAL32);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) src.Put<float>(x, y, 0, 0.0f);
    for (int x = 0; x < kWidth; ++x) {
      // Dividing by kWidth - 1 makes the last column hit y_right exactly. The first line runs from
      // row 12 at column 0 to row 30 at column 89.
      const double y = drawn.y_left + (drawn.y_right - drawn.y_left) * static_cast<double>(x) / (kWidth - 1);
      // Three pixels thick, as the wheel detections it is made from: the dyadic lines stray up to a
      // pixel from the straight one.
      for (int dy = -1; dy <= 1; ++dy) src.Put<float>(x, static_cast<int>(std::floor(y + 0.5)) + dy, 0, 1.0f);
    }
    // Unlike the other tests, this one lets the library allocate the pixels, so the image has to
    // be given back with FreeDizImage.
    DizImg hough{};
    ASSERT_EQ(CloneFHTDizImagePrototype(&hough, src.get(), TYP_REAL32, ARO_45_135, AO_ALLOCATE), NO_ERRORS);
    ASSERT_EQ(FastHoughTransform(&hough, src.get(), ARO_45_135, COOP_ADD, HDO_DESKEW), NO_ERRORS);
    HoughPoint best{0, 0};
    // Lower than any sum of zeros and ones, so the first element always replaces it.
    float strongest = -1;
    for (int y = 0; y < hough.height; ++y)
      for (int x = 0; x < hough.width; ++x) {
        const float v = tro_test::ElementAt<float>(hough, y, x);
        // The strict comparison keeps the first of several equal maxima in row order.
        if (v > strongest) {
          strongest = v;
          best = HoughPoint{x, y};
        }
      }
    // Done before the ASSERT below, which could leave the test early.
    EXPECT_EQ(FreeDizImage(&hough), NO_ERRORS);
    // A line crosses each of the 90 columns once, so a perfect match scores 90; the bound accepts
    // 81 and more, leaving room for pixels where the dyadic line strays off the drawn one.
    EXPECT_GE(strongest, 0.9f * kWidth);
    HoughLine line{};
    // Range and deskew must be those of the transform, because the same point stands for another
    // line under other settings.
    ASSERT_EQ(HoughPoint2Line(&line, best, src.get(), ARO_45_135, HDO_DESKEW, HLF_UNCLIPPED), NO_ERRORS);
    EXPECT_EQ(line.x0, 0);
    EXPECT_EQ(line.x1, kWidth - 1);
    EXPECT_NEAR(line.y0, drawn.y_left, 1) << drawn.y_left << " -> " << drawn.y_right;
    EXPECT_NEAR(line.y1, drawn.y_right, 1) << drawn.y_left << " -> " << drawn.y_right;
  }
}

// HandMadeImages takes the whole case to build both headers; range, op and expected are used by
// the test itself. Each failing entry changes the Fine one in a single respect. NoChannels clears
// both counts so that they still agree.
struct StatusCase {
  const char* name;
  int dst_w, dst_h, dst_c, dst_type;
  bool null_dst_pixels;
  int src_w, src_h, src_c, src_type;
  bool null_src_pixels;
  int range;
  int op;
  int expected;
};

// Source 4 x 3: the Hough image of ARO_0_45 is 7 x 3.
const StatusCase kStatusCases[] = {
    {"Fine", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, NO_ERRORS},
    {"NoDestinationPixels", 7, 3, 1, TYP_REAL32, true, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"NoSourcePixels", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, true, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"EmptySource", 7, 3, 1, TYP_REAL32, false, 0, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"DestinationType12", 7, 3, 1, TYP_COUNT, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"DestinationType13", 7, 3, 1, 13, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"SourceTypeNegative", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, -1, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"OneBitDestination", 7, 3, 1, TYP_UINT1, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"OneBitSource", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT1, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"NoChannels", 7, 3, 0, TYP_REAL32, false, 4, 3, 0, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"RangeNine", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, 9, COOP_ADD, BAD_ARGS},
    {"RangeNegative", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, -1, COOP_ADD, BAD_ARGS},
    {"OneRowTooHigh", 7, 4, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"OtherChannels", 7, 3, 2, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD, BAD_ARGS},
    {"OpFour", 7, 3, 1, TYP_REAL32, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, 4, NOT_IMPLEMENTED},
    {"HalfDestination", 7, 3, 1, TYP_REAL16, false, 4, 3, 1, TYP_UINT8, false, ARO_0_45, COOP_ADD,
     NOT_IMPLEMENTED},
};

class HoughStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HoughStatus, CheckedBeforeAnyWrite) {
  const StatusCase& c = GetParam();
  tro_test::HandMadeImages<StatusCase> images(c);
  EXPECT_EQ(FastHoughTransform(&images.dst, &images.src, c.range, c.op, HDO_RAW), c.expected);
  // A successful call does write its result, so only refused calls are checked for an untouched
  // destination.
  if (c.expected != NO_ERRORS) {
    EXPECT_TRUE(images.DestinationUntouched());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HoughStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(HoughTransform, NullImages) {
  // The sizes fit each other for ARO_0_45, which leaves the null pointer as the only reason to
  // refuse.
  TestImage src(4, 3, 1, TYP_REAL32), dst(7, 3, 1, TYP_REAL32);
  EXPECT_EQ(FastHoughTransform(nullptr, src.get(), ARO_0_45, COOP_ADD, HDO_RAW), BAD_ARGS);
  EXPECT_EQ(FastHoughTransform(dst.get(), nullptr, ARO_0_45, COOP_ADD, HDO_RAW), BAD_ARGS);
}

// Headers of images far larger than memory over small buffers: the temporaries cannot be had and
// the calls never touch the pixels.
TEST(HoughTransform, TemporariesThatCannotBeHadGiveNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on allocations beyond its limit instead of failing them";
#else
  constexpr int kSide = 1 << 20;
  // Each buffer has just 64 bytes behind a header that claims terabytes, so the calls must give up
  // before reaching the pixels. The fill pattern makes a stray write visible.
  std::vector<uint8_t> src_bytes(64, 0x5A), dst_bytes(64, 0x5A);
  // ARO_45_90 of a kSide x 1 source: kSide work rows of kSide + 1 doubles (8 TiB).
  DizImg src{kSide, 1, kSide * 8, 1, TYP_REAL64, 0, src_bytes.data(), nullptr};
  // This is the correct shape for the range, source width plus height by source width, so the call
  // gets past the size check and fails at the allocation.
  DizImg dst{kSide + 1, kSide, (kSide + 1) * 8, 1, TYP_REAL64, 0, dst_bytes.data(), nullptr};
  EXPECT_EQ(FastHoughTransform(&dst, &src, ARO_45_90, COOP_ADD, HDO_DESKEW), NO_MEMORY);
  // FHT2 into a kSide x kSide destination: a work image beyond the 2 GiB that one image may
  // span is refused as the library's image allocation refuses it.
  DizImg square{kSide, kSide, kSide * 8, 1, TYP_REAL64, 0, dst_bytes.data(), nullptr};
  // Same size and type as the destination, so the arguments agree with each other; one such image
  // would span 2^43 bytes.
  DizImg square_src{kSide, kSide, kSide * 8, 1, TYP_REAL64, 0, src_bytes.data(), nullptr};
  EXPECT_EQ(FHT2(&square, &square_src, COOP_ADD, true, true), BAD_ARGS);
  // Covers both calls, as both destinations point at this buffer.
  EXPECT_EQ(dst_bytes, std::vector<uint8_t>(64, 0x5A));
#endif
}

TEST(HoughTransform, RepeatedCallsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  std::mt19937_64 random(33);
  TestImage src(200, 120, 1, TYP_UINT8);
  tro_test::FillRandom<uint8_t>(src, random);
  // Source and destinations are made before the measuring starts, so their own page faults are not
  // counted against the calls.
  TestImage hough = HoughImageFor(src.get(), TYP_REAL32, ARO_315_135);
  // The pass over columns swaps the sides: the 200 x 120 source gives 200 rows of 120.
  TestImage pass(120, 200, 1, TYP_REAL32);
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] {
              EXPECT_EQ(FastHoughTransform(hough.get(), src.get(), ARO_315_135, COOP_ADD, HDO_DESKEW), NO_ERRORS);
            }),
            tro_test::kRepeatedCalls);
  // FHT2 is measured separately, because it can be called directly and needs a work image too.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] {
              EXPECT_EQ(FHT2(pass.get(), src.get(), COOP_ADD, false, true), NO_ERRORS);
            }),
            tro_test::kRepeatedCalls);
}

}  // namespace
}  // namespace houghtest
