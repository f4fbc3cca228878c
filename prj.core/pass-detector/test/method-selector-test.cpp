/*
 * Checks how the selector turns four detector results per frame into one pass code: 1 on entry, 2
 * on exit, 0 otherwise. A table pairs settings with the method chosen at init and a run of frames,
 * and each case starts from a fresh tree and selector. A bad shield moves the decision to the loop
 * until the shield is good again, while a forced state holds the object on or off whatever the
 * detectors say. Separate tests cover reset under a forced pass, the method names and a repeated
 * init.
 */
#include <gtest/gtest.h>

#include "pass-detector-test-support.h"
#include "pass-detector/method-selector.h"
#include "test-support/log-capture.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::MethodSelector;
using tro::passdetector::PassDetectorResults;

// One frame: its inputs, then the pushFrame code and the hasObject state expected after it. Both
// are needed because a forced pass has an object while the code is still 0.
struct SelectorStep {
  bool shieldGood;
  PassDetectorResults results;  // cor, trinity, loop, fgi
  int expected;
  bool object;
};

// An empty warnings list is an assertion too: no switch may be logged. In the loop-only case the
// shield turns bad, but the loop is already followed, so nothing is reported.
struct SelectorCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> config;
  std::string method;
  std::vector<SelectorStep> steps;
  std::vector<std::string> warnings;
};

// The flags are positional, so their order must match the members. With a single flag set, a code
// of 1 shows which detector is being followed.
constexpr PassDetectorResults kNothing{false, false, false, false};
constexpr PassDetectorResults kCorOnly{true, false, false, false};
constexpr PassDetectorResults kTrinityOnly{false, true, false, false};
constexpr PassDetectorResults kLoopOnly{false, false, true, false};
constexpr PassDetectorResults kFgiOnly{false, false, false, true};
constexpr PassDetectorResults kAll{true, true, true, true};

// In the first case frame 101 has a bad shield, so cor's detection is ignored (0), and the loop
// opens the pass at 102 (1). At 103 the good shield hands the decision back to cor, which sees
// nothing, so the pass closes (2) with the loop still on. In the forced pass the object exists
// from 101, but code 1 comes once, at 103, the first frame without detections.
TEST(MethodSelector, EdgeCases) {
  const std::string badCor = "Switching method from cor to loop because of bad shield";
  const std::vector<SelectorCase> cases = {
      {"no settings: cor, but a bad shield follows the loop", {}, "cor",
       {{false, kCorOnly, 0, false}, {false, kLoopOnly, 1, true}, {true, kLoopOnly, 2, false},
        {true, kCorOnly, 1, true}},
       {badCor, "Switching back method from loop to cor because of good shield"}},
      {"loop-only without loop", {{"use-induction-loop-only", "true"}}, "cor",
       {{true, kCorOnly, 1, true}, {true, kLoopOnly, 2, false}}, {}},
      {"loop-only with loop", {{"use-induction-loop", "true"}, {"use-induction-loop-only", "true"}}, "loop",
       {{true, kLoopOnly, 1, true}, {false, kNothing, 2, false}}, {}},
      {"loop without loop-only follows trinity", {{"use-induction-loop", "true"}}, "trinity",
       {{true, kLoopOnly, 0, false}, {true, kTrinityOnly, 1, true}}, {}},
      {"fgi takes precedence", {{"use-fgi", "true"}, {"use-induction-loop", "true"}}, "fgi",
       {{true, kTrinityOnly, 0, false}, {true, kFgiOnly, 1, true}}, {}},
      {"switch back to trinity while the loop holds: EXIT on the same call", {{"use-induction-loop", "true"}},
       "trinity", {{false, kLoopOnly, 1, true}, {true, kLoopOnly, 2, false}},
       {"Switching method from trinity to loop because of bad shield",
        "Switching back method from loop to trinity because of good shield"}},
      {"forced pass", {{"pass-switcher-state", "1"}}, "cor",
       {{true, kAll, 0, true}, {true, kAll, 0, true}, {true, kNothing, 1, true}, {true, kNothing, 0, true},
        {true, kAll, 0, true}},
       {}},
      {"forced no pass", {{"pass-switcher-state", "0"}}, "cor",
       {{true, kAll, 0, false}, {true, kNothing, 0, false}, {true, kAll, 0, false}}, {}},
      {"\"true\" reads as follow", {{"pass-switcher-state", "true"}}, "cor",
       {{true, kCorOnly, 1, true}, {true, kNothing, 2, false}}, {}},
      {"3 reads as follow", {{"pass-switcher-state", "3"}}, "cor",
       {{true, kCorOnly, 1, true}, {true, kNothing, 2, false}}, {}},
      {"trailing characters read as follow", {{"pass-switcher-state", "0x"}}, "cor", {{true, kCorOnly, 1, true}}, {}},
      {"blanks around a number are allowed", {{"pass-switcher-state", " 0 "}}, "cor", {{true, kCorOnly, 0, false}},
       {}},
  };
  for (const SelectorCase& c : cases) {
    Tree tree;
    for (const auto& [key, value] : c.config) tree.config().set("core.pass-detector." + key, value);
    MethodSelector selector;
    // Capture must start before init, because the chosen method is checked through the message
    // init logs.
    tro_test::ScopedLogCapture log("PassDetectorMethodSelector");
    ASSERT_EQ(selector.init(tree.passDetector()), 0) << c.name;
    EXPECT_EQ(log.messages(mxlog::DEBUG), std::vector<std::string>{"method=" + c.method}) << c.name;
    int frameNo = 100;
    for (const SelectorStep& s : c.steps) {
      // The shield state goes in before the push, since a switch takes effect within the same
      // pushFrame call.
      selector.setShieldGood(s.shieldGood);
      EXPECT_EQ(selector.pushFrame(s.results, ++frameNo), s.expected) << c.name << " frame " << frameNo;
      EXPECT_EQ(selector.hasObject(), s.object) << c.name << " frame " << frameNo;
    }
    // Warnings mark changes of method, not bad frames: the first case has two bad frames and one
    // switch message for them.
    EXPECT_EQ(log.messages(mxlog::WARNING), c.warnings) << c.name;
  }
}

TEST(MethodSelector, ResetDuringAForcedPassReopensWithoutASecondEnter) {
  Tree tree;
  tree.config().set("core.pass-detector.pass-switcher-state", "1");
  MethodSelector selector;
  ASSERT_EQ(selector.init(tree.passDetector()), 0);
  selector.setShieldGood(true);
  ASSERT_EQ(selector.pushFrame(kNothing, 1), 1);
  tro_test::ScopedLogCapture assembly("PassDetectorAssembly");
  selector.reset();
  // The selector's reset is logged under the assembly's logger name, hence the separate capture.
  EXPECT_EQ(assembly.messages(mxlog::DEBUG), std::vector<std::string>{"reset"});
  EXPECT_FALSE(selector.hasObject());
  // The forced pass brings the object back at once, but its entry was already reported at frame 1,
  // so the code stays 0.
  EXPECT_EQ(selector.pushFrame(kNothing, 2), 0);
  EXPECT_TRUE(selector.hasObject());
  // The method is kept across the reset: no switch WARNING on a good shield.
  tro_test::ScopedLogCapture own("PassDetectorMethodSelector");
  EXPECT_EQ(selector.pushFrame(kNothing, 3), 0);
  EXPECT_TRUE(own.messages(mxlog::WARNING).empty());
}

TEST(MethodSelector, NamesAndSecondInit) {
  EXPECT_STREQ(MethodSelector::getMethodName(MethodSelector::kCor), "cor");
  EXPECT_STREQ(MethodSelector::getMethodName(MethodSelector::kTrinity), "trinity");
  EXPECT_STREQ(MethodSelector::getMethodName(MethodSelector::kLoop), "loop");
  EXPECT_STREQ(MethodSelector::getMethodName(MethodSelector::kFgi), "fgi");
  EXPECT_STREQ(MethodSelector::getMethodName(static_cast<MethodSelector::Method>(9)), "unknown");
  Tree tree;
  MethodSelector selector;
  ASSERT_EQ(selector.init(tree.passDetector()), 0);
  tro_test::ScopedLogCapture log("PassDetectorMethodSelector");
  // A second init on the same selector must fail with the base class's code, and the CRITICAL text
  // quotes the guarded call itself.
  EXPECT_EQ(selector.init(tree.passDetector()), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

}  // namespace
