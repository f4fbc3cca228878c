// The exit's height and axle measurements: the searches on their own, then the sequence on a
// pipeline whose shield signal, height profile and wheel crossings the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovadezazada/exit-measurements.h"
#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace {

using pass_stage_test::Modules;
using pass_stage_test::PassStageHarness;

HeightMeterSignal SignalOf(std::initializer_list<HeightMeterPoint> points, int x = 0) {
  HeightMeterSignal signal;
  for (const auto& p : points) signal.points[p.frameNo] = p;
  signal.zoneCenterX = x;
  return signal;
}

TEST(ExitSearchesTest, PointAtFrameTakesTheNextStoredOrTheLast) {
  const HeightMeterSignal signal = SignalOf({{10, 50, false, false}, {12, 40, true, false}});
  EXPECT_EQ(tro::pointAtFrame(signal, 9).frameNo, 10);
  EXPECT_EQ(tro::pointAtFrame(signal, 11).frameNo, 12);
  EXPECT_EQ(tro::pointAtFrame(signal, 12).frameNo, 12);
  EXPECT_EQ(tro::pointAtFrame(signal, 30).frameNo, 12);
  EXPECT_EQ(tro::pointAtFrame(HeightMeterSignal{}, 5), (HeightMeterPoint{0, 0, true, true}));
}

TEST(ExitSearchesTest, MinimumTopOverAClosedRange) {
  const HeightMeterSignal signal =
      SignalOf({{4, 20, false, false}, {5, 40, false, false}, {6, 38, true, false}, {7, 38, false, false}, {8, 1}});
  const tro::RangeTop top = tro::minimumTop(signal, 5, 7);
  EXPECT_EQ(top.top, 38);
  EXPECT_EQ(top.frame, 6);
  EXPECT_TRUE(top.over);
  const tro::RangeTop none = tro::minimumTop(signal, 9, 20);
  EXPECT_EQ(none.frame, -1);
  EXPECT_EQ(none.top, -1);
  EXPECT_FALSE(none.over);
}

TEST(ExitSearchesTest, CrossingsAreDescribedAsLogged) {
  const HeightMeterSignal signal = SignalOf({{121, 45, true, false}, {130, 50, false, true}});
  EXPECT_EQ(tro::describeCrossings(signal, {120}), " (120, {t:121, y:45+})");
  EXPECT_EQ(tro::describeCrossings(signal, {120, 125}), " (120, {t:121, y:45+}) (125, {t:130, y:50-})");
  tro_test::ScopedLogCapture log("rovadezazada");
  const tro::AxleCrossing first = tro::findFirstAxleWheelTrackIntersection(signal, {120, 125}, "height-meter");
  EXPECT_EQ(first.first, 120);
  EXPECT_EQ(first.second.frameNo, 121);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Track intersections for height-meter: (120, {t:121, y:45+}) (125, {t:130, y:50-})"));
}

TEST(ExitSearchesTest, OneCrossingGivesAFirstAxleButNoPenultimate) {
  const HeightMeterSignal signal = SignalOf({{100, 30, false, false}});
  tro_test::ScopedLogCapture log("rovadezazada");
  EXPECT_EQ(tro::findFirstAxleWheelTrackIntersection(signal, {100}, "x").first, 100);
  const tro::AxleCrossing penultimate = tro::findPenultimateAxleWheelTrackIntersection(signal, {100}, "x");
  EXPECT_EQ(penultimate.first, -1);
  EXPECT_EQ(penultimate.second, (HeightMeterPoint{0, 0, true, true}));
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Track intersections count <= 1 for label x"));
  const tro::AxleCrossing none = tro::findFirstAxleWheelTrackIntersection(signal, {}, "x");
  EXPECT_EQ(none.first, -1);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Not found track intersections for x"));
  const tro::AxleCrossing second = tro::findPenultimateAxleWheelTrackIntersection(signal, {100, 140, 160}, "x");
  EXPECT_EQ(second.first, 140);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "PenultimateWheelHeight = 30 on frame 140"));
}

TEST(ExitSearchesTest, ShieldActivationsMerge) {
  struct Row {
    tro::passdetector::ShieldActivations in;
    int border;
    tro::passdetector::ShieldActivations out;
  };
  const Row rows[] = {
      {{{10, 20}, {23, 40}, {50, 60}}, 5, {{10, 40}, {50, 60}}},
      {{{10, 20}, {25, 40}}, 5, {{10, 20}, {25, 40}}},
      {{{10, 20}, {21, 22}, {24, 30}, {31, 33}}, 5, {{10, 33}}},
      {{}, 5, {}},
      {{{1, 2}}, 5, {{1, 2}}},
  };
  for (const Row& row : rows) {
    tro::passdetector::ShieldActivations activations = row.in;
    tro::mergeShieldActivations(activations, row.border);
    EXPECT_EQ(activations, row.out);
  }
}

struct TailgaterCase {
  const char* name;
  tro::passdetector::ShieldActivations merged;
  std::vector<int> w;
  bool enabled;
  bool postAxis;
  int minWheels;
  int border;
  bool detected;
};

void PrintTo(const TailgaterCase& c, std::ostream* os) { *os << c.name; }

// w = 100, 130, 160, 190: border (130 + 320) / 3 = 150; 4 * (190 - 160) = 120 > L.last - 150.
const TailgaterCase kTailgaterCases[] = {
    {"detected", {{90, 140}, {170, 200}}, {100, 130, 160, 190}, true, true, 4, 150, true},
    {"disabled", {{90, 140}, {170, 200}}, {100, 130, 160, 190}, false, true, 4, 300, false},
    {"pre_axis", {{90, 140}, {170, 200}}, {100, 130, 160, 190}, true, false, 4, 300, false},
    {"one_activation", {{90, 200}}, {100, 130, 160, 190}, true, true, 4, 300, false},
    {"too_few_crossings", {{90, 140}, {170, 200}}, {130, 160, 190}, true, true, 4, 300, false},
    {"setting_below_three", {{90, 140}, {170, 200}}, {160, 190}, true, true, 2, 300, false},
    {"last_too_long", {{90, 140}, {170, 280}}, {100, 130, 160, 190}, true, true, 4, 150, false},
    {"no_gap_between_axles", {{90, 170}, {175, 200}}, {100, 130, 160, 190}, true, true, 4, 150, false},
    {"last_starts_after_last_axle", {{90, 140}, {191, 200}}, {100, 130, 160, 190}, true, true, 4, 150, false},
    {"last_ends_before_penultimate", {{90, 140}, {145, 155}}, {100, 130, 160, 190}, true, true, 4, 150, false},
};

class TailgaterTable : public testing::TestWithParam<TailgaterCase> {};

TEST_P(TailgaterTable, BorderAndVerdict) {
  const TailgaterCase& c = GetParam();
  const tro::TailgaterVerdict verdict = tro::judgeTailgater(c.merged, c.w, 300, c.enabled, c.postAxis, c.minWheels);
  EXPECT_EQ(verdict.border, c.border);
  EXPECT_EQ(verdict.detected, c.detected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TailgaterTable, testing::ValuesIn(kTailgaterCases),
                         [](const testing::TestParamInfo<TailgaterCase>& param) { return std::string(param.param.name); });

// The sequence: the shield signal at column 40, the height profile at column 60.
class ExitSequence : public testing::Test {
 protected:
  ExitSequence() : pipeline(modules) {
    pipeline.frameNo = 200;
    modules.classification->enterFrameNo = 100;
    modules.shield->signal.zoneCenterX = 40;
    modules.heightMeter->profile.zoneCenterX = 60;
    // Unfiltered tops keep the cases readable; the filter itself is the signal's own.
    pipeline.heightSignalFilterWind = 0;
  }
  tro::ExitMeasurements Measure() {
    tro::ExitMeasurements m;
    EXPECT_EQ(pipeline.measureExit(m, modules.integrator->result), 0);
    return m;
  }
  std::string Key(const char* key) { return pipeline.tree.data().get(std::string("vp.") + key, "?"); }

  Modules modules;
  PassStageHarness pipeline;
};

TEST_F(ExitSequence, EmptyShieldSignalTakesTheHeightMeter) {
  modules.heightMeter->profile = SignalOf({{150, 70, false, false}, {190, 65, false, false}}, 60);
  const tro::ExitMeasurements m = Measure();
  EXPECT_EQ(Key("y-top-source"), "height-meter");
  EXPECT_EQ(Key("y-second-top-source"), "height-meter");
  EXPECT_EQ(Key("y-fa-top-source"), "height-meter");
  EXPECT_EQ(m.hmYTop, 65);
  EXPECT_EQ(m.scYTop, 65);
  EXPECT_EQ(m.tgBorder, 200);
  EXPECT_EQ(m.hmFirstPartTop, 65);
  EXPECT_EQ(m.secondPartTop, -1);  // the height meter's part [200, 199] is empty
  EXPECT_EQ(m.yShieldFirstAxleTop, -1);
  EXPECT_EQ(m.firstAxleFrame, -1);
}

TEST_F(ExitSequence, ShieldTopsAndFirstAxles) {
  modules.shield->signal =
      SignalOf({{120, 50, false, false}, {140, 42, false, false}, {180, 45, false, false}, {200, 47, false, false}}, 40);
  modules.heightMeter->profile = SignalOf({{130, 60, false, false}, {170, 55, false, false}}, 60);
  modules.integrator->crossings = {{40, {125, 175}}, {60, {128, 178}}};
  const tro::ExitMeasurements m = Measure();
  EXPECT_EQ(Key("y-top-source"), "shield-controller");
  EXPECT_EQ(Key("y-second-top-source"), "shield-controller");
  EXPECT_EQ(Key("y-fa-top-source"), "shield-controller");
  EXPECT_EQ(m.scYTop, 42);
  EXPECT_EQ(m.scTopFrame, 140);
  EXPECT_EQ(m.yShieldFirstAxleTop, 42);  // the point at 125 is the one stored at 140
  EXPECT_EQ(m.yHmFirstAxleTop, 60);      // the point at 128 is the one stored at 130
  EXPECT_EQ(m.firstAxleFrame, 128);
  EXPECT_EQ(m.penultimateAxleTop, 42);
  EXPECT_EQ(m.firstPartTop, 42);
  EXPECT_EQ(m.secondPartTop, 47);
  EXPECT_EQ(m.hmYTop, 55);
  EXPECT_EQ(m.scCrossings, (std::vector<int>{125, 175}));
  EXPECT_TRUE(modules.shield->signal.points.empty());
}

TEST_F(ExitSequence, TopOfZeroIsNoFirstAxle) {
  modules.shield->signal = SignalOf({{120, 0, false, false}, {180, 45, false, false}}, 40);
  modules.heightMeter->profile = SignalOf({{130, 60, false, false}}, 60);
  modules.integrator->crossings = {{40, {110}}, {60, {129}}};
  const tro::ExitMeasurements m = Measure();
  EXPECT_EQ(Key("y-fa-top-source"), "height-meter");
  EXPECT_EQ(m.yShieldFirstAxleTop, 60);
  EXPECT_EQ(m.firstAxleFrame, 129);
}

TEST_F(ExitSequence, ShieldOverTheRangeAndLowerThanTheMeterYields) {
  modules.shield->signal = SignalOf({{120, 80, true, false}, {180, 90, false, false}}, 40);
  modules.heightMeter->profile = SignalOf({{130, 60, false, false}}, 60);
  const tro::ExitMeasurements m = Measure();
  EXPECT_EQ(Key("y-top-source"), "height-meter");
  EXPECT_EQ(m.scYTop, 60);
  EXPECT_EQ(Key("y-second-top-source"), "height-meter");
}

// Which top the first axle takes: the shield's, unless the pass hid the whole board (the shield
// reads no higher than its top row, 20 here) and the height meter reads the axle higher. The
// shield's signal crosses at 125, the meter's at 128.
struct FirstAxleCase {
  const char* name;
  std::vector<HeightMeterPoint> shield;  // at column 40
  std::vector<HeightMeterPoint> meter;   // at column 60
  bool meterCrosses;
  const char* source;
  int faTop;
};

void PrintTo(const FirstAxleCase& c, std::ostream* os) { *os << c.name; }

const FirstAxleCase kFirstAxleCases[] = {
    // A car under the board's top: the shield's top, whatever the meter says.
    {"car_on_the_board", {{125, 60, false, false}, {140, 55, false, false}}, {{128, 70, false, false}}, true,
     "shield-controller", 60},
    {"meter_higher_on_the_board", {{125, 60, false, false}, {140, 55, false, false}}, {{128, 30, false, false}}, true,
     "shield-controller", 60},
    // A bus: the whole board hidden at the axle, the meter above it.
    {"over_at_the_axle", {{125, 20, true, false}, {140, 20, true, false}}, {{128, 12, false, false}}, true,
     "height-meter", 12},
    // A van hides the whole board, but at its axle a feature of the top row showed its contrast.
    {"a_row_below_the_top_in_a_covering_pass", {{120, 20, true, false}, {125, 28, false, false}, {130, 20, true, false}},
     {{128, 12, false, false}}, true, "height-meter", 12},
    // ... or at an edge of its own a little lower, which the meter saw over it.
    {"window_edge_in_a_covering_pass", {{120, 20, true, false}, {125, 28, false, false}, {130, 20, true, false}},
     {{128, 24, false, false}}, true, "height-meter", 24},
    // The meter reads lower than the board's top: the shield's row is the better of the two.
    {"over_but_meter_lower", {{125, 20, true, false}, {140, 20, true, false}}, {{128, 25, false, false}}, true,
     "shield-controller", 20},
    // No crossing of the meter's column: the shield's row is all there is.
    {"over_meter_without_crossing", {{125, 20, true, false}}, {{128, 12, false, false}}, false, "shield-controller", 20},
    // A car first, then a bus that hides the whole board in the same pass: the car's axle is on
    // the board, and the meter reads it there.
    {"car_then_bus", {{125, 60, false, false}, {170, 20, true, false}}, {{128, 62, false, false}}, true,
     "shield-controller", 60},
};

class FirstAxleSource : public ExitSequence, public testing::WithParamInterface<FirstAxleCase> {};

TEST_P(FirstAxleSource, TopAndSource) {
  const FirstAxleCase& c = GetParam();
  modules.shield->signal.zoneCenterX = 40;
  for (const HeightMeterPoint& p : c.shield) modules.shield->signal.points[p.frameNo] = p;
  modules.heightMeter->profile.zoneCenterX = 60;
  for (const HeightMeterPoint& p : c.meter) modules.heightMeter->profile.points[p.frameNo] = p;
  modules.integrator->crossings = {{40, {125}}};
  if (c.meterCrosses) modules.integrator->crossings[60] = {128};
  const tro::ExitMeasurements m = Measure();
  EXPECT_EQ(Key("y-fa-top-source"), c.source);
  EXPECT_EQ(m.yShieldFirstAxleTop, c.faTop);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstAxleSource, testing::ValuesIn(kFirstAxleCases),
                         [](const testing::TestParamInfo<FirstAxleCase>& param) { return std::string(param.param.name); });

TEST_F(ExitSequence, SnapshotsOfEveryCrossingAndTheExtendedMargins) {
  const auto output = pipeline.registerOutput();
  const auto buffer = pipeline.registerFrameBuffer();
  for (int n = 90; n <= 200; ++n) buffer->hold(pass_stage_test::MakeFrame(n));
  pipeline.extendedShapshotModeEnabled = true;
  pipeline.extendedShapshotModeInterval = 5;
  modules.integrator->crossings = {{40, {100, 120, 140}}};
  Measure();
  std::vector<int> frames;
  for (const auto& [name, n] : output->savedImages) frames.push_back(n);
  // Three crossings halve the margin to 2.
  EXPECT_EQ(frames, (std::vector<int>{98, 100, 102, 118, 120, 122, 138, 140, 142}));
}

TEST_F(ExitSequence, VisualizerGetsTheTops) {
  auto vis = std::make_shared<pass_stage_test::RecordingVisualizer>();
  pipeline.setVisualizer(vis);
  modules.shield->signal = SignalOf({{120, 50, false, false}}, 40);
  modules.integrator->result.yWheelsPx = 300;
  Measure();
  EXPECT_EQ(vis->keys(), (std::vector<std::string>{"y-total-top", "y-fa-top", "y-wheels"}));
  EXPECT_EQ(vis->updates[0].second.asInt(), 50);
  EXPECT_EQ(vis->updates[1].second.asInt(), -1);
  EXPECT_EQ(vis->updates[2].second.asInt(), 300);
}

}  // namespace
