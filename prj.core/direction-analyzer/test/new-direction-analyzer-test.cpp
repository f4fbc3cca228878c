/*
 * Tests the edge-based analyzer from its settings up to whole frames. The early tests cover what
 * init derives and refuses; the middle ones feed hand-made histograms, point lists and series to
 * single steps; the later ones push frames of a moving texture through the whole chain. In that
 * chain a frame is cut to a region, scaled and turned into edge tracks, edges that stand still are
 * dropped, the rest become point lists, and the differences between current and previous positions
 * fill a histogram whose maximum gives the speed. Bins count scaled pixels, whereas reported
 * speeds are in full-frame pixels, twice as many at the default scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "edge-analyzer-probe.h"
#include "lane-texture.h"
#include "test-support/log-capture.h"

namespace {

using da_test::EdgeProbe;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::Direction;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;

constexpr const char* kEdge = "new-direction-analyzer";
// The frame has to contain the default region, which is 752 columns wide and ends at row 480. A
// frame with fewer rows fails when the region is cut out.
constexpr int kEdgeFrameWidth = 752, kEdgeFrameHeight = 480;

// Frames of a 752 x 480 lane whose side moves by whole pixels.
class EdgeLane : public da_test::LaneFrames {
 public:
  // With a start of 600 the texture is 752 + 2 x 600 = 1952 columns wide, so positions from -600
  // to 600 show real texture. Beyond them the border column repeats, and the picture no longer
  // shifts as a whole.
  EdgeLane() : LaneFrames(kEdgeFrameWidth, kEdgeFrameHeight, 600, 17, 12) {}
};

// A failed init is reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value; the probe is handed back either way.
std::unique_ptr<EdgeProbe> EdgeReady(da_test::Settings& settings) {
  auto probe = std::make_unique<EdgeProbe>();
  EXPECT_EQ(probe->init(settings.servicesOf(kEdge)), 0);
  return probe;
}

// One row of floats as a histogram image over test-owned pixels.
struct HistRow {
  // The header points into this object's own vector. A copied HistRow would keep a header that
  // refers to the original's pixels, so pass the object by reference and do not resize values.
  explicit HistRow(std::vector<float> v) : values(std::move(v)) {
    header = DizImg{static_cast<int>(values.size()), 1, static_cast<int>(values.size() * 4), 1, TYP_REAL32, 0,
                    reinterpret_cast<std::uint8_t*>(values.data()), nullptr};
  }
  std::vector<float> values;
  DizImg header{};
};

TEST(EdgesDirAnalyzer, ConstraintsFirstViolationGivesMinus31AfterAnErrorNamingTheKey) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    const char* named;  // null: accepted
  };
  // The widest speed range is refused although its minimum lies below its maximum: at scale 1 it
  // would need 2147483647 + 2147483648 + 1 = 4294967296 bins, more than an int holds. Equal limits
  // are accepted and leave one bin.
  const Case cases[] = {
      {{{"frame-scale", "0"}}, "frame-scale"},
      {{{"frame-scale", "1.5"}}, "frame-scale"},
      {{{"frame-scale", "-0.5"}}, "frame-scale"},
      {{{"frame-scale", "1"}}, nullptr},
      {{{"min-speed", "10"}, {"max-speed", "5"}}, "min-speed"},
      {{{"min-speed", "5"}, {"max-speed", "5"}}, nullptr},
      {{{"min-speed", "-2147483648"}, {"max-speed", "2147483647"}, {"frame-scale", "1"}}, "min-speed"},
      {{{"min-edge-track-length", "-1"}}, "min-edge-track-length"},
      {{{"frame-gauss-sigma-x", "-0.1"}}, "frame-gauss-sigma-x"},
      {{{"frame-gauss-sigma-y", "-1"}}, "frame-gauss-sigma-y"},
      {{{"wheels-roi-height-mul", "0"}}, "wheels-roi-height-mul"},
      {{{"edges-dx-threshold", "-0.01"}}, "edges-dx-threshold"},
      {{{"ridges-intensity-threshold", "-1"}}, "ridges-intensity-threshold"},
      {{{"x-dilate-wing", "-1"}}, "x-dilate-wing"},
      {{{"edges-smoothing-sigma", "-1"}}, "edges-smoothing-sigma"},
      {{{"min-speed-weight-threshold", "-2"}}, "min-speed-weight-threshold"},
      {{{"change-speed-threshold", "-15"}}, "change-speed-threshold"},
      {{{"histogramsigma", "-1"}}, "histogramsigma"},
      {{{"histogramsigma", "0"}, {"avg-frames-count", "-3"}}, nullptr},
      // The first violation in the table's order is the one named.
      {{{"histogramsigma", "-1"}, {"x-dilate-wing", "-1"}, {"frame-scale", "2"}}, "frame-scale"},
      // Text that does not convert takes the default.
      {{{"frame-scale", "0.5x"}, {"x-dilate-wing", "one"}}, nullptr},
  };
  // Settings, probe and log capture are new for each case, so neither a bad value nor a message
  // carries over to the next.
  for (const Case& c : cases) {
    da_test::Settings settings;
    std::string label;
    for (const auto& [key, value] : c.settings) {
      settings.setAt(kEdge, key, value);
      label += std::string(key) + "=" + value + " ";
    }
    tro_test::ScopedLogCapture log("NewDirectionAnalyzer");
    EdgeProbe probe;
    const int status = probe.init(settings.servicesOf(kEdge));
    if (c.named == nullptr) {
      EXPECT_EQ(status, 0) << label;
      EXPECT_TRUE(log.messages(mxlog::ERROR).empty()) << label;
      continue;
    }
    EXPECT_EQ(status, -31) << label;
    const std::vector<std::string> errors = log.messages(mxlog::ERROR);
    ASSERT_EQ(errors.size(), 1u) << label;
    EXPECT_NE(errors[0].find(std::string("\"") + c.named + "\""), std::string::npos) << errors[0];
    // The region still has its unset value of -1, which shows that init gave up before working out
    // the region.
    EXPECT_EQ(probe.region(), (std::vector<int>{-1, -1, -1, -1})) << label;
  }
}

// Lengths and speeds are multiplied by the frame scale, 0.5 by default: speeds of -100 to 100 px
// become bins -50 to 50, which with bin 0 makes 101. rescaleSpeed goes the other way, so bin 3
// stands for 6 px.
TEST(EdgesDirAnalyzer, DerivedValuesAtTheDefaults) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  EXPECT_EQ(probe->lowestBin(), -50);
  EXPECT_EQ(probe->highestBin(), 50);
  EXPECT_EQ(probe->bins(), 101);
  EXPECT_EQ(probe->trackLength(), 10);
  EXPECT_EQ(probe->changeThreshold(), 7.5);
  EXPECT_EQ(probe->channels(), 4);
  EXPECT_EQ(probe->rescaleSpeed(3), 6.0f);
  EXPECT_EQ(probe->rescaleSpeed(-50), -100.0f);
  // The pass-interruption rule has the old analyzer's defaults, read from this subtree.
  EXPECT_EQ(probe->interruptRule(), (std::pair<double, std::pair<int, int>>{8.0, {8, 5}}));
  // Halving the scale to 0.25 halves the derived values: the lowest bin goes from -50 to -25, the
  // bin count becomes 25 + 25 + 1 = 51, and the change threshold drops from 7.5 to 3.75. The
  // interruption limits are taken as written, since they apply to unscaled speeds.
  settings.setAt(kEdge, "min-speed-diff-to-pass-interrupt", "6.5")
      .setAt(kEdge, "min-move-frames-count-to-pass-interrupt", "3")
      .setAt(kEdge, "min-static-frames-count-to-pass-interrupt", "2")
      .setAt(kEdge, "frame-scale", "0.25");
  // init never marks the analyzer initialised: a second one reads everything again.
  ASSERT_EQ(probe->init(settings.servicesOf(kEdge)), 0);
  EXPECT_EQ(probe->interruptRule(), (std::pair<double, std::pair<int, int>>{6.5, {3, 2}}));
  EXPECT_EQ(probe->lowestBin(), -25);
  EXPECT_EQ(probe->bins(), 51);
  EXPECT_EQ(probe->trackLength(), 5);
  EXPECT_EQ(probe->changeThreshold(), 3.75);
}

TEST(EdgesDirAnalyzer, DefaultRegionKeepsTheBottomAndGrowsUpwardsNotAboveRowZero) {
  struct Case {
    int top, bottom;
    const char* mul;   // null: the default 1.3
    const char* roi;   // null: no override
    // Order is x, y, width, height. For the band 20 to 220 the height of 260 rows would start at
    // row -40; the top is held at 0 and the height becomes 220, so the bottom row does not move.
    std::vector<int> region;
  };
  const Case cases[] = {
      {280, 480, nullptr, nullptr, {0, 220, 752, 260}},  // 0.3 x 200 = 60 rows more
      {100, 300, nullptr, nullptr, {0, 40, 752, 260}},
      {20, 220, nullptr, nullptr, {0, 0, 752, 220}},     // 60 rows up would leave the frame
      {0, 200, nullptr, nullptr, {0, 0, 752, 200}},
      {280, 480, "1", nullptr, {0, 280, 752, 200}},
      {280, 480, "0.5", nullptr, {0, 380, 752, 100}},    // below 1 the region shrinks from the top
      {280, 480, nullptr, "10 20 300 100", {10, 20, 300, 100}},
      {280, 480, nullptr, "10 20 300", {0, 220, 752, 260}},
  };
  // The band limits come from the general settings, while the multiplier and the override are read
  // from the analyzer's own subtree. An override replaces the computed region only if it has all
  // four numbers.
  for (const Case& c : cases) {
    da_test::Settings settings(752, c.top, c.bottom);
    if (c.mul != nullptr) settings.setAt(kEdge, "wheels-roi-height-mul", c.mul);
    if (c.roi != nullptr) settings.setAt(kEdge, "roi", c.roi);
    auto probe = EdgeReady(settings);
    EXPECT_EQ(probe->region(), c.region) << c.top << ".." << c.bottom;
  }
}

// The highest bin is the first candidate, and the second maximum can replace it only when at least
// two speeds are on record. Those speeds are in full-frame pixels, so the recorded 14 and 7
// correspond to bins 7 and 3.5 at the default scale; bin 7 lies closer to both than bin -4 does,
// and wins despite half the height. A maximum that is too low yields displacement 0 with weight 0.
TEST(EdgesDirAnalyzer, OffsetFromTheHistogramMaxima) {
  constexpr int kZ = 50;  // the index of displacement 0 at the defaults
  struct Case {
    const char* name;
    std::vector<std::pair<int, float>> peaks;  // displacement, height
    std::vector<float> speeds;                 // recorded before
    int localMax;                              // displacement chosen
    float weight;
  };
  const Case cases[] = {
      {"all zero", {}, {}, 0, 0.0f},
      {"plus three", {{3, 4.0f}}, {}, 3, 4.0f},
      {"below the weight threshold", {{3, 1.5f}}, {}, 0, 0.0f},
      {"first of equal heights", {{-7, 5.0f}, {9, 5.0f}}, {}, -7, 5.0f},
      // After two standstills: 8 is 8 away from both, -9 is 9 away: the first stays, and the
      // change-speed rule (7.5) forces the frame to rest.
      {"second too far, then forced rest", {{8, 10.0f}, {-9, 5.0f}}, {0.0f, 0.0f}, 0, 0.0f},
      {"second nearer", {{8, 10.0f}, {2, 5.0f}}, {0.0f, 0.0f}, 2, 5.0f},
      {"one recorded speed only", {{8, 10.0f}, {2, 5.0f}}, {0.0f}, 8, 10.0f},
      {"moving before, no rest rule", {{8, 10.0f}, {-9, 5.0f}}, {16.0f, 14.0f}, 8, 10.0f},
      {"second fits the speeds before", {{-4, 10.0f}, {7, 5.0f}}, {14.0f, 7.0f}, 7, 5.0f},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    settings.setAt(kEdge, "histogramsigma", "0");
    auto probe = EdgeReady(settings);
    std::vector<float> values(101, 0.0f);
    for (const auto& [d, h] : c.peaks) values[static_cast<std::size_t>(kZ + d)] = h;
    HistRow hist(values);
    probe->series(c.speeds, std::vector<float>(c.speeds.size(), 1.0f));
    // Both outputs start at -1, which no case expects, so a value that is never written shows up
    // as a failure.
    std::int32_t localMax = -1;
    float weight = -1.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(probe->calcOffset(localMax, weight, &hist.header), 0) << c.name;
    testing::internal::GetCapturedStdout();
    // calcOffset answers with an index into the histogram, not a displacement. Index 53 means
    // displacement 3 here, and the lowest bin has to be added before calcDirection can judge the
    // sign.
    EXPECT_EQ(localMax, kZ + c.localMax) << c.name;
    EXPECT_EQ(weight, c.weight) << c.name;
    EXPECT_EQ(probe->calcDirection(probe->lowestBin() + localMax),
              c.localMax > 0 ? FORWARD : c.localMax < 0 ? BACKWARD : UNKNOWN) << c.name;
  }
}

TEST(EdgesDirAnalyzer, OffsetWritesItsLineToStandardOutput) {
  struct Case {
    std::vector<float> values;
    std::string line;
  };
  std::vector<float> two(101, 0.0f);
  // Index 58 is displacement 58 - 50 = 8 and index 41 is -9. The line prints displacements in
  // scaled pixels and heights with three decimals.
  two[58] = 10.0f;
  two[41] = 5.25f;
  const Case cases[] = {
      {two, "first local max: 8 (10.000), second local max: -9 (5.250)\n"},
      {std::vector<float>(101, 0.0f), "first local max: 0 (0.000), second local max: 0 (0.000)\n"},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    auto probe = EdgeReady(settings);
    HistRow hist(c.values);
    std::int32_t localMax = 0;
    float weight = 0.0f;
    testing::internal::CaptureStdout();
    ASSERT_EQ(probe->calcOffset(localMax, weight, &hist.header), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  // Fewer than three bins have no second maximum: its speed prints as 0.
  da_test::Settings narrow;
  // At scale 0.5 the speeds -2 to 0 become the bins -1 and 0, so the histogram has two columns and
  // its index 0 stands for displacement -1.
  narrow.setAt(kEdge, "min-speed", "-2").setAt(kEdge, "max-speed", "0");
  auto probe = EdgeReady(narrow);
  ASSERT_EQ(probe->bins(), 2);
  HistRow hist({3.0f, 1.0f});
  std::int32_t localMax = 0;
  float weight = 0.0f;
  testing::internal::CaptureStdout();
  ASSERT_EQ(probe->calcOffset(localMax, weight, &hist.header), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first local max: -1 (3.000), second local max: 0 (0.000)\n");
  // The same number of values arranged as two rows of one column is refused, because a histogram
  // must be a single row.
  HistRow notARow({1.0f, 2.0f});
  notARow.header.height = 2;
  notARow.header.width = 1;
  EXPECT_EQ(probe->calcOffset(localMax, weight, &notARow.header), -1);
}

// The enter direction compares the summed weights of the first N directed frames, and a tie leaves
// it UNKNOWN. The exit direction sums backwards from the end and goes on past N while the sums are
// equal: for F 3, B 1, F 1 with N = 2, the last two tie at 1 to 1, then the first frame makes it 4
// to 1 for FORWARD. Fewer than N directed frames leave both ends UNKNOWN.
TEST(EdgesDirAnalyzer, PassDirectionsFromTheFirstAndLastDirectedFrames) {
  constexpr Direction F = FORWARD, B = BACKWARD, U = UNKNOWN;
  struct Case {
    const char* name;
    int n;
    std::vector<Direction> dirs;
    std::vector<float> weights;
    Direction first, second;
  };
  const Case cases[] = {
      {"equal enter, exit decided", 2, {F, B, F}, {1, 1, 5}, U, F},
      {"fewer than N directed", 3, {F, U, F, U}, {4, 0, 4, 0}, U, U},
      {"no frame", 2, {}, {}, U, U},
      {"unknown frames only advance", 2, {U, F, U, F, U}, {0, 1, 0, 1, 0}, F, F},
      {"exit waits past N while equal", 2, {F, B, F}, {3, 1, 1}, F, F},
      {"exit never differs", 2, {B, F}, {1, 1}, U, U},
      {"reversing", 2, {F, F, F, B, B}, {2, 2, 2, 3, 3}, F, B},
      {"weights decide, not counts", 3, {B, F, F, B}, {9, 1, 1, 9}, B, B},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    auto probe = EdgeReady(settings);
    probe->framesAvg(c.n);
    probe->series(std::vector<float>(c.dirs.size(), 1.0f), c.weights, c.dirs);
    // Starting both from FORWARD exposes an answer left unwritten in the cases that expect UNKNOWN
    // or BACKWARD.
    Direction first = F, second = F;
    ASSERT_EQ(probe->calcPassDirections(first, second), 0);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
  }
}

// An 8-bit 4-channel image of width x height with the listed marks.
struct EdgeMarks {
  // The points start at -7, which is neither a column nor a count, so a test can tell untouched
  // elements from written ones.
  EdgeMarks(int width, int height) : edges(width, height, 4, TYP_UINT8), points(width, height, 4, TYP_INT32, -7) {}
  void mark(int x, int y, int c) { edges.at(x, y, c) = 255; }
  da_test::Owned<std::uint8_t> edges;
  da_test::Owned<std::int32_t> points;
};

// Each row and channel holds its own list. Since the two border columns are left out, a row of
// width 8 lists at most 6 positions, in elements 0 to 5, and the count in element 7 cannot collide
// with them.
TEST(EdgesDirAnalyzer, PointListsHoldAscendingPositionsAndTheCountInTheLastColumn) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  EdgeMarks m(8, 2);
  for (int x : {0, 1, 3, 7}) m.mark(x, 0, 0);  // the first and the last column are never listed
  m.mark(6, 0, 2);
  m.mark(6, 1, 3);
  m.mark(2, 1, 3);
  ASSERT_EQ(probe->selectPoints(&m.points, &m.edges), 0);
  EXPECT_EQ(m.points.at(0, 0, 0), 1);
  EXPECT_EQ(m.points.at(1, 0, 0), 3);
  EXPECT_EQ(m.points.at(7, 0, 0), 2);
  EXPECT_EQ(m.points.at(0, 0, 2), 6);
  EXPECT_EQ(m.points.at(7, 0, 2), 1);
  // A channel without marks still gets its count of 0; otherwise a later reader would take
  // whatever the element held before as the length.
  EXPECT_EQ(m.points.at(7, 0, 1), 0);
  EXPECT_EQ(m.points.at(0, 1, 3), 2);
  EXPECT_EQ(m.points.at(1, 1, 3), 6);
  EXPECT_EQ(m.points.at(7, 1, 3), 2);
  EXPECT_EQ(m.points.at(2, 0, 0), -7) << "elements past the list are not written";
  // Another channel count or type is refused.
  da_test::Owned<std::int32_t> three(8, 2, 3, TYP_INT32);
  EXPECT_EQ(probe->selectPoints(&three, &m.edges), -1);
  da_test::Owned<float> reals(8, 2, 4, TYP_REAL32);
  EXPECT_EQ(probe->selectPoints(&reals, &m.edges), -1);
  da_test::Owned<std::int32_t> narrower(7, 2, 4, TYP_INT32);
  EXPECT_EQ(probe->selectPoints(&narrower, &m.edges), -1);
}

// A pair's displacement is the current column minus the previous one, so 203 against 200 counts in
// bin 3 while 203 against 10 gives 193 and falls outside. The limits themselves belong to the
// range: with -10 to 10, the pair 20 and 10 still counts. Points are paired only within their own
// row and channel.
TEST(EdgesDirAnalyzer, CorrelationCountsEveryPairInRangeOnce) {
  struct Case {
    const char* name;
    const char* minSpeed;
    const char* maxSpeed;
    std::vector<int> curr, prev;  // columns of one row and channel
    std::vector<std::pair<int, float>> bins;  // displacement, count
  };
  const Case cases[] = {
      // A previous point too far to the left must not end the scan before the match at its right.
      {"match right of a far point", "-100", "100", {203}, {10, 200}, {{3, 1.0f}}},
      {"all pairs", "-100", "100", {5, 20}, {1, 10, 18}, {{4, 1.0f}, {-5, 1.0f}, {-13, 1.0f}, {19, 1.0f},
                                                           {10, 1.0f}, {2, 1.0f}}},
      {"narrow range", "-20", "20", {5, 20}, {1, 10, 18}, {{4, 1.0f}, {-5, 1.0f}, {-13, 1.0f}, {19, 1.0f},
                                                         {10, 1.0f}, {2, 1.0f}}},
      {"narrower range", "-10", "10", {5, 20}, {1, 10, 18}, {{4, 1.0f}, {-5, 1.0f}, {10, 1.0f}, {2, 1.0f}}},
      {"range ends counted", "-20", "20", {11, 30}, {1, 40}, {{10, 1.0f}, {-10, 1.0f}}},
      {"one displacement many times", "-100", "100", {3, 6, 9}, {1, 4, 7}, {{2, 3.0f}, {5, 2.0f}, {-1, 2.0f},
                                                                            {8, 1.0f}, {-4, 1.0f}}},
      {"only forward range", "4", "100", {20}, {1, 10, 18}, {{19, 1.0f}, {10, 1.0f}}},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    // Scale 1 makes the speed limits equal to the bin limits, and a histogram sigma of 0 keeps the
    // counts as whole numbers that can be compared exactly.
    settings.setAt(kEdge, "histogramsigma", "0").setAt(kEdge, "frame-scale", "1");
    settings.setAt(kEdge, "min-speed", c.minSpeed).setAt(kEdge, "max-speed", c.maxSpeed);
    auto probe = EdgeReady(settings);
    EdgeMarks now(256, 1), before(256, 1);
    for (int x : c.curr) now.mark(x, 0, 1);
    for (int x : c.prev) before.mark(x, 0, 1);
    ASSERT_EQ(probe->selectPoints(&now.points, &now.edges), 0);
    ASSERT_EQ(probe->selectPoints(&before.points, &before.edges), 0);
    // The row starts at 9 in each bin, so the expected values come out only if the step clears the
    // histogram before it counts.
    HistRow hist(std::vector<float>(static_cast<std::size_t>(probe->bins()), 9.0f));
    ASSERT_EQ(probe->calcCorrelation(&hist.header, &now.points, &before.points), 0) << c.name;
    std::vector<float> expected(static_cast<std::size_t>(probe->bins()), 0.0f);
    for (const auto& [d, n] : c.bins) expected[static_cast<std::size_t>(d - probe->lowestBin())] += n;
    EXPECT_EQ(hist.values, expected) << c.name;
  }
}

TEST(EdgesDirAnalyzer, PointsInTheFirstAndLastColumnNeverMatch) {
  da_test::Settings settings;
  settings.setAt(kEdge, "histogramsigma", "0");
  auto probe = EdgeReady(settings);
  // Channel 0 has its current point in column 0 and channel 1 its previous point in column 63.
  // Each pair therefore lacks one listed partner and the histogram stays empty.
  EdgeMarks now(64, 1), before(64, 1);
  now.mark(0, 0, 0);
  before.mark(3, 0, 0);
  now.mark(60, 0, 1);
  before.mark(63, 0, 1);
  ASSERT_EQ(probe->selectPoints(&now.points, &now.edges), 0);
  ASSERT_EQ(probe->selectPoints(&before.points, &before.edges), 0);
  HistRow hist(std::vector<float>(101, 1.0f));
  ASSERT_EQ(probe->calcCorrelation(&hist.header, &now.points, &before.points), 0);
  EXPECT_EQ(hist.values, std::vector<float>(101, 0.0f));
  // With the points one column inside, both pairs count.
  now.mark(1, 0, 0);
  before.mark(62, 0, 1);
  ASSERT_EQ(probe->selectPoints(&now.points, &now.edges), 0);
  ASSERT_EQ(probe->selectPoints(&before.points, &before.edges), 0);
  ASSERT_EQ(probe->calcCorrelation(&hist.header, &now.points, &before.points), 0);
  // The pairs are now 1 - 3 and 60 - 62, both -2, so two channels add to the same bin, index 48.
  // The sum below confirms that nothing was counted elsewhere.
  EXPECT_EQ(hist.values[50 - 2], 2.0f);
  float sum = 0.0f;
  for (float v : hist.values) sum += v;
  EXPECT_EQ(sum, 2.0f);
  // A count that is no list of this image is refused, nothing read beyond the row.
  now.points.at(63, 0, 2) = 63;
  // A row of 64 columns can list only columns 1 to 62, so a count of 63 is impossible, and so is
  // the negative one tried next.
  EXPECT_EQ(probe->calcCorrelation(&hist.header, &now.points, &before.points), -1);
  now.points.at(63, 0, 2) = -1;
  EXPECT_EQ(probe->calcCorrelation(&hist.header, &now.points, &before.points), -1);
}

TEST(EdgesDirAnalyzer, AShiftOfThreeScaledPixelsGivesBinThreeAndSixPixels) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  EdgeLane lane;
  testing::internal::CaptureStdout();
  // The first significant frame has no predecessor. It only stores its tracks and adds no speed,
  // which is why five frames yield four speeds and a length of 4 x 6 = 24 px.
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, true), 0);
  for (int k = 1; k <= 4; ++k) {
    ASSERT_EQ(probe->pushFrame(lane.at(6 * k), nullptr, VPC_NONE, true), 0);
    EXPECT_EQ(probe->bin(), 3) << k;
    EXPECT_EQ(probe->getCurrOffset(), 6.0) << k;
    EXPECT_EQ(probe->direction(), FORWARD);
    EXPECT_GT(probe->getCurrWeight(), 0.0f);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 tests for a prefix: the output opens with displacement 3,
  // so the priming frame printed no line of its own.
  EXPECT_EQ(out.rfind("first local max: 3 (", 0), 0u) << out;
  EXPECT_EQ(probe->getSpeedVector(), std::vector<float>(4, 6.0f));
  EXPECT_EQ(probe->getPassInfo().passLength, 24.0);
}

TEST(EdgesDirAnalyzer, OffsetKeptAcrossUnprocessedFramesAndANonSignificantExitDecides) {
  da_test::Settings settings;
  // Three measured frames follow, so an N of 2 is enough for both pass directions to be decided at
  // the exit.
  settings.setAt(kEdge, "avg-frames-count", "2");
  auto probe = EdgeReady(settings);
  EdgeLane lane;
  testing::internal::CaptureStdout();
  // A non-significant enter frame only resets.
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, false), 0);
  EXPECT_EQ(probe->frames(), 0);
  EXPECT_EQ(probe->getPassInfo().passLength, 0.0);
  // The first of these four frames primes, because the enter frame was not significant. The other
  // three measure -8 px each, giving the length of -24.
  for (int k = 1; k <= 4; ++k) ASSERT_EQ(probe->pushFrame(lane.at(-8 * k), nullptr, VPC_NONE, true), 0);
  EXPECT_EQ(probe->getCurrOffset(), -8.0);
  const float weight = probe->getCurrWeight();
  for (int k = 0; k < 3; ++k) {
    // Position 100 would be a jump of 132 px from the last frame. With significant set to false
    // the picture is not measured, and offset, weight and frame count stay as they were.
    ASSERT_EQ(probe->pushFrame(lane.at(100), nullptr, VPC_NONE, false), 0);
    EXPECT_EQ(probe->getCurrOffset(), -8.0);
    EXPECT_EQ(probe->getCurrWeight(), weight);
  }
  EXPECT_EQ(probe->frames(), 4);
  EXPECT_EQ(probe->getPassInfo().directions.first.dir, UNKNOWN);
  // The directions are worked out on the exit control even though this frame is not measured: the
  // speed vector stays at three entries, but both ends change from UNKNOWN to BACKWARD.
  ASSERT_EQ(probe->pushFrame(lane.at(100), nullptr, VPC_EXIT, false), 0);
  testing::internal::GetCapturedStdout();
  const tro::diranalyzer::DirectionAnalyzerInfo info = probe->getPassInfo();
  EXPECT_EQ(info.directions.first.dir, BACKWARD);
  EXPECT_EQ(info.directions.second.dir, BACKWARD);
  EXPECT_EQ(info.passLength, -24.0);
  EXPECT_EQ(info.directions.first.confidence, 0.0);
  EXPECT_EQ(info.passDirectionInstability, 0.0);
  EXPECT_EQ(probe->getSpeedVector().size(), 3u);
  EXPECT_EQ(probe->directions(), (std::vector<Direction>(3, BACKWARD)));
  // The next enter starts over.
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, false), 0);
  EXPECT_EQ(probe->getCurrOffset(), 0.0);
  EXPECT_TRUE(probe->directions().empty());
  EXPECT_EQ(probe->getPassInfo().directions.first.dir, UNKNOWN);
}

TEST(EdgesDirAnalyzer, InterruptionNeedsAStopAfterMoving) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  EdgeLane lane;
  testing::internal::CaptureStdout();
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, true), 0);
  std::string flags;
  int position = 0;
  // Ten frames at 10 px satisfy both moving conditions of the default rule, which asks for a speed
  // difference of 8 and 8 moving frames. With fewer moving frames the stop that follows would not
  // count as an interruption.
  for (int k = 1; k <= 10; ++k) {
    position += 10;
    ASSERT_EQ(probe->pushFrame(lane.at(position), nullptr, VPC_NONE, true), 0);
    flags += probe->passInterrupted() ? '1' : '0';
  }
  for (int k = 1; k <= 7; ++k) {
    ASSERT_EQ(probe->pushFrame(lane.at(position), nullptr, VPC_NONE, true), 0);
    flags += probe->passInterrupted() ? '1' : '0';
  }
  testing::internal::GetCapturedStdout();
  // Ten moving frames of 10 px, then still: interrupted from the fifth still frame.
  EXPECT_EQ(flags, "00000000000000111");
}

// Each case spoils one internal image so that exactly the named step fails. The texts are the
// logged source expressions, so renaming a variable or changing an argument in one of those calls
// also changes what is expected here.
TEST(EdgesDirAnalyzer, EachFailingStepIsLoggedAndAnswersMinusFour) {
  struct Case {
    const char* image;  // made narrower (or of another type) after two frames; null: a short frame
    bool restart;       // after an enter, so the frame only primes
    const char* step;
  };
  const Case cases[] = {
      {nullptr, false, "createRoi(&czFrame, frame)"},
      {"scaledFrame*", false, "ScaleImage(scaledFrame, bgConverter.getValue(), QO_PIXEL)"},
      {"currTracks", false,
       "ruvo::getOneDimensionalBoundaryTracks(currTracks, scaledFrame, ruvo::BoundaryTracksType::VERTICAL, "
       "minTrackLength, frameGaussSmoothingSigmaX, frameGaussSmoothingSigmaY, dxEdgeThreshold, "
       "intensityRidgeThreshold)"},
      {"prevTracks", false, "deleteStaticEdges(prevMoveEdges, currMoveEdges, prevTracks, currTracks)"},
      {"currMoveEdges", false, "deleteStaticEdges(prevMoveEdges, currMoveEdges, prevTracks, currTracks)"},
      {"currPoints", false, "selectPoints(currPoints, currMoveEdges)"},
      {"prevPoints", false, "selectPoints(prevPoints, prevMoveEdges)"},
      {"currHistogram", false, "calcCorrelation(currHistogram, currPoints, prevPoints)"},
      {"prevTracks", true, "CopyDizImage(prevTracks, currTracks)"},
  };
  for (const Case& c : cases) {
    da_test::Settings settings;
    auto probe = EdgeReady(settings);
    EdgeLane lane;
    testing::internal::CaptureStdout();
    // Two good frames come first: one primes, the next measures. The spoiled frame then runs
    // through all the steps, except after a restart, where it primes again and so reaches the
    // copying of the tracks.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(probe->pushFrame(lane.at(8 * k), nullptr, VPC_NONE, true), 0);
    if (c.restart) {
      ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, false), 0);
    }
    tro_test::ScopedLogCapture log("NewDirectionAnalyzer");
    int status;
    if (c.image == nullptr) {
      // The default region covers rows 220 to 479, so it does not fit into a frame of 400 rows.
      std::vector<std::uint8_t> small(static_cast<std::size_t>(kEdgeFrameWidth) * 400, 90);
      const DizImg shorter{kEdgeFrameWidth, 400, kEdgeFrameWidth, 1, TYP_UINT8, 0, small.data(), nullptr};
      status = probe->pushFrame(&shorter, nullptr, VPC_NONE, true);
    } else {
      const std::string name = c.image;
      // A trailing asterisk means that the element type is changed instead of the width, and it
      // has to be cut off before the image is looked up by name.
      const bool retype = name.back() == '*';
      DizImg* image = probe->image(retype ? name.substr(0, name.size() - 1) : name);
      ASSERT_NE(image, nullptr) << c.image;
      // Only the header is altered, and a width one smaller stays within the allocated pixels. The
      // saved header is put back after the call so that the probe's image has its true description
      // again.
      const DizImg saved = *image;
      if (retype)
        image->element_type = TYP_INT32;
      else
        --image->width;
      status = probe->pushFrame(lane.at(16), nullptr, VPC_NONE, true);
      *image = saved;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -4) << c.step;
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + c.step + ") => "))
        << c.step << ": " << (log.messages(mxlog::CRITICAL).empty() ? "" : log.messages(mxlog::CRITICAL).back());
  }
}

TEST(EdgesDirAnalyzer, StaticEdgeRemovalLogsItsOwnSteps) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  da_test::Owned<std::uint8_t> a(16, 4, 4, TYP_UINT8), b(16, 4, 4, TYP_UINT8), c(16, 4, 4, TYP_UINT8),
      d(15, 4, 4, TYP_UINT8);
  tro_test::ScopedLogCapture log("?");
  // Only the fourth image differs, by one column, so the first two comparisons pass and the third
  // is the one logged.
  EXPECT_EQ(probe->deleteStaticEdges(&a, &b, &c, &d), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(checkEqualSizeDizImg(img1, img4, type, size, channels))"));
  da_test::Owned<std::uint8_t> e(16, 4, 3, TYP_UINT8), f(16, 4, 3, TYP_UINT8), g(16, 4, 3, TYP_UINT8),
      h(16, 4, 3, TYP_UINT8);
  // These four images agree with one another, so it is the channel count of 3 instead of 4 that is
  // refused, with -1 rather than -4.
  EXPECT_EQ(probe->deleteStaticEdges(&e, &f, &g, &h), -1);
}

TEST(EdgesDirAnalyzer, FramesOfAnotherTypeAreRefused) {
  da_test::Settings settings;
  auto probe = EdgeReady(settings);
  std::vector<std::uint16_t> wide(static_cast<std::size_t>(kEdgeFrameWidth) * kEdgeFrameHeight, 100);
  const DizImg sixteen{kEdgeFrameWidth, kEdgeFrameHeight, kEdgeFrameWidth * 2, 1, TYP_UINT16, 0,
                       reinterpret_cast<std::uint8_t*>(wide.data()), nullptr};
  EXPECT_EQ(probe->pushFrame(&sixteen, nullptr, VPC_NONE, true), -1);
  EXPECT_EQ(probe->pushFrame(nullptr, nullptr, VPC_NONE, true), -1);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kEdgeFrameWidth) * kEdgeFrameHeight * 3, 100);
  const DizImg three{kEdgeFrameWidth, kEdgeFrameHeight, kEdgeFrameWidth * 3, 3, TYP_UINT8, 0, rgb.data(), nullptr};
  EXPECT_EQ(probe->pushFrame(&three, nullptr, VPC_ENTER, true), -1);
  // A refused frame is not counted, not even the three-channel one that came with an enter
  // control.
  EXPECT_EQ(probe->frames(), 0);
  // Before init the region is -1: every frame fails at the region.
  EdgeProbe fresh;
  EdgeLane lane;
  tro_test::ScopedLogCapture log("NewDirectionAnalyzer");
  EXPECT_EQ(fresh.pushFrame(lane.at(0), nullptr, VPC_NONE, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(createRoi(&czFrame, frame)) => -1"));
}

}  // namespace
