/*
 * Feeds scripted loop and pass signals to the two pass breakers and checks on which frames they
 * ask for a break and what they log at DEBUG. A table row holds the settings and the frame ranges
 * of both signals; runBreaker builds a fresh settings tree and breaker for the row, replays its
 * frames and returns those answered with 2. The remaining tests drive the breakers by hand to pin
 * down that init is accepted once and that reset drops what was gathered.
 */
#include <gtest/gtest.h>

#include "pass-detector-test-support.h"
#include "pass-detector/diranalyzer-pass-breaker.h"
#include "pass-detector/long-pass-loop-breaker.h"
#include "test-support/log-capture.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::DirAnalyzerPassBreaker;
using tro::passdetector::LongPassLoopBreaker;

using pass_detector_test::FrameSpans;
using pass_detector_test::inSpans;

// The ranges leave out their upper bound, so a loop of {350, 400} is on through 399 and its
// release is seen at 400, which is the number expectedFires holds.
struct BreakerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> config;  // under both breakers' subtrees
  FrameSpans pass, loop;
  int dirBreakFrame;  // -1 for none
  int frames;
  std::vector<int> expectedFires;
  std::vector<std::string> expectedDebug;
};

// Runs one breaker as the assembly does: frame by frame, the direction analyzer's interruption
// after pushFrame, and a reset of the breaker after it interrupts.
template <class Breaker>
std::vector<int> runBreaker(const BreakerCase& c, const char* subId, const char* logger,
                            std::vector<std::string>* debug) {
  Tree tree;
  for (const auto& [key, value] : c.config) tree.config().set(std::string("core.pass-detector.") + subId + "." + key, value);
  Breaker breaker;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this function
  // has to return the fired frames.
  EXPECT_EQ(breaker.init(tree.passDetector()->getForSubId(subId, subId)), 0);
  tro_test::ScopedLogCapture log(logger);
  std::vector<int> fires;
  for (int f = 1; f <= c.frames; ++f) {
    // pushFrame takes the loop before the pass, the reverse of their order in BreakerCase; both
    // are bool, so a swap would still compile.
    const int answer = breaker.pushFrame(f, inSpans(c.loop, f), inSpans(c.pass, f));
    EXPECT_TRUE(answer == 0 || answer == 2) << c.name;
    if (answer == 2) {
      fires.push_back(f);
      breaker.reset();
    }
    // Frame f has been answered by now, so an interruption at 500 first counts at 501, as in the
    // row whose loop went off at 480. The false sent on later frames does not withdraw it: a loop
    // released at 520 still breaks.
    if constexpr (std::is_same_v<Breaker, DirAnalyzerPassBreaker>) {
      if (f == c.dirBreakFrame) breaker.setDirAnalyzerPassBreak(true, f);
      else breaker.setDirAnalyzerPassBreak(false, f);
    }
  }
  // Leaves out the plain reset records, so the expected lists name only the break messages.
  for (const std::string& m : log.messages(mxlog::DEBUG))
    if (m != "reset") debug->push_back(m);
  return fires;
}

// A pass that ends takes the armed state with it. In the third row the activation at 300 arms, but
// the pass closes at 370 while the loop stays on until 380, so the break waits for the next pass:
// activations at 420, 500 and 600, release at 650.
TEST(LongPassLoopBreaker, CountsActivationsAndBreaksAtTheNextRelease) {
  const std::vector<BreakerCase> cases = {
      {"100, 200, 260, 350: the third counted arms, 400 breaks", {}, {{100, 500}},
       {{100, 150}, {200, 250}, {260, 300}, {350, 400}}, -1, 500, {400}, {"(400) Reset on next loopOFF"}},
      {"count 1: the first activation arms", {{"max-pass-loop-activation-count", "1"}}, {{100, 300}}, {{120, 150}},
       -1, 300, {150}, {"(150) Reset on next loopOFF"}},
      {"armed but unreleased when the pass ends; the next pass counts from 0", {}, {{100, 370}, {390, 800}},
       {{100, 150}, {200, 250}, {300, 380}, {420, 450}, {500, 550}, {600, 650}}, -1, 800, {650},
       {"(650) Reset on next loopOFF"}},
      {"interval setting", {{"min-time-loop-activations-interval", "5"}}, {{100, 500}},
       {{100, 150}, {160, 170}, {180, 190}}, -1, 500, {190}, {"(190) Reset on next loopOFF"}},
      {"after a break the count starts over in the same pass", {{"max-pass-loop-activation-count", "2"}},
       {{100, 900}}, {{100, 150}, {200, 250}, {300, 350}, {400, 450}, {500, 550}}, -1, 900, {250, 450},
       {"(250) Reset on next loopOFF", "(450) Reset on next loopOFF"}},
  };
  for (const BreakerCase& c : cases) {
    std::vector<std::string> debug;
    EXPECT_EQ(runBreaker<LongPassLoopBreaker>(c, "long-pass-loop-breaker", "LongPassLoopBreaker", &debug),
              c.expectedFires)
        << c.name;
    EXPECT_EQ(debug, c.expectedDebug) << c.name;
  }
}

// What counts is the distance from interruption to release: 520 - 500 = 20 breaks by default, 540
// - 500 = 40 does not until the setting raises the limit to 50.
TEST(DirAnalyzerPassBreaker, BreaksWhenTheLoopIsOffNearTheInterruption) {
  const std::vector<BreakerCase> cases = {
      {"interruption 500, loop off at 520", {}, {{400, 700}}, {{450, 520}}, 500, 700, {520}, {"(520) Pass interrrupt"}},
      {"interruption 500, loop off at 540", {}, {{400, 700}}, {{450, 540}}, 500, 700, {}, {}},
      {"loop already off: the next frame", {}, {{400, 700}}, {{450, 480}}, 500, 700, {501}, {"(501) Pass interrrupt"}},
      {"loop never on", {}, {{400, 700}}, {}, 500, 700, {}, {}},
      {"interruption before the pass opened is forgotten", {}, {{400, 700}}, {{300, 420}}, 390, 700, {}, {}},
      {"interval setting", {{"max-time-interval-between-loop-off-and-diranalyzer", "50"}}, {{400, 700}},
       {{450, 540}}, 500, 700, {540}, {"(540) Pass interrrupt"}},
  };
  for (const BreakerCase& c : cases) {
    std::vector<std::string> debug;
    EXPECT_EQ(runBreaker<DirAnalyzerPassBreaker>(c, "diranalyzer-pass-breaker", "DirAnalyzerPassBreaker", &debug),
              c.expectedFires)
        << c.name;
    EXPECT_EQ(debug, c.expectedDebug) << c.name;
  }
}

template <class Breaker>
void expectSecondInitRefused(const char* logger) {
  Tree tree;
  Breaker breaker;
  ASSERT_EQ(breaker.init(tree.passDetector()), 0);
  // Opened between the two calls, so the single CRITICAL record expected below belongs to the
  // refused one.
  tro_test::ScopedLogCapture log(logger);
  EXPECT_EQ(breaker.init(tree.passDetector()), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(PassBreakers, SecondInitIsRefused) {
  expectSecondInitRefused<LongPassLoopBreaker>("LongPassLoopBreaker");
  expectSecondInitRefused<DirAnalyzerPassBreaker>("DirAnalyzerPassBreaker");
}

TEST(PassBreakers, ResetStartsOverAtTheNextFrame) {
  Tree tree;
  LongPassLoopBreaker longBreaker;
  DirAnalyzerPassBreaker dirBreaker;
  ASSERT_EQ(longBreaker.init(tree.passDetector()), 0);
  ASSERT_EQ(dirBreaker.init(tree.passDetector()), 0);
  // Two counted activations, then a reset: the third activation is the new first.
  longBreaker.pushFrame(1, true, true);
  longBreaker.pushFrame(2, false, true);
  longBreaker.pushFrame(50, true, true);
  longBreaker.pushFrame(51, false, true);
  longBreaker.reset();
  longBreaker.pushFrame(100, true, true);
  EXPECT_EQ(longBreaker.pushFrame(101, false, true), 0);
  // The interruption is dropped by the reset.
  dirBreaker.pushFrame(1, true, true);
  dirBreaker.setDirAnalyzerPassBreak(true, 1);
  dirBreaker.reset();
  // The loop goes off one frame after the interruption, far closer than the 20 frames that break
  // in the table above, so only the reset keeps this answer at 0.
  EXPECT_EQ(dirBreaker.pushFrame(2, false, true), 0);
}

}  // namespace
