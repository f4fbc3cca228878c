// The vehicle presets: side outlines, windows and axles of each kind at its natural size, from a
// motorbike to a tractor with a semitrailer. Wheels are drawn over the parts, so the parts stop
// above the road and leave the tyres free below them. Kinds that differ from another only by twin
// tyres behind the front axle are that kind's outline with the flag set, not a second copy of it.
#include <algorithm>
#include <string>

#include "lane-scene/scenario.h"

namespace lane_scene {

namespace {

struct Preset {
  const char* kind;
  double lengthM, heightM;
  std::vector<AxleShape> axles;
  std::vector<OutlineM> parts;
  std::vector<OutlineM> windows;
  std::vector<AxleShape> lifted = {};
  std::vector<ChassisUnit> units = {};
};

// The cab of a truck or tractor with its window, 2.3 m long, over the front axle.
OutlineM cab(double heightM) { return {{0.0, 0.50}, {0.0, heightM - 0.10}, {0.30, heightM}, {2.30, heightM}, {2.30, 0.50}}; }
OutlineM cabWindow(double heightM) { return {{0.25, heightM - 1.30}, {0.40, heightM - 0.30}, {1.70, heightM - 0.30}, {1.70, heightM - 1.30}}; }
OutlineM box(double u0, double h0, double u1, double h1) { return {{u0, h0}, {u0, h1}, {u1, h1}, {u1, h0}}; }

// Heavy kinds beyond the first ones, at their natural size: truck wheels of 1.0 m, tandem and
// tridem groups 1.3 to 1.35 m apart, semitrailers 13.6 m long over a kingpin 0.7 m ahead of the
// tractor's rear group. A lifted axle hangs 0.2 m above the road beside the group it belongs to.
std::vector<Preset> heavyPresets() {
  const double t = 1.0;  // truck wheel diameter
  return {
      // A rigid truck on four axles: two steering axles in front, a tandem on twin tyres behind.
      {"truck-4", 10.0, 3.6, {{1.40, t}, {3.30, t}, {7.00, t, true}, {8.35, t, true}},
       {cab(3.1), box(2.30, 0.60, 10.0, 1.00), box(2.50, 1.00, 10.0, 3.60)}, {cabWindow(3.1)}, {},
       {{0.0, 10.0, 1.00, false, 2.30}}},
      // Tractors with semitrailers, from a city semitrailer on one axle to a tridem behind a
      // three-axle tractor.
      {"semi-2-1", 13.5, 4.0, {{1.40, t}, {4.90, t, true}, {11.90, t, true}},
       {cab(3.2), box(2.30, 0.60, 6.00, 1.00), box(3.00, 1.20, 13.5, 4.00)}, {cabWindow(3.2)}, {},
       {{0.0, 6.00, 1.00, false, 2.30}, {3.00, 13.5, 1.20, true, 0}}},
      {"semi-2-2", 15.0, 4.0, {{1.40, t}, {4.90, t, true}, {12.60, t, true}, {13.90, t, true}},
       {cab(3.2), box(2.30, 0.60, 6.00, 1.00), box(3.00, 1.20, 15.0, 4.00)}, {cabWindow(3.2)}, {},
       {{0.0, 6.00, 1.00, false, 2.30}, {3.00, 15.0, 1.20, true, 0}}},
      // The semitrailer's tridem with its first axle lifted: four axles on the road.
      {"semi-2-3-lift", 16.5, 4.0, {{1.40, t}, {4.90, t, true}, {13.90, t, true}, {15.20, t, true}},
       {cab(3.2), box(2.30, 0.60, 6.00, 1.00), box(3.00, 1.20, 16.5, 4.00)}, {cabWindow(3.2)}, {{12.60, t, true, 0.2}},
       {{0.0, 6.00, 1.00, false, 2.30}, {3.00, 16.5, 1.20, true, 0}}},
      {"semi-3-2", 15.5, 4.0, {{1.40, t}, {4.60, t, true}, {5.95, t, true}, {12.90, t, true}, {14.20, t, true}},
       {cab(3.2), box(2.30, 0.60, 7.00, 1.00), box(3.40, 1.20, 15.5, 4.00)}, {cabWindow(3.2)}, {},
       {{0.0, 7.00, 1.00, false, 2.30}, {3.40, 15.5, 1.20, true, 0}}},
      {"semi-3-3", 16.5, 4.0, {{1.40, t}, {4.60, t, true}, {5.95, t, true}, {12.60, t}, {13.90, t}, {15.20, t}},
       {cab(3.2), box(2.30, 0.60, 7.00, 1.00), box(3.40, 1.20, 16.5, 4.00)}, {cabWindow(3.2)}, {},
       {{0.0, 7.00, 1.00, false, 2.30}, {3.40, 16.5, 1.20, true, 0}}},
      {"semi-3-3-lift", 16.5, 4.0, {{1.40, t}, {4.60, t, true}, {5.95, t, true}, {13.90, t}, {15.20, t}},
       {cab(3.2), box(2.30, 0.60, 7.00, 1.00), box(3.40, 1.20, 16.5, 4.00)}, {cabWindow(3.2)}, {{12.60, t, false, 0.2}},
       {{0.0, 7.00, 1.00, false, 2.30}, {3.40, 16.5, 1.20, true, 0}}},
      // A three-axle truck with a centre-axle trailer on a tandem.
      {"drawbar-3-2", 18.5, 3.8, {{1.40, t}, {5.20, t, true}, {6.55, t, true}, {13.70, t, true}, {15.00, t, true}},
       {cab(3.0), box(2.20, 0.60, 8.30, 0.95), box(2.40, 0.95, 8.30, 3.80), box(8.30, 0.60, 10.30, 0.70),
        box(10.30, 1.05, 18.5, 3.80)},
       {cabWindow(3.0)}, {},
       {{0.0, 8.30, 0.95, false, 2.20}, {10.30, 18.5, 1.05, true, 0}}},
      // A coach on three axles: a twin-tyred drive axle and a tag axle behind it.
      {"bus-3", 13.8, 3.4, {{2.70, t}, {10.00, t, true}, {11.35, t}},
       {{{0.0, 0.45}, {0.0, 3.20}, {0.20, 3.40}, {13.8, 3.40}, {13.8, 0.45}}},
       {{{0.20, 1.70}, {0.20, 3.10}, {13.4, 3.10}, {13.4, 1.70}}}},
      // A van with a tandem box trailer.
      {"van-trailer", 10.4, 2.3, {{0.95, 0.70}, {4.20, 0.70}, {8.10, 0.60}, {8.95, 0.60}},
       {{{0.0, 0.35}, {0.0, 0.95}, {0.30, 1.10}, {0.90, 2.20}, {1.20, 2.30}, {5.20, 2.30}, {5.20, 0.35}},
        box(5.20, 0.40, 6.10, 0.48), box(6.10, 0.40, 10.4, 2.10)},
       {{{0.95, 1.20}, {1.20, 2.05}, {1.70, 2.05}, {1.70, 1.20}}}},
  };
}

// `base` under another name, every axle behind the front one on twin tyres.
Preset withTwinRearTyres(const Preset& base, const char* kind) {
  Preset twin = base;
  twin.kind = kind;
  for (std::size_t a = 1; a < twin.axles.size(); ++a) twin.axles[a].dual = true;
  return twin;
}

std::vector<Preset> presetsWithTwins() {
  std::vector<Preset> all = {
      {"motorbike", 2.2, 1.45, {{0.35, 0.62}, {1.85, 0.62}},
       {{{0.30, 0.45}, {0.55, 0.95}, {1.70, 0.88}, {1.95, 0.50}, {1.10, 0.40}},
        {{0.85, 0.90}, {0.95, 1.45}, {1.30, 1.45}, {1.50, 0.88}}},
       {}},
      {"car", 4.4, 1.45, {{0.85, 0.64}, {3.45, 0.64}},
       {{{0.0, 0.30}, {0.0, 0.75}, {0.20, 0.85}, {1.30, 0.95}, {1.90, 1.42}, {3.20, 1.45}, {3.90, 1.00},
         {4.40, 0.95}, {4.40, 0.30}}},
       {{{1.95, 1.00}, {2.10, 1.33}, {3.10, 1.36}, {3.60, 1.00}}}},
      {"car-trailer", 7.6, 1.45, {{0.85, 0.64}, {3.45, 0.64}, {6.45, 0.50}},
       {{{0.0, 0.30}, {0.0, 0.75}, {0.20, 0.85}, {1.30, 0.95}, {1.90, 1.42}, {3.20, 1.45}, {3.90, 1.00},
         {4.40, 0.95}, {4.40, 0.30}},
        {{4.40, 0.40}, {4.40, 0.48}, {5.20, 0.48}, {5.20, 0.40}},
        {{5.20, 0.35}, {5.20, 1.10}, {7.60, 1.10}, {7.60, 0.35}}},
       {{{1.95, 1.00}, {2.10, 1.33}, {3.10, 1.36}, {3.60, 1.00}}}},
      {"car-caravan", 10.4, 2.5, {{0.85, 0.64}, {3.45, 0.64}, {7.45, 0.60}, {8.35, 0.60}},
       {{{0.0, 0.30}, {0.0, 0.75}, {0.20, 0.85}, {1.30, 0.95}, {1.90, 1.42}, {3.20, 1.45}, {3.90, 1.00},
         {4.40, 0.95}, {4.40, 0.30}},
        {{4.40, 0.40}, {4.40, 0.48}, {5.40, 0.48}, {5.40, 0.40}},
        {{5.40, 0.35}, {5.40, 2.30}, {5.70, 2.50}, {10.40, 2.50}, {10.40, 0.35}}},
       {{{1.95, 1.00}, {2.10, 1.33}, {3.10, 1.36}, {3.60, 1.00}}, {{6.20, 1.40}, {6.20, 2.00}, {7.20, 2.00}, {7.20, 1.40}}}},
      {"van", 5.2, 2.3, {{0.95, 0.70}, {4.20, 0.70}},
       {{{0.0, 0.35}, {0.0, 0.95}, {0.30, 1.10}, {0.90, 2.20}, {1.20, 2.30}, {5.20, 2.30}, {5.20, 0.35}}},
       {{{0.95, 1.20}, {1.20, 2.05}, {1.70, 2.05}, {1.70, 1.20}}}},
      {"minibus", 6.0, 2.6, {{1.00, 0.70}, {4.60, 0.70}},
       {{{0.0, 0.35}, {0.0, 1.05}, {0.25, 1.20}, {0.85, 2.50}, {1.15, 2.60}, {6.00, 2.60}, {6.00, 0.35}}},
       {{{0.90, 1.30}, {1.20, 2.35}, {1.70, 2.35}, {1.70, 1.30}}, {{1.90, 1.60}, {1.90, 2.30}, {5.70, 2.30}, {5.70, 1.60}}}},
      {"bus", 12.0, 3.2, {{2.60, 1.00}, {9.00, 1.00}},
       {{{0.0, 0.45}, {0.0, 3.05}, {0.15, 3.20}, {12.0, 3.20}, {12.0, 0.45}}},
       {{{0.20, 1.60}, {0.20, 2.90}, {11.60, 2.90}, {11.60, 1.60}}}},
      // A rigid box truck on two axles, the rear one on twin tyres.
      {"truck-2", 7.6, 3.4, {{1.40, 1.00}, {5.60, 1.00, true}},
       {{{0.0, 0.50}, {0.0, 2.90}, {0.30, 3.00}, {2.20, 3.00}, {2.20, 0.50}},
        {{2.20, 0.60}, {2.20, 0.95}, {7.60, 0.95}, {7.60, 0.60}},
        {{2.40, 0.95}, {2.40, 3.40}, {7.60, 3.40}, {7.60, 0.95}}},
       {{{0.25, 1.80}, {0.40, 2.70}, {1.60, 2.70}, {1.60, 1.80}}}},
      {"truck", 9.0, 3.6, {{1.40, 1.00}, {6.00, 1.00}, {7.30, 1.00}},
       {{{0.0, 0.50}, {0.0, 2.90}, {0.30, 3.00}, {2.20, 3.00}, {2.20, 0.50}},
        {{2.20, 0.60}, {2.20, 0.95}, {9.00, 0.95}, {9.00, 0.60}},
        {{2.40, 0.95}, {2.40, 3.60}, {9.00, 3.60}, {9.00, 0.95}}},
       {{{0.25, 1.80}, {0.40, 2.70}, {1.60, 2.70}, {1.60, 1.80}}}},
      {"truck-trailer", 16.5, 4.0, {{1.40, 1.00}, {4.90, 1.00}, {12.60, 1.00}, {13.90, 1.00}, {15.20, 1.00}},
       {{{0.0, 0.50}, {0.0, 3.10}, {0.30, 3.20}, {2.30, 3.20}, {2.30, 0.50}},
        {{2.30, 0.60}, {2.30, 1.00}, {6.00, 1.00}, {6.00, 0.60}},
        {{3.00, 1.20}, {3.00, 4.00}, {16.50, 4.00}, {16.50, 1.20}}},
       {{{0.25, 1.90}, {0.40, 2.90}, {1.70, 2.90}, {1.70, 1.90}}}},
      {"truck-drawbar", 18.0, 3.8, {{1.40, 1.00}, {6.00, 1.00}, {11.80, 1.00}, {16.20, 1.00}},
       {{{0.0, 0.50}, {0.0, 2.90}, {0.30, 3.00}, {2.20, 3.00}, {2.20, 0.50}},
        {{2.20, 0.60}, {2.20, 0.95}, {8.00, 0.95}, {8.00, 0.60}},
        {{2.40, 0.95}, {2.40, 3.80}, {8.00, 3.80}, {8.00, 0.95}},
        {{8.00, 0.60}, {8.00, 0.70}, {10.20, 0.70}, {10.20, 0.60}},
        {{10.20, 0.95}, {10.20, 3.80}, {18.00, 3.80}, {18.00, 0.95}}},
       {{{0.25, 1.80}, {0.40, 2.70}, {1.60, 2.70}, {1.60, 1.80}}}},
  };
  const auto named = [&all](const char* kind) {
    return *std::find_if(all.begin(), all.end(), [kind](const Preset& p) { return std::string(p.kind) == kind; });
  };
  // The truck's tandem rear group and the tractor's drive axle with the semitrailer's tridem on twin tyres.
  // The first heavy kinds' units: a rigid truck's chassis under its box, a tractor's under the
  // semitrailer's front, a drawbar trailer's under its own box.
  const auto unitsOf = [&all](const char* kind, std::vector<ChassisUnit> units) {
    std::find_if(all.begin(), all.end(), [kind](const Preset& p) { return std::string(p.kind) == kind; })->units = std::move(units);
  };
  unitsOf("truck-2", {{0.0, 7.6, 0.95, false, 2.2}});
  unitsOf("truck", {{0.0, 9.0, 0.95, false, 2.2}});
  unitsOf("truck-trailer", {{0.0, 6.0, 1.0, false, 2.3}, {3.0, 16.5, 1.2, true, 0}});
  unitsOf("truck-drawbar", {{0.0, 8.0, 0.95, false, 2.2}, {10.2, 18.0, 0.95, true, 0}});
  const Preset truck3 = withTwinRearTyres(named("truck"), "truck-3");
  const Preset articulated = withTwinRearTyres(named("truck-trailer"), "truck-trailer-dual");
  all.push_back(truck3);
  all.push_back(articulated);
  for (Preset& heavy : heavyPresets()) all.push_back(std::move(heavy));
  return all;
}

const std::vector<Preset>& presets() {
  static const std::vector<Preset> kPresets = presetsWithTwins();
  return kPresets;
}

OutlineM stretched(const OutlineM& outline, double fu, double fh) {
  OutlineM out = outline;
  for (PointM& p : out) {
    p.u *= fu;
    p.h *= fh;
  }
  return out;
}

}  // namespace

const std::vector<std::string>& vehicleKinds() {
  static const std::vector<std::string> kKinds = [] {
    std::vector<std::string> kinds;
    for (const Preset& p : presets()) kinds.push_back(p.kind);
    return std::vector<std::string>(kinds.begin(), kinds.end() - static_cast<std::ptrdiff_t>(heavyPresets().size()));
  }();
  return kKinds;
}

const std::vector<std::string>& heavyKinds() {
  static const std::vector<std::string> kKinds = [] {
    std::vector<std::string> kinds;
    for (const Preset& p : heavyPresets()) kinds.push_back(p.kind);
    return kinds;
  }();
  return kKinds;
}

double outlineTopAt(const VehicleShape& shape, double u) {
  double top = 0;
  for (const OutlineM& part : shape.parts)
    for (std::size_t i = 0; i < part.size(); ++i) {
      const PointM& a = part[i];
      const PointM& b = part[(i + 1) % part.size()];
      if (u < std::min(a.u, b.u) || u > std::max(a.u, b.u)) continue;
      const double h = a.u == b.u ? std::max(a.h, b.h) : a.h + (b.h - a.h) * (u - a.u) / (b.u - a.u);
      top = std::max(top, h);
    }
  return top;
}

VehicleShape vehicleShape(const std::string& kind, double lengthM, double heightM) {
  const auto& all = presets();
  const auto it = std::find_if(all.begin(), all.end(), [&](const Preset& p) { return kind == p.kind; });
  if (it == all.end()) throw ScenarioError("unknown vehicle kind \"" + kind + "\"");
  const double fu = lengthM > 0 ? lengthM / it->lengthM : 1.0;
  const double fh = heightM > 0 ? heightM / it->heightM : 1.0;
  VehicleShape shape;
  shape.kind = kind;
  shape.lengthM = it->lengthM * fu;
  shape.heightM = it->heightM * fh;
  for (const AxleShape& a : it->axles) shape.axles.push_back({a.fromFrontM * fu, a.diameterM, a.dual});
  for (const AxleShape& a : it->lifted) shape.liftedAxles.push_back({a.fromFrontM * fu, a.diameterM, a.dual, a.liftM});
  for (const OutlineM& part : it->parts) shape.parts.push_back(stretched(part, fu, fh));
  for (const OutlineM& window : it->windows) shape.windows.push_back(stretched(window, fu, fh));
  for (const ChassisUnit& u : it->units)
    shape.units.push_back({u.fromM * fu, u.toM * fu, u.floorM * fh, u.trailer, u.cabEndM * fu});
  return shape;
}

}  // namespace lane_scene
