// The pass summary of the assembly: the loop coherence verdict and its report, the shield's hidden
// intervals of a pass, the three last-pass flags and getPassInfo.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "assembly-test-support.h"
#include "test-support/log-capture.h"

namespace {

using assembly_test::AssemblyRig;
using assembly_test::Inputs;
using pass_detector_test::FrameSpans;
using pass_detector_test::inSpans;

TEST(LoopCoherence, VerdictsAndReports) {
  struct Case {
    FrameSpans loop;  // half-open: on from the first frame, off at the second
    const char* threshold;
    const char* report;  // after "checkLoopCoherence: pass: 110,200 "
    mxlog::Priority level;
    int verdict;
  };
  const std::vector<Case> cases = {
      {{{100, 180}}, "0.6", "cur_loop: 100,180 prev_loop: none: ", mxlog::DEBUG, 0},
      {{{150, 170}}, "0.6", "cur_loop: 150,170 prev_loop: none: short(0.222222)", mxlog::WARNING, 3},
      {{{105, 130}, {140, 190}}, "0.6", "cur_loop: 140,190 prev_loop: 105,130: broken", mxlog::WARNING, 2},
      // Still on at the pass end: counted up to it.
      {{{150, 400}}, "0.6", "cur_loop: 150,200 prev_loop: none: short(0.555556)", mxlog::WARNING, 3},
      {{{120, 400}}, "0.6", "cur_loop: 120,200 prev_loop: none: ", mxlog::DEBUG, 0},
      {{{20, 40}, {60, 80}}, "0.6", "cur_loop: none prev_loop: 60,80: absent", mxlog::WARNING, 1},
      {{{90, 110}}, "0.6", "cur_loop: none prev_loop: 90,110: absent", mxlog::WARNING, 1},
      {{}, "0.6", "cur_loop: none prev_loop: none: absent", mxlog::WARNING, 1},
      {{{100, 180}}, "0.95", "cur_loop: 100,180 prev_loop: none: short(0.888889)", mxlog::WARNING, 3},
      // Only the two newest activations are kept; the earlier one ended before the pass.
      {{{10, 20}, {30, 40}, {100, 180}}, "0.6", "cur_loop: 100,180 prev_loop: 30,40: ", mxlog::DEBUG, 0},
      // The fraction counts the activation's whole length and can exceed 1.
      {{{50, 190}}, "0.6", "cur_loop: 50,190 prev_loop: none: ", mxlog::DEBUG, 0},
  };
  for (const Case& c : cases) {
    AssemblyRig rig(assembly_test::KeyValues{{"pass-detector.loop-pass-fraction-warn-threshold", c.threshold}});
    ASSERT_EQ(rig.init(), 0);
    tro_test::ScopedLogCapture log("PassDetectorAssembly");
    // The shield is hidden twice during the pass.
    const FrameSpans hidden = {{120, 130}, {140, 150}};
    const auto results = assembly_test::runFrames(rig, 0, 205, [&c, &hidden](int f) {
      return Inputs{inSpans(c.loop, f), f >= 110 && f < 200, !inSpans(hidden, f), true};
    });
    ASSERT_EQ(results, (std::vector<std::pair<int, int>>{{110, 1}, {200, 2}})) << c.report;
    std::vector<std::string> reports;
    for (const mxlog::Priority p : {mxlog::DEBUG, mxlog::WARNING})
      for (const std::string& m : log.messages(p))
        if (m.rfind("checkLoopCoherence: ", 0) == 0) reports.push_back(std::to_string(p) + " " + m);
    EXPECT_EQ(reports, (std::vector<std::string>{std::to_string(c.level) + " checkLoopCoherence: pass: 110,200 " +
                                                 c.report}));
    EXPECT_EQ(rig.assembly->getPassInfo().inductionLoopActivation, c.verdict) << c.report;
    const tro::passdetector::ShieldActivations shield = rig.assembly->getShieldActivations();
    EXPECT_EQ(FrameSpans(shield.begin(), shield.end()), hidden);
  }
}

TEST(PassSummary, ShieldHiddenIntervalsOfThePass) {
  struct Case {
    FrameSpans hidden;
    std::vector<std::pair<int, int>> expected;
  };
  const std::vector<Case> cases = {
      // Intervals before the ENTER are dropped at it.
      {{{3, 6}, {20, 30}, {35, 45}}, {{20, 30}, {35, 45}}},
      // Still hidden at the EXIT: the open interval is not listed.
      {{{20, 30}, {55, 70}}, {{20, 30}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    AssemblyRig rig;
    ASSERT_EQ(rig.init(), 0);
    const auto results = assembly_test::runFrames(rig, 0, 61, [&c](int f) {
      return Inputs{false, f >= 10 && f < 60, !inSpans(c.hidden, f), true};
    });
    ASSERT_EQ(results, (std::vector<std::pair<int, int>>{{10, 1}, {60, 2}}));
    const tro::passdetector::ShieldActivations got = rig.assembly->getShieldActivations();
    const std::vector<std::pair<int, int>> listed(got.begin(), got.end());
    EXPECT_EQ(listed, c.expected);
    EXPECT_EQ(rig.assembly->getPassInfo().hasShield, !c.hidden.empty() && c.hidden.back().first < 60);
  }
}

TEST(PassSummary, ShieldIntervalsWithoutPassesAreBounded) {
  AssemblyRig rig({}, false);
  ASSERT_EQ(rig.init(), 0);
  // A flickering shield and no pass: nothing empties the list.
  const int intervals = static_cast<int>(tro::passdetector::PassDetectorAssembly::kMaxShieldActivations) + 5;
  for (int f = 1; f <= 2 * intervals + 1; ++f) ASSERT_EQ(rig.step(f, {false, false, f % 2 == 1, true}), 0);
  const tro::passdetector::ShieldActivations got = rig.assembly->getShieldActivations();
  ASSERT_EQ(got.size(), tro::passdetector::PassDetectorAssembly::kMaxShieldActivations);
  // Hidden on even frames, visible again on the next: the newest intervals are kept.
  EXPECT_EQ(got.front(), std::make_pair(12, 13));
  EXPECT_EQ(got.back(), std::make_pair(2 * intervals, 2 * intervals + 1));
}

TEST(PassSummary, LastPassFlags) {
  struct Case {
    const char* name;
    assembly_test::KeyValues settings;
    FrameSpans loop;
    FrameSpans hidden;
    FrameSpans bad;
    const char* loopFlag;
    const char* shieldFlag;
    const char* goodFlag;
  };
  const assembly_test::KeyValues useLoop = {{"pass-detector.use-induction-loop", "true"}};
  const std::vector<Case> cases = {
      {"nothing seen before", {}, {}, {}, {}, "2", "2", "1"},
      {"loop not used", {}, {{5, 8}, {30, 35}}, {}, {}, "2", "2", "1"},
      {"loop seen before and during", useLoop, {{5, 8}, {30, 35}}, {}, {}, "1", "2", "1"},
      {"loop seen before only", useLoop, {{5, 8}}, {}, {}, "0", "2", "1"},
      {"loop first seen in the pass", useLoop, {{30, 35}}, {}, {}, "1", "2", "1"},
      {"shield hidden before only", {}, {}, {{3, 5}}, {}, "2", "0", "1"},
      {"shield hidden in the pass", {}, {}, {{3, 5}, {40, 42}}, {}, "2", "1", "1"},
      // The bad shield hands the decision to the loop, which holds the pass meanwhile.
      {"bad shield in the pass", {}, {{35, 50}}, {}, {{40, 42}}, "2", "2", "0"},
  };
  for (const Case& c : cases) {
    AssemblyRig rig(c.settings);
    ASSERT_EQ(rig.init(), 0);
    const auto results = assembly_test::runFrames(rig, 0, 61, [&c](int f) {
      return Inputs{inSpans(c.loop, f), f >= 10 && f < 60, !inSpans(c.hidden, f), !inSpans(c.bad, f)};
    });
    ASSERT_EQ(results, (std::vector<std::pair<int, int>>{{10, 1}, {60, 2}})) << c.name;
    EXPECT_EQ(rig.published("last-pass-has-induction-loop"), c.loopFlag) << c.name;
    EXPECT_EQ(rig.published("last-pass-has-shield"), c.shieldFlag) << c.name;
    EXPECT_EQ(rig.published("last-pass-has-good-shield"), c.goodFlag) << c.name;
    const tro::passdetector::PassDetectorInfo info = rig.assembly->getPassInfo();
    EXPECT_EQ(info.hasInductionLoop, std::string(c.loopFlag) == "1") << c.name;
    EXPECT_EQ(info.hasShield, std::string(c.shieldFlag) == "1") << c.name;
    EXPECT_EQ(info.hasGoodShield, std::string(c.goodFlag) == "1") << c.name;
  }
}

TEST(PassSummary, BadShieldAtTheEnterAndReset) {
  // Passes follow the loop (a bad shield makes the selector follow it anyway).
  AssemblyRig rig(assembly_test::KeyValues{{"pass-detector.use-induction-loop", "true"},
                                           {"pass-detector.use-induction-loop-only", "true"}},
                  false);
  ASSERT_EQ(rig.init(), 0);
  ASSERT_EQ(rig.step(1, {true, false, true, false}), 1);
  EXPECT_EQ(rig.published("last-pass-has-good-shield"), "0");
  EXPECT_EQ(rig.published("last-pass-has-induction-loop"), "1");
  ASSERT_EQ(rig.step(2, {false, false, true, true}), 2);
  // A new pass with a good shield rewrites the flags at its ENTER.
  ASSERT_EQ(rig.step(3, {true, false, true, true}), 1);
  EXPECT_EQ(rig.published("last-pass-has-good-shield"), "1");
  // reset closes the pass without EXIT and keeps the flags and the verdict.
  const int verdict = rig.assembly->getPassInfo().inductionLoopActivation;
  rig.assembly->reset();
  EXPECT_FALSE(rig.assembly->hasObject());
  EXPECT_EQ(rig.published("last-pass-has-good-shield"), "1");
  EXPECT_EQ(rig.assembly->getPassInfo().inductionLoopActivation, verdict);
}

}  // namespace
