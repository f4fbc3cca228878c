// The shield item: its JSON reading, its colours, its drawing against the reference renderer and
// the segment-line intersection of its hatching.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "item-fixtures.h"
#include "test-support/log-capture.h"

namespace {

using item_test::parse;
using tro::shieldcontroller::CellsGeometry;

// Checks the shield item from its JSON reading to its pixels. Geometry text is converted to
// CellsGeometry or passed to ShieldItem::update, and a draw then puts grid, hatching and boundary
// colours on an image that is examined at chosen pixels or against the reference renderer. Reading
// accepts missing members and uneven rows, and the draw is what refuses a geometry whose counts do
// not fit together. The last test compares intersect, which the hatching uses, with a numpy
// calculation over a million generated cases.
CellsGeometry read(const std::string& text) {
  return ConvertibleFromJsonTraits<CellsGeometry>::fromJson(parse(text));
}

TEST(ShieldGeometryJson, MissingMembersGiveEmptyVectors) {
  const CellsGeometry g = read("{}");
  EXPECT_TRUE(g.cells.empty());
  EXPECT_TRUE(g.points.empty());
  EXPECT_TRUE(g.invert.empty());
  EXPECT_FALSE(g.isOverexposed);
  EXPECT_FALSE(g.isVisible);
}

// The two rows of points differ in length and are read as they stand, since conversion does not
// check that the parts match. The point without y gets 0, cell codes 1, 0 and 2 become black,
// white and undefined, and the number 1 is accepted as a true flag.
TEST(ShieldGeometryJson, ReadsEveryMember) {
  const CellsGeometry g = read(R"({"is_overexposed":true,"is_visible":true,
      "points":[[{"x":1,"y":2},{"x":3}],[{"y":4}]],"cells":[[1,0,2]],"invert":[true,false,1]})");
  EXPECT_TRUE(g.isOverexposed);
  EXPECT_TRUE(g.isVisible);
  ASSERT_EQ(g.points.size(), 2u);
  ASSERT_EQ(g.points[0].size(), 2u);
  EXPECT_EQ(g.points[0][0].x, 1);
  EXPECT_EQ(g.points[0][0].y, 2);
  EXPECT_EQ(g.points[0][1].x, 3);
  EXPECT_EQ(g.points[0][1].y, 0);
  EXPECT_EQ(g.points[1][0].y, 4);
  ASSERT_EQ(g.cells.size(), 1u);
  EXPECT_EQ(g.cells[0], (std::vector<tro::shieldcontroller::ShieldCell>{tro::shieldcontroller::CELL_BLACK,
                                                                         tro::shieldcontroller::CELL_WHITE,
                                                                         tro::shieldcontroller::CELL_UNDEFINED}));
  EXPECT_EQ(g.invert, (std::vector<bool>{true, false, true}));
}

class ShieldGeometryWrongType : public testing::TestWithParam<const char*> {};

TEST_P(ShieldGeometryWrongType, ThrowsAndTheItemKeepsItsGeometry) {
  tro::ShieldItem item(true, 1, 3);
  item.update(item_test::laneShieldGeometry());
  // A copy, so that it cannot change along with the item. The full lane geometry comes first
  // because the loss of an empty one would go unnoticed.
  const CellsGeometry before = item.getGeometry();
  EXPECT_THROW(item.update(parse(GetParam())), Json::Exception);
  EXPECT_EQ(item.getGeometry().points, before.points);
  EXPECT_EQ(item.getGeometry().cells, before.cells);
  EXPECT_EQ(item.getGeometry().invert, before.invert);
}

// Each text has one wrong type: a string for a flag, a coordinate or a cell, an object for an
// invert flag, and an object where the array of cell rows belongs.
INSTANTIATE_TEST_SUITE_P(Members, ShieldGeometryWrongType,
                         testing::Values(R"({"is_visible":"yes"})", R"({"points":[[{"x":"a"}]]})",
                                         R"({"cells":[["b"]]})", R"({"invert":[{}]})",
                                         R"({"cells":{"a":[1]}})"));

// One row of two cells: the one inner boundary takes the state's colour.
struct ColourCase {
  bool visible, overexposed, inverted;
  cv::Vec3b colour;
};

class ShieldColours : public testing::TestWithParam<ColourCase> {};

TEST_P(ShieldColours, BoundaryColourByState) {
  const ColourCase& c = GetParam();
  Json::Value g = parse(R"({"points":[[{"x":10,"y":10},{"x":30,"y":10},{"x":50,"y":10}],
                                      [{"x":10,"y":30},{"x":30,"y":30},{"x":50,"y":30}]],"cells":[[0,0]]})");
  g["is_visible"] = c.visible;
  g["is_overexposed"] = c.overexposed;
  // One row of two cells has 1 * (2 - 1) + 0 * 2 = 1 inner boundary, so exactly one flag is
  // appended.
  g["invert"].append(c.inverted);
  tro::ShieldItem item(false, 1, 3);
  item.update(g);
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar::all(0));
  // Drawn with the object argument false, and the shield still has to appear.
  item.draw(img, 1.0, false, 0, 0);
  // Row 20, column 30 is the middle of the boundary at x = 30. Both cells are white, so no
  // hatching can cover it.
  EXPECT_EQ(img.at<cv::Vec3b>(20, 30), c.colour);
  EXPECT_EQ(img.at<cv::Vec3b>(10, 20), cv::Vec3b(255, 0, 0));  // the grid
}

// In BGR: a boundary that is not inverted is bright green when the shield is visible and dark
// green when it is not, and overexposure leaves the visible one unchanged. An inverted one is
// magenta when visible and red when not, but overexposure overrides both with (255, 128, 0).
INSTANTIATE_TEST_SUITE_P(States, ShieldColours,
                         testing::Values(ColourCase{true, false, false, {0, 255, 0}},
                                         ColourCase{false, false, false, {0, 128, 0}},
                                         ColourCase{true, true, false, {0, 255, 0}},
                                         ColourCase{true, false, true, {255, 0, 255}},
                                         ColourCase{false, false, true, {0, 0, 255}},
                                         ColourCase{true, true, true, {255, 128, 0}},
                                         ColourCase{false, true, true, {255, 128, 0}}));

TEST(ShieldDrawing, LaneShieldLikeTheReference) {
  std::vector<item_test::DrawCase> cases;
  // The line width also selects the state, so that 18 cases cover several: width 1 is visible on
  // the lane view, width 2 not visible, width 3 visible and overexposed.
  for (const int lineWidth : {1, 2, 3})
    for (const double scale : {1.0, 0.75, 2.0})
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{37, -12}}) {
        item_test::DrawCase c;
        c.item = parse(R"({"kind":"shield","scalable":true,"hatchStep":3})");
        c.item["lineWidth"] = lineWidth;
        c.value = item_test::laneShieldGeometry(lineWidth != 2, lineWidth == 3);
        c.scale = scale;
        c.dx = dx;
        c.dy = dy;
        c.base = lineWidth == 1 ? "lane" : "black";
        // The cases with an offset are drawn three times into one image, so an offset that added
        // up between draws would show as a difference.
        c.repeat = dx == 0 ? 1 : 3;
        cases.push_back(c);
      }
  item_test::expectLikeReference(cases);
}

// Hatching runs parallel to the main diagonal left of the middle column, to the other right of it.
TEST(ShieldDrawing, HatchDirectionByColumn) {
  Json::Value g = parse(R"({"is_visible":true,"cells":[[1,1]],"invert":[false],
      "points":[[{"x":0,"y":0},{"x":30,"y":0},{"x":60,"y":0}],[{"x":0,"y":30},{"x":30,"y":30},{"x":60,"y":30}]]})");
  tro::ShieldItem item(false, 1, 3);
  item.update(g);
  cv::Mat img(40, 70, CV_8UC3, cv::Scalar::all(0));
  item.draw(img, 1.0, true, 0, 0);
  const cv::Vec3b blue(255, 0, 0);
  // The range stops short of the nodes at 0 and 30, where the grid has the same blue and would
  // hide a missing hatch line. The left diagonal runs from (0, 0) to (30, 30), the right one from
  // (30, 30) up to (60, 0).
  for (int k = 1; k < 29; ++k) {
    EXPECT_EQ(img.at<cv::Vec3b>(k, k), blue) << k;            // the left cell's main diagonal
    EXPECT_EQ(img.at<cv::Vec3b>(30 - k, 30 + k), blue) << k;  // the right cell's other diagonal
  }
}

TEST(ShieldDrawing, WideLinesDrawBlackCellsAsOutlines) {
  Json::Value g = parse(R"({"is_visible":true,"cells":[[1]],"invert":[],
      "points":[[{"x":10,"y":10},{"x":50,"y":10}],[{"x":10,"y":50},{"x":50,"y":50}]]})");
  // With a line width of 3 the cell keeps its outline and gets no hatching. At width 1 a diagonal
  // would pass through the centre (30, 30) that is checked for black.
  tro::ShieldItem item(false, 3, 3);
  item.update(g);
  cv::Mat img(60, 60, CV_8UC3, cv::Scalar::all(0));
  item.draw(img, 1.0, true, 0, 0);
  EXPECT_EQ(img.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(img.at<cv::Vec3b>(10, 30), cv::Vec3b(255, 0, 0));
}

TEST(ShieldDrawing, NoRowsDrawNothingAndOneRowNoHorizontalBoundary) {
  tro::ShieldItem item(false, 1, 3);
  // A single row of nodes encloses no cells, so even the grid is absent. The image therefore stays
  // black and can be used again for the second geometry.
  item.update(parse(R"({"is_visible":true,"points":[[{"x":10,"y":10}]]})"));
  cv::Mat img(60, 80, CV_8UC3, cv::Scalar::all(0));
  item.draw(img, 1.0, true, 0, 0);
  EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
  item.update(parse(R"({"is_visible":true,"cells":[[0,0,0]],"invert":[false,false],
      "points":[[{"x":10,"y":10},{"x":30,"y":10},{"x":50,"y":10},{"x":70,"y":10}],
                [{"x":10,"y":30},{"x":30,"y":30},{"x":50,"y":30},{"x":70,"y":30}]]})"));
  item.draw(img, 1.0, true, 0, 0);
  cv::Mat green;
  // Equal lower and upper bounds select exactly this green and leave out the blue grid.
  cv::inRange(img, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), green);
  // Only the two vertical boundaries, over the grid from node to node.
  EXPECT_EQ(cv::countNonZero(green), 2 * 21);
  // Each boundary runs from y = 10 to y = 30 inclusive, 21 pixels. As columns 30 and 50 hold all
  // 42 green pixels, none belongs to a horizontal boundary.
  EXPECT_EQ(cv::countNonZero(green.col(30)) + cv::countNonZero(green.col(50)), 2 * 21);
}

TEST(ShieldDrawing, InconsistentGeometryIsNotDrawn) {
  tro_test::ScopedLogCapture log("AsyncOCVRovadezazadaVisualizer");
  // Each geometry breaks one rule: one row of points where one row of cells needs two, a second
  // cell row with one cell instead of two, no invert flag where one is needed, and a second point
  // row with two nodes instead of three. The second geometry does carry the right 2 * 1 + 1 * 2 =
  // 4 flags, so its short row is the sole fault.
  const std::vector<std::string> geometries{
      R"({"cells":[[1,0]],"invert":[false],"points":[[{"x":1,"y":1},{"x":9,"y":1},{"x":19,"y":1}]]})",
      R"({"cells":[[1,0],[1]],"invert":[false,false,false,false],
          "points":[[{"x":1,"y":1},{"x":9,"y":1},{"x":19,"y":1}],[{"x":1,"y":9},{"x":9,"y":9},{"x":19,"y":9}],
                    [{"x":1,"y":19},{"x":9,"y":19},{"x":19,"y":19}]]})",
      R"({"cells":[[1,0]],"invert":[],
          "points":[[{"x":1,"y":1},{"x":9,"y":1},{"x":19,"y":1}],[{"x":1,"y":9},{"x":9,"y":9},{"x":19,"y":9}]]})",
      R"({"cells":[[1,0]],"invert":[false],
          "points":[[{"x":1,"y":1},{"x":9,"y":1},{"x":19,"y":1}],[{"x":1,"y":9},{"x":9,"y":9}]]})"};
  for (const std::string& text : geometries) {
    tro::ShieldItem item(false, 1, 3);
    item.update(parse(text));
    cv::Mat img(30, 30, CV_8UC3, cv::Scalar::all(0));
    item.draw(img, 1.0, true, 0, 0);
    EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0) << text;
  }
  // One warning per geometry: a refused draw is reported once.
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), geometries.size());
}

// A cell of millions of pixels is hatched only where the image is; the drawing ends promptly.
TEST(ShieldDrawing, HugeCellsEndPromptly) {
  // The cells are 4000000000 high, more than an int can hold, so differences between nodes need a
  // wider type. The node column at x = 10 puts the boundary between the cells inside the 100x100
  // image, which guarantees something to draw.
  tro::ShieldItem item(true, 1, 3);
  item.update(parse(R"({"is_visible":true,"cells":[[1,1]],"invert":[false],
      "points":[[{"x":-2000000000,"y":-2000000000},{"x":10,"y":-2000000000},{"x":2000000000,"y":-2000000000}],
                [{"x":-2000000000,"y":2000000000},{"x":10,"y":2000000000},{"x":2000000000,"y":2000000000}]]})"));
  cv::Mat img(100, 100, CV_8UC3, cv::Scalar::all(0));
  item.draw(img, 1.0, true, 0, 0);
  EXPECT_GT(cv::countNonZero(img.reshape(1)), 0);
}

// A million seeded cases against a numpy re-derivation of the formula, exact in 64-bit integers
// up to the division.
TEST(Intersect, SeededCasesLikeThePythonFormula) {
  constexpr int kCases = 1000000;
  // The fixed seed repeats the same cases on every run, so a reported case number can be looked up
  // again.
  std::mt19937 rng(961);
  std::uniform_int_distribution<int> coordinate(-5000, 5000);
  // Eight numbers per case: two points of the segment, then two points of the line.
  std::vector<std::int32_t> input(static_cast<std::size_t>(kCases) * 8);
  for (auto& v : input) v = coordinate(rng);
  // A share of parallel and touching cases: the line's second point copied from the segment's
  // direction, or the line through an endpoint.
  for (int i = 0; i < kCases; i += 17) {
    std::int32_t* c = &input[static_cast<std::size_t>(i) * 8];
    // Gives the line the segment's own direction: for the segment (0, 0) to (10, 10) and a line
    // from (0, 5), the second point becomes (10, 15).
    c[6] = c[4] + (c[2] - c[0]);
    c[7] = c[5] + (c[3] - c[1]);
  }
  for (int i = 5; i < kCases; i += 23) {
    std::int32_t* c = &input[static_cast<std::size_t>(i) * 8];
    // Starts the line at the segment's second end. Some cases, such as 51, are in both loops, and
    // there this later change replaces the point the parallel was built from.
    c[4] = c[2];
    c[5] = c[3];
  }
  tro_test::TempDir dir;
  const std::string in = dir.file("in.bin"), out = dir.file("out.bin");
  // Raw 32-bit integers in the machine's byte order, 32 bytes per case. The temporary stream
  // closes with the statement, so the file is complete before the script reads it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 4));
  const auto lines = tro_test::RunPythonOracle("reference_intersect.py", in + " " + out + "\n");
  // Checked first because back() on an empty list is undefined.
  ASSERT_FALSE(lines.empty()) << "the numpy reference did not run";
  ASSERT_EQ(lines.back(), "done");
  // Three numbers per case: the answer as 0 or 1, then x and y.
  std::vector<std::int32_t> expected(static_cast<std::size_t>(kCases) * 3);
  std::ifstream(out, std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 4));
  // Stops after ten mismatches, so that a general error does not flood the log with a million
  // messages.
  int mismatches = 0;
  for (int i = 0; i < kCases && mismatches < 10; ++i) {
    const std::int32_t* c = &input[static_cast<std::size_t>(i) * 8];
    // For parallel lines intersect leaves the output alone, so these start values must come out
    // again and match what the reference gives for such a case.
    ruvo::TPoint<int> got{-7777, -7777};
    const int answer = tro::intersect(got, {c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}) ? 1 : 0;
    const std::int32_t* e = &expected[static_cast<std::size_t>(i) * 3];
    // The point is compared even when the answer is 0, because a meeting point outside the segment
    // is written all the same.
    if (answer != e[0] || got.x != e[1] || got.y != e[2]) {
      ++mismatches;
      ADD_FAILURE() << "case " << i << ": " << c[0] << "," << c[1] << " " << c[2] << "," << c[3] << " " << c[4] << ","
                    << c[5] << " " << c[6] << "," << c[7] << " gives " << answer << " (" << got.x << ", " << got.y
                    << "), expected " << e[0] << " (" << e[1] << ", " << e[2] << ")";
    }
  }
}

}  // namespace
