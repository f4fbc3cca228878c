// What the direction analyzers' lane-movie tests share: a bus scenario of the generator, the
// share of the wheel band its body covers, and the inputs the pipeline makes from the truth (the
// wheel pack of the true wheel centres, significant while the body hides a shield cell).
#pragma once

#include <cmath>
#include <memory>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "rerazud-services/wheel-records.h"

namespace da_test {

inline constexpr int kBandTop = 280, kBandBottom = 480;
// One pixel-row pair of wheel positions votes score x score; above the old analyzer's peak
// threshold of 1.5 a single wheel seen in two frames makes a peak.
inline constexpr double kWheelScore = 1.5;
// One bin of 2 px per frame; the truth's displacements carry rounding dust from the km/h.
inline constexpr double kOneBin = 2.0 + 1e-9;

inline lane_scene::Scenario BusScenario(double speedKmh, lane_scene::Direction direction,
                                        const lane_scene::SpeedLaw& law, double noise = 0.0) {
  lane_scene::Scenario scenario;
  scenario.frames = 1000;
  scenario.seed = 79;
  scenario.noiseSigma = noise;
  lane_scene::VehicleDescription bus;
  bus.shape = lane_scene::vehicleShape("bus");
  bus.direction = direction;
  bus.enterS = 0.05;
  bus.law = law;
  bus.law.speedMps = speedKmh / 3.6;
  scenario.vehicles.push_back(bus);
  return scenario;
}

inline double BandCoverage(const lane_scene::PlacedVehicle& v, int width) {
  double area = 0.0;
  for (const lane_scene::PolygonPx& part : v.parts)
    area += lane_scene::clippedArea(part, -0.5, kBandTop - 0.5, width - 0.5, kBandBottom - 0.5);
  return area / (static_cast<double>(width) * (kBandBottom - kBandTop));
}

// The true wheel centres inside the frame.
inline tro::PWheelPack TruthWheels(const lane_scene::PlacedVehicle& vehicle, int width) {
  auto pack = std::make_shared<tro::WheelPack>();
  for (const lane_scene::WheelPx& w : vehicle.wheels) {
    const int x = static_cast<int>(std::lround(w.x)), y = static_cast<int>(std::lround(w.y));
    if (x < 0 || x >= width) continue;
    pack->wheels.push_back(tro::Wheel{-1, 0, x, y, static_cast<int>(std::lround(2 * w.radius)), kWheelScore});
  }
  return pack;
}

}  // namespace da_test
