/*
 * Feeds the detector a frame number and an on/off loop value per call, checking the returned code
 * (1 on entry, 2 on exit, 0 otherwise), hasObject and the DEBUG messages.
 */
#include <gtest/gtest.h>

#include "pass-detector-test-support.h"
#include "pass-detector/loop-pass-detector.h"
#include "test-support/log-capture.h"

namespace {

using tro::passdetector::LoopPassDetector;

TEST(LoopPassDetector, FollowsTheLoopEdges) {
  LoopPassDetector d;
  tro_test::ScopedLogCapture log("LoopPassDetector");
  EXPECT_EQ(d.pushValue(1, true), 1);
  EXPECT_TRUE(d.hasObject());
  EXPECT_EQ(d.pushValue(2, true), 0);
  EXPECT_TRUE(d.hasObject());
  EXPECT_EQ(d.pushValue(3, false), 2);
  EXPECT_FALSE(d.hasObject());
  EXPECT_EQ(d.pushValue(4, false), 0);
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"(1) Enter", "(3) Exit"}));
}

TEST(LoopPassDetector, ResetWhileOnNeedsTheLoopToSwitchOnAgain) {
  LoopPassDetector d;
  ASSERT_EQ(d.pushValue(1, true), 1);
  tro_test::ScopedLogCapture log("LoopPassDetector");
  // reset leaves the object in place until the next pushValue, which drops it and returns 0
  // instead of 2 although the loop is on. The push after that enters again, with no off value in
  // between.
  d.reset();
  EXPECT_EQ(log.messages(mxlog::DEBUG), std::vector<std::string>{"reset"});
  EXPECT_TRUE(d.hasObject());
  EXPECT_EQ(d.pushValue(2, true), 0);
  EXPECT_FALSE(d.hasObject());
  EXPECT_EQ(d.pushValue(3, true), 1);
  EXPECT_TRUE(d.hasObject());
  // A reset whose next report is OFF closes silently too.
  d.reset();
  EXPECT_EQ(d.pushValue(4, false), 0);
  EXPECT_FALSE(d.hasObject());
  EXPECT_EQ(d.pushValue(5, false), 0);
}

}  // namespace
