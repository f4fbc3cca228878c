// The cascade wheel detector with the tests' wheel model over kit passes: every wholly visible
// wheel is found near its centre at about its size, and little is found elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/test/wheel-models.h"
#include "wheel-detectors/test/wheel-test-support.h"
#include "wheel-detectors/vesko-wheeldetector.h"

namespace {

using wd_test::Settings;

struct KitRun {
  int wheelFrames = 0;     // (frame, wholly visible wheel) pairs
  int hitFrames = 0;       // of those with a matching window
  int awayWindows = 0;     // windows that match no wheel
  int discWindows = 0;     // windows on the wall's wheel-like disc
  int frames = 0;
};

// The wheel scene's kit ROI scaled by half and searched by the cascade detector with one model,
// as the wheel module sets them up; `search(k)` draws frame k and leaves its wheels in `detector`.
struct KitSearch {
  tro_test::LaneKit kit;
  Settings settings;
  int top = 0;
  FrameScaler scaler;
  tro::VeskoWheelDetector detector;

  KitSearch(const lane_scene::Scenario& scene, const std::string& model,
            const std::vector<std::pair<std::string, std::string>>& extra = {})
      : kit(scene) {
    kit.writeWheelSettings(settings.configRoot());
    settings.set("core.wheels-frame-scaler.scale", "0.5").set("core.vesko-wheel-detector.classifiers.wheel.path", model);
    for (const auto& [key, value] : extra) settings.set(key, value);
    for (const auto& [key, value] : lane_scene::wheelSettings(kit.world())) {
      if (key == "core.wheel-roi-y-top") top = std::stoi(value);
    }
    EXPECT_EQ(scaler.init(settings.services("wheels-frame-scaler")), 0);
  }
  // The detector's init, apart so that a test may set its sessions first.
  void init() { EXPECT_EQ(detector.init(settings.services("vesko-wheel-detector")), 0); }
  // Frame k's ROI scaled by half, without searching it.
  const DizImg* scaled(int k) {
    const cv::Mat frame = kit.frame(k);
    EXPECT_FALSE(frame.empty());
    const cv::Mat roi = frame.rowRange(top, frame.rows);
    const DizImg header = wd_test::headerOf(roi);
    EXPECT_EQ(scaler.pushFrame(&header), 0);
    return scaler.result();
  }
  void search(int k) { EXPECT_EQ(detector.pushFrame(scaled(k)), 0); }
};

// A pass of one vehicle through the wheel scene.
KitRun runKit(const std::string& kind, double pxPerFrame, bool textured, const std::string& model, int frames,
              std::uint64_t seed) {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(seed, frames);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, kind, 0, {{1, pxPerFrame}}));
  scene.vehicles.back().textured = textured;
  KitSearch kitSearch(scene, model);
  kitSearch.init();
  const tro::VeskoWheelDetector& detector = kitSearch.detector;
  const int top = kitSearch.top;
  KitRun run;
  for (int k = 0; k < frames; ++k) {
    kitSearch.search(k);
    ++run.frames;
    const auto truth = kitSearch.kit.wheels(k);
    std::vector<bool> matched(detector.wheels.size(), false);
    for (const lane_scene::WheelTruth& t : truth) {
      const double cx = t.x * 0.5, cy = (t.y - top) * 0.5, d = t.diameterPx * 0.5;
      bool hit = false;
      for (std::size_t i = 0; i < detector.wheels.size(); ++i) {
        const tro::Wheel& w = detector.wheels[i];
        const bool near = std::hypot(w.x - cx, w.y - cy) <= 0.15 * d && std::abs(w.size - d) <= 0.2 * d;
        // A window on a wheel's disc is not a stray one, whatever its size.
        if (std::hypot(w.x - cx, w.y - cy) <= 0.5 * d) matched[i] = true;
        hit = hit || near;
      }
      if (!t.whole) continue;
      ++run.wheelFrames;
      if (hit) ++run.hitFrames;
    }
    // The wall's disc is drawn as a wheel: any model of the wheel's look takes it, so its windows
    // are counted apart from the stray ones.
    const double discX = scene.wheelLook.wallDiscXPx * 0.5, discY = (scene.wheelLook.wallDiscYPx - top) * 0.5;
    const double discD = scene.wheelLook.wallDiscDiameterPx * 0.5;
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (matched[i]) continue;
      if (std::hypot(detector.wheels[i].x - discX, detector.wheels[i].y - discY) <= 0.5 * discD)
        ++run.discWindows;
      else
        ++run.awayWindows;
    }
  }
  return run;
}

TEST(VeskoWheelDetectorKit, WheelModelFindsKitWheels) {
  tro_test::TempDir dir;
  const std::string model = (std::filesystem::path(dir.path()) / "wheel.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::wheelModelJson(wd_test::kitWheelShape())));
  struct Case {
    std::string kind;
    double pxPerFrame;
    bool textured;
  };
  const std::vector<Case> cases = {{"car", 14, false}, {"truck", -16, false}, {"motorbike", 12, false}, {"van", 15, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const KitRun run = runKit(c.kind, c.pxPerFrame, c.textured, model, 70, 21);
    std::printf("%s%s: %d of %d wheel frames hit, %.2f windows away from wheels per frame, %.2f on the wall's disc\n",
                c.kind.c_str(), c.textured ? " (textured)" : "", run.hitFrames, run.wheelFrames, static_cast<double>(run.awayWindows) / run.frames,
                static_cast<double>(run.discWindows) / run.frames);
    ASSERT_GT(run.wheelFrames, 0);
    EXPECT_GE(run.hitFrames, 0.95 * run.wheelFrames);
    EXPECT_LE(run.awayWindows, 0.5 * run.frames);
  }
}

// The ring model takes any dark disc in a brighter surround: the round logo on the car's body too,
// when no perspective band keeps the search to the wheels' rows.
TEST(VeskoWheelDetectorKit, RingModelAcceptsTheLogoDisc) {
  tro_test::TempDir dir;
  const std::string model = (std::filesystem::path(dir.path()) / "ring.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::ringModelJson()));
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(8, 50);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 16}}));
  KitSearch kitSearch(scene, model,
                      {{"core.vesko-wheel-detector.closest-wheel-max-size", "-1"},
                       {"core.vesko-wheel-detector.closest-wheel-min-size", "-1"}});
  kitSearch.init();
  const tro::VeskoWheelDetector& detector = kitSearch.detector;
  const int top = kitSearch.top;
  const int width = scene.width;
  int logoFrames = 0;
  int logoHits = 0;
  for (int k = 0; k < scene.frames; ++k) {
    kitSearch.search(k);
    for (const lane_scene::PlacedVehicle& v : kitSearch.kit.truth(k).vehicles) {
      for (const lane_scene::WheelPx& logo : v.logos) {
        // Wholly in the frame, with room for the window around it.
        if (logo.x - 1.5 * logo.radius < 0 || logo.x + 1.5 * logo.radius > width) continue;
        ++logoFrames;
        const double cx = logo.x * 0.5, cy = (logo.y - top) * 0.5;
        const bool hit = std::any_of(detector.wheels.begin(), detector.wheels.end(), [&](const tro::Wheel& w) {
          return std::hypot(w.x - cx, w.y - cy) <= 0.15 * logo.radius;
        });
        logoHits += hit ? 1 : 0;
      }
    }
  }
  std::printf("ring model on the logo disc: %d of %d frames\n", logoHits, logoFrames);
  ASSERT_GT(logoFrames, 10);
  EXPECT_GE(logoHits, 0.95 * logoFrames);
}

// Two sessions over 1000 kit frames (a pass of 50 drawn frames, twenty times) find what one
// session finds, wheel for wheel and in the same order; run under ThreadSanitizer by
// test/run-tsan.sh.
TEST(VeskoWheelDetectorKit, TwoSessionsMatchOneOnKitFrames) {
  tro_test::TempDir dir;
  const std::string model = (std::filesystem::path(dir.path()) / "wheel.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::wheelModelJson(wd_test::kitWheelShape())));
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(5, 50);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 18}}));
  KitSearch two(scene, model);
  KitSearch one(scene, model);
  one.detector.setSessionCount(1);
  two.init();
  one.init();
  std::vector<cv::Mat> levels;
  for (int k = 0; k < scene.frames; ++k) levels.push_back(wd_test::matOf(two.scaled(k)));
  ASSERT_EQ(two.detector.getSessionCount(), 2);
  std::size_t found = 0;
  for (int i = 0; i < 1000; ++i) {
    const DizImg header = wd_test::headerOf(levels[static_cast<std::size_t>(i) % levels.size()]);
    ASSERT_EQ(two.detector.pushFrame(&header), 0);
    ASSERT_EQ(one.detector.pushFrame(&header), 0);
    const tro::WheelVector& twoWheels = two.detector.wheels;
    const tro::WheelVector& oneWheels = one.detector.wheels;
    ASSERT_EQ(twoWheels.size(), oneWheels.size()) << "frame " << i;
    for (std::size_t w = 0; w < oneWheels.size(); ++w) {
      const tro::Wheel& a = twoWheels[w];
      const tro::Wheel& b = oneWheels[w];
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.size == b.size && a.score == b.score &&
                  a.cascadeScaleId == b.cascadeScaleId && a.cascadeId == b.cascadeId)
          << "frame " << i << " wheel " << w;
    }
    found += oneWheels.size();
  }
  EXPECT_GT(found, 1000u);
}

}  // namespace
