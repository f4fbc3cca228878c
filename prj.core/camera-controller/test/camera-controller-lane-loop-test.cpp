// A pass of the lane scene in the closed loop: the simulated camera films the lane scene's
// pictures, and the consumer that stands in for the pipeline takes the pass events and the shield
// rectangle from the scene's ground truth, as pass detection and shield tracking would report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>

#include <json/reader.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "loop-harness.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::LoopConsumer;
using camctl_test::loopCamera;
using camctl_test::LoopFrame;

// The scene's grey pictures as the camera's reflectance; remembers which scene frame it drew last.
class LaneReflectance : public camera_sim::FrameSource {
 public:
  explicit LaneReflectance(const lane_scene::LaneWorld& world) : renderer_(world), frames_(world.frameCount()) {
    EXPECT_EQ(renderer_.status(), NO_ERRORS);
    EXPECT_EQ(NewDizImagePrototype(grey_.get(), world.scenario().width, world.scenario().height, 1, TYP_UINT8),
              NO_ERRORS);
  }
  void draw(uint64_t frameNo, DizImg& out) override {
    const int index = static_cast<int>((frameNo - 1) % static_cast<uint64_t>(frames_));
    EXPECT_EQ(renderer_.renderGrey(index, grey_.get()), NO_ERRORS);
    for (int y = 0; y < out.height; ++y)
      std::copy_n(grey_.get()->data + static_cast<ptrdiff_t>(y) * grey_.get()->stride, out.width,
                  out.data + static_cast<ptrdiff_t>(y) * out.stride);
    lastDrawn_ = index;
  }
  // The scene frame of the picture last taken (in lock-step: the frame being delivered).
  int lastDrawn() const { return lastDrawn_; }

 private:
  lane_scene::Renderer renderer_;
  const int frames_;
  Scoped_DizImg grey_;
  std::atomic<int> lastDrawn_{-1};
};

// A lane in light that needs the iris part closed at the shortest exposure without gain; the sun
// comes out eight frames before a black bus enters at `enterFrame`, so the iris is closing when
// the pass begins.
lane_scene::Scenario busScenario(int enterFrame) {
  const std::string json =
      R"({"width": 376, "height": 240, "scale-px-per-m": 40, "ground-row": 210, "frames": 1100,
          "shield": {"x": 20, "y": 40, "rows": 4, "cols": 8, "cell-px": 11},
          "light": {"law": "step", "before": 0.6, "after": 0.7, "at-frame": )" +
      std::to_string(enterFrame - 8) + R"(},
          "vehicles": [{"kind": "bus", "speed-kmh": 15, "enter-frame": )" +
      std::to_string(enterFrame) + R"(, "colour": [0, 0, 0]}]})";
  Json::Value document;
  std::string errors;
  std::istringstream in(json);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, &errors)) << errors;
  return lane_scene::readScenario(document);
}

// Adjustment frames with the default cadence: the first frame starts the camera, the next adjusts
// at once, then every sixth (frames counted from 0).
bool adjusts(int frame) { return frame % 6 == 1; }

// The bus's entry from 600 on such that the pass begins between two adjustment frames (the frame
// step itself must stop the iris) and the frame after it, which alone may shift the target, adjusts.
int alignedEntry() {
  for (int enter = 600; enter < 612; ++enter) {
    const lane_scene::FrameSpan pass = lane_scene::LaneWorld(busScenario(enter)).vehicles().front().visible;
    if (!adjusts(pass.first) && adjusts(pass.last + 1)) return enter;
  }
  ADD_FAILURE() << "no entry frame puts the pass between adjustment frames";
  return 300;
}

// The hull of the shield's cells, as "x y width height".
std::string shieldRect(const lane_scene::LaneWorld& world) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const lane_scene::ShieldCell& c : world.shieldCells()) {
    x0 = std::min(x0, c.x);
    y0 = std::min(y0, c.y);
    x1 = std::max(x1, c.x + c.size);
    y1 = std::max(y1, c.y + c.size);
  }
  const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  return std::to_string(px(x0)) + " " + std::to_string(px(y0)) + " " + std::to_string(px(x1 - x0)) + " " +
         std::to_string(px(y1 - y0));
}

TEST(CameraControllerLaneLoop, APassHoldsTheCameraAndShiftsTheTarget) {
  // The zone is a band above the wheels that the bus covers, so the pass is darker than the pass
  // window.
  const lane_scene::LaneWorld world(busScenario(alignedEntry()));
  ASSERT_EQ(world.vehicles().size(), 1u);
  const lane_scene::FrameSpan pass = world.vehicles().front().visible;
  ASSERT_GT(pass.first, 0);
  ASSERT_LT(pass.last, world.frameCount() - 200);
  camera_sim::CameraConfig config = loopCamera(376, 240);
  const auto scene = std::make_shared<LaneReflectance>(world);
  config.customSource = scene;
  config.model.light = 1500;
  CameraRig rig({{"SUK_IRIS_ENABLED", "1"}, {"SUK_INIT_EXPOSURE", "0.1"}, {"SUK_INIT_GAIN", "0"},
                 {"SUK_ZONE", "0 145 376 25"}, {"image_x_margin", "20"}, {"image_y_margin", "20"}},
                true, config);
  const std::string shield = shieldRect(world);
  std::vector<int> sceneFrames;
  bool passOpen = false;
  LoopConsumer consumer(rig, world.frameCount() - 1);
  consumer.beforeFrame = [&](int) {
    const int k = scene->lastDrawn();
    const bool visible = !world.frame(k).vehicles.empty();
    if (visible && !passOpen) rig.controller.processEnter();
    if (!visible && passOpen) rig.controller.processExit();
    passOpen = visible;
    rig.tree.root()->getRootData().set("vp.shield-controller.current-shield-rect", shield);
    sceneFrames.push_back(k);
  };
  ASSERT_TRUE(camctl_test::runLoop(rig, consumer));
  const std::vector<LoopFrame>& frames = consumer.frames;
  for (size_t i = 0; i < sceneFrames.size(); ++i) ASSERT_EQ(sceneFrames[i], static_cast<int>(i));
  const size_t enter = static_cast<size_t>(pass.first);
  const size_t exit = static_cast<size_t>(pass.last) + 1;
  // The iris was closing on the frame before the enter; the enter frame, which is no adjustment
  // frame, stops it, back by the stop jump, with the iris output's write and read-back alone.
  ASSERT_TRUE(frames[enter - 1].irisMoving);
  ASSERT_EQ(frames[enter - 1].irisDirection, -1);
  const LoopFrame& entered = frames[enter];
  EXPECT_FALSE(entered.irisMoving);
  EXPECT_NEAR(entered.iris, frames[enter - 1].iris + 0.05, 1e-9);
  ASSERT_EQ(entered.cameraCalls.size(), 2u);
  char stopWrite[64];
  std::snprintf(stopWrite, sizeof stopWrite, "is_IO(26, 500.000000, %.6f, 16)", 1.0 - entered.iris);
  EXPECT_EQ(entered.cameraCalls[0], stopWrite);
  EXPECT_EQ(entered.cameraCalls[1], "is_IO(25, 16)");

  // Until the exit the camera hears nothing (no shield rule asks: the shield, measured on every
  // frame, stays bright above the bus), and every frame part carries the held state.
  for (size_t i = enter + 1; i < exit; ++i) {
    const LoopFrame& f = frames[i];
    EXPECT_TRUE(f.cameraCalls.empty()) << i;
    if (adjusts(static_cast<int>(i))) {
      EXPECT_EQ(f.reason, "blocked_by_pass (0)") << i;
    }
    EXPECT_GT(f.shieldBright, 100) << i;
    ASSERT_TRUE(f.stamped.has_value()) << i;
    EXPECT_FALSE(f.stamped->irisFlag) << i;
    EXPECT_DOUBLE_EQ(f.stamped->iris, entered.iris) << i;
    EXPECT_DOUBLE_EQ(f.stamped->exposure, entered.exposure) << i;
  }

  // The exit frame judges the pass: its zone mean lies below the pass window, so the target window
  // moves up by a step, and the controller adjusts again.
  const LoopFrame& exited = frames[exit];
  const int passMean = rig.tree.data().get<int>("zone-sum-pass-mean");
  EXPECT_LT(passMean, 80);
  EXPECT_EQ(frames[exit - 1].lowerVal, 120);
  EXPECT_EQ(exited.lowerVal, 125);
  EXPECT_EQ(rig.controller.getVariable("upper_val"), "135");
  EXPECT_EQ(rig.monitoring->targetOverflow, std::vector<int>{0});
  EXPECT_NE(exited.reason, "blocked_by_pass (0)");
  RecordProperty("pass_frames", static_cast<int>(exit - enter));
  RecordProperty("zone_sum_pass_mean", passMean);
}

}  // namespace
