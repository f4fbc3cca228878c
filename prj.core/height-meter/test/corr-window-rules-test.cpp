// The per-window rules of a measured frame as one table over hand-made correlation records: each
// branch at its boundaries (the float32 values widened to double, so 0.05f, 0.1f, 0.3f and 0.001f
// lie just above their double constants), the check against the previous frame, the carry from
// window to window and the top window.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "height-meter/corr-height-meter.h"

namespace {

using tro::heightmeter::WindowCorr;

WindowCorr Rec(float sA, float sB, float meanA, float meanB, float co) {
  WindowCorr r;
  r.sumSqDev1 = sA;
  r.sumSqDev2 = sB;
  r.mean1 = meanA;
  r.mean2 = meanB;
  r.sumCoDev = co;
  return r;
}

// A window the rules set to 0: flat in both, same brightness.
const WindowCorr kStill = Rec(0.01f, 0.01f, 0.5f, 0.5f, 0);
// Textured windows whose dissimilarity is about d.
WindowCorr Textured(double d) { return Rec(0.5f, 0.5f, 0.5f, 0.5f, static_cast<float>((1 - d) * 0.5)); }
float Below(float v) { return std::nextafter(v, 0.0f); }

// One window (window 1 of two) with an old value of 0.5: 0 and 0.8 (T) and 0.5 (kept) tell the
// branches apart; "d" rows give the dissimilarity (1 with co-deviation 0).
struct OneWindow {
  const char* name;
  WindowCorr rec;
  float expected;
};

TEST(CorrWindowRules, BranchesAtTheirBoundaries) {
  const float kT = 0.8f;
  const OneWindow cases[] = {
      {"flat, same brightness", Rec(Below(0.05f), 0.01f, 0.5f, 0.5f, 0), 0},
      {"Smax 0.05 is not flat", Rec(0.05f, 0.05f, 0.5f, 0.5f, 0), 1},
      {"flat, delta just under 0.1", Rec(0.01f, 0.01f, Below(0.1f), 0, 0), 0},
      {"flat, delta 0.1 keeps", Rec(0.01f, 0.01f, 0.1f, 0, 0), 0.5f},
      {"flat, delta just under 0.3 keeps", Rec(0.01f, 0.01f, Below(0.3f), 0, 0), 0.5f},
      {"flat, delta 0.3 counts", Rec(0.01f, 0.01f, 0.3f, 0, 0), kT},
      {"one flat, Smax under 0.1, delta under 0.1", Rec(Below(0.1f), Below(0.001f), 0.5f, 0.5f, 0), 0},
      {"one flat, Smax 0.1 keeps", Rec(0.1f, Below(0.001f), 0.5f, 0.5f, 0), 0.5f},
      {"one flat, delta 0.1 keeps", Rec(0.06f, Below(0.001f), 0.1f, 0, 0), 0.5f},
      {"one flat, delta 0.3 counts", Rec(0.5f, 0, 0.3f, 0, 0), kT},
      {"Smin 0.001 is not flat", Rec(0.5f, 0.001f, 0.5f, 0.5f, 0), 1},
      // Window 1 with the pass top at 2: 2 - 1 is not above 5, so the weak pair is measured.
      {"weak pair near the pass top", Rec(0.06f, 0.02f, 0.5f, 0.5f, 0), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> signal = {0.0f, 0.5f};
    const int top = tro::heightmeter::evaluateWindows(signal, {kStill, c.rec}, 2, 0.8,
                                                      [](int, WindowCorr&) { return -99; });
    EXPECT_EQ(signal[1], c.expected);
    EXPECT_EQ(signal[0], 0.0f);
    EXPECT_EQ(top, c.expected >= 0.8f ? 1 : 2);
  }
}

// Several windows: the pass top, the weak-pair rule's distance to it, the previous-frame check and
// the carry.
struct ManyWindows {
  const char* name;
  int passTopWindow;
  double threshold;
  std::vector<float> signalIn;
  std::vector<WindowCorr> current;
  std::map<int, WindowCorr> previous;
  std::vector<float> expected;
  int expectedTop;
  std::vector<int> asked;
};

TEST(CorrWindowRules, PassTopPreviousFrameAndCarry) {
  const float kT = 0.8f;
  const WindowCorr weak = Rec(0.09f, Below(0.025f), 0.5f, 0.5f, 0);  // d = 1 when measured
  const WindowCorr counts = Rec(0.5f, 0.5f, 0.5f, 0.5f, 0);          // d = 1
  const WindowCorr ambiguous = Rec(0.01f, 0.01f, 0.2f, 0, 0);        // keeps max(old, carry)
  const WindowCorr jump = Rec(0.01f, 0.01f, 0.4f, 0, 0);             // T
  const ManyWindows cases[] = {
      {"weak pair 6 windows below the pass top keeps", 7, 0.8, {0, 0.3f, 0, 0, 0, 0, 0, 0},
       {kStill, weak, kStill, kStill, kStill, kStill, kStill, kStill}, {}, {0, 0.3f, 0, 0, 0, 0, 0, 0}, 8, {}},
      {"weak pair 5 windows below the pass top is measured", 6, 0.8, {0, 0.3f, 0, 0, 0, 0, 0, 0},
       {kStill, weak, kStill, kStill, kStill, kStill, kStill, kStill}, {{1, Textured(0.5)}},
       {0, 1, 0, 0, 0, 0, 0, 0}, 1, {1}},
      {"Smin 0.025 is measured even far below", 7, 0.8, {0, 0.3f, 0, 0, 0, 0, 0, 0},
       {kStill, Rec(0.09f, 0.025f, 0.5f, 0.5f, 0), kStill, kStill, kStill, kStill, kStill, kStill},
       {{1, Textured(0.5)}}, {0, 1, 0, 0, 0, 0, 0, 0}, 1, {1}},
      {"no check before the pass has a top", 4, 0.8, {0, 0, 0, 0}, {kStill, counts, counts, counts}, {},
       {0, 1, 1, 1}, 1, {}},
      {"no check at or below the pass top", 2, 0.8, {0, 0, 0, 0}, {kStill, kStill, counts, counts}, {},
       {0, 0, 1, 1}, 2, {}},
      {"previous flat and alike: not the object", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(Below(0.05f), 0.01f, 0, Below(0.05f), 0)}}, {0, 0, 0, 0}, 4, {1}},
      {"previous flat, delta' 0.05 keeps", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(0.01f, 0.01f, 0.05f, 0, 0)}}, {0, 1, 0, 0}, 1, {1}},
      // 1 - 2C is exact here: C = 0.465f gives d' = 0.069999993, one step less of C 0.070000052.
      {"previous alike: d' just under 0.07 replaces", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(0.5f, 0.5f, 0.5f, 0.5f, 0.465f)}}, {0, 0.069999993f, 0, 0}, 4, {1}},
      {"previous d' just over 0.07 keeps", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(0.5f, 0.5f, 0.5f, 0.5f, Below(0.465f))}}, {0, 1, 0, 0}, 1, {1}},
      {"previous zero product, S'max under 0.1", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(Below(0.1f), 0, 0.5f, 0.5f, 0)}}, {0, 0, 0, 0}, 4, {1}},
      {"previous zero product, S'max 0.1 keeps", 2, 0.8, {0, 0, 0, 0}, {kStill, counts, kStill, kStill},
       {{1, Rec(0.1f, 0, 0.5f, 0.5f, 0)}}, {0, 1, 0, 0}, 1, {1}},
      {"carry rises window by window", 5, 0.8, {0, 0.2f, 0.6f, 0.1f, 0.3f},
       {kStill, ambiguous, ambiguous, ambiguous, ambiguous}, {}, {0, 0.6f, 0.6f, 0.3f, 0.3f}, 5, {}},
      {"a counted window carries upwards", 5, 0.8, {0, 0.2f, 0.6f, 0.1f, 0.3f},
       {kStill, ambiguous, ambiguous, jump, ambiguous}, {}, {0, kT, kT, kT, 0.3f}, 1, {}},
      {"top is the highest counting window", 6, 0.8, {0, 0, 0, 0, 0, 0},
       {kStill, kStill, counts, kStill, counts, kStill}, {}, {0, 0, 1, 0, 1, 0}, 2, {}},
      {"threshold 0.7: a window set to T does not count", 5, 0.7, {0, 0, 0, 0, 0},
       {kStill, kStill, kStill, jump, kStill}, {}, {0, 0, 0, 0.7f, 0}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> signal = c.signalIn;
    std::vector<int> asked;
    const int top = tro::heightmeter::evaluateWindows(signal, c.current, c.passTopWindow, c.threshold,
                                                      [&](int i, WindowCorr& corr) {
                                                        asked.push_back(i);
                                                        corr = c.previous.at(i);
                                                        return 0;
                                                      });
    ASSERT_EQ(signal.size(), c.expected.size());
    for (std::size_t i = 0; i < signal.size(); ++i) EXPECT_NEAR(signal[i], c.expected[i], 1e-6) << "window " << i;
    EXPECT_EQ(top, c.expectedTop);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(CorrWindowRules, AFailedPreviousCheckKeepsTheWindowsWritten) {
  const WindowCorr counts = Rec(0.5f, 0.5f, 0.5f, 0.5f, 0);
  std::vector<float> signal = {0, 0.4f, 0.4f, 0.4f};
  const WindowCorr still = Rec(0.01f, 0.01f, 0.5f, 0.5f, 0);
  EXPECT_EQ(tro::heightmeter::evaluateWindows(signal, {still, counts, still, still}, 2, 0.8,
                                              [](int, WindowCorr&) { return -4; }),
            -4);
  EXPECT_EQ(signal, (std::vector<float>{0, 0.4f, 0, 0}));
}

// The threshold 0.8 as float32 lies above 0.8, so a window set to it counts; 0.7 as float32
// lies below 0.7, so it does not.
TEST(CorrWindowRules, ThresholdAsFloat) {
  for (const double threshold : {0.8, 0.7}) {
    std::vector<float> signal = {0, 0};
    const int top = tro::heightmeter::evaluateWindows(signal, {Rec(0, 0, 0, 0, 0), Rec(0.01f, 0.01f, 0.4f, 0, 0)}, 2,
                                                      threshold, [](int, WindowCorr&) { return -1; });
    EXPECT_EQ(signal[1], static_cast<float>(threshold));
    EXPECT_EQ(top, threshold == 0.8 ? 1 : 2) << threshold;
  }
}

}  // namespace
