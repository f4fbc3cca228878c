// The iris in the closed loop: the adjustment ladder's last rung and the calibration sweep, with
// the simulated lens that opens above one control threshold, closes below another and holds
// between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "loop-harness.h"
#include "test-support/temp-dir.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::LoopConsumer;
using camctl_test::loopCamera;
using camctl_test::LoopFrame;

// The directions of the iris's moves in order, and how often a move went the other way.
int irisReversals(const std::vector<LoopFrame>& frames, std::vector<int>* moves = nullptr) {
  int reversals = 0;
  int last = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    // A frame on which the iris rung moved: the controller set the iris to its base.
    const LoopFrame& f = frames[i];
    if (f.method != 1 || !f.irisMoving || f.cameraCalls.empty()) continue;
    if (moves) moves->push_back(f.irisDirection);
    if (last != 0 && f.irisDirection != last) ++reversals;
    last = f.irisDirection;
  }
  return reversals;
}

TEST(CameraControllerIrisLoop, IrisClosesIntoTheWindowAndHolds) {
  // Light so strong that the shortest exposure without gain saturates the open lens: the ladder
  // runs exposure and gain down, then closes the iris. Five minutes at 40 frames a second.
  constexpr int kLastFrame = 5 * 60 * 40;
  camera_sim::CameraConfig config = loopCamera(188, 120);
  config.model.light = 1000.0;
  CameraRig rig({{"SUK_IRIS_ENABLED", "1"}, {"image_x_margin", "10"}, {"image_y_margin", "10"}}, true, config);
  LoopConsumer consumer(rig, kLastFrame);
  ASSERT_TRUE(camctl_test::runLoop(rig, consumer));
  const std::vector<LoopFrame>& frames = consumer.frames;
  std::vector<int> moves;
  const int reversals = irisReversals(frames, &moves);
  // The window is first reached by the iris, with exposure and gain at their lowest.
  const auto firstIn =
      std::find_if(frames.begin(), frames.end(), [](const LoopFrame& f) { return f.zone >= 120 && f.zone <= 130; });
  ASSERT_NE(firstIn, frames.end());
  EXPECT_DOUBLE_EQ(firstIn->exposure, 0.1);
  EXPECT_EQ(firstIn->gain, 0);
  EXPECT_EQ(firstIn->boost, 0);
  EXPECT_LT(firstIn->iris, 0.8);
  // It holds: in the last two minutes no camera write, the iris still, every frame near the window
  // (the pattern's own swing) and the lens part closed.
  const size_t lastTwoMinutes = frames.size() - 2 * 60 * 40;
  int lowestZone = 255;
  int highestZone = 0;
  for (size_t i = lastTwoMinutes; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].cameraCalls.empty()) << i;
    ASSERT_FALSE(frames[i].irisMoving) << i;
    lowestZone = std::min(lowestZone, frames[i].zone);
    highestZone = std::max(highestZone, frames[i].zone);
  }
  EXPECT_GE(lowestZone, 115);
  EXPECT_LE(highestZone, 135);
  EXPECT_LT(rig.camera->aperture(), 0.6);
  EXPECT_GT(rig.camera->aperture(), 0.2);
  RecordProperty("iris_moves", static_cast<int>(moves.size()));
  RecordProperty("first_inside_frame", static_cast<int>(firstIn - frames.begin()));
  RecordProperty("aperture_at_end", std::to_string(rig.camera->aperture()));
  RecordProperty("iris_reversals", reversals);
  EXPECT_LE(reversals, 4);
}

// Every frame one grey level of reflectance.
class UniformReflectance : public camera_sim::FrameSource {
 public:
  explicit UniformReflectance(uint8_t level) : level_(level) {}
  void draw(uint64_t, DizImg& out) override {
    for (int y = 0; y < out.height; ++y) std::memset(out.data + static_cast<ptrdiff_t>(y) * out.stride, level_, out.width);
  }

 private:
  const uint8_t level_;
};

struct IrisLogLine {
  double position = 0;
  std::vector<int> zone;
};

std::vector<IrisLogLine> readIrisLog(const std::string& path) {
  std::vector<IrisLogLine> lines;
  for (const std::string& text : tro_test::readLines(path)) {
    std::istringstream in(text);
    IrisLogLine line;
    std::string colon;
    in >> line.position >> colon;
    EXPECT_EQ(colon, ":") << text;
    for (int v = 0; in >> v;) line.zone.push_back(v);
    lines.push_back(line);
  }
  return lines;
}

TEST(CameraControllerIrisLoop, CalibrationAcrossTheLensThresholds) {
  tro_test::TempDir dir;
  tro_test::ScopedWorkingDirectory cwd(dir.path());
  constexpr int kLastFrame = 60 * 40;
  camera_sim::CameraConfig config = loopCamera(188, 120);
  config.customSource = std::make_shared<UniformReflectance>(128);
  const camera_sim::IrisModel lens = config.iris;
  // The setup starts below its window 190..210 and reaches it by gain.
  CameraRig rig({{"SUK_IRIS_CALIBRATE_ATTEMPTS", "1"}, {"SUK_IRIS_CALIBRATE_WAIT", "4"},
                 {"SUK_IRIS_CALIBRATE_STEP", "0.05"}, {"SUK_INIT_EXPOSURE", "12"}, {"image_x_margin", "10"},
                 {"image_y_margin", "10"}},
                true, config);
  LoopConsumer consumer(rig, kLastFrame);
  ASSERT_TRUE(camctl_test::runLoop(rig, consumer));
  const std::vector<LoopFrame>& frames = consumer.frames;

  // One line per position, four zone values each, 0.8 down to 0.2 by 0.05 and up again (the rising
  // sum passes 0.8 by a rounding error after 0.75, which ends the sweep there).
  const std::vector<IrisLogLine> lines = readIrisLog("iris.log");
  ASSERT_EQ(lines.size(), 24u);
  const size_t lowest = 12;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double expected = i <= lowest ? 0.8 - 0.05 * static_cast<double>(i) : 0.2 + 0.05 * static_cast<double>(i - lowest);
    ASSERT_NEAR(lines[i].position, expected, 1e-6) << i;
    ASSERT_EQ(lines[i].zone.size(), 4u) << i;
  }
  // The setup brought the open lens into its window by gain alone, which the sweep kept.
  const auto end = std::find_if(frames.begin(), frames.end(), [](const LoopFrame& f) { return !f.calibrating; });
  ASSERT_NE(end, frames.end());
  ASSERT_NE(end, frames.begin());
  EXPECT_GE(lines.front().zone.front(), 190);
  EXPECT_LE(lines.front().zone.front(), 210);
  EXPECT_GT(std::prev(end)->gain, 50);
  EXPECT_DOUBLE_EQ(std::prev(end)->exposure, 12.0);
  // The zone follows the lens: still between the thresholds, falling while the control is below
  // the closing one, rising above the opening one once the lens has room to open.
  int falling = 0;
  int rising = 0;
  int held = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double p = lines[i].position;
    const std::vector<int>& z = lines[i].zone;
    const bool down = i < lowest;
    if (p < lens.closeThreshold - 1e-9) {
      EXPECT_TRUE(std::is_sorted(z.rbegin(), z.rend())) << p;
      if (down) {
        EXPECT_LT(z.back(), z.front()) << p;
        ++falling;
      }
    } else if (p > lens.openThreshold + 1e-9) {
      EXPECT_TRUE(std::is_sorted(z.begin(), z.end())) << p;
      if (!down) {
        EXPECT_GT(z.back(), z.front()) << p;
        ++rising;
      }
    } else {
      EXPECT_EQ(std::count(z.begin(), z.end(), z.front()), 4) << p;
      ++held;
    }
  }
  EXPECT_EQ(falling, 4);  // 0.4 to 0.25 (0.2 is the first position of the opening sweep)
  EXPECT_EQ(rising, 4);   // 0.6 to 0.75
  EXPECT_EQ(held, 6);     // 0.55, 0.5, 0.45 both ways
  RecordProperty("zone_at_max_iris", lines.front().zone.front());
  RecordProperty("zone_lowest", lines[lowest].zone.back());
  // Then the controller adjusts normally: the lens opens again at "max_iris", the first move after
  // the sweep lowers the exposure of the too bright zone, and the zone settles inside the window.
  const auto firstAdjusted = std::find_if(end, frames.end(), [](const LoopFrame& f) { return f.method != 0; });
  ASSERT_NE(firstAdjusted, frames.end());
  EXPECT_EQ(firstAdjusted->reason, "zoneSum > upper_val (-1)");
  EXPECT_EQ(firstAdjusted->method, 3);
  EXPECT_LT(firstAdjusted->exposure, 12.0);
  for (size_t i = frames.size() - 20 * 40; i < frames.size(); ++i) {
    ASSERT_GE(frames[i].zone, 120) << i;
    ASSERT_LE(frames[i].zone, 130) << i;
    ASSERT_TRUE(frames[i].cameraCalls.empty()) << i;
  }
}

}  // namespace
