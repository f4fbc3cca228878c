/*
 * Checks how AverageImage places images by accumulated offsets, counts the images covering each
 * row and averages them. The first tests use small cases worked out by hand: growth at either end,
 * fractional offsets, gaps, refused input and the transposing pushFrame(). The last one sends
 * seeded random sequences through one reused object and compares row counts, sums and averages
 * with a Python script, and is skipped when that script yields no output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "direction-analyzer/average-image.h"

namespace {

using tro::diranalyzer::AverageImage;

// An image of `rows` rows and 2 columns whose every element is `value`.
struct Rows : da_test::Owned<float> {
  Rows(int rows, float value, int width = 2) : Owned(width, rows, 1, TYP_REAL32, value) {}
};

// Expands (length, count) runs: {2, 1}, {3, 0} becomes 1, 1, 0, 0, 0.
std::vector<std::int32_t> CountsOf(std::initializer_list<std::pair<int, std::int32_t>> runs) {
  std::vector<std::int32_t> counts;
  for (const auto& [length, count] : runs) counts.insert(counts.end(), static_cast<std::size_t>(length), count);
  return counts;
}

TEST(AverageImage, TwoPositiveStepsGrowTheBufferTowardsRowZero) {
  AverageImage average;
  Rows a(920, 1.0f), b(920, 2.0f), c(920, 4.0f);
  ASSERT_EQ(average.push(&a, 0.0), 0);
  ASSERT_EQ(average.push(&b, 10.0), 0);
  ASSERT_EQ(average.push(&c, 10.0), 0);
  // Each positive step puts the new image ten rows above the last, so c covers rows 0 .. 919, b 10
  // .. 929 and a 20 .. 939. Row 15 therefore averages b and c, (2 + 4) / 2 = 3, and row 925 a and
  // b, (1 + 2) / 2 = 1.5.
  EXPECT_EQ(average.getRowCounts(), CountsOf({{10, 1}, {10, 2}, {900, 3}, {10, 2}, {10, 1}}));
  EXPECT_EQ(average.getLastPos(), 0.0);
  const tbf::PImage result = average.getResult(false);
  ASSERT_TRUE(result);
  const DizImg* image = *result;
  ASSERT_EQ(image->height, 940);
  // The newest image is on top: rows 0..9 hold only c, the last ten only a.
  const std::pair<int, float> expected[] = {{0, 4.0f}, {15, 3.0f}, {500, 7.0f / 3}, {925, 1.5f}, {939, 1.0f}};
  for (const auto& [row, value] : expected) EXPECT_FLOAT_EQ(da_test::PixelOf(image, 1, row), value) << row;
}

// The exact position is kept and rounded for each placement: 0.6 and 1.2 both round to row 1, so b
// and c lie on the same rows. Rounding each step by itself would put c at row 2 and make seven
// rows instead of six.
TEST(AverageImage, NegativeFractionsCarryOver) {
  AverageImage average;
  Rows a(5, 1.0f), b(5, 1.0f), c(5, 1.0f);
  ASSERT_EQ(average.push(&a, 0.0), 0);
  ASSERT_EQ(average.push(&b, -0.6), 0);
  EXPECT_EQ(average.getRowCounts(), CountsOf({{1, 1}, {4, 2}, {1, 1}}));
  ASSERT_EQ(average.push(&c, -0.6), 0);
  EXPECT_EQ(average.getRowCounts(), CountsOf({{1, 1}, {4, 3}, {1, 2}}));
  EXPECT_DOUBLE_EQ(average.getLastPos(), -1.2);
}

TEST(AverageImage, GapRowsAverageToZeroAndResetEmpties) {
  AverageImage average;
  Rows a(3, 2.0f), b(3, 6.0f);
  ASSERT_EQ(average.push(&a, 0.0), 0);
  ASSERT_EQ(average.push(&b, 5.0), 0);
  // b takes rows 0 .. 2 and a rows 5 .. 7. No image covers rows 3 and 4, where dividing by the
  // count would be 0 / 0, so the result must be a plain 0.
  EXPECT_EQ(average.getRowCounts(), CountsOf({{3, 1}, {2, 0}, {3, 1}}));
  const tbf::PImage result = average.getResult(false);
  ASSERT_TRUE(result);
  EXPECT_EQ(da_test::PixelOf(*result, 0, 3), 0.0f);
  EXPECT_EQ(da_test::PixelOf(*result, 0, 0), 6.0f);
  average.reset();
  EXPECT_FALSE(average.getResult(false));
  EXPECT_FALSE(average.getResult(true));
  EXPECT_TRUE(average.getRowCounts().empty());
}

TEST(AverageImage, RefusalsChangeNothing) {
  AverageImage average;
  Rows a(4, 1.0f), b(4, 1.0f);
  ASSERT_EQ(average.push(&a, 0.0), 0);
  // The fractional offset leaves a position that is not a whole number, so a refused push that
  // rounded or reset it would show.
  ASSERT_EQ(average.push(&b, -1.4), 0);
  const auto counts = average.getRowCounts();
  const double lastPos = average.getLastPos();
  Rows wider(4, 1.0f, 3);
  da_test::Owned<std::int32_t> whole(2, 4, 1, TYP_INT32);
  da_test::Owned<float> twoChannels(1, 4, 2, TYP_REAL32);
  Rows tall(AverageImage::kMaxRows, 1.0f);
  struct Case {
    const DizImg* image;
    double offset;
  };
  // twoChannels has as many floats per row as the accepted images, so width and channels must be
  // checked separately. 1e300 is finite but fits no row index, and tall has kMaxRows rows by
  // itself, so any shift down needs more than that.
  const Case cases[] = {{&wider, 1.0},
                        {&whole, 1.0},
                        {&twoChannels, 1.0},
                        {nullptr, 1.0},
                        {&b, std::numeric_limits<double>::quiet_NaN()},
                        {&b, std::numeric_limits<double>::infinity()},
                        {&b, 1e300},
                        {&tall, -10.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(average.push(c.image, c.offset), -1) << c.offset;
    EXPECT_EQ(average.getRowCounts(), counts);
    EXPECT_EQ(average.getLastPos(), lastPos);
  }
}

TEST(AverageImage, PushFrameTransposesAndGetResultTransposesBack) {
  AverageImage average;
  da_test::Owned<float> frame(6, 2, 1, TYP_REAL32);  // 6 columns along the lane, 2 rows
  for (int x = 0; x < 6; ++x) frame.at(x, 0) = frame.at(x, 1) = static_cast<float>(x);
  ASSERT_EQ(average.pushFrame(&frame, 0.0, true), 0);
  ASSERT_EQ(average.pushFrame(&frame, -2.0, true), 0);
  EXPECT_EQ(average.getRowCounts(), CountsOf({{2, 1}, {4, 2}, {2, 1}}));
  const tbf::PImage result = average.getResult(true);
  ASSERT_TRUE(result);
  const DizImg* image = *result;
  ASSERT_EQ(image->width, 8);
  ASSERT_EQ(image->height, 2);
  // Column 2 is (2 + 0) / 2 = 1; the last two columns come from the second frame alone, 6 - 2 = 4
  // and 7 - 2 = 5.
  const float expected[] = {0, 1, 1, 2, 3, 4, 4, 5};  // columns 2..5 average x and x - 2
  for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(da_test::PixelOf(image, x, 1), expected[x]) << x;
  EXPECT_EQ(average.pushFrame(nullptr, 0.0, true), -1);
}

// numpy accumulates the same offset sequences the plain way: a fresh zero buffer per push.
TEST(AverageImage, AgreesWithNumpyOnSeededOffsetSequences) {
  constexpr int kSequences = 1000;
  std::mt19937 random(7907);
  std::uniform_int_distribution<int> imageCount(1, 6), height(1, 12), width(1, 3), kind(0, 2);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::uniform_real_distribution<double> step(0.0, 8.0);
  std::ostringstream requests;
  // 17 digits carry a double through text unchanged, as %.9g does for the floats below, so both
  // sides compute from identical input and the sums can be compared exactly.
  requests.precision(17);
  struct Result {
    std::vector<std::int32_t> counts;
    std::vector<float> sums;
    std::vector<float> averages;
  };
  std::vector<Result> ours;
  // One object for all: later passes reuse the block, and long passes move their rows in it.
  AverageImage average;
  for (int s = 0; s < kSequences; ++s) {
    average.reset();
    // Every fiftieth sequence, 20 in all, is long at 120 images; the others have 1 to 6.
    const int n = s % 50 == 0 ? 120 : imageCount(random), w = width(random);
    requests << "seq " << n << ' ' << w << '\n';
    for (int i = 0; i < n; ++i) {
      const int h = height(random);
      const int k = kind(random);  // positive, negative, fractional of either sign
      const double offset = k == 0 ? std::floor(step(random)) : k == 1 ? -std::floor(step(random))
                                                                       : step(random) - 4.0;
      da_test::Owned<float> image(w, h, 1, TYP_REAL32);
      for (float& v : image.pixels) v = value(random);
      ASSERT_EQ(average.push(&image, offset), 0);
      requests << "img " << h << ' ' << offset;
      char text[32];
      for (const float v : image.pixels) {
        std::snprintf(text, sizeof text, " %.9g", static_cast<double>(v));
        requests << text;
      }
      requests << '\n';
    }
    Result r;
    r.counts = average.getRowCounts();
    const DizImg* sum = average.getBuffer();
    for (int y = 0; y < sum->height; ++y)
      for (int x = 0; x < sum->width; ++x) r.sums.push_back(da_test::PixelOf(sum, x, y));
    const tbf::PImage result = average.getResult(false);
    ASSERT_TRUE(result);
    for (int y = 0; y < sum->height; ++y)
      for (int x = 0; x < sum->width; ++x) r.averages.push_back(da_test::PixelOf(*result, x, y));
    ours.push_back(std::move(r));
  }
  // The requests of all sequences are gathered first, so Python is started once. It answers with
  // three lines per sequence: counts, sums and averages.
  const std::vector<std::string> lines = da_test::RunPython("average_numpy.py", requests.str());
  if (lines.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(lines.size(), 3u * kSequences);
  for (int s = 0; s < kSequences; ++s) {
    std::istringstream counts(lines[3 * s]), sums(lines[3 * s + 1]), averages(lines[3 * s + 2]);
    for (const std::int32_t c : ours[s].counts) {
      // If the line runs short, the extraction leaves the value as it was, and -1 matches no row
      // count. NAN does the same job below, since it equals nothing.
      std::int32_t theirs = -1;
      counts >> theirs;
      ASSERT_EQ(c, theirs) << "sequence " << s;
    }
    for (const float v : ours[s].sums) {
      float theirs = NAN;
      sums >> theirs;
      ASSERT_EQ(v, theirs) << "sequence " << s;
    }
    for (const float v : ours[s].averages) {
      double theirs = NAN;
      averages >> theirs;
      // Averages involve a division, so they get a tolerance: absolute up to 1, relative above it.
      ASSERT_NEAR(v, theirs, 1e-6 * std::max(1.0, std::fabs(theirs))) << "sequence " << s;
    }
    // The loops above follow our own row count, so surplus rows from numpy would go unnoticed
    // without this.
    std::string rest;
    counts >> rest;
    EXPECT_TRUE(rest.empty()) << "sequence " << s << ": numpy has more rows";
  }
}

}  // namespace
