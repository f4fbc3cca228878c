// Seeded traffic and the entry of a vehicle behind another: the follower enters at the earliest
// moment from which the gap between the leader's rear and its own front never falls below the
// wanted gap while the leader is on the road, whatever either speed law does.
#include <algorithm>
#include <cmath>

#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/src/scene-internal.h"

namespace lane_scene {

namespace {

constexpr double kKmh = 1.0 / 3.6;

// Body colours, all far from the tyres' black and from the road's grey.
constexpr Rgb kPalette[] = {{200, 40, 40},  {40, 80, 190},   {235, 235, 230}, {220, 195, 40},
                            {40, 150, 70},  {150, 60, 160},  {230, 120, 30},  {120, 190, 210},
                            {175, 175, 180}, {140, 30, 50}};

}  // namespace

double leavesRoadAt(const VehicleDescription& v, const Scenario& scene, double horizonS, double beyondM) {
  const MotionLaw motion(v.law);
  const double step = 0.25 / scene.fps;
  for (double t = 0; t <= horizonS; t += step) {
    const double s = motion.distance(t);
    if (s - v.shape.lengthM >= scene.widthM() + beyondM) return v.enterS + t;
    if (motion.speed(t) < 0 && s <= 0) return v.enterS + t;
  }
  return v.enterS + horizonS;
}

Rgb paletteColour(std::uint64_t seed, std::size_t index) {
  SeededRandom r(SeededRandom::mix(seed, index + 1000));
  return kPalette[r.next() % std::size(kPalette)];
}

namespace {

// By how much the gap falls short at worst while the leader is on the road, the follower entering
// at `enter`. Off the road behind the entering edge the follower only approaches; the check
// starts a little before its entry so that it is never inside the leader there either.
double gapDeficit(const MotionLaw& lead, const MotionLaw& follow, const VehicleDescription& leader, double enter, double gapM,
                  double goneAt, double step) {
  double deficit = 0;
  for (double t = enter - 2.0; t <= goneAt; t += step) {
    const double rear = lead.distance(t - leader.enterS) - leader.shape.lengthM;
    const double front = follow.distance(t - enter);
    deficit = std::max(deficit, gapM - (rear - front));
  }
  return deficit;
}

}  // namespace

double enterBehind(const VehicleDescription& leader, const VehicleDescription& follower, double gapM,
                   const Scenario& scene, double beyondM) {
  const double horizonS = scene.frames / static_cast<double>(scene.fps) + 120.0;
  const double goneAt = leavesRoadAt(leader, scene, horizonS, beyondM);
  const MotionLaw lead(leader.law);
  const MotionLaw follow(follower.law);
  const double step = 0.25 / scene.fps;
  double enter = leader.enterS;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const double deficit = gapDeficit(lead, follow, leader, enter, gapM, goneAt, step);
    if (deficit <= 1e-9) return enter;
    enter += std::max(deficit / follower.law.speedMps, step);
  }
  throw ScenarioError("no entry time keeps the gap behind the vehicle ahead");
}

double earliestEnterBehind(const VehicleDescription& leader, const VehicleDescription& follower, double gapM,
                           const Scenario& scene, double beyondM) {
  double late = enterBehind(leader, follower, gapM, scene, beyondM);
  const double horizonS = scene.frames / static_cast<double>(scene.fps) + 120.0;
  const double goneAt = leavesRoadAt(leader, scene, horizonS, beyondM);
  const MotionLaw lead(leader.law);
  const MotionLaw follow(follower.law);
  const double step = 0.25 / scene.fps;
  // A follower that never reverses only falls further behind by entering later: the entries that
  // keep the gap are all those from some moment on, found by halving.
  double early = leader.enterS;
  while (late - early > 1e-4) {
    const double middle = (early + late) / 2;
    (gapDeficit(lead, follow, leader, middle, gapM, goneAt, step) <= 1e-9 ? late : early) = middle;
  }
  return late;
}

void addTraffic(Scenario& scenario, const TrafficSpec& traffic) {
  if (traffic.count < 0) throw ScenarioError("traffic.count must not be negative");
  if (!(traffic.minSpeedKmh > 0) || traffic.maxSpeedKmh < traffic.minSpeedKmh)
    throw ScenarioError("traffic.speed-kmh must be a range above 0");
  if (!(traffic.minGapM >= 0) || traffic.maxGapM < traffic.minGapM)
    throw ScenarioError("traffic.gap-m must be a range from 0 up");
  const std::vector<std::string>& kinds = traffic.kinds.empty() ? vehicleKinds() : traffic.kinds;
  const std::vector<SpeedLaw::Kind> laws =
      traffic.laws.empty()
          ? std::vector<SpeedLaw::Kind>{SpeedLaw::Kind::Constant, SpeedLaw::Kind::Accelerating, SpeedLaw::Kind::StopAndGo}
          : traffic.laws;
  SeededRandom r(SeededRandom::mix(traffic.seed, 7));
  // An index, not a pointer: the vector grows below.
  std::ptrdiff_t leader = -1;
  for (std::size_t i = 0; i < scenario.vehicles.size(); ++i)
    if (scenario.vehicles[i].direction == traffic.direction) leader = static_cast<std::ptrdiff_t>(i);
  for (int i = 0; i < traffic.count; ++i) {
    VehicleDescription v;
    v.shape = vehicleShape(kinds[r.next() % kinds.size()]);
    v.direction = traffic.direction;
    v.colour = kPalette[r.next() % std::size(kPalette)];
    SpeedLaw& law = v.law;
    law.kind = laws[r.next() % laws.size()];
    law.speedMps = r.uniform(traffic.minSpeedKmh, traffic.maxSpeedKmh) * kKmh;
    switch (law.kind) {
      case SpeedLaw::Kind::Constant:
        break;
      case SpeedLaw::Kind::Accelerating:
        // Only speeding up: a vehicle that stops for good would close the lane.
        law.accelMps2 = r.uniform(0.3, 1.5);
        break;
      case SpeedLaw::Kind::StopAndGo:
      case SpeedLaw::Kind::Reversing:
        law.decelMps2 = r.uniform(1.5, 3.0);
        law.stopAtM = law.speedMps * law.speedMps / (2 * law.decelMps2) + r.uniform(0.5, 0.6 * scenario.widthM());
        law.waitS = r.uniform(0.3, 2.0);
        law.accelMps2 = r.uniform(0.8, 1.8);
        law.reverseSpeedMps = r.uniform(3.0, 8.0) * kKmh;
        break;
      case SpeedLaw::Kind::Piecewise:
        // Scenario files cannot name it; a step list is only given in code.
        law.kind = SpeedLaw::Kind::Constant;
        break;
    }
    // One vehicle in four tailgates.
    const double gap = r.uniformInt(0, 3) == 0 ? traffic.minGapM : r.uniform(traffic.minGapM, traffic.maxGapM);
    v.enterS = leader >= 0 ? enterBehind(scenario.vehicles[leader], v, gap, scenario, traffic.roadBeyondM) : traffic.firstEnterS;
    scenario.vehicles.push_back(v);
    leader = static_cast<std::ptrdiff_t>(scenario.vehicles.size()) - 1;
  }
}

}  // namespace lane_scene
