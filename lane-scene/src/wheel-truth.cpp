/*
 * Works out, from the scene's exact geometry and not from rendered pixels, what a wheel detector
 * should find and how it should be set up. One function lists the wheels that show in a frame, one
 * follows a vehicle over the scenario's frames to see when its axles reach a column, and one turns
 * the wheel sizes and the ground row into settings. They only read the world and share no state,
 * so they need no order.
 */
#include "lane-scene/wheel-truth.h"

#include <algorithm>
#include <cmath>


namespace lane_scene {

std::vector<WheelTruth> wheelTruth(const LaneWorld& world, int k) {
  const Scenario& s = world.scenario();
  const double left = -0.5, top = -0.5, right = s.width - 0.5, bottom = s.height - 0.5;
  std::vector<WheelTruth> out;
  for (const PlacedVehicle& v : world.frame(k).vehicles)
    for (std::size_t a = 0; a < v.wheels.size(); ++a) {
      const WheelPx& w = v.wheels[a];
      // Pixel centres sit on whole numbers, so a 752-wide picture runs from -0.5 to 751.5; a wheel
      // that merely touches an edge is left out.
      if (w.x + w.radius <= left || w.x - w.radius >= right || w.y + w.radius <= top || w.y - w.radius >= bottom) continue;
      const bool whole = w.x - w.radius >= left && w.x + w.radius <= right && w.y - w.radius >= top && w.y + w.radius <= bottom;
      out.push_back({v.id, static_cast<int>(a), w.x, w.y, 2 * w.radius, whole});
    }
  return out;
}

VehicleWheelTruth vehicleWheelTruth(const LaneWorld& world, std::size_t index, double column) {
  const Scenario& s = world.scenario();
  const VehicleDescription& d = s.vehicles.at(index);
  VehicleWheelTruth t;
  t.vehicle = static_cast<int>(index);
  t.axles = static_cast<int>(d.shape.axles.size());
  t.direction = d.direction == Direction::Forward ? 1 : -1;
  t.enterFrame = world.vehicles()[index].visible.first;
  t.exitFrame = world.vehicles()[index].visible.last;
  if (t.axles >= 2) t.firstAxleDistancePx = std::fabs(d.shape.axles[1].fromFrontM - d.shape.axles[0].fromFrontM) * s.scalePxPerM;
  t.crossingFrames.assign(static_cast<std::size_t>(t.axles), -1);
  std::vector<bool> before(static_cast<std::size_t>(t.axles), false);  // the previous frame was short of the column
  for (int k = 0; k < s.frames; ++k) {
    const PlacedVehicle v = world.place(index, k);
    for (std::size_t a = 0; a < v.wheels.size(); ++a) {
      const bool past = t.direction * (v.wheels[a].x - column) >= 0;
      // Only a step from short of the column to past it counts, and only the first. An axle
      // already past it at frame 0 keeps -1.
      if (past && before[a] && t.crossingFrames[a] < 0) t.crossingFrames[a] = k;
      before[a] = !past;
    }
  }
  return t;
}

std::vector<std::pair<std::string, std::string>> wheelSettings(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  std::vector<std::pair<std::string, std::string>> out;
  double smallest = s.vehicles.empty() ? 0.5 : 1e9, largest = s.vehicles.empty() ? 1.2 : 0.0;
  for (const VehicleDescription& v : s.vehicles)
    for (const AxleShape& a : v.shape.axles) {
      smallest = std::min(smallest, a.diameterM);
      largest = std::max(largest, a.diameterM);
    }
  out.emplace_back("core.corrected-frame-width", std::to_string(s.width));
  out.emplace_back("core.corrected-frame-height", std::to_string(s.height));
  const long top = std::clamp<long>(std::lround(s.groundRow - 2 * largest * s.scalePxPerM), 0, s.height - 1);
  out.emplace_back("core.wheel-roi-y-top", std::to_string(top));
  out.emplace_back("core.wheel-roi-y-bottom", std::to_string(s.height));
  out.emplace_back("core.min-wheel-bottom-y", std::to_string(std::lround(s.groundRow) - 20));
  out.emplace_back("core.world-3d-geometry.height-calibration-y-horizon", "0");
  // With the horizon at row 0 the scale grows in proportion to the row: ground row 420 at 80 px/m
  // gives 91.4 px/m at row 480, so a 0.7 m wheel measures 64 pixels there and the limits become 51
  // and 77.
  const double toBottom = s.height / s.groundRow * s.scalePxPerM;
  out.emplace_back("core.vesko-wheel-detector.closest-wheel-min-size",
                   std::to_string(static_cast<long>(std::floor(smallest * toBottom * 0.8))));
  out.emplace_back("core.vesko-wheel-detector.closest-wheel-max-size",
                   std::to_string(static_cast<long>(std::ceil(largest * toBottom * 1.2))));
  return out;
}

}  // namespace lane_scene
