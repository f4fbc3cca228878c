// Every tracker kind on a drawn wheel band: a wheel disc (tyre, rim, hub) rolling over a textured
// band at 3 to 15 px per frame, both ways. As in the wheel module, each frame step is followed by
// addWheel of every tracked wheel. Each kind keeps the wheel for 50 frames within 2 px of the
// truth; a wheel rolling out of the band is lost at the border.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "qelvpsubsystems/symm-wheel-tracker.h"
#include "wheel-tracker-test-support.h"

namespace {

using namespace wheel_tracker_test;

constexpr int kBandWidth = 800;
constexpr int kBandHeight = 100;
constexpr int kDiscRadius = 20;

std::unique_ptr<Scoped_DizImg> DiscFrame(int cx, int cy) {
  return MakeFrame(kBandWidth, kBandHeight, [cx, cy](int x, int y) {
    const double r = std::hypot(x - cx, y - cy);
    if (r < 5) return 170;                 // hub
    if (r < 13) return 120;                // wheel disc
    if (r < 15) return 210;                // rim edge
    if (r < kDiscRadius) return 25;        // tyre
    return 90 + (x * 7 + y * 13) % 23;  // road and body texture
  });
}

std::unique_ptr<tro::WheelTracker> MakeTracker(const std::string& kind) {
  if (kind == "symm") return std::make_unique<tro::SymmWheelTracker>();
  if (kind == "previous") return std::make_unique<tro::PreviousFrameCorrWheelTracker>();
  return std::make_unique<tro::FirstFrameCorrWheelTracker>();
}

struct DiscCase {
  const char* kind;
  int direction;  // +1 rightwards, -1 leftwards
};

class WheelTrackerDisc : public ::testing::TestWithParam<DiscCase> {};

TEST_P(WheelTrackerDisc, KeepsARollingWheelAndLosesItAtTheBorder) {
  const DiscCase& c = GetParam();
  const std::string subtree = std::string(c.kind) == "symm" ? "symm-wheel-tracker" : "corr-wheel-tracker";
  auto settings = TrackerSettings(subtree);
  std::unique_ptr<tro::WheelTracker> tracker = MakeTracker(c.kind);
  ASSERT_EQ(tracker->init(settings.services()), 0);
  const int cy = 52;
  int cx = c.direction > 0 ? 40 : kBandWidth - 40;
  ASSERT_EQ(tracker->pushFrame(DiscFrame(cx, cy)->get(), 0), 0);
  ASSERT_EQ(tracker->addWheel(MakeWheel(1, cx, cy, 2 * kDiscRadius)), 0);
  int frameNo = 1;
  for (; frameNo <= 50; ++frameNo) {
    cx += c.direction * (3 + frameNo % 13);  // 3 .. 15 px per frame
    ASSERT_EQ(tracker->pushFrame(DiscFrame(cx, cy)->get(), frameNo), 0);
    ASSERT_EQ(tracker->getWheels().size(), 1u) << "frame " << frameNo;
    const tro::Wheel found = tracker->getWheels()[0];
    EXPECT_LE(std::abs(found.x - cx), 2) << "frame " << frameNo;
    EXPECT_LE(std::abs(found.y - cy), 2) << "frame " << frameNo;
    ASSERT_EQ(tracker->addWheel(found), 0);
  }
  // On out of the band: lost before its centre leaves it.
  bool lost = false;
  for (; frameNo < 200 && !lost; ++frameNo) {
    cx += c.direction * 9;
    ASSERT_EQ(tracker->pushFrame(DiscFrame(cx, cy)->get(), frameNo), 0);
    lost = tracker->getWheels().empty();
    if (!lost) {
      ASSERT_EQ(tracker->addWheel(tracker->getWheels()[0]), 0);
    }
  }
  EXPECT_TRUE(lost);
  // Lost once its box has crossed the border, while its centre is still in the band.
  const int beyond = c.direction > 0 ? cx + kDiscRadius - kBandWidth : kDiscRadius - cx;
  EXPECT_GT(beyond, 0) << cx;
  EXPECT_LE(beyond, kDiscRadius) << cx;
}

INSTANTIATE_TEST_SUITE_P(Kinds, WheelTrackerDisc,
                         ::testing::Values(DiscCase{"symm", 1}, DiscCase{"symm", -1}, DiscCase{"previous", 1},
                                           DiscCase{"previous", -1}, DiscCase{"first", 1}, DiscCase{"first", -1}),
                         [](const ::testing::TestParamInfo<DiscCase>& discCase) {
                           return std::string(discCase.param.kind) + (discCase.param.direction > 0 ? "_right" : "_left");
                         });

}  // namespace
