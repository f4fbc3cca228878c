#include "lane-scene/src/under-body.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lane-scene/seeded-random.h"

namespace lane_scene {

namespace {

// Axles closer than this form one group (tandem, tridem) under one flat guard.
constexpr double kGroupSpacingM = 1.8;

struct Wheel {
  double u, radius, lift;
  bool dual;
};

struct Group {
  std::vector<Wheel> wheels;
  double front() const { return wheels.front().u - wheels.front().radius; }
  double rear() const { return wheels.back().u + wheels.back().radius; }
  // The top of the highest tyre in the group (a lifted tyre stands higher).
  double top() const {
    double top = 0;
    for (const Wheel& w : wheels) top = std::max(top, 2 * w.radius + w.lift);
    return top;
  }
};

OutlineM rect(double u0, double h0, double u1, double h1) { return {{u0, h0}, {u0, h1}, {u1, h1}, {u1, h0}}; }

// A box with its corners cut by `bevel`, as a tank's rounded ends look from the side.
OutlineM bevelled(double u0, double h0, double u1, double h1, double bevel) {
  return {{u0, h0 + bevel}, {u0, h1 - bevel}, {u0 + bevel, h1}, {u1 - bevel, h1},
          {u1, h1 - bevel}, {u1, h0 + bevel}, {u1 - bevel, h0}, {u0 + bevel, h0}};
}

// A ring sector over a wheel centred at (u, h): radii r0 to r1, angles a0 to a1 above the horizontal.
OutlineM arc(double u, double h, double r0, double r1, double a0, double a1) {
  constexpr int kSteps = 12;
  OutlineM out;
  for (int i = 0; i <= kSteps; ++i) {
    const double a = a0 + (a1 - a0) * i / kSteps;
    out.push_back({u - r1 * std::cos(a), h + r1 * std::sin(a)});
  }
  for (int i = kSteps; i >= 0; --i) {
    const double a = a0 + (a1 - a0) * i / kSteps;
    out.push_back({u - r0 * std::cos(a), h + r0 * std::sin(a)});
  }
  return out;
}

std::vector<Group> groupsOf(const VehicleShape& shape) {
  std::vector<Wheel> wheels;
  for (const AxleShape& a : shape.axles) wheels.push_back({a.fromFrontM, a.diameterM / 2, 0, a.dual});
  for (const AxleShape& a : shape.liftedAxles) wheels.push_back({a.fromFrontM, a.diameterM / 2, a.liftM, a.dual});
  std::sort(wheels.begin(), wheels.end(), [](const Wheel& a, const Wheel& b) { return a.u < b.u; });
  std::vector<Group> groups;
  for (const Wheel& w : wheels) {
    if (groups.empty() || w.u - groups.back().wheels.back().u > kGroupSpacingM) groups.push_back({});
    groups.back().wheels.push_back(w);
  }
  return groups;
}

// The unit a place belongs to: the first whose extent holds it (a tractor's before the
// semitrailer over it); none (the size) in the gap of a drawbar.
std::size_t ownerOf(const std::vector<ChassisUnit>& units, double u) {
  for (std::size_t i = 0; i < units.size(); ++i)
    if (u >= units[i].fromM && u <= units[i].toM) return i;
  return units.size();
}

// The sizes of one unit's parts, drawn whether or not they are asked for.
struct UnitDraws {
  double railDepth, railShade;
  double skirtDrop, skirtShade;
  double tankLength, tankHeight, tankSlack, tankPlace, tankShade;
  double boxLength, boxHeight, boxShade;
  double barBottom, barThickness, barShade, secondBarTop;
  bool secondBar;
  double guardThickness, guardShade, flapBottom;

  explicit UnitDraws(SeededRandom& r)
      : railDepth(r.uniform(0.22, 0.32)), railShade(r.uniform(18, 40)), skirtDrop(r.uniform(0.0, 0.15)),
        skirtShade(r.uniform(25, 60)), tankLength(r.uniform(0.8, 1.5)), tankHeight(r.uniform(0.45, 0.62)),
        tankSlack(r.uniform(0.0, 0.08)), tankPlace(r.uniform()), tankShade(r.uniform(20, 70)),
        boxLength(r.uniform(0.45, 0.7)), boxHeight(r.uniform(0.38, 0.5)), boxShade(r.uniform(15, 45)),
        barBottom(r.uniform(0.30, 0.36)), barThickness(r.uniform(0.07, 0.10)), barShade(r.uniform(20, 60)),
        secondBarTop(r.uniform(0.50, 0.55)), secondBar(r.uniform() < 0.5), guardThickness(r.uniform(0.05, 0.08)),
        guardShade(r.uniform(15, 35)), flapBottom(r.uniform(0.18, 0.30)) {}
};

}  // namespace

std::vector<UnderPart> underBodyParts(const VehicleShape& shape, const UnderBodyLook& look, std::uint64_t seed) {
  std::vector<UnderPart> rails, skirts, tanks, bars, guards;
  if (shape.units.empty()) return {};
  SeededRandom r(seed);
  const std::vector<Group> groups = groupsOf(shape);
  for (std::size_t n = 0; n < shape.units.size(); ++n) {
    const ChassisUnit& unit = shape.units[n];
    const UnitDraws d(r);
    // Rails from the cab (a trailer: its front) to the unit's rear, under its floor.
    const double railFrom = unit.trailer ? unit.fromM + 0.2 : std::max(unit.fromM, unit.cabEndM - 0.1);
    if (railFrom < unit.toM - 0.05)
      rails.push_back({rect(railFrom, unit.floorM - d.railDepth, unit.toM - 0.05, unit.floorM), d.railShade});
    for (std::size_t g = 0; g + 1 < groups.size(); ++g) {
      const Group& a = groups[g];
      const Group& b = groups[g + 1];
      double from = a.rear() + 0.3;
      const double to = b.front() - 0.3;
      // A gap whose middle is in no unit (a drawbar's) belongs to the trailer ahead of the next
      // group, from that trailer's front.
      std::size_t owner = ownerOf(shape.units, (from + to) / 2);
      if (owner == shape.units.size()) {
        owner = ownerOf(shape.units, to);
        if (owner == n) from = std::max(from, unit.fromM + 0.3);
      }
      if (to - from < 0.6 || owner != n) continue;
      if (unit.trailer) {
        // Skirts: the lower edge near the tyres' tops, the upper one at the floor.
        const double bottom = std::min(std::max(a.top(), b.top()) - d.skirtDrop, unit.floorM - 0.2);
        skirts.push_back({rect(std::max(from + 0.05, unit.fromM + 0.3), bottom, to + 0.1, unit.floorM), d.skirtShade});
      } else if (tanks.empty() && to - from >= 1.0) {
        // The first gap of a motor unit long enough holds a tank and, where room is left, a battery box.
        const double length = std::min(d.tankLength, to - from);
        const double top = unit.floorM - d.tankSlack, bottom = std::max(0.3, top - d.tankHeight);
        const double u0 = from + (to - from - length) * d.tankPlace;
        tanks.push_back({bevelled(u0, bottom, u0 + length, top, 0.12), d.tankShade});
        const bool boxAhead = u0 - from >= to - (u0 + length);
        const double room = boxAhead ? u0 - from : to - (u0 + length);
        if (room >= d.boxLength + 0.1) {
          const double b0 = boxAhead ? u0 - 0.1 - d.boxLength : u0 + length + 0.1;
          tanks.push_back({rect(b0, top - d.boxHeight, b0 + d.boxLength, top), d.boxShade});
        }
      }
      bars.push_back({rect(from, d.barBottom, to, d.barBottom + d.barThickness), d.barShade});
      if (d.secondBar) bars.push_back({rect(from, d.secondBarTop - d.barThickness, to, d.secondBarTop), d.barShade});
    }
    for (const Group& g : groups) {
      if (ownerOf(shape.units, g.wheels.front().u) != n) continue;
      const Wheel& w = g.wheels.front();
      if (g.wheels.size() == 1 && !w.dual) {
        // A quarter arc over the tyre's rear top.
        guards.push_back({arc(w.u, w.radius + w.lift, w.radius + 0.06, w.radius + 0.06 + d.guardThickness, std::numbers::pi / 4,
                              3 * std::numbers::pi / 4),
                          d.guardShade});
        continue;
      }
      // A flat guard over the group and a rubber flap behind its last tyre.
      const double low = g.top() + 0.05, rear = g.rear() + 0.08;
      guards.push_back({rect(g.front() - 0.06, low, rear, low + d.guardThickness), d.guardShade});
      guards.push_back({rect(rear - 0.03, d.flapBottom, rear, low), d.guardShade});
    }
  }
  std::vector<UnderPart> out;
  const auto take = [&out](bool asked, std::vector<UnderPart>& parts) {
    if (asked) out.insert(out.end(), parts.begin(), parts.end());
  };
  take(look.rails, rails);
  take(look.skirts, skirts);
  take(look.tanks, tanks);
  take(look.underrunBars, bars);
  take(look.mudguards, guards);
  // Nothing reaches beyond the vehicle's ends or below the road.
  for (UnderPart& p : out)
    for (PointM& q : p.outline) {
      q.u = std::clamp(q.u, 0.0, shape.lengthM);
      q.h = std::max(q.h, 0.0);
    }
  return out;
}

}  // namespace lane_scene
