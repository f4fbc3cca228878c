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
};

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
  const Preset truck3 = withTwinRearTyres(named("truck"), "truck-3");
  const Preset articulated = withTwinRearTyres(named("truck-trailer"), "truck-trailer-dual");
  all.push_back(truck3);
  all.push_back(articulated);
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
  for (const OutlineM& part : it->parts) shape.parts.push_back(stretched(part, fu, fh));
  for (const OutlineM& window : it->windows) shape.windows.push_back(stretched(window, fu, fh));
  return shape;
}

}  // namespace lane_scene
