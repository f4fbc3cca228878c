// The "weather" scene's traffic and light: what breaks the recognition, seeded and repeatable.
//
// Vehicles come in pairs, one of three or more counted axles and one lighter, in a seeded order
// within each pair, so that at least half of an even count is heavy; one vehicle in each five
// stops and goes again, the others keep their speed (5 to 50 km/h); one in four tailgates at 2 to
// 3 m, the rest follow at 4 to 20 m. Every vehicle has all its kind's under-body parts and a tyre
// look of its own. The light runs through the five presets in a seeded order, a segment of 6 to 8
// vehicles each (so that 20 vehicles see at least three presets and 40 all five), then through a
// new order; two segments of every five have a wet road, and each sunny segment's sun stands a
// little differently. A segment's first vehicle follows at 15 to 20 m, more than the view is wide,
// so that both cameras' views are empty for the change.
#include <algorithm>
#include <cmath>

#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/src/scene-internal.h"

namespace lane_scene {

namespace {

constexpr double kKmh = 1.0 / 3.6;

const std::vector<std::string> kHeavy = {"truck",    "truck-3",       "truck-4",  "truck-trailer", "truck-trailer-dual",
                                         "truck-drawbar", "semi-2-1", "semi-2-2", "semi-2-3-lift", "semi-3-2",
                                         "semi-3-3", "semi-3-3-lift", "drawbar-3-2", "bus-3"};
const std::vector<std::string> kLight = {"car", "car", "car", "car", "van", "van", "motorbike", "minibus",
                                         "bus", "truck-2", "car-trailer", "car-caravan", "van-trailer"};

// Segments of 6 to 8 vehicles until `count` are covered, the presets in a seeded order per five.
std::vector<WeatherSegment> schedule(SeededRandom& r, int count) {
  std::vector<WeatherSegment> out;
  std::vector<std::string> order = lightPresetNames();
  std::vector<bool> wet(order.size());
  for (int first = 0; first < count;) {
    const std::size_t inCycle = out.size() % order.size();
    if (inCycle == 0) {
      const std::string last = out.empty() ? "" : out.back().light.name;
      for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[r.next() % (i + 1)]);
      if (order[0] == last) std::swap(order[0], order[1 + r.next() % (order.size() - 1)]);
      // Two of every five segments wet.
      std::fill(wet.begin(), wet.end(), false);
      const std::size_t a = r.next() % wet.size();
      const std::size_t b = (a + 1 + r.next() % (wet.size() - 1)) % wet.size();
      wet[a] = wet[b] = true;
    }
    WeatherSegment segment;
    segment.fromVehicle = first;
    segment.light = lightPreset(order[inCycle]);
    segment.wet.on = wet[inCycle];
    const double turn = r.uniform(-20, 20), rise = r.uniform(-6, 6);
    if (segment.light.sun.on) {
      segment.light.sun.azimuthDeg += turn;
      segment.light.sun.elevationDeg = std::max(8.0, segment.light.sun.elevationDeg + rise);
    }
    out.push_back(segment);
    first += r.uniformInt(6, 8);
  }
  return out;
}

}  // namespace

void addWeatherTraffic(Scenario& s, int count, double beyondM) {
  SeededRandom r(SeededRandom::mix(s.seed, 31));
  s.weather.schedule = schedule(r, count);
  s.weather.rampFrames = 20;
  std::vector<bool> starts(static_cast<std::size_t>(count), false);
  for (const WeatherSegment& segment : s.weather.schedule) starts[static_cast<std::size_t>(segment.fromVehicle)] = true;
  bool heavyFirst = false;
  int stopping = 0;
  for (int i = 0; i < count; ++i) {
    // Every draw is taken whatever it is used for, so the vehicles of a seed stay put.
    if (i % 2 == 0) heavyFirst = r.uniform() < 0.5;
    if (i % 5 == 0) stopping = r.uniformInt(0, 4);
    const bool heavy = (i % 2 == 0) == heavyFirst;
    const std::string& kind = heavy ? kHeavy[r.next() % kHeavy.size()] : kLight[r.next() % kLight.size()];
    const double speedKmh = r.uniform(5, 50);
    const double decel = r.uniform(1.5, 3.0), beyond = r.uniform(0.5, 0.6 * s.widthM()), wait = r.uniform(0.3, 2.0);
    const double accel = r.uniform(0.8, 1.8);
    const bool tailgates = r.uniformInt(0, 3) == 0;
    const double close = r.uniform(2, 3), apart = r.uniform(4, 20), clear = r.uniform(15, 20);
    const Rgb colour = paletteColour(s.seed, static_cast<std::size_t>(i));

    VehicleDescription v;
    v.shape = vehicleShape(kind);
    v.colour = colour;
    v.underBody = {true, true, true, true, true};
    v.tyre = sceneTyreLook(s.seed, static_cast<std::size_t>(i));
    v.law.speedMps = speedKmh * kKmh;
    if (i % 5 == stopping) {
      v.law.kind = SpeedLaw::Kind::StopAndGo;
      v.law.decelMps2 = decel;
      v.law.stopAtM = v.law.speedMps * v.law.speedMps / (2 * decel) + beyond;
      v.law.waitS = wait;
      v.law.accelMps2 = accel;
    }
    const double gap = starts[static_cast<std::size_t>(i)] ? clear : tailgates ? close : apart;
    v.enterS = s.vehicles.empty() ? 2.0 : earliestEnterBehind(s.vehicles.back(), v, gap, s, beyondM);
    s.vehicles.push_back(v);
  }
}

}  // namespace lane_scene
