#include "lane-report/capacity-figures.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace lane_demo {
namespace {

constexpr long long kMillisecond = 1000000;
constexpr long long kCameraPeriod = 25 * kMillisecond;

// Rerazud's road: frame 1 sets the pipeline up before the stretch (its gap to 3 is the warm-up's),
// then 3 to 17 with 7, 10, 13 and 16 dropped: after the exit step of frame 6, after frame 9 that
// took longer than a period, after the short frame 12 with the next one started 15 ms after it,
// and after frame 15 with 62 ms before the next. Frames 1 and 6 and 14 decided passes; 1 is before
// the stretch.
const std::vector<FrameRow> kCapacityRoad = {
    {1, 0, 900 * kMillisecond},
    {3, 25 * kMillisecond, 4 * kMillisecond},   {4, 50 * kMillisecond, 5 * kMillisecond},
    {5, 75 * kMillisecond, 6 * kMillisecond},   {6, 100 * kMillisecond, 40 * kMillisecond},
    {8, 150 * kMillisecond, 3 * kMillisecond},  {9, 175 * kMillisecond, 30 * kMillisecond},
    {11, 225 * kMillisecond, 2 * kMillisecond}, {12, 250 * kMillisecond, 5 * kMillisecond},
    {14, 270 * kMillisecond, 8 * kMillisecond}, {15, 295 * kMillisecond, 3 * kMillisecond},
    {17, 360 * kMillisecond, 3 * kMillisecond}};
const std::set<long long> kExitFrames = {1, 6, 14};

// The stand-in's log: a frame a period, 7 missed by the grab thread, then 10 and 11; frame 1 was
// captured before the stretch and its gap to 3 is not counted.
std::vector<FrameRow> standInLog() {
  std::vector<FrameRow> rows;
  for (long long n : {1, 3, 4, 5, 6, 8, 9, 12, 13, 14}) rows.push_back({n, n, (n - 1) * kCameraPeriod});
  return rows;
}

TEST(CapacityFigures, DroppedFramesWithTheirCause) {
  const CameraFigures f =
      cameraFigures(standInLog(), kCapacityRoad, kExitFrames, 20 * kMillisecond, 370 * kMillisecond, kCameraPeriod);
  EXPECT_EQ(f.cameraDropped, 3);
  EXPECT_EQ(f.causes.lateGrab, 3);
  EXPECT_EQ(f.pipelineDropped, 4);
  EXPECT_EQ(f.causes.exitStep, 1);
  EXPECT_EQ(f.causes.longFrame, 1);
  EXPECT_EQ(f.causes.noneGiven, 1);
  EXPECT_EQ(f.causes.roadAway, 1);
}

TEST(CapacityFigures, FrameTimesAndTheExitStepWithinTheStretch) {
  struct Case {
    const char* what;
    long long fromNs, toNs;
    long long processed, exitSteps;
    double meanMs, p99Ms, maxMs, exitP99Ms;
  };
  const std::vector<Case> cases = {
      {"the whole stretch after the set-up", 20 * kMillisecond, 370 * kMillisecond, 11, 2, 109.0 / 11, 40, 40, 40},
      {"its first half: one exit step", 20 * kMillisecond, 160 * kMillisecond, 5, 1, 58.0 / 5, 40, 40, 40},
      {"after the long frames", 200 * kMillisecond, 310 * kMillisecond, 4, 1, 4.5, 8, 8, 8},
      {"the set-up's frame alone", 0, 10 * kMillisecond, 1, 1, 900, 900, 900, 900},
      {"nothing in it", 400 * kMillisecond, 500 * kMillisecond, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const CameraFigures f = cameraFigures(standInLog(), kCapacityRoad, kExitFrames, c.fromNs, c.toNs, kCameraPeriod);
    EXPECT_EQ(f.processed, c.processed) << c.what;
    EXPECT_EQ(f.exitSteps, c.exitSteps) << c.what;
    EXPECT_DOUBLE_EQ(f.meanMs, c.meanMs) << c.what;
    EXPECT_DOUBLE_EQ(f.p99Ms, c.p99Ms) << c.what;
    EXPECT_DOUBLE_EQ(f.maxMs, c.maxMs) << c.what;
    EXPECT_DOUBLE_EQ(f.exitStepP99Ms, c.exitP99Ms) << c.what;
    EXPECT_DOUBLE_EQ(f.processedFps, c.toNs > c.fromNs ? c.processed / ((c.toNs - c.fromNs) * 1e-9) : 0) << c.what;
  }
}

// Over a hundred frames the p99 leaves out the single longest: 98 frames of 5 ms, one exit step of
// 50 ms and one frame of 90 ms.
TEST(CapacityFigures, P99IsTheNearestRankBelowTheMax) {
  std::vector<FrameRow> road;
  for (long long n = 1; n <= 100; ++n)
    road.push_back({n, n * kCameraPeriod, (n == 40 ? 50 : n == 70 ? 90 : 5) * kMillisecond});
  const CameraFigures f = cameraFigures({}, road, {40}, 0, 101 * kCameraPeriod, kCameraPeriod);
  EXPECT_DOUBLE_EQ(f.p99Ms, 50);
  EXPECT_DOUBLE_EQ(f.maxMs, 90);
  EXPECT_DOUBLE_EQ(f.exitStepP99Ms, 50);
  EXPECT_EQ(f.pipelineDropped + f.cameraDropped, 0);
}

}  // namespace
}  // namespace lane_demo
