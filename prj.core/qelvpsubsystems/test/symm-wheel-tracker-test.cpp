// The symmetric tracker kind: its settings and their refusals, the visibility rule at the search
// rectangle's border, the choice of the centre on hand-made maps, and the map of a real frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qelvpsubsystems/symm-wheel-tracker.h"
#include "ruvoimgprc/structure-tensor.h"
#include "test-support/log-capture.h"
#include "wheel-tracker-test-support.h"

namespace {

using namespace wheel_tracker_test;

class SymmProbe : public tro::SymmWheelTracker {
 public:
  using tro::SymmWheelTracker::deltaX_;
  using tro::SymmWheelTracker::deltaY_;
  using tro::SymmWheelTracker::frameImage;
  using tro::SymmWheelTracker::trackWheel;
};

struct SymmInitCase {
  const char* name;
  const char* key;
  const char* value;
  int status;
};

class SymmTrackerInit : public ::testing::TestWithParam<SymmInitCase> {};

TEST_P(SymmTrackerInit, RefusesUnusableStepAndSigmaNamingTheKey) {
  const SymmInitCase& c = GetParam();
  auto settings = TrackerSettings("symm-wheel-tracker");
  settings.set(c.key, c.value);
  SymmProbe tracker;
  tro_test::ScopedLogCapture log("WheelTracker");
  EXPECT_EQ(tracker.init(settings.services()), c.status);
  if (c.status < 0) {
    EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + c.key + "\"")) << c.key;
    // Refused: the tracker may be initialised again once the setting is mended.
    auto mended = TrackerSettings("symm-wheel-tracker");
    EXPECT_EQ(tracker.init(mended.services()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SymmTrackerInit,
                         ::testing::Values(SymmInitCase{"step_0", "step", "0", -31},
                                           SymmInitCase{"step_negative", "step", "-2", -31},
                                           SymmInitCase{"step_1", "step", "1", 0},
                                           SymmInitCase{"step_text", "step", "three", 0},  // default 3
                                           SymmInitCase{"sigma_0", "sigma", "0", -31},
                                           SymmInitCase{"sigma_negative", "sigma", "-1.5", -31},
                                           SymmInitCase{"sigma_nan_text", "sigma", "nan", 0},  // does not parse: default
                                           SymmInitCase{"sigma_huge", "sigma", "1e308", 0},
                                           SymmInitCase{"sigma_small", "sigma", "0.001", 0},
                                           SymmInitCase{"threshold_text", "threshold", "x", 0}),
                         [](const ::testing::TestParamInfo<SymmInitCase>& symmCase) {
                           return std::string(symmCase.param.name);
                         });

struct NarrowCase {
  const char* deltaX;
  const char* deltaY;
  double expectedX, expectedY;
};

TEST(SymmTrackerMargins, BaseMarginsAreNarrowedByHalfNotBelowZero) {
  for (const NarrowCase& c : {NarrowCase{nullptr, nullptr, 1.0, 1.0}, NarrowCase{"0.3", "0.5", 0.0, 0.0},
                              NarrowCase{"2.25", "0.75", 1.75, 0.25}}) {
    auto settings = TrackerSettings("symm-wheel-tracker");
    if (c.deltaX != nullptr) settings.set("delta-x", c.deltaX).set("delta-y", c.deltaY);
    SymmProbe tracker;
    ASSERT_EQ(tracker.init(settings.services()), 0);
    EXPECT_EQ(tracker.deltaX_, c.expectedX);
    EXPECT_EQ(tracker.deltaY_, c.expectedY);
    EXPECT_FALSE(std::signbit(tracker.deltaX_));
  }
}

struct VisibilityCase {
  const char* name;
  ruvo::TRect<int> rect;
  bool kept;
};

class SymmTrackerVisibility : public ::testing::TestWithParam<VisibilityCase> {};

// Wheel of size 100 at (200, 150): box columns 150 .. 249, rows 100 .. 199. A flat frame gives a flat zero
// map, which min-confidence 0 accepts, so only the visibility rule can lose the wheel.
TEST_P(SymmTrackerVisibility, BoxMustLieInsideByRowsAndEveryColumn) {
  const VisibilityCase& c = GetParam();
  auto settings = TrackerSettings("symm-wheel-tracker");
  settings.set("min-confidence", "0");
  SymmProbe tracker;
  ASSERT_EQ(tracker.init(settings.services()), 0);
  auto frame = FlatFrame(400, 300, 90);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  tro::Wheel wheel = MakeWheel(1, 200, 150, 100);
  ASSERT_EQ(tracker.trackWheel(wheel, c.rect), 0);
  EXPECT_EQ(wheel.size != 0, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SymmTrackerVisibility,
    ::testing::Values(VisibilityCase{"rows_60_inside_below", {0, 140, 400, 60}, true},
                      VisibilityCase{"rows_59_inside_below", {0, 141, 400, 59}, false},
                      VisibilityCase{"rows_60_inside_above", {0, 40, 400, 120}, true},
                      VisibilityCase{"rows_59_inside_above", {0, 40, 400, 119}, false},
                      VisibilityCase{"columns_exact", {150, 0, 100, 300}, true},
                      VisibilityCase{"one_column_beyond_left", {151, 0, 150, 300}, false},
                      VisibilityCase{"one_column_beyond_right", {100, 0, 149, 300}, false},
                      VisibilityCase{"empty_rect", {400, 300, 0, 0}, false}),
    [](const ::testing::TestParamInfo<VisibilityCase>& visCase) { return std::string(visCase.param.name); });

// A 12 x 10 real map filled with `value`, then the listed pixels set.
struct MapPixel {
  int x, y;
  float value;
};

std::unique_ptr<Scoped_DizImg> MakeMap(float value, const std::vector<MapPixel>& pixels) {
  auto map = MakeFrame(12, 10, [](int, int) { return 0; }, TYP_REAL32);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) reinterpret_cast<float*>(GetDizImageLine(map->get(), y))[x] = value;
  for (const MapPixel& p : pixels) reinterpret_cast<float*>(GetDizImageLine(map->get(), p.y))[p.x] = p.value;
  return map;
}

struct LocateCase {
  const char* name;
  float fill;
  std::vector<MapPixel> pixels;
  int centreRow;
  double minConfidence;
  bool found;
  int column, row;
};

class SymmTrackerLocate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(SymmTrackerLocate, PicksFirstStrictMaximaAndWeightsTheColumnInPlace) {
  const LocateCase& c = GetParam();
  auto map = MakeMap(c.fill, c.pixels);
  auto original = MakeMap(c.fill, c.pixels);
  int column = -1, row = -1;
  ASSERT_EQ(tro::SymmWheelTracker::locateSymmetryCentre(map->get(), c.centreRow, 3.0, c.minConfidence, column, row),
            c.found);
  if (!c.found) return;
  EXPECT_EQ(column, c.column);
  EXPECT_EQ(row, c.row);
  for (int y = 0; y < 10; ++y) {
    const double d = c.centreRow - y;
    const float weight = static_cast<float>(std::exp(-(d * d) / 18.0));
    EXPECT_EQ(FloatAt(map->get(), column, y), FloatAt(original->get(), column, y) * weight) << y;
    if (column != 0) {
      EXPECT_EQ(FloatAt(map->get(), 0, y), FloatAt(original->get(), 0, y));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SymmTrackerLocate,
    ::testing::Values(
        // A flat map: column 0; its weighted column peaks at the previous centre row, row 0 when
        // that row is the rectangle's top.
        LocateCase{"flat_above_confidence", 0.5f, {}, 0, 0.01, true, 0, 0},
        LocateCase{"flat_at_confidence", 0.25f, {}, 0, 0.25, true, 0, 0},
        LocateCase{"flat_centre_row_6", 0.5f, {}, 6, 0.01, true, 0, 6},
        LocateCase{"flat_below_confidence", 0.2f, {}, 6, 0.25, false, 0, 0},
        // 0.01f lies just below the double 0.01: a map of at most 0.01 loses the wheel
        LocateCase{"float_001_below_default", 0.01f, {}, 6, 0.01, false, 0, 0},
        LocateCase{"all_zero_zero_confidence", 0.0f, {}, 6, 0.0, true, 0, 0},
        LocateCase{"tie_first_in_row_order", 0.1f, {{9, 2, 0.8f}, {3, 2, 0.8f}, {1, 4, 0.8f}}, 2, 0.01, true, 3, 2},
        LocateCase{"tie_earlier_row_wins", 0.1f, {{7, 1, 0.8f}, {2, 5, 0.8f}}, 1, 0.01, true, 7, 1},
        // rows 3 and 7 of column 4 equally far from row 5: the upper one
        LocateCase{"row_tie_upper", 0.1f, {{4, 3, 0.9f}, {4, 7, 0.9f}}, 5, 0.01, true, 4, 3},
        // the pull toward row 8 beats a slightly stronger vote at row 2
        LocateCase{"pulled_to_previous_row", 0.0f, {{4, 2, 0.9f}, {4, 8, 0.5f}}, 8, 0.01, true, 4, 8},
        LocateCase{"centre_row_outside_map", 0.0f, {{6, 0, 0.5f}, {6, 9, 0.5f}}, 40, 0.01, true, 6, 9}),
    [](const ::testing::TestParamInfo<LocateCase>& locateCase) { return std::string(locateCase.param.name); });

// A bright ring on a dark textured ground: the map of the search rectangle is the library's
// symmetry map of that part of the frame; after the step image 6 holds it with the chosen column
// weighted, and the centre is the map's choice.
TEST(SymmTrackerMap, ImageSixHoldsTheWeightedMapOfTheSearchRectangle) {
  auto settings = TrackerSettings("symm-wheel-tracker");
  SymmProbe tracker;
  ASSERT_EQ(tracker.init(settings.services()), 0);
  auto frame = MakeFrame(240, 120, [](int x, int y) {
    const double r = std::hypot(x - 121.0, y - 58.0);
    const int ground = 40 + (x * 13 + y * 7) % 11;
    return (r > 14 && r < 20) ? 200 : ground;
  });
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  tracker.addWheel(MakeWheel(1, 118, 60, 36));
  ASSERT_EQ(tracker.pushFrame(frame->get(), 1), 0);
  ASSERT_EQ(tracker.getWheels().size(), 1u);
  const tro::Wheel found = tracker.getWheels()[0];
  EXPECT_NEAR(found.x, 121, 2);
  EXPECT_NEAR(found.y, 58, 2);
  EXPECT_EQ(found.size, 36);

  // The reference map, from the same float frame and rectangle.
  const ruvo::TRect<int> rect = tro::WheelTracker::searchRect(tro::Wheel{.x = 118, .y = 60, .size = 36}, 1.0, 1.0,
                                                              240, 120);
  DizImg source{};
  ASSERT_EQ(GetDizImageRegion(&source, tracker.frameImage(7), rect.x, rect.y, rect.width, rect.height), 0);
  auto reference = MakeFrame(rect.width, rect.height, [](int, int) { return 0; }, TYP_REAL32);
  ASSERT_EQ(ruvo::DizImageSymmCenter(reference->get(), &source, 3.0, 3.0, 3, 0.01f, nullptr), 0);
  DizImg map{};
  ASSERT_EQ(GetDizImageRegion(&map, tracker.frameImage(6), rect.x, rect.y, rect.width, rect.height), 0);
  const int column = found.x - rect.x;
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      float expected = FloatAt(reference->get(), x, y);
      if (x == column) {
        const double d = 60 - (rect.y + y);
        expected *= static_cast<float>(std::exp(-(d * d) / 18.0));
      }
      ASSERT_EQ(FloatAt(&map, x, y), expected) << x << "," << y;
    }
  }
}

}  // namespace
