// The image stack (growth, lines, result), boundary tracks (chains, junctions, edges, ridges, the
// transposed search) and the inter-frame correlation estimator.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "ruvoimgprc/image-stack.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"

namespace {

using tro_test::WrapMat;

// Results are read back from the cv::Mat after a call that got only the wrapped DizImg, so the
// wrapper shares the matrix's pixels. The matrix must therefore live as long as the wrapper, which
// is why each test gives it a name of its own.
cv::Mat RowOf(int width, float value) { return cv::Mat(1, width, CV_32F, cv::Scalar(value)); }

// Fills the stack past its capacity one row at a time, with the row's index as its value, so a
// later read shows whether the lines kept their content and order across the growth.
TEST(ImageStack, GrowsOnceByHalf) {
  ruvo::ImageStack stack(100, 0.5);
  EXPECT_EQ(stack.getWidth(), 0);
  EXPECT_EQ(stack.getResult(), nullptr) << "nothing pushed yet";
  for (int i = 0; i < 101; ++i) {
    const cv::Mat row = RowOf(7, static_cast<float>(i));
    const DizImg r = WrapMat(row);
    ASSERT_EQ(stack.pushFrame(&r, false), 0) << i;
    // Pushes 0 to 99 fill the 100 initial lines. The push at index 100 needs a 101st, and the
    // capacity goes up by the factor 0.5: 100 + 100 * 0.5 = 150.
    EXPECT_EQ(stack.getCapacity(), i < 100 ? 100 : 150) << i;
  }
  EXPECT_EQ(stack.getWidth(), 7);
  const auto result = stack.getResult();
  ASSERT_NE(result, nullptr);
  const DizImg* image = *result;
  ASSERT_EQ(image->height, 101);
  ASSERT_EQ(image->width, 7);
  // The stride is added before the cast to float, so it counts bytes. The last column, index 6, is
  // checked, so a row copied short would show up.
  for (int y = 0; y < 101; ++y)
    EXPECT_EQ(reinterpret_cast<const float*>(image->data + int64_t{y} * image->stride)[6], static_cast<float>(y));
  cv::Mat line(1, 7, CV_32F);
  const DizImg l = WrapMat(line);
  ASSERT_EQ(stack.getLine(&l, 100), 0);
  EXPECT_EQ(line.at<float>(0, 3), 100.0f);
  EXPECT_EQ(stack.getLine(&l, 101), -1) << "index equal to the line count";
  EXPECT_EQ(stack.getLine(&l, -1), -1);
  // Each of these differs from the required one-row, seven-column float image in one property:
  // width, height or element type.
  cv::Mat wideLine(1, 8, CV_32F), tallLine(2, 7, CV_32F), byteLine(1, 7, CV_8U);
  for (const cv::Mat* m : {&wideLine, &tallLine, &byteLine}) {
    const DizImg bad = WrapMat(*m);
    EXPECT_EQ(stack.getLine(&bad, 0), -1);
  }
  EXPECT_EQ(stack.reset(), 0);
  EXPECT_EQ(stack.getWidth(), 0);
  EXPECT_EQ(stack.getResult(), nullptr);
}

// A first block taller than the capacity sets the capacity to its own line count. Growth by half
// would have given 150 here, while 120 is expected.
TEST(ImageStack, FirstPushLargerThanTheCapacity) {
  ruvo::ImageStack stack(100, 0.5);
  const cv::Mat block(120, 3, CV_8UC2, cv::Scalar(1, 2));
  const DizImg b = WrapMat(block);
  ASSERT_EQ(stack.pushFrame(&b, false), 0);
  EXPECT_EQ(stack.getCapacity(), 120);
  EXPECT_EQ(stack.getLineCount(), 120);
  // Another width, element type or channel count changes nothing.
  const cv::Mat wider(1, 4, CV_8UC2), otherType(1, 3, CV_16UC2), otherChannels(1, 3, CV_8UC3);
  // Each image differs from the stored 3-column, two-channel byte lines in a single property, so
  // each refusal has one cause. The line count is checked again after each to show that nothing
  // was appended.
  for (const cv::Mat* m : {&wider, &otherType, &otherChannels}) {
    const DizImg bad = WrapMat(*m);
    EXPECT_EQ(stack.pushFrame(&bad, false), -1);
    EXPECT_EQ(stack.getLineCount(), 120);
  }
  EXPECT_EQ(stack.pushFrame(nullptr, false), -1);
  // After a reset the capacity keeps the enlargement of the first push.
  ASSERT_EQ(stack.reset(), 0);
  // This row has another width and channel count than the block before the reset. That it is
  // accepted shows that reset also releases the line format, while the capacity stays.
  const cv::Mat one(1, 5, CV_8U, cv::Scalar(3));
  const DizImg o = WrapMat(one);
  ASSERT_EQ(stack.pushFrame(&o, false), 0);
  EXPECT_EQ(stack.getCapacity(), 120);
}

// A transposed push turns each column of the source into one line: 3 rows by 4 columns become 4
// lines of width 3.
TEST(ImageStack, TransposedPushAndGrowthLimits) {
  ruvo::ImageStack stack(2, 0.5);
  cv::Mat columns(3, 4, CV_32F);
  for (int i = 0; i < 12; ++i) columns.at<float>(i / 4, i % 4) = static_cast<float>(i);
  const DizImg c = WrapMat(columns);
  ASSERT_EQ(stack.pushFrame(&c, true), 0);
  EXPECT_EQ(stack.getWidth(), 3);
  EXPECT_EQ(stack.getLineCount(), 4);
  cv::Mat line(1, 3, CV_32F);
  const DizImg l = WrapMat(line);
  ASSERT_EQ(stack.getLine(&l, 2), 0);
  EXPECT_EQ(line.at<float>(0, 0), 2.0f);
  EXPECT_EQ(line.at<float>(0, 2), 10.0f);

  // A capacity beyond 32 bits is refused and the stack stays as it was.
  ruvo::ImageStack huge(1, 3e9);
  const cv::Mat row = RowOf(2, 1);
  const DizImg r = WrapMat(row);
  // The first row fits the capacity of 1, so the factor isn't needed yet. The second would take
  // the capacity to about 3,000,000,001 lines, above the largest signed 32-bit value,
  // 2,147,483,647.
  ASSERT_EQ(huge.pushFrame(&r, false), 0);
  EXPECT_EQ(huge.pushFrame(&r, false), -1);
  EXPECT_EQ(huge.getLineCount(), 1);
  EXPECT_EQ(huge.getCapacity(), 1);
  // A growth factor that is not a number grows by the lines added.
  ruvo::ImageStack odd(1, std::nan(""));
  // The first row fills the single line. The second needs one more, and with no usable factor the
  // capacity becomes exactly 1 + 1 = 2.
  ASSERT_EQ(odd.pushFrame(&r, false), 0);
  ASSERT_EQ(odd.pushFrame(&r, false), 0);
  EXPECT_EQ(odd.getCapacity(), 2);
}

// Marks from a picture: '#' marks a cell of channel 0.
cv::Mat Marks(const std::vector<const char*>& rows) {
  // The width comes from the first string, so the list must not be empty and no later string may
  // be shorter than the first. Marked cells become 1 and the others 0, the same values the kept
  // tracks use.
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(std::strlen(rows[0])), CV_8U, cv::Scalar(0));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = rows[y][x] == '#';
  return m;
}

// A chain runs downwards, each cell joining the one cell of the three above it that already
// belongs to a chain. Chains that reach the minimum length are kept whole, the rest are dropped.
// Row 0 and the outer columns never take part.
TEST(SelectTracks, ChainsJunctionsAndLengths) {
  struct Case {
    const char* name;
    std::vector<const char*> marks;
    int minEdgeLength;
    std::vector<const char*> kept;
  } const cases[] = {
      {"two rows dropped", {".....", ".#...", ".#...", ".....", "....."}, 3, {".....", ".....", ".....", ".....", "....."}},
      {"three rows kept whole", {".....", ".#...", "..#..", ".#...", "....."}, 3, {".....", ".#...", "..#..", ".#...", "....."}},
      // Row 2's mark sees two chain cells above: a junction; below it the chain starts afresh
      // and reaches only two rows, the arms above only one.
      {"junction restarts the chain", {"......", ".#.#..", "..#...", "..#...", "..#...", "......"}, 3,
       {"......", "......", "......", "......", "......", "......"}},
      {"restarted chain long enough", {"......", ".#.#..", "..#...", "..#...", "..#...", "..#..."}, 3,
       {"......", "......", "......", "..#...", "..#...", "..#..."}},
      {"row 0 and the outer columns never kept", {"#.#.#", "#.#.#", "#.#.#", "#.#.#"}, 1, {".....", "..#..", "..#..", "..#.."}},
      {"minimum 0 keeps every inner cell", {".....", ".....", "....."}, 0, {".....", ".###.", ".###."}},
      {"negative minimum too", {"...", "...", "..."}, -2, {"...", ".#.", ".#."}},
  };
  for (const auto& c : cases) {
    const cv::Mat marks = Marks(c.marks);
    // The destination starts at 9, a value no expected picture contains, so a cell that
    // selectTracks fails to write makes the comparison fail.
    cv::Mat dst(marks.size(), CV_8U, cv::Scalar(9));
    const DizImg d = WrapMat(dst), m = WrapMat(marks);
    ASSERT_EQ(ruvo::selectTracks(&d, &m, c.minEdgeLength, 1), 0) << c.name;
    EXPECT_TRUE(tro_test::SameMat(dst, Marks(c.kept))) << c.name << "\n" << dst;
  }
}

// The chain rule written plainly, cell by cell, as the reference for random marks on rows long
// enough for the eight-cell steps and their tails.
cv::Mat ReferenceTracks(const cv::Mat& marks, int minEdgeLength) {
  // Works in two passes. The first goes down and gives each marked cell its place in the chain,
  // the second goes up and carries the final length back to the chain's start. Lengths begin at 0,
  // which stands for "not in a chain" and stays so for row 0, the outer columns and junctions.
  const int h = marks.rows, w = marks.cols, c = marks.channels();
  std::vector<int> length(static_cast<size_t>(h * w * c), 0);
  const auto at = [&](int x, int y, int k) -> int& { return length[(static_cast<size_t>(y) * w + x) * c + k]; };
  for (int y = 1; y < h; ++y)
    for (int x = 1; x < w - 1; ++x)
      for (int k = 0; k < c; ++k) {
        if (marks.ptr<uint8_t>(y)[x * c + k] == 0) continue;
        // value holds the last non-zero length found, which is unambiguous because it is used only
        // if there was at most one. With none above it stays 0 and the cell starts a chain at 1.
        int nonZero = 0, value = 0;
        for (int dx = -1; dx <= 1; ++dx)
          if (at(x + dx, y - 1, k) != 0) ++nonZero, value = at(x + dx, y - 1, k);
        // With two or more chain cells above, the length stays 0, so the row below sees no chain
        // here and starts again at 1.
        if (nonZero <= 1) at(x, y, k) = value + 1;
      }
  cv::Mat kept(marks.size(), marks.type(), cv::Scalar::all(0));
  // The order must be bottom up, since a row has to be raised before it is tested. Lengths 1, 2, 3
  // with a minimum of 3: the last cell is kept and raises 2 to 3, and that cell is then kept and
  // raises 1 to 3.
  for (int y = h - 1; y >= 1; --y)
    for (int x = 1; x < w - 1; ++x)
      for (int k = 0; k < c; ++k) {
        const int l = at(x, y, k);
        // Only kept cells pass their length upwards. With a minimum of 0 or less, even cells of
        // length 0 pass, which is why every inner cell below row 0 is kept.
        if (l < minEdgeLength) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          int& upper = at(x + dx, y - 1, k);
          // Zero cells aren't raised, so a length doesn't cross a junction. Where a chain splits
          // below one cell, that cell ends with the larger length of the branches.
          if (upper != 0 && upper < l) upper = l;
        }
        kept.ptr<uint8_t>(y)[x * c + k] = 1;
      }
  return kept;
}

// The widths less the two outer columns give 1, 7, 8, 9, 15, 16, 17 and so on, just below, at and
// just above multiples of eight. The fixed seed repeats the same marks on each run.
TEST(SelectTracks, AgreesWithThePlainRule) {
  cv::RNG rng(11);
  for (const int channels : {1, 4})
    for (const int width : {3, 9, 10, 11, 17, 18, 19, 33, 34, 35, 40})
      for (const int minLength : {-1, 1, 3, 6}) {
        cv::Mat marks(23, width, CV_8UC(channels));
        rng.fill(marks, cv::RNG::UNIFORM, 0, 3);
        // The random values are 0, 1 or 2, as the upper bound is exclusive, so about a third of
        // the cells are marked. The comparison yields 255 for those, and the next line turns that
        // into 1.
        marks = marks == 0;
        marks.setTo(1, marks);
        cv::Mat dst(marks.size(), marks.type());
        const DizImg d = WrapMat(dst), m = WrapMat(marks);
        ASSERT_EQ(ruvo::selectTracks(&d, &m, minLength, channels), 0);
        EXPECT_TRUE(tro_test::SameMat(dst, ReferenceTracks(marks, minLength)))
            << channels << " channels, width " << width << ", minimum " << minLength;
      }
}

// Chains longer than a byte or sixteen bits hold, beside minimum lengths on either side of those
// bounds: a chain down the whole image and one down its lower half, with a junction partway.
TEST(SelectTracks, ChainsBeyondByteAndSixteenBitLengths) {
  struct Case {
    int height;
    std::vector<int> minimums;
  } const cases[] = {
      {300, {0, 149, 150, 254, 255, 256, 298, 299, 300}},
      {66000, {255, 65534, 65535, 65536, 65537, 65998, 65999, 66000}},
  };
  for (const auto& c : cases) {
    cv::Mat marks(c.height, 7, CV_8U, cv::Scalar(0));
    marks.col(1).rowRange(1, c.height).setTo(1);
    marks.col(4).rowRange(c.height / 2, c.height).setTo(1);
    // A second cell beside the long chain near the bottom: a junction for the cell below them.
    marks.at<uint8_t>(c.height - 20, 2) = 1;
    // At height 300 the left chain counts up to 280 at row 280. The cell at row 281 sees two chain
    // cells and gets 0, and the remainder restarts and reaches 18 at row 299. The right chain has
    // 150 cells, rows 150 to 299. So 149 and 150 keep both long chains, 254 to 256 only the left
    // one, and 298 upwards nothing.
    for (const int minLength : c.minimums) {
      cv::Mat dst(marks.size(), CV_8U, cv::Scalar(9));
      const DizImg d = WrapMat(dst), m = WrapMat(marks);
      ASSERT_EQ(ruvo::selectTracks(&d, &m, minLength, 1), 0);
      EXPECT_TRUE(tro_test::SameMat(dst, ReferenceTracks(marks, minLength)))
          << "height " << c.height << ", minimum " << minLength;
    }
  }
}

TEST(SelectTracks, ChannelsAreIndependentAndTwoOrThreeRefused) {
  cv::Mat marks(5, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  // Channel 2 gets a chain of exactly the minimum, 4 cells. If channels were mixed, the channel 0
  // mark at row 1, column 2 would make a junction of the cell at row 2, column 1 and break that
  // chain.
  for (int y = 1; y < 5; ++y) marks.at<cv::Vec4b>(y, 1)[2] = 1;
  marks.at<cv::Vec4b>(1, 2)[0] = 1;
  cv::Mat dst(5, 4, CV_8UC4);
  const DizImg d = WrapMat(dst), m = WrapMat(marks);
  ASSERT_EQ(ruvo::selectTracks(&d, &m, 4, 4), 0);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(dst.at<cv::Vec4b>(y, 1), cv::Vec4b(0, 0, y > 0 ? 1 : 0, 0)) << y;
  EXPECT_EQ(dst.at<cv::Vec4b>(1, 2), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(ruvo::selectTracks(&d, &m, 4, 1), -1) << "channel count differs";
  cv::Mat two(5, 4, CV_8UC2), three(5, 4, CV_8UC3), oneMark(5, 4, CV_8U);
  const DizImg t2 = WrapMat(two), t3 = WrapMat(three), o = WrapMat(oneMark);
  // Here the images and the channel argument agree with each other, so the count itself is what is
  // refused.
  EXPECT_EQ(ruvo::selectTracks(&t2, &t2, 1, 2), -1);
  EXPECT_EQ(ruvo::selectTracks(&t3, &t3, 1, 3), -1);
  EXPECT_EQ(ruvo::selectTracks(&d, &o, 1, 4), -1);
  EXPECT_EQ(ruvo::selectTracks(nullptr, &m, 1, 4), -1);
}

// The minimum length comes last here but before the wings in the library call. The destination
// starts at 7 so that unwritten cells stand out. The return code is checked with EXPECT because
// ASSERT can't be used in a function that returns a value.
cv::Mat Tracks(const cv::Mat& src, int channels, ruvo::BoundaryTracksType::Dimension dimension, double wingX = 0,
               double wingY = 0, double edge = 0.1, double roof = 0.001, int minLength = 3) {
  cv::Mat dst(src.size(), CV_8UC(channels), cv::Scalar::all(7));
  const DizImg d = WrapMat(dst), s = WrapMat(src);
  EXPECT_EQ(ruvo::getOneDimensionalBoundaryTracks(&d, &s, dimension, minLength, wingX, wingY, edge, roof), 0);
  return dst;
}

TEST(BoundaryTracks, EdgesRidgesAndValleysAlongRows) {
  // Columns: a rising step between 3 and 4, a bright one-pixel line at 8, a dark one at 11.
  cv::Mat src(6, 14, CV_32F, cv::Scalar(0));
  // The end of colRange is exclusive. Each row then reads 0 0 0 0 1 1 1 1 3 1 1 0.2 1 1.
  src.colRange(4, 14).setTo(1);
  src.col(8).setTo(3);
  src.col(11).setTo(0.2);
  const cv::Mat four = Tracks(src, 4, ruvo::BoundaryTracksType::VERTICAL);
  std::vector<cv::Mat> planes;
  cv::split(four, planes);
  // The difference A(x + 1) - A(x - 1) peaks at 3 and 4 alike (no strict extremum) for a step
  // without smoothing; around the line it is +2 at 7 and -2 at 9.
  for (int y = 1; y < 6; ++y) {
    // The planes hold falling edges, rising edges, ridges and valleys, in that order. At column 7
    // the difference is 3 - 1 = 2 and at column 9 it is 1 - 3 = -2.
    EXPECT_EQ(planes[1].at<uint8_t>(y, 7), 1) << "rising edge before the line, row " << y;
    EXPECT_EQ(planes[0].at<uint8_t>(y, 9), 1) << "falling edge after the line, row " << y;
    EXPECT_EQ(planes[2].at<uint8_t>(y, 8), 1) << "ridge, row " << y;
    EXPECT_EQ(planes[3].at<uint8_t>(y, 11), 1) << "valley, row " << y;
  }
  // The line passes through all six rows, but row 0 is never kept, which leaves 5 cells.
  EXPECT_EQ(cv::countNonZero(planes[2]), 5) << "one ridge column";
  EXPECT_EQ(cv::countNonZero(four.row(0).reshape(1)), 0);
  // With one channel, rising and falling edges share the same plane.
  const cv::Mat one = Tracks(src, 1, ruvo::BoundaryTracksType::VERTICAL);
  EXPECT_EQ(one.at<uint8_t>(3, 7), 1);
  EXPECT_EQ(one.at<uint8_t>(3, 9), 1);
  EXPECT_EQ(one.at<uint8_t>(3, 8), 0) << "one channel holds no ridges";
  // The unsmoothed step's derivative is 1 at columns 3 and 4 alike: no strict extremum, no mark.
  EXPECT_EQ(cv::countNonZero(planes[1].colRange(3, 5)), 0);
  // A threshold above every derivative marks no edge.
  EXPECT_EQ(cv::countNonZero(Tracks(src, 1, ruvo::BoundaryTracksType::VERTICAL, 0, 0, 5.0)), 0);
}

// The line search written plainly for wings of 0 (the box filter is then a copy): marks by the
// rule, compared in double, then the plain chain rule.
cv::Mat ReferenceLineSearch(const cv::Mat& s, int channels, double edge, double roof, int minLength) {
  const int w = s.cols;
  cv::Mat marks(s.size(), CV_8UC(channels), cv::Scalar::all(0));
  for (int y = 0; y < s.rows; ++y) {
    const float* r = s.ptr<float>(y);
    // The differences at both ends of the row stay 0, so columns 1 and w - 2 are compared with 0
    // on their outer side.
    std::vector<float> g(static_cast<size_t>(w), 0.0f);
    for (int x = 1; x + 1 < w; ++x) g[x] = r[x + 1] - r[x - 1];
    uint8_t* m = marks.ptr<uint8_t>(y);
    for (int x = 1; x + 1 < w; ++x) {
      const float before = g[x] - g[x - 1], after = g[x] - g[x + 1];
      // The widening to double matters for a limit such as 0.1000000001. As a float it would round
      // to 0.1f, about 0.1000000015, and a difference of exactly 0.1f would no longer exceed it.
      if (std::fabs(static_cast<double>(g[x])) > edge && ((before > 0 && after > 0) || (before < 0 && after < 0)))
        m[x * channels + (channels == 1 || g[x] < 0 ? 0 : 1)] = 1;
      if (channels == 1) continue;
      const float a = r[x] - r[x - 1], b = r[x] - r[x + 1];
      if (!(std::min(std::fabs(a), std::fabs(b)) > roof)) continue;
      // Two columns away is clamped to the row's ends: at x = 1 the left neighbour is column 0
      // again. A ridge must rise above all these neighbours and a valley must lie below them.
      const float d1 = r[x] - r[std::max(x - 2, 0)], d2 = r[x] - r[std::min(x + 2, w - 1)];
      if (a > 0 && b > 0 && d1 > 0 && d2 > 0) m[x * channels + 2] = 1;
      if (a < 0 && b < 0 && d1 < 0 && d2 < 0) m[x * channels + 3] = 1;
    }
  }
  return ReferenceTracks(marks, minLength);
}

TEST(BoundaryTracks, AgreesWithThePlainRule) {
  cv::Mat frame;
  tro_test::CameraLikeFrame(70, 31).convertTo(frame, CV_32F, 1.0 / 255);
  for (const int channels : {1, 4})
    for (const int width : {3, 4, 10, 11, 12, 13, 17, 18, 19, 20, 26, 27, 35, 36, 70})
      for (const double edge : {0.0, 0.02, 0.1000000001})
        for (const int minLength : {1, 3}) {
          // This is a view into the 70-column frame, so for smaller widths the rows aren't
          // adjacent in memory and the search has to follow the stride.
          const cv::Mat src = frame.colRange(0, width);
          const cv::Mat ours = Tracks(src, channels, ruvo::BoundaryTracksType::VERTICAL, 0, 0, edge, 0.01, minLength);
          EXPECT_TRUE(tro_test::SameMat(ours, ReferenceLineSearch(src, channels, edge, 0.01, minLength)))
              << channels << " channels, width " << width << ", edge " << edge << ", minimum " << minLength;
        }
}

TEST(BoundaryTracks, HorizontalIsTheTransposedSearch) {
  // The second frame is taller than one strip of one-channel kept marks, with a part strip left.
  for (const cv::Size size : {cv::Size(61, 43), cv::Size(150, 37)})
    for (const int channels : {1, 4}) {
      cv::Mat frame;
      tro_test::CameraLikeFrame(size.width, size.height).convertTo(frame, CV_32F, 1.0 / 255);
      // The two wings differ, and both searches get them in the same order. Equal results thus
      // mean that the wings go with the search direction, not with the image's axes: a horizontal
      // search applies them swapped relative to the picture.
      const cv::Mat horizontal = Tracks(frame, channels, ruvo::BoundaryTracksType::HORISONTAL, 2.7, 1.2, 0.02, 0.01);
      const cv::Mat transposed = frame.t();
      const cv::Mat vertical =
          Tracks(transposed, channels, ruvo::BoundaryTracksType::VERTICAL, 2.7, 1.2, 0.02, 0.01);
      EXPECT_TRUE(tro_test::SameMat(horizontal, vertical.t())) << size << " " << channels;
      // Two empty results would also be equal, so this makes sure the comparison had marks to
      // compare.
      EXPECT_GT(cv::countNonZero(horizontal.reshape(1)), 0) << "the frame has horizontal edges";
    }
}

TEST(BoundaryTracks, RefusalsAndNarrowSources) {
  const cv::Mat narrow(5, 2, CV_32F, cv::Scalar(0));
  cv::Mat stripes = narrow.clone();
  // The step of 9 is far above the edge limit, but with two columns there is no inner column to
  // mark.
  stripes.col(1).setTo(9);
  EXPECT_EQ(cv::countNonZero(Tracks(stripes, 4, ruvo::BoundaryTracksType::VERTICAL).reshape(1)), 0)
      << "width 2: nothing marked";
  cv::Mat src(4, 5, CV_32F, cv::Scalar(0)), dst(4, 5, CV_8U), two(4, 5, CV_8UC2), otherSize(4, 6, CV_8U),
      bytes(4, 5, CV_8U);
  const DizImg s = WrapMat(src), d = WrapMat(dst), t = WrapMat(two), o = WrapMat(otherSize), b = WrapMat(bytes);
  const auto run = [](const DizImg* dd, const DizImg* ss, double wing = 1) {
    return ruvo::getOneDimensionalBoundaryTracks(dd, ss, ruvo::BoundaryTracksType::HORISONTAL, 2, wing, wing, 0.1, 0.1);
  };
  // In order: a two-channel destination, a destination of another size, a byte source, a float
  // destination, then wings that are negative, not a number and too large, and last a null
  // destination.
  EXPECT_EQ(run(&t, &s), -1);
  EXPECT_EQ(run(&o, &s), -1);
  EXPECT_EQ(run(&d, &b), -1);
  EXPECT_EQ(run(&s, &s), -1);
  EXPECT_EQ(run(&d, &s, -1), -1);
  EXPECT_EQ(run(&d, &s, std::nan("")), -1);
  EXPECT_EQ(run(&d, &s, 1e300), -1);
  EXPECT_EQ(run(nullptr, &s), -1);
}

TEST(BoundaryTracks, TemporariesAreReused) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under the sanitizers";
  cv::Mat frame;
  tro_test::CameraLikeFrame(752, 480).convertTo(frame, CV_32F, 1.0 / 255);
  cv::Mat dst(frame.size(), CV_8UC4);
  const DizImg s = WrapMat(frame), d = WrapMat(dst);
  // One float plane of this frame takes 1,443,840 bytes, about 353 pages of 4 KiB. Temporaries
  // mapped afresh on each call would go far beyond the limit of 10 faults.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] {
              ruvo::getOneDimensionalBoundaryTracks(&d, &s, ruvo::BoundaryTracksType::HORISONTAL, 5, 1, 1, 0.01, 0.001);
            }, 10),
            10);
}

TEST(InterFramesCorEstimator, EqualImagesAndOverexposure) {
  cv::Mat frame;
  tro_test::CameraLikeFrame(37, 23).convertTo(frame, CV_32F, 1.0 / 255);
  ruvo::InterFramesCorEstimator estimator;
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(estimator.push(&f, &f), 0);
  // This is a copy, as the next push replaces the estimator's results.
  const auto corr = estimator.corr;
  EXPECT_EQ(corr.sumCoDev, corr.sumSqDev1);
  EXPECT_EQ(corr.sumCoDev, corr.sumSqDev2);
  EXPECT_EQ(corr.sumCoDev / std::sqrt(corr.sumSqDev1 * corr.sumSqDev2), 1.0f);
  EXPECT_EQ(corr.nonOverexposedFraction, 1.0);

  // Raster order, single precision, as an independent loop.
  const cv::Mat other = frame.t().t() * 0.5 + 0.25;
  // The second image is a linear function of the first, so the two means and deviation sums differ
  // and a mix-up between the images would show.
  const DizImg o = WrapMat(other);
  ASSERT_EQ(estimator.push(&f, &o), 0);
  // The results are compared for exact equality, so the accumulators must be float and the pixels
  // must be added in the same order. A double sum or another order would round differently.
  float s1 = 0, s2 = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) s1 += frame.at<float>(y, x), s2 += other.at<float>(y, x);
  const float m1 = s1 / (23.0f * 37), m2 = s2 / (23.0f * 37);
  float co = 0, d1 = 0, d2 = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const float a = frame.at<float>(y, x) - m1, b = other.at<float>(y, x) - m2;
      co += a * b;
      d1 += a * a;
      d2 += b * b;
    }
  EXPECT_EQ(estimator.corr.mean1, m1);
  EXPECT_EQ(estimator.corr.mean2, m2);
  EXPECT_EQ(estimator.corr.sumCoDev, co);
  EXPECT_EQ(estimator.corr.sumSqDev1, d1);
  EXPECT_EQ(estimator.corr.sumSqDev2, d2);

  cv::Mat ones(23, 37, CV_32F, cv::Scalar(1.0));
  const DizImg one = WrapMat(ones);
  ASSERT_EQ(estimator.push(&one, &one), 0);
  EXPECT_EQ(estimator.corr.nonOverexposedFraction, 0.0);
  // One pixel below the threshold in the first image counts: the minimum of the pair decides.
  cv::Mat dim = ones.clone();
  dim.at<float>(2, 3) = 254.0f / 255;
  const DizImg di = WrapMat(dim);
  ASSERT_EQ(estimator.push(&di, &one), 0);
  EXPECT_EQ(estimator.corr.nonOverexposedFraction, 0.0) << "254/255 itself is not below the threshold";
  dim.at<float>(2, 3) = 0.5f;
  ASSERT_EQ(estimator.push(&one, &di), 0);
  // The altered pixel pairs 1.0 with 0.5. The minimum, 0.5, is below the threshold, so one of 23 *
  // 37 = 851 pixels counts.
  EXPECT_EQ(estimator.corr.nonOverexposedFraction, 1.0 / (23 * 37));
}

TEST(InterFramesCorEstimator, Refusals) {
  float bits = ruvo::InterFramesCorEstimator::overexposeThreshold;
  uint32_t word = 0;
  // Copying the bytes shows the exact stored value without reading a float through an integer
  // pointer, which the aliasing rules of C++ forbid.
  std::memcpy(&word, &bits, sizeof word);
  EXPECT_EQ(word, 0x3F7EFEFFu);
  EXPECT_EQ(ruvo::InterFramesCorEstimator::overexposeThreshold, 254.0f / 255);
  ruvo::InterFramesCorEstimator estimator;
  cv::Mat a(4, 4, CV_32F, cv::Scalar(0.5)), b(4, 5, CV_32F), bytes(4, 4, CV_8U), c(5, 4, CV_32F, cv::Scalar(1));
  const DizImg ia = WrapMat(a), ib = WrapMat(b), i8 = WrapMat(bytes), ic = WrapMat(c);
  EXPECT_EQ(estimator.push(&ia, &ib), -1);
  // An element type other than float has its own code, -3, while null and mismatched sizes give
  // -1.
  EXPECT_EQ(estimator.push(&i8, &i8), -3);
  EXPECT_EQ(estimator.push(nullptr, &ia), -1);
  // This pair has another type than the byte pair refused above and is still accepted, so a
  // refused push doesn't set the prototype.
  ASSERT_EQ(estimator.push(&ia, &ia), 0);
  EXPECT_EQ(estimator.push(&ic, &ic), -1) << "the first pair's prototype holds";
}

}  // namespace
