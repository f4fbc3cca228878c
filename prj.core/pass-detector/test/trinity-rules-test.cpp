/*
 * Checks the enter and exit rules of TrinityPassDetector one table row at a time. A row scripts
 * the four sensor signals as frame ranges and adds settings and runtime data; runRuleCase replays
 * them through a fresh detector and collects the Enter and Exit lines from its DEBUG log. These
 * lines carry the frame and the rule that decided, so a row fails when the right decision comes
 * from the wrong rule. The answers of pushFrame are matched against the same lines, which ties the
 * log to what callers see.
 */
#include <gtest/gtest.h>

#include "pass-detector-test-support.h"
#include "pass-detector/trinity-pass-detector.h"
#include "test-support/log-capture.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::TrinityPassDetector;

using Spans = pass_detector_test::FrameSpans;
using pass_detector_test::inSpans;

// Ranges leave out their upper bound: a signal given as {10, 60} is last on at 59 and first off at
// 60, the frame from which exit delays count. A row with few frames simply stops before any exit,
// so its expected list ends with the enter.
struct RuleCase {
  const char* name;
  Spans covered, cor, link, loop;
  int frames;
  std::vector<std::pair<std::string, std::string>> config;
  std::vector<std::string> expected;  // the DEBUG decision lines, in order
  // Defaulted so that the many rows without runtime data can leave it out.
  std::vector<std::pair<std::string, std::string>> data = {};
};

// Reports every input on every frame from 1 and returns the DEBUG decision lines; also checks
// that each line's decision is what pushFrame answered on that frame.
std::vector<std::string> runRuleCase(const RuleCase& c) {
  Tree tree;
  for (const auto& [key, value] : c.config) tree.config().set("core.pass-detector." + key, value);
  // Data keys are written in full in the rows, unlike the settings above, which get the detector's
  // prefix here. That lets a row set a key outside the detector's own subtree.
  for (const auto& [key, value] : c.data) tree.data().set(key, value);
  TrinityPassDetector detector;
  EXPECT_EQ(detector.init(tree.passDetector()), 0) << c.name;
  tro_test::ScopedLogCapture log("TrinityPassDetector");
  std::vector<int> answers;
  for (int f = 1; f <= c.frames; ++f) {
    // All four signals are reported on every frame, changed or not, and before pushFrame, which
    // decides on them.
    detector.setShieldVisible(!inSpans(c.covered, f), f);
    detector.setCorObjSensorValue(inSpans(c.cor, f), f);
    detector.setLinkDetectorValue(inSpans(c.link, f), f);
    detector.setInductionLoop(inSpans(c.loop, f), f);
    const int answer = detector.pushFrame(f);
    // The sign keeps the kind of decision next to its frame: an enter at 12 and an exit at 81
    // become 12 and -81.
    if (answer != 0) answers.push_back(answer == 1 ? f : -f);
  }
  std::vector<std::string> lines;
  std::vector<int> logged;
  for (const std::string& m : log.messages(mxlog::DEBUG)) {
    // The detector logs other things at DEBUG too, such as its cor reset; only lines with one of
    // these two markers are decisions.
    if (m.find(") Enter: ") == std::string::npos && m.find(") Exit: ") == std::string::npos) continue;
    lines.push_back(m);
    // Skips the opening bracket; stoi then reads up to the closing one, so "(81) Exit: ..." gives
    // 81.
    const int f = std::stoi(m.substr(1));
    logged.push_back(m.find("Enter") != std::string::npos ? f : -f);
  }
  // Compares order, kind and frame in one go, so a decision answered but not logged, or logged but
  // not answered, fails the row.
  EXPECT_EQ(answers, logged) << c.name;
  return lines;
}

const Spans kNone;
// The end lies far beyond the longest row, which runs 12100 frames, so the signal never goes off.
const Spans kAlways = {{1, 100000}};

// An exit falls on the first frame after its delay has fully passed. With the default of 20, a
// last release at 60 gives 60 + 20 + 1 = 81, and P1 gives 121 from 100. P3, where the cor stays
// on, waits ten frames longer, until 131. With two-detectors-exit-delay at 5 the release at 100
// gives 106, unless loop-exit-delay is set to 20 and restores 121. A very short pass is held
// regardless: entered at 10 and free at 11 with a delay of 1, it still closes only at 25.
TEST(TrinityRules, OneRowPerRule) {
  // A link still in view stretches the wait after the cor and loop release at 200: 40 frames give
  // 241 by default, 140 give 341 in experimental mode. When the link itself goes off at 215, the
  // default mode counts its 20 frames from there and exits at 236. A cor that has been on for long
  // loses its vote: a cover 199 frames after it enters, one at 200 does not. The timeout row needs
  // its 12100 frames because the pass opened at 10 must stay open for more than 12000, which makes
  // 12011.
  const std::vector<RuleCase> cases = {
      // Enters.
      {"cor + loop, shield visible", kNone, {{10, 60}}, kNone, {{12, 50}}, 100, {},
       {"(12) Enter: cor + loop", "(81) Exit: two detectors triggered"}},
      {"loop + shield", {{20, 60}}, kNone, kNone, {{10, 50}}, 100, {},
       {"(20) Enter: loop + shield", "(81) Exit: two detectors triggered"}},
      {"cor + shield", {{15, 45}}, {{10, 40}}, kNone, kNone, 90, {},
       {"(15) Enter: cor + shield", "(66) Exit: two detectors triggered"}},
      {"cor + loop, shield covered", {{10, 50}}, {{12, 48}}, kNone, {{12, 46}}, 20, {}, {"(12) Enter: cor + loop"}},
      {"cor on 199 frames before the cover", {{209, 300}}, {{10, 400}}, kNone, kNone, 215, {},
       {"(209) Enter: cor + shield"}},
      {"cor on 200 frames before the cover", {{210, 300}}, {{10, 400}}, kNone, kNone, 215, {}, {}},
      {"shield covered since before any exit", kAlways, {{10, 400}}, kNone, {{10, 400}}, 12, {},
       {"(10) Enter: all detectors, one of them stuck in ON"}},
      {"stuck cor: shield alone opens nothing, with loop and cover it enters",
       {{12, 80}, {120, 140}, {160, 175}}, {{5, 400}}, kNone, {{10, 30}, {150, 170}}, 165, {},
       {"(10) Enter: cor + loop", "(101) Exit: loop + shield", "(160) Enter: all detectors, one of them stuck in ON"}},
      {"stuck loop, default", {{12, 25}, {65, 70}}, {{10, 30}, {60, 70}}, {{50, 100}}, {{5, 400}}, 66, {},
       {"(10) Enter: cor + loop", "(37) Exit: cor + shield", "(65) Enter: all detectors, one of them stuck in ON"}},
      {"stuck loop excused by a fresh link, experimental", {{12, 25}, {65, 70}}, {{10, 30}, {60, 70}}, {{50, 100}},
       {{5, 400}}, 66, {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: cor + loop", "(33) Exit: cor + link + shield", "(60) Enter: cor + loop"}},
      {"stuck loop without link, experimental", {{12, 25}, {65, 70}}, {{10, 30}, {60, 70}}, kNone, {{5, 400}}, 66,
       {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: cor + loop", "(33) Exit: cor + link + shield",
        "(65) Enter: all detectors, one of them stuck in ON"}},
      // Pair exits, all detectors triggered.
      {"P1", {{10, 400}}, {{10, 100}}, kNone, {{10, 100}}, 150, {},
       {"(10) Enter: cor + loop", "(121) Exit: cor + loop"}},
      {"P2", {{10, 100}}, {{10, 100}}, kNone, {{10, 400}}, 150, {},
       {"(10) Enter: cor + loop", "(121) Exit: cor + shield"}},
      {"P3", {{10, 100}}, {{10, 400}}, kNone, {{10, 100}}, 150, {},
       {"(10) Enter: cor + loop", "(131) Exit: loop + shield"}},
      {"P4", {{10, 400}}, {{10, 400}}, kNone, {{10, 400}}, 450, {},
       {"(10) Enter: cor + loop", "(408) Exit: all detectors triggered"}},
      {"loop-exit-delay absent follows two-detectors-exit-delay", {{10, 100}}, {{10, 100}}, kNone, {{10, 400}}, 150,
       {{"two-detectors-exit-delay", "5"}}, {"(10) Enter: cor + loop", "(106) Exit: cor + shield"}},
      {"loop-exit-delay given", {{10, 100}}, {{10, 100}}, kNone, {{10, 400}}, 150,
       {{"two-detectors-exit-delay", "5"}, {"loop-exit-delay", "20"}},
       {"(10) Enter: cor + loop", "(121) Exit: cor + shield"}},
      // Exits without all detectors.
      {"no exit of a 14-frame pass", {{10, 11}}, kNone, kNone, {{10, 11}}, 40, {{"two-detectors-exit-delay", "1"}},
       {"(10) Enter: loop + shield", "(25) Exit: two detectors triggered"}},
      {"unreadable settings take their defaults", {{10, 11}}, kNone, kNone, {{10, 11}}, 40,
       {{"two-detectors-exit-delay", "1"}, {"min-pass-length", "seven"}, {"exit-determination-mode", "default"}},
       {"(10) Enter: loop + shield", "(25) Exit: two detectors triggered"}},
      {"all OFF except cor, default", {{10, 80}}, {{30, 400}}, kNone, {{10, 20}}, 150, {},
       {"(10) Enter: loop + shield", "(101) Exit: all detectors OFF except cor"}},
      {"all OFF except cor, experimental", {{10, 80}}, {{30, 400}}, kNone, {{10, 20}}, 150,
       {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: loop + shield", "(101) Exit: all detectors OFF except cor"}},
      {"short cover: no cor-only exit in the default mode", {{10, 40}}, {{30, 400}}, kNone, {{10, 20}}, 150, {},
       {"(10) Enter: loop + shield"}},
      {"cor + link + shield, experimental", {{10, 40}}, {{10, 50}}, {{10, 60}}, kNone, 90,
       {{"exit-determination-mode", "experimental"}}, {"(10) Enter: cor + shield", "(63) Exit: cor + link + shield"}},
      // A car creeps up and stands with its nose on the board's edge (the shield flickers) before
      // its cabin reaches the cor: the cor's OFF is not a release of this pass, and the car is one.
      {"standing at the board's edge before the cor sees it, experimental", {{10, 13}, {15, 17}, {40, 100}},
       {{50, 90}}, kNone, {{5, 120}}, 160, {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: loop + shield", "(103) Exit: cor + link + shield"}},
      // Link hold.
      {"link lost LKED before: held, default", {{10, 400}}, {{10, 200}}, {{10, 215}}, {{10, 200}}, 300, {},
       {"(10) Enter: cor + loop", "(236) Exit: cor + loop"}},
      {"link lost LKED before: free, experimental", {{10, 400}}, {{10, 200}}, {{10, 215}}, {{10, 200}}, 300,
       {{"exit-determination-mode", "experimental"}}, {"(10) Enter: cor + loop", "(235) Exit: cor + loop"}},
      {"link visible: hold 2 x LKED, default", {{10, 400}}, {{10, 200}}, kAlways, {{10, 200}}, 400, {},
       {"(10) Enter: cor + loop", "(241) Exit: cor + loop"}},
      {"link visible: hold 7 x LKED, experimental", {{10, 400}}, {{10, 200}}, kAlways, {{10, 200}}, 400,
       {{"exit-determination-mode", "experimental"}}, {"(10) Enter: cor + loop", "(341) Exit: cor + loop"}},
      // A truck standing with its drawbar in view over a loop that stays on: the front part clears
      // the shield and the cor at 60, the trailer covers them again at 200; one pass in either mode,
      // also when the link flickers off for a few frames while it stands.
      {"truck standing in its trailer gap, default", {{10, 60}, {200, 260}}, {{10, 55}, {205, 250}}, {{62, 199}},
       {{5, 270}}, 320, {}, {"(10) Enter: cor + loop", "(278) Exit: all detectors triggered"}},
      {"truck standing in its trailer gap, experimental", {{10, 60}, {200, 260}}, {{10, 55}, {205, 250}},
       {{62, 199}}, {{5, 270}}, 320, {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: cor + loop", "(263) Exit: cor + link + shield"}},
      {"link flickers off while the truck stands", {{10, 60}, {200, 260}}, {{10, 55}, {205, 250}},
       {{62, 120}, {123, 199}}, {{5, 270}}, 320, {{"exit-determination-mode", "experimental"}},
       {"(10) Enter: cor + loop", "(263) Exit: cor + link + shield"}},
      // The same without the loop: the hold stays bounded by the pass so far.
      {"link seen with the loop off: bounded hold", {{10, 60}, {200, 260}}, {{10, 55}, {205, 250}}, {{62, 199}},
       {{5, 58}}, 320, {}, {"(10) Enter: cor + loop", "(101) Exit: cor + loop", "(205) Enter: cor + shield",
        "(281) Exit: two detectors triggered"}},
      // Timeout.
      {"timeout with loop OFF", {{10, 20000}}, {{10, 20000}}, kNone, kNone, 12100, {},
       {"(10) Enter: cor + shield", "(12011) Exit: timeout + loop"}},
      {"no timeout with loop ON", {{10, 20000}}, kNone, kNone, kAlways, 12100, {}, {"(10) Enter: loop + shield"}},
      // Overexposure suppression.
      {"overexposure heuristic, nothing overexposed", {{10, 400}}, {{10, 400}}, kNone, kNone, 20,
       {{"ignore-overexposure-heuristic-enabled", "true"}}, {"(10) Enter: cor + shield"}},
      {"overexposed covered shield part", {{10, 400}}, {{10, 400}}, kNone, kNone, 20,
       {{"ignore-overexposure-heuristic-enabled", "true"}}, {},
       {{"vp.shield-controller.is-covered-part-overexposed", "true"}}},
      {"overexposed correlation frame", {{10, 400}}, {{10, 400}}, kNone, kNone, 20,
       {{"ignore-overexposure-heuristic-enabled", "true"}}, {},
       {{"vp.pass-detector.corr-detector.is-corr-frame-overexposed", "true"}}},
      {"a key nobody publishes does not suppress", {{10, 400}}, {{10, 400}}, kNone, kNone, 20,
       {{"ignore-overexposure-heuristic-enabled", "true"}}, {"(10) Enter: cor + shield"},
       {{"vp.corr-detector.is-corr-frame-overexposed", "true"}}},
      {"heuristic off ignores the flags", {{10, 400}}, {{10, 400}}, kNone, kNone, 20, {}, {"(10) Enter: cor + shield"},
       {{"vp.shield-controller.is-covered-part-overexposed", "true"}}},
      {"suppression only without loop", {{10, 400}}, {{10, 400}}, kNone, {{10, 400}}, 20,
       {{"ignore-overexposure-heuristic-enabled", "true"}}, {"(10) Enter: cor + loop"},
       {{"vp.shield-controller.is-covered-part-overexposed", "true"}}},
  };
  // The row's name goes into each failure message, since all rows share this one test.
  for (const RuleCase& c : cases) EXPECT_EQ(runRuleCase(c), c.expected) << c.name;
}

}  // namespace
