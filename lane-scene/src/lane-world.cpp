#include "lane-scene/lane-world.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lane_scene {

namespace {

// One Sutherland-Hodgman step: keeps the side of the line x = value (axis 0) or y = value
// (axis 1) where sign * (coordinate - value) >= 0.
PolygonPx clip(const PolygonPx& in, int axis, double value, double sign) {
  PolygonPx out;
  const auto coord = [axis](const PointPx& p) { return axis == 0 ? p.x : p.y; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const PointPx& a = in[i];
    const PointPx& b = in[(i + 1) % in.size()];
    const double da = sign * (coord(a) - value);
    const double db = sign * (coord(b) - value);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) {
      const double f = da / (da - db);
      out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
    }
  }
  return out;
}

PolygonPx clipToStrip(const PolygonPx& p, double x0, double x1) { return clip(clip(p, 0, x0, 1), 0, x1, -1); }

double area(const PolygonPx& p) {
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const PointPx& a = p[i];
    const PointPx& b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

}  // namespace

double clippedArea(const PolygonPx& polygon, double x0, double y0, double x1, double y1) {
  return area(clip(clip(clipToStrip(polygon, x0, x1), 1, y0, 1), 1, y1, -1));
}

LaneWorld::LaneWorld(Scenario scenario) : scenario_(std::move(scenario)) {
  for (const VehicleDescription& v : scenario_.vehicles) motions_.emplace_back(v.law);
  const ShieldGrid& g = scenario_.shield;
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.cols; ++c)
      cells_.push_back({r, c, g.xPx + c * g.cellPx, g.yPx + r * g.cellPx, g.cellPx, (r + c) % 2 == 0});
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i) {
    VehicleTruth t;
    t.id = static_cast<int>(i);
    t.topRow = scenario_.groundRow - scenario_.vehicles[i].shape.heightM * scenario_.scalePxPerM;
    const auto note = [](FrameSpan& span, bool holds, int k) {
      if (!holds) return;
      if (span.first < 0) span.first = k;
      span.last = k;
    };
    for (int k = 0; k < scenario_.frames; ++k) {
      const PlacedVehicle v = place(i, k);
      note(t.visible, v.visible, k);
      note(t.loop, v.onLoop, k);
      note(t.shield, v.visible && std::any_of(cells_.begin(), cells_.end(), [&](const ShieldCell& c) { return hides(v, c); }), k);
    }
    summaries_.push_back(t);
  }
}

PlacedVehicle LaneWorld::place(std::size_t index, int k) const {
  const VehicleDescription& d = scenario_.vehicles[index];
  const MotionLaw& motion = motions_[index];
  const double scale = scenario_.scalePxPerM;
  const double ground = scenario_.groundRow;
  const double t = k / static_cast<double>(scenario_.fps) - d.enterS;
  const double dir = d.direction == Direction::Forward ? 1.0 : -1.0;
  const double edge = d.direction == Direction::Forward ? 0.0 : scenario_.widthM();

  PlacedVehicle v;
  v.id = static_cast<int>(index);
  v.distanceM = motion.distance(t);
  v.speedMps = motion.speed(t);
  v.frontM = edge + dir * v.distanceM;
  const auto toPx = [&](const PointM& p) { return PointPx{(v.frontM - dir * p.u) * scale, ground - p.h * scale}; };
  const auto polygons = [&](const std::vector<OutlineM>& outlines) {
    std::vector<PolygonPx> out;
    for (const OutlineM& o : outlines) {
      PolygonPx p;
      for (const PointM& point : o) p.push_back(toPx(point));
      out.push_back(std::move(p));
    }
    return out;
  };
  v.parts = polygons(d.shape.parts);
  v.windows = polygons(d.shape.windows);
  for (const AxleShape& a : d.shape.axles) {
    const double r = a.diameterM / 2;
    const PointPx c = toPx({a.fromFrontM, r});
    v.wheels.push_back({c.x, c.y, r * scale});
  }

  constexpr double kInf = std::numeric_limits<double>::infinity();
  v.box = {kInf, kInf, -kInf, -kInf};
  const auto extend = [&v](double x, double y) {
    v.box.x0 = std::min(v.box.x0, x);
    v.box.y0 = std::min(v.box.y0, y);
    v.box.x1 = std::max(v.box.x1, x);
    v.box.y1 = std::max(v.box.y1, y);
  };
  for (const PolygonPx& p : v.parts)
    for (const PointPx& q : p) extend(q.x, q.y);
  for (const WheelPx& w : v.wheels) {
    extend(w.x - w.radius, w.y - w.radius);
    extend(w.x + w.radius, w.y + w.radius);
  }

  const double left = -0.5;
  const double right = scenario_.width - 0.5;
  v.visible = v.box.x1 > left && v.box.x0 < right;
  // The top of what the frame shows of the vehicle; of the whole vehicle while it is outside.
  v.topRow = v.visible ? kInf : v.box.y0;
  if (v.visible) {
    for (const PolygonPx& p : v.parts)
      for (const PointPx& q : clipToStrip(p, left, right)) v.topRow = std::min(v.topRow, q.y);
    for (const WheelPx& w : v.wheels) {
      const double dx = w.x < left ? left - w.x : w.x > right ? w.x - right : 0.0;
      if (dx < w.radius) v.topRow = std::min(v.topRow, w.y - std::sqrt(w.radius * w.radius - dx * dx));
    }
  }
  const double rearM = v.frontM - dir * d.shape.lengthM;
  v.onLoop = std::min(rearM, v.frontM) < scenario_.loop.toM && std::max(rearM, v.frontM) > scenario_.loop.fromM;
  return v;
}

bool LaneWorld::hides(const PlacedVehicle& v, const ShieldCell& c) const {
  if (v.box.x1 <= c.x || v.box.x0 >= c.x + c.size || v.box.y1 <= c.y || v.box.y0 >= c.y + c.size) return false;
  for (const PolygonPx& p : v.parts)
    if (clippedArea(p, c.x, c.y, c.x + c.size, c.y + c.size) > 0) return true;
  for (const WheelPx& w : v.wheels) {
    const double dx = std::max({c.x - w.x, 0.0, w.x - (c.x + c.size)});
    const double dy = std::max({c.y - w.y, 0.0, w.y - (c.y + c.size)});
    if (dx * dx + dy * dy < w.radius * w.radius) return true;
  }
  return false;
}

FrameTruth LaneWorld::frame(int k) const {
  FrameTruth f;
  f.frame = k;
  f.timeS = k / static_cast<double>(scenario_.fps);
  f.light = scenario_.light.at(k, scenario_.frames);
  std::vector<bool> hidden(cells_.size(), false);
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i) {
    PlacedVehicle v = place(i, k);
    if (!v.visible) continue;
    f.loop = f.loop || v.onLoop;
    for (std::size_t c = 0; c < cells_.size(); ++c) hidden[c] = hidden[c] || hides(v, cells_[c]);
    f.vehicles.push_back(std::move(v));
  }
  for (std::size_t c = 0; c < cells_.size(); ++c)
    if (hidden[c]) f.hiddenCells.push_back({cells_[c].row, cells_[c].col});
  return f;
}

}  // namespace lane_scene
