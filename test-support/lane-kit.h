// LaneKit: the lane world of lane-scene as the tests of the pass stages use it. A side view of
// 8-bit one-channel frames drawn by lane-scene's one renderer, with the ground truth of each frame
// and the settings that match the scene. Frames are deterministic from the scenario's seed and can
// be drawn in any order, so a test makes what it needs.
//
// sideView() is the common scene: 752 x 480 at 25 frames per second, a textured road and wall,
// sensor noise of 2 grey levels, the ground at row 420 (80 pixels a metre) and a shield of 4 x 4
// cells of 22 pixels with its top left corner at (300, 230). vehicle() adds a textured body (panels,
// sill and bumpers) with wheels that enters from either side at a constant speed and leaves.
// Effects (shadow, glare, rain, brightness drift, camera shift) are fields of the scenario.
//
// For the wheel tests: wheelScene() is sideView() seen from closer (150 pixels a metre) with
// detailed wheels, round logos and a wheel-like disc on the wall; wheelVehicle() moves a vehicle at piecewise-constant speeds in pixels per frame
// (the first step's sign gives the direction, a later 0 stands, a later opposite sign reverses);
// wheels() and wheelVehicleTruth() give the wheel truth and writeWheelSettings() the geometry keys.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/wheel-truth.h"
#include "property-tree/mxprops.h"

namespace tro_test {

class LaneKit {
 public:
  explicit LaneKit(lane_scene::Scenario scenario) : world_(std::move(scenario)), renderer_(world_) {}
  LaneKit(const LaneKit&) = delete;
  LaneKit& operator=(const LaneKit&) = delete;

  static lane_scene::Scenario sideView(std::uint64_t seed, int frames = 200) {
    lane_scene::Scenario s;
    s.width = 752;
    s.height = 480;
    s.fps = 25;
    s.frames = frames;
    s.seed = seed;
    s.noiseSigma = 2;
    s.groundRow = 420;
    s.scalePxPerM = 80;
    s.shield.xPx = 300;
    s.shield.yPx = 230;
    s.shield.rows = 4;
    s.shield.cols = 4;
    s.shield.cellPx = 22;
    return s;
  }

  // A textured vehicle of the kind whose front reaches the entering edge at `enterFrame`.
  static lane_scene::VehicleDescription vehicle(const lane_scene::Scenario& scene, const std::string& kind, int enterFrame,
                                                double speedKmh,
                                                lane_scene::Direction direction = lane_scene::Direction::Forward) {
    lane_scene::VehicleDescription v;
    v.shape = lane_scene::vehicleShape(kind);
    v.direction = direction;
    v.enterS = enterFrame / static_cast<double>(scene.fps);
    v.law.speedMps = speedKmh / 3.6;
    v.colour = {150, 120, 90};
    v.textured = true;
    return v;
  }

  static lane_scene::Scenario wheelScene(std::uint64_t seed, int frames = 200) {
    lane_scene::Scenario s = sideView(seed, frames);
    // A closer camera (5 m across the frame): a car's wheel is 100 pixels wide, so that its tyre
    // still makes a long contour in the wheel band scaled by half.
    s.scalePxPerM = 150;
    s.wheelLook.detailed = true;
    s.wheelLook.roundLogo = true;
    s.wheelLook.wallDiscXPx = 120;
    s.wheelLook.wallDiscYPx = 300;
    s.wheelLook.wallDiscDiameterPx = 70;
    return s;
  }

  struct PxStep {
    int frames;          // how long the speed holds; the last step holds for ever
    double pxPerFrame;   // signed: the first step's sign is the direction
  };

  // A plain (untextured) vehicle of the kind whose front reaches the entering edge at `enterFrame`.
  static lane_scene::VehicleDescription wheelVehicle(const lane_scene::Scenario& scene, const std::string& kind,
                                                     int enterFrame, const std::vector<PxStep>& steps) {
    lane_scene::VehicleDescription v;
    v.shape = lane_scene::vehicleShape(kind);
    const double sign = !steps.empty() && steps[0].pxPerFrame < 0 ? -1.0 : 1.0;
    v.direction = sign > 0 ? lane_scene::Direction::Forward : lane_scene::Direction::Backward;
    v.enterS = enterFrame / static_cast<double>(scene.fps);
    v.law.kind = lane_scene::SpeedLaw::Kind::Piecewise;
    for (const PxStep& step : steps)
      v.law.steps.push_back({step.frames / static_cast<double>(scene.fps), sign * step.pxPerFrame * scene.fps / scene.scalePxPerM});
    v.law.speedMps = v.law.steps.empty() ? 0.0 : v.law.steps[0].speedMps;
    v.colour = {150, 120, 90};
    return v;
  }

  std::vector<lane_scene::WheelTruth> wheels(int k) const { return lane_scene::wheelTruth(world_, k); }
  lane_scene::VehicleWheelTruth wheelVehicleTruth(std::size_t index, double column) const {
    return lane_scene::vehicleWheelTruth(world_, index, column);
  }
  void writeWheelSettings(const mxprops::PTree::Ref& config) const {
    for (const auto& [key, value] : lane_scene::wheelSettings(world_)) config.set(key, value);
  }

  const lane_scene::LaneWorld& world() const { return world_; }
  const lane_scene::Scenario& scenario() const { return world_.scenario(); }
  lane_scene::FrameTruth truth(int k) const { return world_.frame(k); }

  // Frame k, 8-bit with one channel; an empty matrix when the renderer fails.
  cv::Mat frame(int k) {
    cv::Mat grey(scenario().height, scenario().width, CV_8UC1);
    DizImg header{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), 1, TYP_UINT8, 0, grey.data, nullptr};
    return renderer_.renderGrey(k, &header) == 0 ? grey : cv::Mat();
  }

  std::vector<std::pair<std::string, std::string>> settings() const { return lane_scene::laneSettings(world_); }
  // Writes the matching settings below the configuration root.
  void writeSettings(const mxprops::PTree::Ref& config) const {
    for (const auto& [key, value] : settings()) config.set(key, value);
  }

 private:
  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
};

}  // namespace tro_test
