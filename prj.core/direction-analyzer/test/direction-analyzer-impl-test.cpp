/*
 * Checks the rules DirectionAnalyzerImpl applies to a pass without pushing a frame through an
 * analyzer. BaseProbe stubs out init and pushFrame and writes speeds, thresholds, histogram and
 * region straight into the inherited state, so a test sets that state first and then calls the
 * query. Expected values are worked out by hand in small tables. The last test repeats two of the
 * rules on random series and compares them with a Python script fed by text lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "direction-analyzer/direction-analyzer-impl.h"

namespace {

using tro::diranalyzer::DirectionAnalyzerImpl;

// The base's state set by hand; one bin is 2 pixels per frame as with the old analyzer's defaults.
class BaseProbe : public DirectionAnalyzerImpl {
 public:
  int init(const tbf::PSubsystemServices&) override { return 0; }
  int pushFrame(const DizImg*, tro::PWheelPack, VPControl, bool) override { return 0; }
  // Works out as 2 * bin; 0.5 and 0.25 are exact in binary, so speeds can be compared with ==.
  float rescaleSpeed(int bin) const override { return static_cast<float>(bin * 0.5 / 0.25); }

  void setSpeeds(std::vector<float> s) { speeds = std::move(s); }
  void setRule(int still, int moving, double diff) {
    minStaticFramesCountToPassInterrupt = still;
    minMoveFramesCountToPassInterrupt = moving;
    minSpeedDiffToPassInterrupt = diff;
  }
  // Entry i of h is bin lowest + i, and maxSpeed is inclusive: seven entries from -3 end at 3.
  void setHistogram(const std::vector<float>& h, int lowest, int frames) {
    currHistogram.release();
    const DizImg prototype{static_cast<int>(h.size()), 1, 0, 1, TYP_REAL32, 0, nullptr, nullptr};
    ASSERT_EQ(CloneDizImagePrototype(currHistogram, &prototype), 0);
    std::copy(h.begin(), h.end(), reinterpret_cast<float*>(currHistogram.get()->data));
    minSpeed = lowest;
    maxSpeed = lowest + static_cast<int>(h.size()) - 1;
    frameCount = frames;
  }
  void setRoi(int x, int y, int w, int h) { roi = Roi{x, y, w, h}; }
};

TEST(DirectionAnalyzerBase, FreshAndResetSummaries) {
  BaseProbe probe;
  const auto fresh = probe.getPassInfo();
  EXPECT_EQ(fresh.directions.first.dir, tro::diranalyzer::UNKNOWN);
  EXPECT_EQ(fresh.directions.first.confidence, 0.0);
  EXPECT_EQ(fresh.directions.second.dir, tro::diranalyzer::UNKNOWN);
  EXPECT_EQ(fresh.directions.second.confidence, 0.0);
  // A fresh object answers NaN for the length and 0 for the local maximum, while reset gives 0 and
  // -1, so the two states can be told apart.
  EXPECT_TRUE(std::isnan(fresh.passLength));
  EXPECT_EQ(fresh.passDirectionInstability, 0.0);
  EXPECT_EQ(probe.getCurLocalMax(), 0);
  probe.setSpeeds({1, 2});
  probe.reset();
  EXPECT_EQ(probe.getPassInfo().passLength, 0.0);
  EXPECT_TRUE(probe.getSpeedVector().empty());
  EXPECT_EQ(probe.getCurLocalMax(), -1);
}

TEST(DirectionAnalyzerBase, DirectionsAndTheirTexts) {
  BaseProbe probe;
  EXPECT_EQ(probe.calcDirection(0), tro::diranalyzer::UNKNOWN);
  EXPECT_EQ(probe.calcDirection(3), tro::diranalyzer::FORWARD);
  EXPECT_EQ(probe.calcDirection(-1), tro::diranalyzer::BACKWARD);
  EXPECT_STREQ(tro::diranalyzer::directionText(2), "FORWARD");
  EXPECT_STREQ(tro::diranalyzer::directionText(1), "BACKWARD");
  EXPECT_STREQ(tro::diranalyzer::directionText(0), "UNKNOWN");
  EXPECT_STREQ(tro::diranalyzer::directionText(3), "ERROR");
}

TEST(DirectionAnalyzerBase, InstabilityCountsSignChangesAgainstTheEntryBefore) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> speeds;
    double expected;
  };
  // The divisor is the number of entries: 2, -2, 3 changes sign twice in three, giving 2/3. A zero
  // or NaN between two signs hides the change but still counts in the divisor. An empty series
  // gives 0 rather than 0/0.
  const Case cases[] = {{{2, -2, 3}, 2.0 / 3},  {{2, 0, -2}, 0.0},       {{5}, 0.0},       {{}, 0.0},
                        {{2, nan, 3}, 0.0 / 3}, {{2, -2, nan}, 1.0 / 3}, {{0, 0, 0}, 0.0}, {{-1, 1, -1, 1}, 3.0 / 4}};
  for (const auto& c : cases) {
    BaseProbe probe;
    probe.setSpeeds(c.speeds);
    EXPECT_DOUBLE_EQ(probe.calcDirectionInstability(), c.expected) << c.speeds.size();
  }
}

TEST(DirectionAnalyzerBase, PassInterruptedRule) {
  struct Case {
    std::vector<float> speeds;
    int still, moving;
    double diff;
    bool expected;
  };
  // The series must end in at least S zeros, and up to M entries before them must be fast enough.
  // 5, 6, 7 average 6, which meets D = 6 but not 8. 1, 20, 20 averages 20 over the last two and
  // 13.67 over all three. Size counts, not sign, so -9 meets 8. With nothing moving before the
  // zeros, or M = 0, the zeros suffice; the NaN rows answer false.
  const Case cases[] = {
      {{5, 6, 7, 0, 0, 0, 0, 0}, 5, 8, 8.0, false}, {{5, 6, 7, 0, 0, 0, 0, 0}, 5, 8, 6.0, true},
      {{5, 6, 7, 0, 0, 0, 0}, 5, 8, 6.0, false},    {{0, 0, 0, 0, 0}, 5, 8, 8.0, true},
      {{0, 0, 0, 0}, 5, 8, 8.0, false},             {{}, 0, 8, 8.0, true},
      {{}, 1, 8, 8.0, false},                       {{}, -3, 8, 8.0, true},
      {{-9, -9, 0}, 1, 2, 8.0, true},               {{1, 20, 20, 0}, 1, 2, 20.0, true},
      {{1, 20, 20, 0}, 1, 3, 20.0, false},          {{9, NAN, 0}, 1, 8, 1.0, false},
      {{9, 0, NAN}, 0, 0, 1.0, false},              {{9, 9, 0}, 1, 0, 9.0, true},
  };
  for (const auto& c : cases) {
    BaseProbe probe;
    probe.setSpeeds(c.speeds);
    probe.setRule(c.still, c.moving, c.diff);
    EXPECT_EQ(probe.passInterrupted(), c.expected) << c.speeds.size() << " S " << c.still << " D " << c.diff;
  }
}

TEST(DirectionAnalyzerBase, SpeedDistributionTakesLocalMaximaBestFirst) {
  // Bins -3 .. 3 (2 px per frame each): maxima at index 1 (5), 3 (plateau 4,4: the second), 5 (5).
  const std::vector<float> h = {1, 5, 2, 4, 4, 5, 0};
  BaseProbe probe;
  probe.setHistogram(h, -3, 2);
  using Pairs = std::vector<DirectionAnalyzerImpl::SpeedCandidate>;
  // Index 3 (value 4) is not above its right neighbour (4); index 4 (4) is not above 5.
  EXPECT_EQ(probe.getCurrSpeedDistribution(5), (Pairs{{5.0f, 4}, {5.0f, -4}}));
  // Equal values are ordered by the higher speed, so a limit of one keeps 4 and drops -4.
  EXPECT_EQ(probe.getCurrSpeedDistribution(1), (Pairs{{5.0f, 4}}));
  EXPECT_EQ(probe.getCurrSpeedDistribution(0), Pairs{});
  EXPECT_EQ(probe.getCurrSpeedDistribution(-1), Pairs{});
  // Of the plateau 3, 3 the right bin is taken: index 2 is bin 0, speed 0. Index 4 is bin 2, speed
  // 4, and comes first by its value 7.
  probe.setHistogram({0, 3, 3, 2, 7, 1}, -2, 3);
  EXPECT_EQ(probe.getCurrSpeedDistribution(9), (Pairs{{7.0f, 4}, {3.0f, 0}}));
  // One frame has no earlier one to be compared with, so even a filled histogram yields nothing.
  probe.setHistogram(h, -3, 1);
  EXPECT_EQ(probe.getCurrSpeedDistribution(3), Pairs{});
  probe.setHistogram({9, 9}, 0, 4);
  EXPECT_EQ(probe.getCurrSpeedDistribution(3), Pairs{});
}

TEST(DirectionAnalyzerBase, CreateRoiFailsBeforeInitAndOutsideTheFrame) {
  da_test::Owned<std::uint8_t> frame(20, 10, 1, TYP_UINT8);
  BaseProbe probe;
  DizImg view{};
  EXPECT_LT(probe.createRoi(&view, &frame), 0);
  probe.setRoi(2, 3, 10, 5);
  EXPECT_EQ(probe.createRoi(&view, &frame), 0);
  EXPECT_EQ(view.width, 10);
  // The view shares the frame's pixels: row 3 times a stride of 20 plus column 2 is byte 62.
  EXPECT_EQ(view.data, frame.header.data + 3 * 20 + 2);
  probe.setRoi(12, 3, 10, 5);
  DizImg outside{};
  EXPECT_LT(probe.createRoi(&outside, &frame), 0);
}

// Python re-derives both rules on seeded series with zeros and NaN.
TEST(DirectionAnalyzerBase, RulesAgreeWithPythonOnSeededSeries) {
  constexpr int kSeries = 10000;
  std::mt19937 random(4049);
  std::uniform_int_distribution<int> length(0, 30), kind(0, 9), still(-1, 8), moving(-1, 10);
  std::uniform_real_distribution<float> speed(-40.0f, 40.0f);
  std::uniform_real_distribution<double> diff(0.0, 30.0);
  std::ostringstream requests;
  // 17 digits bring a double back unchanged from text, which the exact comparisons below need.
  requests.precision(17);
  std::vector<std::pair<double, bool>> ours;
  for (int s = 0; s < kSeries; ++s) {
    std::vector<float> series(static_cast<std::size_t>(length(random)));
    for (float& v : series) {
      const int k = kind(random);
      // Four in ten entries are zero and one in ten NaN, so still stretches and gaps come up
      // often. The rest are quarter steps, whose sums here are exact, so rounding cannot make the
      // two languages differ.
      v = k < 4 ? 0.0f : k == 4 ? std::numeric_limits<float>::quiet_NaN() : std::round(speed(random) * 4) / 4;
    }
    const int S = still(random), M = moving(random);
    const double D = diff(random);
    BaseProbe probe;
    probe.setSpeeds(series);
    probe.setRule(S, M, D);
    ours.emplace_back(probe.calcDirectionInstability(), probe.passInterrupted());
    requests << S << ' ' << M << ' ' << D;
    for (const float v : series) requests << ' ' << v;
    requests << '\n';
  }
  const std::vector<std::string> lines = da_test::RunPython("base_rules.py", requests.str());
  if (lines.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSeries));
  for (int s = 0; s < kSeries; ++s) {
    std::istringstream line(lines[static_cast<std::size_t>(s)]);
    // An empty line would leave -1 here, which no ratio of counts equals.
    double instability = -1;
    int interrupted = -1;
    line >> instability >> interrupted;
    EXPECT_EQ(ours[static_cast<std::size_t>(s)].first, instability) << "series " << s;
    EXPECT_EQ(ours[static_cast<std::size_t>(s)].second, interrupted == 1) << "series " << s;
  }
}

}  // namespace
