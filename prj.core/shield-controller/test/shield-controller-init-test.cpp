/*
 * Checks how a shield controller turns configuration into a board: four image vertices and a
 * topology string become a grid of cells, a projective map and a list of black and white feature
 * pairs. The helpers fill a test tree with settings, a controller is initialised from it, and the
 * tests compare its cells, points, published data keys, status codes and log messages. Settings
 * have to be in the tree before init, since a second init is refused. Later tests cover the offset
 * variables, the grid helpers and the read-outs, some of which must also work on a controller
 * without init.
 */
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "shield-controller/shield-controller.h"
#include "shield-test-support.h"
#include "test-support/log-capture.h"

namespace {

using tro::shieldcontroller::CELL_BLACK;
using tro::shieldcontroller::CELL_UNDEFINED;
using tro::shieldcontroller::CELL_WHITE;
using tro::shieldcontroller::Feature;
using tro::shieldcontroller::ShieldCell;
using tro::shieldcontroller::ShieldController;
using InitPoint = ruvo::TPoint<int>;

// A board of 300 x 200 mm drawn one pixel per millimetre at (100, 50): the map is a translation.
const std::array<InitPoint, 4> kUprightVertices{{{100, 50}, {400, 50}, {400, 250}, {100, 250}}};

// `v` runs clockwise from the top-left corner, the same order as `kNames`. Each vertex is stored
// as text, "x y", so the tests go through the same parsing as a real configuration.
void setInitVertices(shield_test::Tree& tree, const std::array<InitPoint, 4>& v) {
  static const char* const kNames[4] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  for (int i = 0; i < 4; ++i)
    tree.config().set(std::string("core.shield-controller.shield-") + kNames[i] + "-vertex",
                      std::to_string(v[i].x) + " " + std::to_string(v[i].y));
}

void setInitKey(shield_test::Tree& tree, const std::string& key, const std::string& value) {
  tree.config().set("core.shield-controller." + key, value);
}

// A tree for the upright board with `topology` (none when null).
std::unique_ptr<shield_test::Tree> uprightTree(const char* topology) {
  // Only the height is set. The width keeps its default of 300, which together with the height of
  // 200 gives one pixel per millimetre.
  auto tree = std::make_unique<shield_test::Tree>();
  setInitVertices(*tree, kUprightVertices);
  setInitKey(*tree, "real-shield-height-mm", "200");
  // Null and "" are different cases: without the key init succeeds and yields no features, while
  // an empty value is refused with an error.
  if (topology != nullptr) setInitKey(*tree, "topology", topology);
  return tree;
}

// Cells are given as column, then row. A horizontal feature joins two neighbours in a row, a
// vertical one two neighbours in a column.
struct FeatureShape {
  bool horizontal;
  int blackCellX, blackCellY, whiteCellX, whiteCellY;
};

// `features` lists the expected pairs in index order, because other data refers to features by
// their index.
struct TopologyCase {
  const char* name;
  const char* topology;
  std::vector<FeatureShape> features;
};

// Cell centres of the upright board: column centres at trunc((x + 0.5) * 300 / columns), rows at
// the middle of their boundaries, plus the board's place.
InitPoint centreOf(int x, int y, int columns, int rows) {
  // Row boundaries are cut to integers before the middle is taken, whereas the column centre is
  // cut only once at the end. For column 2 of 4, 2.5 * 300 / 4 = 187.5 becomes 187, so x is 287; a
  // single row has its middle at 100, so y is 150.
  const int top = 200 * y / rows, bottom = 200 * (y + 1) / rows;
  return {100 + static_cast<int>((x + 0.5) * 300 / columns), 50 + (top + bottom) / 2};
}

class ShieldTopology : public testing::TestWithParam<TopologyCase> {};

// Checks both directions of the link: each feature has the centres of its two cells, and each cell
// lists the features it belongs to.
TEST_P(ShieldTopology, FeaturesComeInIndexOrderWithTheirCells) {
  const TopologyCase& c = GetParam();
  auto tree = uprightTree(c.topology);
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  const auto& cells = controller.getCells();
  const int rows = static_cast<int>(cells.size()), columns = static_cast<int>(cells[0].size());
  const auto& features = controller.getFeatures();
  ASSERT_EQ(features.size(), c.features.size());
  // Built from the expected shapes, not from the controller. Each feature is entered at its black
  // and its white cell, and since i rises, the lists of the cells are expected in ascending order.
  std::vector<std::vector<std::vector<std::int32_t>>> expectedIndices(rows, std::vector<std::vector<std::int32_t>>(columns));
  for (std::size_t i = 0; i < features.size(); ++i) {
    const FeatureShape& e = c.features[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(features[i].horizontal, e.horizontal);
    EXPECT_EQ(features[i].blackPoint, centreOf(e.blackCellX, e.blackCellY, columns, rows));
    EXPECT_EQ(features[i].whitePoint, centreOf(e.whiteCellX, e.whiteCellY, columns, rows));
    // Before any frame is processed the value is neutral, neither lost (negative) nor found
    // (positive). Such features still count as visible, as the size check further down shows.
    EXPECT_EQ(features[i].value, 0.0f);
    expectedIndices[e.blackCellY][e.blackCellX].push_back(static_cast<std::int32_t>(i));
    expectedIndices[e.whiteCellY][e.whiteCellX].push_back(static_cast<std::int32_t>(i));
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) EXPECT_EQ(controller.getFeatureGraph()[y][x].featureIndices, expectedIndices[y][x]);
  EXPECT_EQ(controller.getVisibleFeatures().size(), features.size());
  EXPECT_TRUE(controller.isTopologyInitialized());
}

// In "WB BW" the first row gives black (1, 0) with white (0, 0), the second black (0, 1) with
// white (1, 1); then the columns follow from left to right. In "BUWB" the undefined cell breaks
// the chain, so only the last two cells pair up and get index 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShieldTopology,
    testing::Values(
        // Horizontal pairs of both rows before the vertical pairs; a white right cell swaps the points.
        TopologyCase{"TwoByTwo", "WB BW", {{true, 1, 0, 0, 0}, {true, 0, 1, 1, 1}, {false, 0, 1, 0, 0}, {false, 1, 0, 1, 1}}},
        TopologyCase{"OneRow", "WBWB", {{true, 1, 0, 0, 0}, {true, 1, 0, 2, 0}, {true, 3, 0, 2, 0}}},
        TopologyCase{"OneColumn", "W B W B", {{false, 0, 1, 0, 0}, {false, 0, 1, 0, 2}, {false, 0, 3, 0, 2}}},
        TopologyCase{"SingleCell", "B", {}},
        TopologyCase{"LowerCase", "wb bw", {{true, 1, 0, 0, 0}, {true, 0, 1, 1, 1}, {false, 0, 1, 0, 0}, {false, 1, 0, 1, 1}}},
        // An undefined cell pairs with nobody; equal colours form no pair.
        TopologyCase{"Undefined", "BUW", {}},
        TopologyCase{"UndefinedBetween", "BUWB", {{true, 3, 0, 2, 0}}},
        TopologyCase{"EqualColours", "WW BB", {{false, 0, 1, 0, 0}, {false, 1, 1, 1, 0}}}),
    [](const testing::TestParamInfo<TopologyCase>& param) { return std::string(param.param.name); });

// Rows are separated by any white space, and white space at either end is ignored, so both strings
// describe the same 2 x 4 grid.
TEST(ShieldControllerInit, LowerCaseReadsAsUpperCase) {
  std::vector<std::vector<ShieldCell>> lower, upper;
  ASSERT_EQ(tro::shieldcontroller::loadTopology(lower, "wbwb bwbu"), 0);
  ASSERT_EQ(tro::shieldcontroller::loadTopology(upper, "  WBWB\n\tBWBU "), 0);
  EXPECT_EQ(lower, upper);
  const std::vector<std::vector<ShieldCell>> expected{{CELL_WHITE, CELL_BLACK, CELL_WHITE, CELL_BLACK},
                                                      {CELL_BLACK, CELL_WHITE, CELL_BLACK, CELL_UNDEFINED}};
  EXPECT_EQ(upper, expected);
}

struct BadTopologyCase {
  const char* name;
  const char* topology;
  const char* error;  // logged at ERROR, whole
};

class ShieldBadTopology : public testing::TestWithParam<BadTopologyCase> {};

// A refused topology must leave nothing half built: init fails with -4, the flag stays false and
// there are no features. The whole list of errors is compared, so a second message would fail the
// test as well.
TEST_P(ShieldBadTopology, RefusesInitWithTheMessage) {
  auto tree = uprightTree(GetParam().topology);
  tro_test::ScopedLogCapture capture("ShieldController");
  ShieldController controller;
  EXPECT_EQ(controller.init(tree->shieldController()), -4);
  EXPECT_EQ(capture.messages(mxlog::ERROR), std::vector<std::string>{GetParam().error});
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "initTopology("));
  EXPECT_FALSE(controller.isTopologyInitialized());
  EXPECT_TRUE(controller.getFeatures().empty());
}

// The unknown character is reported as it was written, without conversion to upper case. Rows are
// counted from 1 in the length message, so 'WBW' is the 2-th item. A string of white space and an
// empty string give different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShieldBadTopology,
    testing::Values(BadTopologyCase{"Letter", "WBWB WBXW", "Unknown character in shield topology: X\n"},
                    BadTopologyCase{"LowerLetter", "wbxw", "Unknown character in shield topology: x\n"},
                    BadTopologyCase{"RowLength", "WBWB WBW", "Topology is incorrect: size of 2-th item 'WBW' is not the same as the first one"},
                    BadTopologyCase{"Blank", " \t ", "Topology is empty"},
                    BadTopologyCase{"Empty", "", "Empty topology"}),
    [](const testing::TestParamInfo<BadTopologyCase>& param) { return std::string(param.param.name); });

// The topology is optional, unlike the vertices. The cell height depends on the number of rows, so
// without a topology its key is not written.
TEST(ShieldControllerInit, WithoutTopologyInitialisesWithoutFeatures) {
  auto tree = uprightTree(nullptr);
  ShieldController controller;
  EXPECT_EQ(controller.init(tree->shieldController()), 0);
  EXPECT_TRUE(controller.isGeometryInitialized());
  EXPECT_FALSE(controller.isTopologyInitialized());
  EXPECT_TRUE(controller.getFeatures().empty());
  EXPECT_FALSE(tree->data().getOptional<int>("shield-controller.cell-height"));
}

// The rectangle is the hull of the four vertices: x runs from 98 to 163 and y from 50 to 151, and
// the size is the plain difference, 65 by 101. Five rows in 101 pixels give a cell height of 101 /
// 5 = 20, cut to an integer.
TEST(ShieldControllerInit, WritesTheShieldKeys) {
  shield_test::Tree tree;
  setInitVertices(tree, {{{100, 50}, {160, 52}, {163, 151}, {98, 149}}});  // hull 101 high
  setInitKey(tree, "topology", "WB BW WB BW WB");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree.shieldController()), 0);
  const auto data = tree.data();
  EXPECT_EQ(data.get<std::string>("shield-controller.cell-height"), "20");
  EXPECT_EQ(data.get<std::string>("shield-controller.current-shield-rect"), "98 50 65 101");
  EXPECT_EQ(data.get<std::string>("shield-controller.current-shield-top-left-vertex"), "100 50");
  EXPECT_EQ(data.get<std::string>("shield-controller.current-shield-top-right-vertex"), "160 52");
  EXPECT_EQ(data.get<std::string>("shield-controller.current-shield-bottom-right-vertex"), "163 151");
  EXPECT_EQ(data.get<std::string>("shield-controller.current-shield-bottom-left-vertex"), "98 149");
}

// For two columns the centres are at 0.5 * 300 / 2 = 75 and 1.5 * 300 / 2 = 225. The single row
// has its middle at 100, which is 150 in the image.
TEST(ShieldControllerInit, ColumnCentresLieAtTheModelQuarters) {
  auto tree = uprightTree("WB");
  setInitKey(*tree, "real-shield-width-mm", "300");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  // The odd starting value of `outside` shows whether a refused call writes to its output; it must
  // come through all four calls unchanged.
  InitPoint left, right, outside{-9, -9};
  ASSERT_EQ(controller.getCellPoint(left, 0, 0), 0);
  ASSERT_EQ(controller.getCellPoint(right, 1, 0), 0);
  EXPECT_EQ(left, (InitPoint{100 + 75, 150}));
  EXPECT_EQ(right, (InitPoint{100 + 225, 150}));
  for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{2, 0}, std::pair{0, -1}, std::pair{0, 1}})
    EXPECT_EQ(controller.getCellPoint(outside, x, y), -1);
  EXPECT_EQ(outside, (InitPoint{-9, -9}));
}

// The feature points of a skewed board are the cell centres mapped by the board's projective map,
// truncated: the same as OpenCV's mapping of the model centres.
TEST(ShieldControllerInit, FeaturePointsMatchOpenCvPerspective) {
  shield_test::Tree tree;
  const std::array<InitPoint, 4> v{{{310, 42}, {402, 60}, {396, 377}, {300, 405}}};
  setInitVertices(tree, v);
  setInitKey(tree, "topology", "WBWB BWBW WBWB BWBW WBWB BWBW WBWB BWBW WBWB BWBW");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree.shieldController()), 0);
  // No size is configured here, so the model is the default board of 300 x 2000. Its corners are
  // listed in the same order as the vertices; another order would describe a different map.
  const std::vector<cv::Point2f> src{{0, 0}, {300, 0}, {300, 2000}, {0, 2000}};
  std::vector<cv::Point2f> dst;
  for (const InitPoint& p : v) dst.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  const cv::Mat h = cv::getPerspectiveTransform(src, dst, cv::DECOMP_LU);
  std::vector<cv::Point2d> model, mapped;
  // The model centres are cut to integers before they are mapped, as the controller does it.
  // Mapping the exact centres instead would shift some points by a pixel.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 4; ++x) model.emplace_back(static_cast<int>((x + 0.5) * 300 / 4), (2000 * y / 10 + 2000 * (y + 1) / 10) / 2);
  cv::perspectiveTransform(model, mapped, h);
  int compared = 0;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 4; ++x) {
      // `model` was filled row by row with four columns, hence y * 4 + x.
      const cv::Point2d& m = mapped[static_cast<std::size_t>(y * 4 + x)];
      // Points within a hair of an integer may truncate either way between two solvers.
      if (std::abs(m.x - std::round(m.x)) < 1e-6 || std::abs(m.y - std::round(m.y)) < 1e-6) continue;
      InitPoint p;
      ASSERT_EQ(controller.getCellPoint(p, x, y), 0);
      EXPECT_EQ(p, (InitPoint{static_cast<int>(m.x), static_cast<int>(m.y)})) << x << "," << y;
      ++compared;
    }
  }
  // Guards against a test that passes because nearly all of the 40 cells were skipped as too close
  // to an integer.
  EXPECT_GT(compared, 30);
  // Colours alternate everywhere, so each neighbouring pair is a feature: 3 in each of the 10 rows
  // and 4 between each of the 9 pairs of rows, 66 in all.
  EXPECT_EQ(controller.getFeatures().size(), 10u * 3 + 9u * 4);
}

// `error` is only the beginning of the expected message, so details that follow it are free to
// change.
struct BadGeometryCase {
  const char* name;
  std::array<InitPoint, 4> vertices;
  const char* key;  // a size setting, or null
  const char* value;
  int status;
  const char* error;
};

class ShieldBadGeometry : public testing::TestWithParam<BadGeometryCase> {};

// The topology is valid in each case, so the refusal comes from the geometry alone. `rfind` with
// position 0 tests for a prefix, and exactly one error may be logged.
TEST_P(ShieldBadGeometry, IsRefused) {
  const BadGeometryCase& c = GetParam();
  shield_test::Tree tree;
  setInitVertices(tree, c.vertices);
  setInitKey(tree, "topology", "WB BW");
  if (c.key != nullptr) setInitKey(tree, c.key, c.value);
  tro_test::ScopedLogCapture capture("ShieldController");
  ShieldController controller;
  EXPECT_EQ(controller.init(tree.shieldController()), c.status);
  const auto errors = capture.messages(mxlog::ERROR);
  ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
  EXPECT_FALSE(controller.isTopologyInitialized());
}

// Wrong vertex order gives -4; bad sizes and unusable maps give -31. The last two cases pass the
// order test and fail later. In SingularMap the top-right, bottom-right and bottom-left corners
// lie on x + y = 110, so no map can be computed. In Collinear the top-left, top-right and
// bottom-right corners lie on x = y; there the map exists, but grid corner (0, 2), the bottom-left
// one of this 2 x 2 board, has no finite image.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShieldBadGeometry,
    testing::Values(
        // The vertex order is tested strictly.
        BadGeometryCase{"SameX", {{{100, 50}, {100, 52}, {163, 151}, {98, 149}}}, nullptr, nullptr, -4, "Incorrect shield points"},
        BadGeometryCase{"SameY", {{{100, 50}, {160, 52}, {163, 151}, {98, 50}}}, nullptr, nullptr, -4, "Incorrect shield points"},
        BadGeometryCase{"BottomSwapped", {{{100, 50}, {160, 52}, {98, 151}, {163, 149}}}, nullptr, nullptr, -4, "Incorrect shield points"},
        BadGeometryCase{"ZeroWidth", kUprightVertices, "real-shield-width-mm", "0", -31, "Bad setting real-shield-width-mm=0"},
        BadGeometryCase{"NegativeHeight", kUprightVertices, "real-shield-height-mm", "-5", -31, "Bad setting real-shield-height-mm=-5"},
        // Three corners on one line: the board's bottom-left corner maps to no finite point.
        // The three other corners on one line: no projective map carries the board there.
        BadGeometryCase{"SingularMap", {{{0, 0}, {100, 10}, {50, 60}, {0, 110}}}, nullptr, nullptr, -31, "Degenerate shield vertices"},
        BadGeometryCase{"Collinear", {{{0, 0}, {100, 100}, {200, 200}, {100, 300}}}, nullptr, nullptr, -31, "Shield grid corner (0, 2) maps to no finite point"}),
    [](const testing::TestParamInfo<BadGeometryCase>& param) { return std::string(param.param.name); });

TEST(ShieldControllerInit, MissingVertexThrowsOutOfInit) {
  shield_test::Tree tree;
  setInitVertices(tree, kUprightVertices);
  // The key exists but holds one number where two are needed. Callers of init must expect an
  // exception here, not a negative status.
  tree.config().set("core.shield-controller.shield-bottom-left-vertex", "100");
  ShieldController controller;
  EXPECT_THROW(controller.init(tree.shieldController()), mxprops::PropsError);
}

TEST(ShieldControllerInit, SecondInitIsRefusedAndChangesNothing) {
  auto tree = uprightTree("WB BW");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  // "WBWB" has 3 features and "WB BW" has 4, so the count below tells which topology is in force.
  setInitKey(*tree, "topology", "WBWB");
  tro_test::ScopedLogCapture capture("ShieldController");
  EXPECT_EQ(controller.init(tree->shieldController()), -4);
  EXPECT_EQ(controller.getFeatures().size(), 4u);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "tbf::AbstractSubsystem::init(ss)"));
}

// A sub-module exists only if its setting asks for it: the zone estimator is enabled here, the
// recognizer is not. 250 and 30 are defaults, the first because 300 does not fit a byte, the
// second because `search-dy` is not set.
TEST(ShieldControllerInit, SettingsCreateTheSubModulesAndTheSignalBound) {
  auto tree = uprightTree("WB BW");
  setInitKey(*tree, "bottom-shield-corr-correction-enabled", "true");
  setInitKey(*tree, "max-height-signal-size", "7");
  setInitKey(*tree, "overexposure-feature-threshold", "300");  // not a byte: the default
  setInitKey(*tree, "search-dx", "12");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  EXPECT_TRUE(controller.hasUnderShieldZoneEstimator());
  EXPECT_FALSE(controller.hasFeaturesRecognizer());
  EXPECT_EQ(controller.getHeightSignal().maxSize, 7);
  EXPECT_EQ(controller.settings().overexposureFeatureThreshold, 250);
  EXPECT_EQ(controller.settings().searchDx, 12);
  EXPECT_EQ(controller.settings().searchDy, 30);
}

// The warning appears only if the value consists of exactly four numbers. Three or five are passed
// over silently, and init succeeds in all cases.
TEST(ShieldControllerInit, ShieldZoneIsOnlyLogged) {
  for (const auto& [zone, logged] : {std::pair{"1 2 3 4", true}, std::pair{"1 2 3", false}, std::pair{"1 2 3 4 5", false}}) {
    auto tree = uprightTree("WB");
    setInitKey(*tree, "shield-zone", zone);
    tro_test::ScopedLogCapture capture("ShieldController");
    ShieldController controller;
    ASSERT_EQ(controller.init(tree->shieldController()), 0);
    EXPECT_EQ(capture.contains(mxlog::WARNING, "Shield-zone defined"), logged) << zone;
  }
}

// The offsets can be set on a controller that was not initialised.
TEST(ShieldControllerInit, OffsetVariablesTakeDecimalIntegersOnly) {
  ShieldController controller;
  tro_test::ScopedLogCapture capture("ShieldController");
  EXPECT_EQ(controller.setVariable("dx_opt", "12"), 0);
  EXPECT_EQ(controller.getVariable("dx_opt"), std::optional<std::string>("12"));
  EXPECT_TRUE(capture.contains(mxlog::INFO, "setVariable: dx_opt=12"));
  // The whole text must be a number that fits an int: a trailing blank, a fraction and a hex
  // prefix are refused, and so is 4294967296, which is 2^32. A refused value leaves the former 12
  // in place.
  for (const char* bad : {"abc", "", "12 ", "1.5", "4294967296", "0x10"}) {
    EXPECT_EQ(controller.setVariable("dx_opt", bad), -1) << bad;
    EXPECT_EQ(controller.getVariable("dx_opt"), std::optional<std::string>("12"));
  }
  EXPECT_EQ(controller.setVariable("dy_opt", "-7"), 0);
  EXPECT_EQ(controller.getVariable("dy_opt"), std::optional<std::string>("-7"));
  EXPECT_EQ(controller.setVariable("other", "1"), -1);
  EXPECT_EQ(controller.getVariable("other"), std::nullopt);
}

// Row boundaries are cut to integers: for 5 rows in 101 pixels the first is 20 + 101 / 5 = 40, and
// the last is 20 + 101 = 121, so no pixel is lost at the bottom.
TEST(ShieldControllerInit, CellGridHelpers) {
  const ruvo::TRect<int> r{10, 20, 300, 101};
  EXPECT_EQ(tro::shieldcontroller::getCellBoundaryY(0, 5, r), 20);
  EXPECT_EQ(tro::shieldcontroller::getCellBoundaryY(1, 5, r), 40);
  EXPECT_EQ(tro::shieldcontroller::getCellBoundaryY(5, 5, r), 121);
  RectangleProjectiveTransform identity;
  const std::array<InitPoint, 4> same{{{10, 20}, {310, 20}, {310, 121}, {10, 121}}};
  // The rectangle is mapped onto its own corners, so the results below can be worked out by hand.
  identity.calcProjectiveMatrix(r, same.data());
  InitPoint corners[4];
  // Column 1 of 2 begins at 10 + 150 = 160 and row 4 of 5 at 20 + 404 / 5 = 100. Index 0 is the
  // top-left corner of the cell, index 2 the bottom-right one.
  ASSERT_EQ(tro::shieldcontroller::getCellCoords(corners, 1, 4, 2, 5, r, identity), 0);
  EXPECT_EQ(corners[0], (InitPoint{160, 100}));
  EXPECT_EQ(corners[2], (InitPoint{310, 121}));
  EXPECT_EQ(tro::shieldcontroller::getCellCoords(corners, 2, 0, 2, 5, r, identity), -1);
  InitPoint p;
  // This helper takes grid corners, not cells, so the indices may equal the number of columns and
  // rows. Corner (2, 5) is (310, 121), and the offset (3, -4) is added to it. Column 3 is past the
  // last corner and is refused.
  EXPECT_EQ(tro::shieldcontroller::getCellCoord(p, 2, 5, 2, 5, r, identity, 3, -4), 0);
  EXPECT_EQ(p, (InitPoint{313, 117}));
  EXPECT_EQ(tro::shieldcontroller::getCellCoord(p, 3, 0, 2, 5, r, identity, 0, 0), -1);
  for (const auto& [a, b, c, m] : {std::array{1, 2, 3, 2}, std::array{3, 1, 2, 2}, std::array{2, 3, 1, 2},
                                   std::array{5, 5, 1, 5}, std::array{-4, 9, 0, 0}})
    EXPECT_EQ(tro::shieldcontroller::medianOfThree(a, b, c), m);
}

}  // namespace

namespace {

// The controller reports visible before init and after it, and changes to not visible only by the
// reset. The reset also publishes the state, which is why the data keys can be read straight
// afterwards, without a frame having been processed.
TEST(ShieldControllerReadOuts, VisibleUntilAResetSaysOtherwise) {
  auto tree = uprightTree("WB BW");
  ShieldController controller;
  EXPECT_TRUE(controller.isDefinitelyVisible());  // no services yet
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  EXPECT_TRUE(controller.isDefinitelyVisible());
  EXPECT_EQ(controller.reset(), 0);
  EXPECT_FALSE(controller.isDefinitelyVisible());
  const auto data = tree->data();
  for (const char* key : {"is-overexposed-filtered", "is-shield-over", "is-overexposed", "is-definitely-visible",
                          "is-covered-part-overexposed"})
    EXPECT_EQ(data.get<std::string>(std::string("shield-controller.") + key), "false") << key;
  EXPECT_EQ(data.get<std::string>("shield-controller.overexposure-value"), "0");
  EXPECT_EQ(data.get<std::string>("shield-controller.overexposure-value-filtered"), "0");
}

// Without init there is no tree to write to; the reset still reports success.
TEST(ShieldControllerReadOuts, ResetBeforeInitPublishesNothing) {
  auto tree = uprightTree("WB");
  ShieldController controller;
  EXPECT_EQ(controller.reset(), 0);
  EXPECT_FALSE(tree->data().getOptional<std::string>("shield-controller.is-definitely-visible"));
}

// The size check makes the set of keys part of the contract: a new entry in the info has to be
// added here too.
TEST(ShieldControllerReadOuts, InfoCarriesTheOffsetAndOverexposure) {
  auto tree = uprightTree("WB");
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  ASSERT_EQ(controller.setVariable("dx_opt", "5"), 0);
  ASSERT_EQ(controller.setVariable("dy_opt", "-3"), 0);
  const Json::Value info = controller.getInfo();
  EXPECT_EQ(info["dx_opt"].asInt(), 5);
  EXPECT_EQ(info["dy_opt"].asInt(), -3);
  EXPECT_EQ(info["overexposure"].asInt(), 0);
  EXPECT_FALSE(info["overexposed"].asBool());
  EXPECT_EQ(info.size(), 4u);
}

// The grid of corners has one more row and column than the cells, here 3 x 4. The offset (7, -2)
// moves the origin from (100, 50) to (107, 48), and the steps stay at 100.
TEST(ShieldControllerReadOuts, CellsGeometryHasTheGridCornersAtTheOffset) {
  auto tree = uprightTree("WBW BWB");  // 3 columns of 100, 2 rows of 100 at (100, 50)
  ShieldController controller;
  ASSERT_EQ(controller.init(tree->shieldController()), 0);
  ASSERT_EQ(controller.setVariable("dx_opt", "7"), 0);
  ASSERT_EQ(controller.setVariable("dy_opt", "-2"), 0);
  // This board has 4 horizontal features followed by 3 vertical ones, so index 1 is in the upper
  // row and index 4 is the first vertical pair. Only the negative value must show up as inverted;
  // 1 and the untouched zeros must not.
  controller.getFeatures()[1].value = -1;
  controller.getFeatures()[4].value = 1;
  // The visibility in the geometry follows this data key, which is set by hand because no frame is
  // processed here.
  tree->data().set("vp.shield-visible", true);
  const auto geometry = controller.getCellsGeometry();
  EXPECT_EQ(geometry.cells, controller.getCells());
  ASSERT_EQ(geometry.points.size(), 3u);
  for (int r = 0; r <= 2; ++r) {
    ASSERT_EQ(geometry.points[r].size(), 4u);
    for (int c = 0; c <= 3; ++c) EXPECT_EQ(geometry.points[r][c], (InitPoint{107 + 100 * c, 48 + 100 * r})) << r << "," << c;
  }
  const std::vector<bool> invert{false, true, false, false, false, false, false};
  EXPECT_EQ(geometry.invert, invert);
  EXPECT_TRUE(geometry.isVisible);
  EXPECT_FALSE(geometry.isOverexposed);
}

}  // namespace
