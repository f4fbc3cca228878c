// Segment collection on hand-drawn images and on seeded random ones (against OpenCV's connected
// components), and the length filter with the corner cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "edgewheeldetector/edgewheeldetector.h"
#include "ewd-test-support.h"

namespace {

using tro::pt;
using tro::edgewheel::collectSegments;
using tro::edgewheel::filterAndCut;
using tro::edgewheel::Segment;
using tro::edgewheel::Segments;
using ewd_test::circleChain;
using ewd_test::drawing;
using ewd_test::headerOf;

// One row of the table below. Both the order of the segments and the order of the points inside
// each one are compared, so a change of scan or walk direction shows up as a failure.
struct SegmentCase {
  const char* name;
  std::vector<std::string> rows;  // '#' set
  std::vector<std::vector<pt>> expected;
  std::vector<std::string> after;  // the image afterwards; empty: all clear
};

std::vector<pt> asVector(const Segment& s) { return std::vector<pt>(s.begin(), s.end()); }

std::string describe(const Segments& segments) {
  std::string out;
  for (const Segment& s : segments) {
    out += "[";
    for (const pt& p : s) out += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    out += "]";
  }
  return out;
}

// The expected chains pin the walk order. In the closed ring the scan meets (3,1) first; one walk
// leaves through (2,2) and goes round to (4,2), the other contributes (4,2) at the front, so that
// pixel stands at both ends. In the junction case (5,2) touches (4,2), (6,1) and (6,3), which is
// why it is missing from every segment although it is erased.
TEST(CollectSegments, HandDrawnTable) {
  const SegmentCase cases[] = {
      {"closed ring: one segment, the pixel where the walks meet at both ends",
       {".......", "...#...", "..#.#..", ".#...#.", "..#.#..", "...#...", "......."},
       {{{4, 2}, {3, 1}, {2, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 4}, {5, 3}, {4, 2}}},
       {}},
      {"start with three neighbours: erased, no segment",
       {"......", "..#...", ".###..", "......"},
       {{{1, 2}, {2, 2}, {3, 2}}},
       {}},
      {"junction ends the walk and joins no segment",
       {"..........", "......#...", ".#####....", "......#...", ".........."},
       {{{6, 1}}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}, {{6, 3}}},
       {}},
      {"two touching neighbours: one pixel twice",
       {".....", ".##..", ".#...", "....."},
       {{{1, 2}, {1, 1}, {2, 1}, {1, 2}}},
       {}},
      {"isolated pixel", {"...", ".#.", "..."}, {{{1, 1}}}, {}},
      {"two rows: nothing", {"#####", "#####"}, {}, {"#####", "#####"}},
      {"two columns: nothing", {"##", "##", "##", "##"}, {}, {"##", "##", "##", "##"}},
      {"border pixels never start a segment", {"#....", "#....", "#...#", "#####"}, {},
       {"#....", "#....", "#...#", "#####"}},
      {"a walk runs onto the border", {"#...", ".#..", "....", "...."}, {{{1, 1}, {0, 0}}}, {}},
      {"empty", {"....", "....", "...."}, {}, {}},
      {"wide rows: pixels at the ends of eight-byte runs and in the last column",
       {"....................", ".#......#.......#.#.", "....................", ".........#........#.",
        "...................."},
       {{{1, 1}}, {{8, 1}}, {{16, 1}}, {{18, 1}}, {{9, 3}}, {{18, 3}}},
       {}},
  };
  for (const SegmentCase& c : cases) {
    cv::Mat image = drawing(c.rows);
    // The header refers to the pixels of image, so the erasing done by collectSegments is visible
    // in image afterwards.
    DizImg header = headerOf(image);
    Segments segments;
    collectSegments(&header, segments);
    // This has to stop the test on a mismatch, because the loop below indexes c.expected by
    // segment number.
    ASSERT_EQ(segments.size(), c.expected.size()) << c.name << ": " << describe(segments);
    for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(asVector(segments[i]), c.expected[i]) << c.name << ": " << describe(segments);
    const cv::Mat after = c.after.empty() ? cv::Mat::zeros(image.size(), CV_8UC1) : drawing(c.after);
    // The infinity norm is the largest absolute difference, so 0 means that every pixel agrees.
    EXPECT_EQ(cv::norm(image, after, cv::NORM_INF), 0) << c.name;
  }
  // A null image or one without pixels gives nothing.
  Segments segments{Segment{pt{1, 1}}};
  // The vector starts with one segment in it, so an empty result shows that old output is dropped
  // and not appended to.
  collectSegments(nullptr, segments);
  EXPECT_TRUE(segments.empty());
}

// Sparse noise, polylines and arcs inside a clear border.
cv::Mat randomEdges(std::mt19937& rng, int width, int height) {
  cv::Mat m = cv::Mat::zeros(height, width, CV_8UC1);
  std::uniform_int_distribution<int> kind(0, 2), count(1, 6);
  std::uniform_real_distribution<double> u(0, 1);
  const int shapes = count(rng);
  for (int s = 0; s < shapes; ++s) {
    switch (kind(rng)) {
      case 0:
        // The integer division gives no noise at all for images under 40 pixels and at most 43
        // dots for 47 x 37; dots may coincide.
        for (int i = 0; i < width * height / 40; ++i)
          m.at<std::uint8_t>(static_cast<int>(u(rng) * height), static_cast<int>(u(rng) * width)) = 255;
        break;
      case 1: {
        std::vector<cv::Point> line;
        // Two to seven vertices, so there is always at least one line to draw.
        for (int i = count(rng) + 1; i > 0; --i)
          line.emplace_back(static_cast<int>(u(rng) * width), static_cast<int>(u(rng) * height));
        cv::polylines(m, line, false, cv::Scalar(255), 1, cv::LINE_8);
        break;
      }
      default:
        // Both half-axes are at least 3, and the curve may reach past the image, where OpenCV
        // clips it.
        cv::ellipse(m, cv::Point(static_cast<int>(u(rng) * width), static_cast<int>(u(rng) * height)),
                    cv::Size(static_cast<int>(3 + u(rng) * width / 2), static_cast<int>(3 + u(rng) * height / 2)),
                    u(rng) * 180, u(rng) * 360, u(rng) * 360, cv::Scalar(255), 1, cv::LINE_8);
    }
  }
  // Border pixels never start a segment, so a shape lying only on the border would survive
  // collection and break the check that the image ends up empty.
  m.row(0).setTo(0);
  m.row(height - 1).setTo(0);
  m.col(0).setTo(0);
  m.col(width - 1).setTo(0);
  return m;
}

// Equal points do not count as neighbours, so a pixel repeated twice in a row fails the chain
// check.
bool neighbours8(const pt& a, const pt& b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && !(a == b); }

TEST(CollectSegments, RandomImagesAreConsumedAlongNeighbourChains) {
  std::mt19937 rng(81);
  for (int i = 0; i < 10000; ++i) {
    const int width = 3 + static_cast<int>(rng() % 45), height = 3 + static_cast<int>(rng() % 35);
    cv::Mat image = randomEdges(rng, width, height);
    // Collection erases the image, so the check that each point was a set pixel needs a copy taken
    // before the call.
    const cv::Mat original = image.clone();
    DizImg header = headerOf(image);
    Segments segments;
    collectSegments(&header, segments);
    // Junction pixels belong to no segment but must be erased too, so nothing at all may remain.
    ASSERT_EQ(cv::countNonZero(image), 0) << "image " << i;
    for (const Segment& s : segments) {
      ASSERT_FALSE(s.empty());
      for (const pt& p : s) ASSERT_NE(original.at<std::uint8_t>(p.y, p.x), 0) << "image " << i;
      for (std::size_t k = 1; k < s.size(); ++k) ASSERT_TRUE(neighbours8(s[k - 1], s[k])) << "image " << i;
    }
  }
}

// Keeps the 8-connected components that are simple open paths (every pixel with at most two
// neighbours, one edge fewer than pixels) and clears the others.
cv::Mat keepOpenPaths(const cv::Mat& image, cv::Mat& labels, int& count) {
  // Degrees are summed per component, which counts each edge twice; an open path of p pixels
  // therefore sums to 2(p - 1). A line of three gives 1 + 2 + 1 = 4 and stays, a single pixel
  // gives 0 and stays, a plain ring of eight gives 16 instead of 14 and goes.
  cv::Mat kept = image.clone();
  const int n = cv::connectedComponents(image, labels, 8, CV_32S);
  // Indexed by label; n includes the background label 0, whose entries stay unused.
  std::vector<long> pixels(static_cast<std::size_t>(n), 0), twiceEdges(static_cast<std::size_t>(n), 0);
  std::vector<bool> bad(static_cast<std::size_t>(n), false);
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const int l = labels.at<int>(y, x);
      if (l == 0) continue;
      int degree = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx || dy) && nx >= 0 && ny >= 0 && nx < image.cols && ny < image.rows && image.at<std::uint8_t>(ny, nx)) ++degree;
        }
      ++pixels[static_cast<std::size_t>(l)];
      twiceEdges[static_cast<std::size_t>(l)] += degree;
      if (degree > 2) bad[static_cast<std::size_t>(l)] = true;
    }
  count = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      const auto l = static_cast<std::size_t>(labels.at<int>(y, x));
      if (l != 0 && (bad[l] || twiceEdges[l] != 2 * (pixels[l] - 1))) kept.at<std::uint8_t>(y, x) = 0;
    }
  // Clearing components leaves gaps in the numbering, so the labels are computed anew; the caller
  // sizes its tables for labels 1 to count. The background is taken off the count.
  count = cv::connectedComponents(kept, labels, 8, CV_32S) - 1;
  return kept;
}

TEST(CollectSegments, DisjointOpenCurvesGiveOneSegmentPerComponent) {
  std::mt19937 rng(8103);
  int curves = 0;
  for (int i = 0; i < 10000; ++i) {
    const int width = 8 + static_cast<int>(rng() % 40), height = 8 + static_cast<int>(rng() % 30);
    cv::Mat labels;
    int components = 0;
    cv::Mat image = keepOpenPaths(randomEdges(rng, width, height), labels, components);
    std::vector<long> sizes(static_cast<std::size_t>(components) + 1, 0);
    // The labels live in their own matrix and stay valid after collectSegments has erased the
    // image.
    for (int y = 0; y < labels.rows; ++y)
      for (int x = 0; x < labels.cols; ++x) ++sizes[static_cast<std::size_t>(labels.at<int>(y, x))];
    DizImg header = headerOf(image);
    Segments segments;
    collectSegments(&header, segments);
    // Equal counts together with the check that no label is seen twice mean that each component
    // yields exactly one segment.
    ASSERT_EQ(static_cast<int>(segments.size()), components) << "image " << i;
    std::vector<bool> seen(static_cast<std::size_t>(components) + 1, false);
    for (const Segment& s : segments) {
      const auto label = static_cast<std::size_t>(labels.at<int>(s.front().y, s.front().x));
      ASSERT_FALSE(seen[label]) << "image " << i;
      seen[label] = true;
      ASSERT_EQ(static_cast<long>(s.size()), sizes[label]) << "image " << i;
    }
    curves += components;
  }
  // Guards against a filter that throws away nearly everything, which would let the loop pass
  // without testing much.
  EXPECT_GT(curves, 10000);
}

// Squared distance between a and b over twice the sum of the squared distances to m. It is 1 when
// m is the midpoint, as 100 / (25 + 25) / 2 for arms of 5 in line, and 0.5 at a right angle, as 50
// / 50 / 2. The points a and b must not both equal m, or the division is 0 / 0.
double straightness(const pt& a, const pt& m, const pt& b) {
  const auto sq = [](const pt& p, const pt& q) { return double(p.x - q.x) * (p.x - q.x) + double(p.y - q.y) * (p.y - q.y); };
  return sq(b, a) / (sq(b, m) + sq(m, a)) * 0.5;
}

TEST(FilterAndCut, RightAngleCutCircleKeptAndLengths) {
  cv::Mat image = cv::Mat::zeros(120, 200, CV_8UC1);
  DizImg header = headerOf(image);
  // A right angle: 30 pixels along a row, then 30 down a column from the corner (40, 10).
  Segment corner;
  for (int x = 11; x <= 40; ++x) corner.push_back({x, 10});
  // Starts at 11 because the first loop has already added the corner; the chain has 60 points and
  // so passes the minimum length of 50.
  for (int y = 11; y <= 40; ++y) corner.push_back({40, y});
  // A circle of diameter 75.
  const std::vector<pt> ring = circleChain(140, 60, 37.5);
  // On the ideal circle points 5 pixels apart along the arc give rho = cos^2(theta / 2) with theta
  // = 5 / 37.5; the digital chain's steps are not all one pixel long, which lowers it somewhat.
  const double ideal = std::cos(5 / 37.5 / 2) * std::cos(5 / 37.5 / 2);
  EXPECT_NEAR(ideal, 0.9956, 1e-4);
  double lowest = 1;
  // The chain is not treated as closed, so the five points at each end are left out; writing c + 5
  // on the left avoids an unsigned subtraction.
  for (std::size_t c = 5; c + 5 < ring.size(); ++c) lowest = std::min(lowest, straightness(ring[c - 5], ring[c], ring[c + 5]));
  // Makes sure that the test data itself stays above the 0.9 passed below; otherwise the demand
  // that the whole ring survives would be unfounded.
  EXPECT_GT(lowest, 0.9);
  std::printf("straightness ratio on the circle of diameter 75: %.4f ideal, %.4f smallest on the chain\n", ideal, lowest);
  const Segments segments = {corner, Segment(ring.begin(), ring.end())};
  // The image is blank before this call, so the set pixels checked below were drawn by it. With a
  // spacing of 5, straightness at the corner is 0.5; three pixels away it is 68 / 38 / 2 = 0.895,
  // still under 0.9, and four pixels away 82 / 42 / 2 = 0.976.
  filterAndCut(&header, segments, 50, 1000, 5, 0.9);
  // The corner and its close neighbours along the chain are cleared; the arms stay.
  EXPECT_EQ(image.at<std::uint8_t>(10, 40), 0);
  // Arguments are row then column: this is (20, 10) on the horizontal arm, the next one (40, 30)
  // on the vertical arm.
  EXPECT_EQ(image.at<std::uint8_t>(10, 20), 255);
  EXPECT_EQ(image.at<std::uint8_t>(30, 40), 255);
  for (const pt& p : ring) ASSERT_EQ(image.at<std::uint8_t>(p.y, p.x), 255);
  Segments again;
  // Has to follow the pixel checks, since it erases the image. An uncut corner would leave the two
  // arms joined as one segment.
  collectSegments(&header, again);
  ASSERT_EQ(again.size(), 3u) << describe(again);  // two arms and the ring

  // Length filter: 49 points are not redrawn, 50 are.
  for (const int length : {49, 50}) {
    cv::Mat blank = cv::Mat::zeros(10, 70, CV_8UC1);
    DizImg blankHeader = headerOf(blank);
    Segment line;
    for (int x = 5; x < 5 + length; ++x) line.push_back({x, 5});
    filterAndCut(&blankHeader, {line}, 50, 1000, 5, 0.9);
    // Exactly 50 also shows that a straight line loses no pixel to the cut, not even near its
    // ends.
    EXPECT_EQ(cv::countNonZero(blank), length == 50 ? 50 : 0) << length;
  }
}

}  // namespace
