// The edge wheel detector on kit frames: the wheel band scaled by 0.5, the default Canny edges, the
// size limits from the kit's wheel sizes; how often every wholly visible wheel is found.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "edgewheeldetector/edgewheeldetector.h"
#include "ewd-test-support.h"
#include "test-support/lane-kit.h"
#include "wheel-detectors/canny-edge-detector.h"
#include "wheel-detectors/frame-scaler.h"

namespace {

using ewd_test::headerOf;
using ewd_test::Settings;

// Measures how often the detector finds wheels whose true place and size are known. runKit sends
// the wheel band of each scene frame through the scaler, the Canny detector and the wheel detector
// and gathers the counts here, with matches bringing a candidate back to frame pixels first. The
// test turns the counts into a rate per vehicle kind and method.
struct KitRun {
  int framesWithWheels = 0;
  int framesAllFound = 0;
  long candidatesAway = 0;  // candidates near no wheel, over all frames
};

// Whether a candidate (in edge-image pixels) is the wheel: its centre within 0.1 D, its size
// within 15 % of the tyre's or the rim's diameter.
bool matches(const tro::Wheel& w, const lane_scene::WheelTruth& truth, double scale, int roiTop) {
  // Undoes the pipeline in reverse: divide by the scale, then add the band's top row. At scale 0.5
  // with a band starting at 200, y = 40 becomes 280 and a size of 40 becomes 80.
  const double x = w.x / scale, y = w.y / scale + roiTop, size = w.size / scale;
  const double d = truth.diameterPx;
  const bool near = std::hypot(x - truth.x, y - truth.y) <= 0.1 * d;
  // For d = 100 a size of 85 to 115 passes as the tyre and 51 to 69 as the rim, which is taken as
  // 0.6 of the tyre.
  const bool sized = std::fabs(size - d) <= 0.15 * d || std::fabs(size - 0.6 * d) <= 0.15 * 0.6 * d;
  return near && sized;
}

KitRun runKit(const std::string& kind, double pxPerFrame, bool oldMethod) {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(31, 200);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, kind, 0, {{1, pxPerFrame}}));
  tro_test::LaneKit kit(scene);
  Settings settings;
  kit.writeWheelSettings(settings.configRoot());
  const int roiTop = settings.configRoot().get<int>("core.wheel-roi-y-top", 0);
  const int roiBottom = settings.configRoot().get<int>("core.wheel-roi-y-bottom", 0);
  const double scale = 0.5;
  double smallest = 1e9, largest = 0;
  for (const lane_scene::AxleShape& a : scene.vehicles[0].shape.axles) {
    // The limits are in edge-image pixels, hence the scale. A tyre of 100 frame pixels gives 50
    // with a rim of 30, and the margins below widen that to 24 and 60.
    smallest = std::min(smallest, 0.6 * a.diameterM * scene.scalePxPerM * scale);
    largest = std::max(largest, a.diameterM * scene.scalePxPerM * scale);
  }
  settings.set("core.wheels-frame-scaler.scale", "0.5");
  settings.set("core.edge-wheel-detector.use-old-detector", oldMethod ? "true" : "false");
  settings.set("core.edge-wheel-detector.min-wheel-size", std::to_string(static_cast<int>(std::floor(smallest * 0.8))));
  settings.set("core.edge-wheel-detector.max-wheel-size", std::to_string(static_cast<int>(std::ceil(largest * 1.2))));
  FrameScaler scaler;
  CannyEdgeDetector canny;
  tro::EdgeWheelDetector detector;
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a KitRun.
  EXPECT_EQ(scaler.init(settings.services("wheels-frame-scaler")), 0);
  EXPECT_EQ(canny.init(settings.services("canny-edge-detector")), 0);
  EXPECT_EQ(detector.init(settings.services("edge-wheel-detector")), 0);
  KitRun run;
  for (int k = 0; k < scene.frames; ++k) {
    const cv::Mat frame = kit.frame(k);
    const cv::Mat roi = frame.rowRange(roiTop, roiBottom);
    const DizImg roiHeader = headerOf(roi);
    if (scaler.pushFrame(&roiHeader) != 0 || canny.pushFrame(scaler.result()) != 0 || detector.pushFrame(canny.edges()) != 0) {
      ADD_FAILURE() << "frame " << k;
      return run;
    }
    const std::vector<lane_scene::WheelTruth> wheels = kit.wheels(k);
    // With no whole wheel in the frame, all stays true; any keeps such a frame out of both counts.
    bool any = false, all = true;
    for (const lane_scene::WheelTruth& truth : wheels) {
      if (!truth.whole) continue;
      any = true;
      bool found = false;
      for (const tro::Wheel& w : detector.getWheels()) found = found || matches(w, truth, scale, roiTop);
      all = all && found;
    }
    for (const tro::Wheel& w : detector.getWheels()) {
      // Wheels that are not whole count here too and size is ignored, so a candidate on a partly
      // visible wheel is not held against the detector.
      bool near = false;
      for (const lane_scene::WheelTruth& truth : wheels)
        near = near || std::hypot(w.x / scale - truth.x, w.y / scale + roiTop - truth.y) <= 0.5 * truth.diameterPx;
      run.candidatesAway += !near;
    }
    run.framesWithWheels += any;
    run.framesAllFound += any && all;
  }
  return run;
}

TEST(EdgeWheelDetectorKit, WholeWheelsFoundOnCarAndTruckFrames) {
  struct Case {
    const char* kind;
    double pxPerFrame;
  };
  for (const Case& c : {Case{"car", 4.5}, Case{"truck", -5.5}}) {
    for (const bool oldMethod : {true, false}) {
      const KitRun run = runKit(c.kind, c.pxPerFrame, oldMethod);
      // Keeps the divisor below above zero and the rate from resting on a handful of frames.
      ASSERT_GT(run.framesWithWheels, 50) << c.kind;
      const double rate = run.framesAllFound / static_cast<double>(run.framesWithWheels);
      std::printf("%s, %s method: every whole wheel found in %d of %d frames (%.1f %%); %.2f candidates away from wheels per frame\n",
                  c.kind, oldMethod ? "old" : "new", run.framesAllFound, run.framesWithWheels, 100 * rate,
                  run.candidatesAway / 200.0);
      // Only the old method has a required rate; the new one's figures are printed without a
      // bound.
      if (oldMethod) {
        EXPECT_GE(rate, 0.9) << c.kind;
      }
    }
  }
}

}  // namespace
