/*
 * Drives TrinityPassDetector with seeded random sensor streams and checks rules that must hold
 * whatever the input: an answer agrees with the change in hasObject and with the listener calls
 * made during pushFrame. Each stream runs twice on fresh detectors, and both runs must give the
 * same decisions. A failure stops the stream and then the seed loop, so the report names the first
 * bad seed and frame.
 */
#include <gtest/gtest.h>

#include <random>

#include "mxlog/mxlog.h"
#include "pass-detector-test-support.h"
#include "pass-detector/trinity-pass-detector.h"

namespace {

using pass_detector_test::RecordingListener;
using pass_detector_test::Tree;
using tro::passdetector::TrinityPassDetector;

struct StreamFrame {
  int frameNo;
  bool covered, cor, link, loop;
  bool reset, toggleSetup;
};

// Inputs that hold for a while and flip at random; frame numbers now and then jump or repeat.
std::vector<StreamFrame> randomStream(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Fixed per stream between 0.02 and 0.22, so some streams hold their inputs for long stretches
  // and others flicker.
  const double flip = 0.02 + 0.2 * u(rng);
  std::vector<StreamFrame> out;
  StreamFrame s{0, false, false, false, false, false, false};
  for (int i = 0; i < 200; ++i) {
    const double jump = u(rng);
    // One draw picks the step: 0.005 repeats the frame number, 0.015 skips ahead by 50, and 0.5
    // advances by one.
    s.frameNo += jump < 0.01 ? 0 : jump < 0.02 ? 50 : 1;
    if (u(rng) < flip) s.covered = !s.covered;
    if (u(rng) < flip) s.cor = !s.cor;
    if (u(rng) < flip) s.link = !s.link;
    if (u(rng) < flip) s.loop = !s.loop;
    // Unlike the four sensor values, which carry over in s, the two requests are drawn anew for
    // each frame.
    s.reset = u(rng) < 0.01;
    s.toggleSetup = u(rng) < 0.005;
    out.push_back(s);
  }
  return out;
}

// Runs the stream and checks the invariants frame by frame; answers the decisions for replay.
std::vector<int> runChecked(const std::vector<StreamFrame>& stream, unsigned seed) {
  Tree tree;
  // The remainders by 2, 5 and 13 share no factor, so 130 consecutive seeds go through every
  // combination of these three settings.
  tree.config().set("core.pass-detector.exit-determination-mode", seed % 2 ? "experimental" : "default");
  tree.config().set("core.pass-detector.min-pass-length", static_cast<int>(seed % 5));
  tree.config().set("core.pass-detector.two-detectors-exit-delay", static_cast<int>(seed % 13));
  tree.config().set("core.pass-detector.exit-timeout", 150);
  TrinityPassDetector d;
  EXPECT_EQ(d.init(tree.passDetector()), 0);
  std::vector<std::string> calls;
  RecordingListener listener(&calls);
  d.addPassSensorsTrigListener(&listener);
  std::vector<int> decisions;
  bool setup = false;
  for (const StreamFrame& s : stream) {
    if (s.toggleSetup) d.setSetupMode(setup = !setup);
    if (s.reset) d.reset();
    // Leaving setup mode also sets this, although only entering it resets; the flag merely permits
    // the outcomes of a reset below and does not demand them.
    const bool resetPending = s.reset || s.toggleSetup;
    d.setShieldVisible(!s.covered, s.frameNo);
    d.setCorObjSensorValue(s.cor, s.frameNo);
    d.setLinkDetectorValue(s.link, s.frameNo);
    d.setInductionLoop(s.loop, s.frameNo);
    // Drops the calls made by the sensor setters, leaving only those of pushFrame to be judged.
    calls.clear();
    const bool wasOpen = d.hasObject();
    const int code = d.pushFrame(s.frameNo);
    const bool nowOpen = d.hasObject();
    decisions.push_back(code);
    const std::vector<std::string> opened{"pass=1"}, closed{"pass=0"}, none;
    EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code;
    if (code == 1) {
      EXPECT_FALSE(wasOpen);
      EXPECT_TRUE(nowOpen);
      EXPECT_EQ(calls, opened);
    }
    if (code == 2) {
      EXPECT_FALSE(nowOpen);
      // Closed before the frame only through a reset that met a fresh ENTER.
      if (!wasOpen) {
        EXPECT_TRUE(resetPending);
        EXPECT_EQ(calls, opened);
      } else {
        // An ordinary exit is announced to the listener, while one forced by a reset is silent.
        EXPECT_TRUE(calls == closed || (resetPending && calls.empty()));
      }
    }
    if (code == 0) {
      EXPECT_EQ(wasOpen, nowOpen);
      EXPECT_EQ(calls, none);
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << " frame " << s.frameNo;
      break;
    }
  }
  return decisions;
}

TEST(TrinityInvariants, TenThousandRandomStreams) {
  // The detector logs every input change; the invariants do not read the log.
  mxlog::setLogPriority(mxlog::INFO);
  int enters = 0, exits = 0;
  for (unsigned seed = 1; seed <= 10000 && !HasFailure(); ++seed) {
    const std::vector<StreamFrame> stream = randomStream(seed);
    const std::vector<int> first = runChecked(stream, seed);
    EXPECT_EQ(runChecked(stream, seed), first) << "replay of seed " << seed;
    for (const int code : first) {
      enters += code == 1;
      exits += code == 2;
    }
  }
  mxlog::setLogPriority(mxlog::TRACE);
  // The streams exercise both decisions plentifully.
  EXPECT_GT(enters, 10000);
  EXPECT_GT(exits, 10000);
}

}  // namespace
