// Eight-connected labelling by examples and against OpenCV's labelling and statistics, component
// bounds, curve segments and their drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/connected-components.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"

namespace {

using tro_test::WrapMat;
using Point = qx::pnt2<int>;
using Segment = std::deque<Point>;

// The first string sets the width, so the list must not be empty and later rows must be at least
// as long as the first one. A '#' becomes 255 and any other character 0.
cv::Mat Picture(const std::vector<const char*>& rows) {
  cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(std::strlen(rows[0])), CV_8U, cv::Scalar(0));
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = rows[y][x] == '#' ? 255 : 0;
  return m;
}

// Allocates the label image itself, to the size of the source, and hands back the library's return
// value, which is the component count plus one for the background.
int Label(const cv::Mat& src, cv::Mat& labels) {
  labels.create(src.size(), CV_32S);
  // No label is negative, so a pixel that the labelling failed to write keeps -7 and fails the
  // comparisons made by the callers. Zeros must therefore be written as well, not assumed.
  labels.setTo(-7);
  const DizImg s = WrapMat(src), l = WrapMat(labels);
  return ruvo::label8ConnectedComponents(&l, &s);
}

TEST(Label8ConnectedComponents, Examples) {
  struct Case {
    const char* name;
    std::vector<const char*> picture;
    int count;  // components + 1
  } const cases[] = {
      {"corner touch joins", {"......", ".##...", ".##...", "...##.", "...##.", "......"}, 2},
      {"U shape opened upwards", {".......", ".#...#.", ".#...#.", ".#####.", "......."}, 2},
      {"two apart", {".......", ".#...#.", "......."}, 3},
      {"border pixels unlabelled", {"#####", "#...#", "#.#.#", "#...#", "#####"}, 2},
      {"nothing set", {"...", "...", "..."}, 1},
      {"two rows", {"##", "##"}, 1},
      {"two columns", {"##", "##", "##", "##"}, 1},
      {"N shape joins late", {".......", ".#.#.#.", ".#.#.#.", ".##.##.", "......."}, 2},
  };
  for (const auto& c : cases) {
    const cv::Mat src = Picture(c.picture);
    cv::Mat labels;
    // A wrong count ends the test here, because the range check below takes its upper limit from
    // the expected count.
    ASSERT_EQ(Label(src, labels), c.count) << c.name;
    // Every set inner pixel carries a label, everything else 0; labels run 1 .. count - 1.
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) {
        // The outermost rows and columns are never labelled, even when set. In the 5 x 5 ring
        // picture only the centre (2, 2) can get a label, hence the count 2, and the pictures with
        // two rows or two columns have no inner pixel at all and give 1.
        const bool inner = y > 0 && x > 0 && y < src.rows - 1 && x < src.cols - 1;
        const int32_t label = labels.at<int32_t>(y, x);
        if (inner && src.at<uint8_t>(y, x))
          EXPECT_TRUE(label >= 1 && label < c.count) << c.name << " at " << x << "," << y;
        else
          EXPECT_EQ(label, 0) << c.name << " at " << x << "," << y;
      }
  }
}

TEST(Label8ConnectedComponents, Refusals) {
  cv::Mat src(4, 4, CV_8U, cv::Scalar(1)), labels(4, 4, CV_32S), small(4, 3, CV_32S), wrong(4, 4, CV_16S),
      twoChannels(4, 4, CV_8UC2);
  const DizImg s = WrapMat(src), l = WrapMat(labels), sm = WrapMat(small), w = WrapMat(wrong), t = WrapMat(twoChannels);
  // A wrong element type, a second channel or a null destination gives -3, while a destination of
  // the right type but another size gives -1.
  EXPECT_EQ(ruvo::label8ConnectedComponents(&l, &w), -3);
  EXPECT_EQ(ruvo::label8ConnectedComponents(&w, &s), -3);
  EXPECT_EQ(ruvo::label8ConnectedComponents(&l, &t), -3);
  EXPECT_EQ(ruvo::label8ConnectedComponents(&sm, &s), -1);
  EXPECT_EQ(ruvo::label8ConnectedComponents(nullptr, &s), -3);
}

// The same partition as OpenCV's: a one-to-one map between our labels and OpenCV's.
void ExpectSamePartition(const cv::Mat& ours, const cv::Mat& theirs, const char* what) {
  // Both directions are needed. If our labels 1 and 2 both lay on their label 1, the forward map
  // would hold 1 -> 1 and 2 -> 1 without a conflict; only the backward map, which already has 1 ->
  // 1, shows the clash. The background 0 goes through the maps like a label.
  std::map<int, int> forward, backward;
  for (int y = 0; y < ours.rows; ++y)
    for (int x = 0; x < ours.cols; ++x) {
      const int a = ours.at<int32_t>(y, x), b = theirs.at<int32_t>(y, x);
      // emplace leaves an existing entry alone and returns it, so f and g hold the partner seen at
      // the first pixel of the label, and later pixels are compared with that one.
      const auto f = forward.emplace(a, b).first;
      const auto g = backward.emplace(b, a).first;
      if (f->second != b || g->second != a) {
        // Stops at the first differing pixel, since one wrong label would otherwise be reported at
        // each of its pixels.
        ADD_FAILURE() << what << ": partitions differ at " << x << "," << y;
        return;
      }
    }
}

TEST(Label8ConnectedComponents, AgreesWithOpenCV) {
  cv::Mat edges;
  cv::Canny(tro_test::CameraLikeFrame(160, 120), edges, 20, 30);
  cv::Mat random(97, 131, CV_8U);
  cv::RNG rng(5);
  // The upper limit of a uniform fill is exclusive, so the values are 0 and 1 and about half of
  // the pixels are set. It also shows that a set pixel need not be 255.
  rng.fill(random, cv::RNG::UNIFORM, 0, 2);
  cv::Mat sparse = random.clone();
  rng.fill(sparse, cv::RNG::UNIFORM, 0, 5);
  // The fill gave values 0 to 4, and the comparison turns the zeros into 255 and the rest into 0,
  // leaving about one pixel in five set.
  sparse = sparse == 0;
  for (const auto& [what, image] : {std::pair<const char*, cv::Mat>{"edges", edges}, {"random half", random}, {"sparse", sparse}}) {
    cv::Mat src = image.clone();
    // OpenCV labels pixels on the image border and the library does not, so the border is cleared
    // to give both the same pixels to join. The clone above is needed because copies of a cv::Mat
    // share their data.
    cv::rectangle(src, cv::Rect(0, 0, src.cols, src.rows), cv::Scalar(0), 1);
    cv::Mat ours, theirs, stats, centroids;
    const int count = Label(src, ours);
    EXPECT_EQ(count, cv::connectedComponents(src, theirs, 8, CV_32S)) << what;
    // More than 2 means at least two components besides the background; with fewer, agreement on
    // the partition would prove little.
    EXPECT_GT(count, 2) << what << " " << count;
    ExpectSamePartition(ours, theirs, what);
    // Labels again into theirs, so the label j read below belongs to the same call as the rows of
    // stats.
    cv::connectedComponentsWithStats(src, theirs, stats, centroids, 8, CV_32S);
    std::vector<qx::rect2<int>> bounds;
    const DizImg l = WrapMat(ours);
    ASSERT_EQ(ruvo::computeComponentBounds(bounds, &l, count), 0);
    // The background has no entry: label k is found at index k - 1.
    ASSERT_EQ(static_cast<int>(bounds.size()), count - 1);
    for (int y = 0; y < ours.rows; ++y)
      for (int x = 0; x < ours.cols; ++x) {
        const int k = ours.at<int32_t>(y, x);
        if (k == 0) continue;
        // The two numberings may differ, so the OpenCV label is looked up at the same pixel
        // instead of being taken as equal to k.
        const int j = theirs.at<int32_t>(y, x);
        const qx::rect2<int> expected{stats.at<int>(j, cv::CC_STAT_LEFT), stats.at<int>(j, cv::CC_STAT_TOP),
                                      stats.at<int>(j, cv::CC_STAT_WIDTH), stats.at<int>(j, cv::CC_STAT_HEIGHT)};
        ASSERT_EQ(bounds[k - 1], expected) << what << " label " << k;
      }
  }
}

// The pixel-by-pixel raster labelling whose numbering the run-based one keeps: a label starts at a
// set pixel with no set neighbour to its left or above, the class of the upper-right neighbour is
// joined into that of the left (or upper-left) one, and labels go by ascending root.
cv::Mat PixelScanLabels(const cv::Mat& src, int* count) {
  cv::Mat labels(src.size(), CV_32S, cv::Scalar(0));
  *count = 1;
  // Without an inner pixel the scan has nothing to visit, and the result is an image of zeros with
  // count 1.
  if (src.cols < 3 || src.rows < 3) return labels;
  // Entry 0 is its own parent, so root(0) is 0 and unset neighbours need no special case.
  std::vector<int32_t> parent{0};
  // A root is a label that is its own parent. Labels already stored in the image are not rewritten
  // on a join, so each one read back has to go through this lookup.
  const auto root = [&](int32_t k) {
    while (parent[k] != k) k = parent[k];
    return k;
  };
  for (int y = 1; y < src.rows - 1; ++y)
    for (int x = 1; x < src.cols - 1; ++x) {
      if (src.at<uint8_t>(y, x) == 0) continue;
      const int32_t left = root(labels.at<int32_t>(y, x - 1)), upLeft = root(labels.at<int32_t>(y - 1, x - 1));
      const int32_t up = root(labels.at<int32_t>(y - 1, x)), upRight = root(labels.at<int32_t>(y - 1, x + 1));
      // Left and upper-left touch each other, and so do up and upper-right. When both of a pair
      // are set they already share a root, so the maximum merely picks the one that is not 0.
      const int32_t a = std::max(left, upLeft), b = std::max(up, upRight);
      if (a == 0 && b == 0) {
        // The size before the push is the index of the new entry, which makes the new label its
        // own root.
        parent.push_back(static_cast<int32_t>(parent.size()));
        labels.at<int32_t>(y, x) = parent.back();
      } else if (a != 0 && b != 0 && a != b) {
        // The class on the right goes under the one on the left even when its label is smaller. If
        // the left neighbour has root 2 and the upper-right one root 1, parent[1] becomes 2 and
        // the later label survives as root.
        parent[b] = a;
        labels.at<int32_t>(y, x) = a;
      } else {
        labels.at<int32_t>(y, x) = a != 0 ? a : b;
      }
    }
  // Only roots receive a number, in ascending order from 1. With parents {0, 2, 2, 3}, root 2
  // becomes 1, root 3 becomes 2 and the count ends at 3. number[0] stays 0, which keeps the
  // background at 0 below.
  std::vector<int32_t> number(parent.size(), 0);
  for (size_t k = 1; k < parent.size(); ++k)
    if (parent[k] == static_cast<int32_t>(k)) number[k] = (*count)++;
  // Runs after the whole scan because a late join can still change the root of a label given many
  // rows earlier.
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) labels.at<int32_t>(y, x) = number[root(labels.at<int32_t>(y, x))];
  return labels;
}

// Stricter than ExpectSamePartition: the label values themselves must match. A failed ASSERT
// leaves only this helper, so the caller goes on with its next image.
void ExpectSameLabels(const cv::Mat& src, const std::string& what) {
  int expectedCount = 0;
  const cv::Mat expected = PixelScanLabels(src, &expectedCount);
  cv::Mat labels;
  ASSERT_EQ(Label(src, labels), expectedCount) << what;
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x)
      ASSERT_EQ(labels.at<int32_t>(y, x), expected.at<int32_t>(y, x)) << what << " at " << x << "," << y;
}

// The numbering of the pixel scan, label for label, on shapes where the root of a class is not its
// first pixel (a later run takes over the classes above it) and at row lengths around the 32-pixel
// steps of the run search.
TEST(Label8ConnectedComponents, NumberingOfThePixelScan) {
  const std::vector<std::vector<const char*>> shapes = {
      {"..........", ".#....#...", ".#...#....", ".#..#.....", ".####.....", ".........."},
      {"..........", ".#..#..#..", "..........", "#######...", ".........."},
      {"..........", "....#.#.#.", ".######...", ".......##.", ".........."},
      {"...........", ".#.....#...", "..#...#..#.", "...#.##.#..", "....#..#...", "..........."},
      {"........", ".#.#.#..", "..#.#...", ".#...#..", "........"},
      {"..........", ".##..##.#.", "...##..#..", ".#......#.", "..........", ".#.#.#.#..", "#########."},
      {"..........", ".#....####", ".#..#.....", "..##......", ".........."},
  };
  for (size_t i = 0; i < shapes.size(); ++i) ExpectSameLabels(Picture(shapes[i]), "shape " + std::to_string(i));
  cv::RNG rng(11);
  // Two columns of each width are frame: 3 leaves a single inner column, while 34 and 66 leave
  // exactly 32 and 64 inner pixels.
  for (const int width : {3, 4, 5, 31, 32, 33, 34, 35, 63, 65, 66, 67, 97, 131})
    for (const int density : {2, 3, 5}) {
      cv::Mat noise(23, width, CV_8U);
      rng.fill(noise, cv::RNG::UNIFORM, 0, density);
      // The noise runs from 0 to density - 1, so the share of set pixels is about one in density.
      cv::Mat src = noise == 0;
      const std::string what = "width " + std::to_string(width) + " density 1/" + std::to_string(density);
      ExpectSameLabels(src, what);
      // A view into a wider image: rows with gaps, and set pixels beside the view that must be
      // ignored.
      cv::Mat wide(23, width + 37, CV_8U);
      rng.fill(wide, cv::RNG::UNIFORM, 0, 2);
      // The target view has the size and type of src, so the copy lands inside wide. Five noise
      // columns remain to its left and 32 to its right.
      src.copyTo(wide(cv::Rect(5, 0, width, 23)));
      ExpectSameLabels(wide(cv::Rect(5, 0, width, 23)), what + " in a view");
    }
  cv::Mat edges;
  cv::Canny(tro_test::CameraLikeFrame(752, 480), edges, 20, 30);
  ExpectSameLabels(edges, "edges");
}

TEST(Label8ConnectedComponents, TemporariesAreReused) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under the sanitizers";
  cv::Mat edges, labels(480, 752, CV_32S);
  cv::Canny(tro_test::CameraLikeFrame(752, 480), edges, 40, 120);
  const DizImg s = WrapMat(edges), l = WrapMat(labels);
  // The images and their headers are made before the measured call, so the limit applies to what
  // the labelling itself allocates.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::label8ConnectedComponents(&l, &s); }), tro_test::kRepeatedCalls);
}

TEST(ComputeComponentBounds, CountsAndKeptEntries) {
  // Label 1 lies at (1, 0), (2, 0) and (3, 2), so its box starts at (1, 0) and is 3 wide and 3
  // high. Label 2 lies at (0, 1), (1, 2) and (2, 2), which gives (0, 1) with 3 x 2.
  cv::Mat labels = (cv::Mat_<int32_t>(3, 4) << 0, 1, 1, 0,  //
                    2, 0, 5, -1,                              //
                    0, 2, 2, 1);
  const DizImg l = WrapMat(labels);
  std::vector<qx::rect2<int>> bounds;
  ASSERT_EQ(ruvo::computeComponentBounds(bounds, &l, 3), 0);
  ASSERT_EQ(bounds.size(), 2u);
  EXPECT_EQ(bounds[0], (qx::rect2<int>{1, 0, 3, 3}));
  EXPECT_EQ(bounds[1], (qx::rect2<int>{0, 1, 3, 2})) << "labels 5 and -1 ignored";
  // Entries already present are kept and grown.
  bounds = {{3, 2, 1, 1}};
  // With a count of 2 only label 1 has a box, and the pixels of label 2 are now passed over like
  // those of 5 and -1.
  ASSERT_EQ(ruvo::computeComponentBounds(bounds, &l, 2), 0);
  ASSERT_EQ(bounds.size(), 1u);
  EXPECT_EQ(bounds[0], (qx::rect2<int>{1, 0, 3, 3}));
  // A count without components is no error: the call succeeds and drops the entries that were
  // there.
  for (const int count : {0, -4}) {
    bounds = {{1, 1, 1, 1}};
    ASSERT_EQ(ruvo::computeComponentBounds(bounds, &l, count), 0);
    EXPECT_TRUE(bounds.empty()) << count;
  }
  cv::Mat bytes(2, 2, CV_8U);
  const DizImg b = WrapMat(bytes);
  // A null label image gives -1 here, unlike the labelling, which answers a null destination with
  // -3.
  EXPECT_EQ(ruvo::computeComponentBounds(bounds, &b, 2), -3);
  EXPECT_EQ(ruvo::computeComponentBounds(bounds, nullptr, 2), -1);
}

// The image is taken by non-const reference because the walk clears the pixels it consumes; the
// caller can look at what is left. The list starts empty, so the returned count is the number of
// segments found.
std::vector<Segment> CollectSegments(cv::Mat& img, int expectedCount) {
  std::vector<Segment> segments;
  const DizImg i = WrapMat(img);
  EXPECT_EQ(ruvo::collect8ConnectedCurveSegments(segments, &i), expectedCount);
  return segments;
}

TEST(CollectCurveSegments, Examples) {
  struct Case {
    const char* name;
    std::vector<const char*> picture;
    std::vector<Segment> expected;
  } const cases[] = {
      {"a dot", {"...", ".#.", "..."}, {{{1, 1}}}},
      {"a line of five", {".......", ".#####.", "......."}, {{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}}},
      // P = (5, 1) has A = (4, 2) (lower-left, listed first) and B = (6, 2): the segment runs from
      // B's end through B, P and A to A's end.
      {"an arc",
       {"..........", ".....#....", "....#.#...", "...#...#..", "..#.....#.", ".........."},
       {{{8, 4}, {7, 3}, {6, 2}, {5, 1}, {4, 2}, {3, 3}, {2, 4}}}},
      // A diagonal cross: the centre is met as a branch point, consumed and kept by no arm.
      {"a cross split at its centre",
       {".........", ".#.....#.", "..#...#..", "...#.#...", "....#....", "...#.#...", "..#...#..", ".#.....#.", "........."},
       {{{1, 1}, {2, 2}, {3, 3}}, {{7, 1}, {6, 2}, {5, 3}}, {{3, 5}, {2, 6}, {1, 7}}, {{5, 5}, {6, 6}, {7, 7}}}},
      // The top pixel, scanned first, has three set neighbours: cleared, no segment of its own.
      {"a junction pixel starts nothing", {".....", "..#..", ".###.", "....."}, {{{1, 2}, {2, 2}, {3, 2}}}},
  };
  for (const auto& c : cases) {
    // Drawn anew for each case, since collecting segments erases the picture.
    cv::Mat img = Picture(c.picture);
    const std::vector<Segment> segments = CollectSegments(img, static_cast<int>(c.expected.size()));
    // Compares the order of the segments and of the points within them, so a change of scan or
    // walk direction fails here even if the same pixels are grouped.
    EXPECT_EQ(segments, c.expected) << c.name;
    EXPECT_EQ(cv::countNonZero(img), 0) << c.name << ": every pixel met is consumed";
  }
}

TEST(CollectCurveSegments, AppendsAndRefuses) {
  std::vector<Segment> segments{{{0, 0}}};
  cv::Mat img = Picture({"....", ".#..", "....", ".##.", "...."});
  const DizImg i = WrapMat(img);
  // The return value is the length of the whole list: the one segment already present, the dot at
  // (1, 1) and the pair in row 3.
  EXPECT_EQ(ruvo::collect8ConnectedCurveSegments(segments, &i), 3);
  EXPECT_EQ(segments[0], (Segment{{0, 0}})) << "the list is not cleared";
  // Pixels on the outer frame are reached by walks but never start one; beyond them nothing is read.
  cv::Mat edge = Picture({"#...", ".#..", "...."});
  // The walk starts at the inner pixel (1, 1) and steps onto the corner (0, 0), which therefore
  // comes second in the segment.
  EXPECT_EQ(CollectSegments(edge, 1), (std::vector<Segment>{{{1, 1}, {0, 0}}}));
  cv::Mat wrong(3, 3, CV_16U), two(3, 3, CV_8UC2);
  const DizImg w = WrapMat(wrong), t = WrapMat(two);
  EXPECT_EQ(ruvo::collect8ConnectedCurveSegments(segments, &w), -1);
  EXPECT_EQ(ruvo::collect8ConnectedCurveSegments(segments, &t), -1);
  EXPECT_EQ(ruvo::collect8ConnectedCurveSegments(segments, nullptr), -1);
}

TEST(DrawConnectedComponents, NumbersSegmentsAndStopsOutside) {
  cv::Mat dst(3, 4, CV_32S, cv::Scalar(-1));
  const DizImg d = WrapMat(dst);
  // Segments are numbered from 1 in list order. Points are (x, y) while at() takes the row first,
  // so (3, 2) is read back as at(2, 3).
  ASSERT_EQ(ruvo::drawConnectedComponents(&d, {{{0, 0}, {1, 0}}, {{3, 2}}}), 0);
  EXPECT_EQ(dst.at<int32_t>(0, 0), 1);
  EXPECT_EQ(dst.at<int32_t>(0, 1), 1);
  EXPECT_EQ(dst.at<int32_t>(2, 3), 2);
  EXPECT_EQ(dst.at<int32_t>(1, 1), -1) << "not cleared";
  // One point just past each side of the 4 x 3 image: x = 4, x = -1, y = 3 and y = -1.
  struct Case {
    Point bad;
  } const cases[] = {{{4, 0}}, {{-1, 1}}, {{0, 3}}, {{0, -1}}};
  for (const auto& c : cases) {
    dst.setTo(0);
    // The bad point sits between two valid ones, so the checks below can tell that drawing stops
    // there and that earlier writes are not undone.
    EXPECT_EQ(ruvo::drawConnectedComponents(&d, {{{2, 1}, c.bad, {1, 1}}}), -1) << c.bad.x << "," << c.bad.y;
    EXPECT_EQ(dst.at<int32_t>(1, 2), 1) << "points before the bad one are written";
    EXPECT_EQ(dst.at<int32_t>(1, 1), 0) << "points after it are not";
  }
  cv::Mat bytes(3, 4, CV_8U);
  const DizImg b = WrapMat(bytes);
  EXPECT_EQ(ruvo::drawConnectedComponents(&b, {{{0, 0}}}), -3);
  // The template serves other containers of point sequences too.
  const std::vector<std::vector<Point>> lists{{{1, 1}}};
  EXPECT_EQ(ruvo::drawCCImpl(&d, lists), 0);
  // The last round of the loop left this pixel at 0, so the 1 comes from this call.
  EXPECT_EQ(dst.at<int32_t>(1, 1), 1);
}

}  // namespace
