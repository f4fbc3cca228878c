/*
 * Places every vehicle of a scenario in the picture for a given frame and derives what it covers:
 * the frame's columns, the loop and the cells of the shield. The constructor prepares the motions,
 * shield cells, body marks and under-body parts, and only then walks all frames to fill the
 * summaries, because place() and hides() read those tables. frame() repeats the same placement for
 * a single frame, and the free functions measure its result. Vehicle shapes are in metres, back
 * from the front and up from the ground, while picture rows grow downwards.
 */
#include "lane-scene/lane-world.h"

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <limits>

#include "lane-scene/seeded-random.h"
#include "lane-scene/src/under-body.h"

namespace lane_scene {

namespace {

// One Sutherland-Hodgman step: keeps the side of the line x = value (axis 0) or y = value
// (axis 1) where sign * (coordinate - value) >= 0.
PolygonPx clip(const PolygonPx& in, int axis, double value, double sign) {
  // Corners exactly on the line are kept, and an empty polygon stays empty, so calls can be
  // chained.
  PolygonPx out;
  const auto coord = [axis](const PointPx& p) { return axis == 0 ? p.x : p.y; };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const PointPx& a = in[i];
    const PointPx& b = in[(i + 1) % in.size()];
    const double da = sign * (coord(a) - value);
    const double db = sign * (coord(b) - value);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) {
      // The ends lie on different sides here, so the divisor is never zero. With da = 3 and db =
      // -1 the cut is at f = 0.75 of the way from a to b.
      const double f = da / (da - db);
      out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f});
    }
  }
  return out;
}

// The first cut keeps x >= x0, the second, with its sign reversed, x <= x1; rows are not limited.
PolygonPx clipToStrip(const PolygonPx& p, double x0, double x1) { return clip(clip(p, 0, x0, 1), 0, x1, -1); }

// Shoelace formula; the absolute value makes the winding direction irrelevant, and fewer than
// three points give 0, which is what a polygon clipped away entirely yields.
double area(const PolygonPx& p) {
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const PointPx& a = p[i];
    const PointPx& b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

// Even-odd rule: each edge crossed to the right of the point flips the answer. Comparing with > on
// both ends counts a shared corner once and skips horizontal edges, which would otherwise divide
// by zero.
bool inside(const PolygonPx& p, double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x) in = !in;
  return in;
}

// The box test comes first because it is cheap; polygons and wheels are tried only for points
// within it.
bool onVehicle(const PlacedVehicle& v, double x, double y) {
  if (x < v.box.x0 || x > v.box.x1 || y < v.box.y0 || y > v.box.y1) return false;
  for (const PolygonPx& p : v.parts)
    if (inside(p, x, y)) return true;
  for (const MarkPx& p : v.underParts)
    if (inside(p.polygon, x, y)) return true;
  for (const auto* wheels : {&v.wheels, &v.liftedWheels})
    for (const WheelPx& w : *wheels)
      if ((x - w.x) * (x - w.x) + (y - w.y) * (y - w.y) < w.radius * w.radius) return true;
  return false;
}

bool insideM(const OutlineM& o, double u, double h) {
  PolygonPx p;
  for (const PointM& q : o) p.push_back({q.u, q.h});
  return inside(p, u, h);
}

// Mixed into the scenario's seed so that one vehicle's marks and under-body parts draw from
// different streams. Changing either number changes the pictures of existing seeds.
constexpr std::uint64_t kMarkStream = 21;
constexpr std::uint64_t kUnderBodyStream = 22;

// Whether the rectangle [u0, u1] x [h0, h1] lies on one part (all four corners inside it).
bool onOnePart(const VehicleShape& shape, double u0, double h0, double u1, double h1) {
  return std::any_of(shape.parts.begin(), shape.parts.end(), [&](const OutlineM& o) {
    return insideM(o, u0, h0) && insideM(o, u1, h0) && insideM(o, u1, h1) && insideM(o, u0, h1);
  });
}

OutlineM rectM(double u0, double h0, double u1, double h1) { return {{u0, h0}, {u1, h0}, {u1, h1}, {u0, h1}}; }

// The marks of a textured body in its own frame, each on one part: a dark sill along the bottom,
// dark bumpers at both ends, then seeded panels of lighter and darker grey.
std::vector<std::pair<OutlineM, double>> bodyMarks(const VehicleShape& shape, std::uint64_t seed) {
  std::vector<std::pair<OutlineM, double>> marks;
  double low = std::numeric_limits<double>::infinity();
  for (const OutlineM& o : shape.parts)
    for (const PointM& q : o) low = std::min(low, q.h);
  constexpr double kStep = 0.02;
  // The sill and the bumpers start where their band first lies on a part, from either end.
  const auto firstOn = [&](double h0, double h1, double from, double step) {
    // The sign of step sets the direction, and the two bounds end the scan either way. If the band
    // lies on no part, the starting point comes back, and the onOnePart check before each push
    // then drops the mark.
    for (double u = from; u >= 0 && u <= shape.lengthM; u += step)
      if (onOnePart(shape, u, h0, u, h1)) return u;
    return from;
  };
  const double sill0 = low + 0.12, sill1 = low + 0.19;
  const double sillFront = firstOn(sill0, sill1, kStep, kStep), sillRear = firstOn(sill0, sill1, shape.lengthM - kStep, -kStep);
  if (sillRear > sillFront && onOnePart(shape, sillFront, sill0, sillRear, sill1))
    marks.push_back({rectM(sillFront, sill0, sillRear, sill1), 35});
  const double bumper0 = low + 0.25, bumper1 = low + 0.45;
  const double front = firstOn(bumper0, bumper1, kStep, kStep), rear = firstOn(bumper0, bumper1, shape.lengthM - kStep, -kStep);
  // u is the left edge of a 12 cm wide bumper, so the rear one starts 0.12 m before the point
  // found and ends on it.
  for (const double u : {front, rear - 0.12})
    if (onOnePart(shape, u, bumper0, u + 0.12, bumper1)) marks.push_back({rectM(u, bumper0, u + 0.12, bumper1), 30});
  SeededRandom r(seed);
  // Thirty tries per square metre of length times height: 4.5 m by 1.5 m gives 202. These are
  // attempts; panels that do not fit on one part are dropped below.
  const int panels = static_cast<int>(shape.lengthM * shape.heightM * 30);
  for (int i = 0; i < panels; ++i) {
    // Every try takes the same six draws, kept or not, so a rejected panel does not shift the ones
    // after it. Reordering these draws would change every textured body. w and t are half sizes.
    const double u = r.uniform(0, shape.lengthM), h = r.uniform(low, shape.heightM);
    const double w = r.uniform(0.05, 0.3) / 2, t = r.uniform(0.04, 0.2) / 2;
    const double shade = r.uniform() < 0.5 ? r.uniform(40, 90) : r.uniform(170, 235);
    if (onOnePart(shape, u - w, h - t, u + w, h + t)) marks.push_back({rectM(u - w, h - t, u + w, h + t), shade});
  }
  return marks;
}

}  // namespace

// Tests whole pixel coordinates, which are pixel centres. The break counts a pixel once even where
// vehicles overlap, so the share never exceeds 1.
double coveredShare(const FrameTruth& truth, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::int64_t covered = 0;
  for (int yy = y; yy < y + height; ++yy)
    for (int xx = x; xx < x + width; ++xx)
      for (const PlacedVehicle& v : truth.vehicles)
        if (onVehicle(v, xx, yy)) {
          ++covered;
          break;
        }
  return static_cast<double>(covered) / (static_cast<double>(width) * height);
}

// The smallest row is the highest point; a column that no body part or standing wheel reaches
// gives no value. Lifted wheels and under-body parts are not considered.
std::optional<double> topRowAt(const FrameTruth& truth, double column) {
  std::optional<double> top;
  const auto take = [&top](double y) { top = top ? std::min(*top, y) : y; };
  for (const PlacedVehicle& v : truth.vehicles) {
    for (const PolygonPx& p : v.parts)
      for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        const PointPx& a = p[j];
        const PointPx& b = p[i];
        // Accepts the edge in either direction. From (10, 100) to (20, 80), column 15 gives row
        // 90; a vertical edge takes its upper end, which avoids dividing by zero.
        if ((a.x <= column && column <= b.x) || (b.x <= column && column <= a.x))
          take(a.x == b.x ? std::min(a.y, b.y) : a.y + (b.y - a.y) * (column - a.x) / (b.x - a.x));
      }
    for (const WheelPx& w : v.wheels)
      if (std::fabs(column - w.x) <= w.radius) take(w.y - std::sqrt(w.radius * w.radius - (column - w.x) * (column - w.x)));
  }
  return top;
}

// Cutting a concave outline may leave edges running along the rectangle's border, but these
// enclose nothing, so the area stays right.
double clippedArea(const PolygonPx& polygon, double x0, double y0, double x1, double y1) {
  return area(clip(clip(clipToStrip(polygon, x0, x1), 1, y0, 1), 1, y1, -1));
}

LaneWorld::LaneWorld(Scenario scenario) : scenario_(std::move(scenario)) {
  // Index i means the same vehicle in motions_, marks_, under_ and summaries_, so each table gets
  // exactly one entry per vehicle, in order.
  for (const VehicleDescription& v : scenario_.vehicles) motions_.emplace_back(v.law);
  const ShieldGrid& g = scenario_.shield;
  checkShield(g);
  const int rows = g.rowCount(), cols = g.colCount();
  const double w = cols * g.cellPx, h = rows * g.cellPx;
  // Clockwise from the top left. The skew moves both right-hand corners inwards: with a height of
  // 100 and a skew of 5 the right side is 90 high.
  vertices_ = {PointPx{g.xPx, g.yPx}, PointPx{g.xPx + w, g.yPx + g.skewPx}, PointPx{g.xPx + w, g.yPx + h - g.skewPx},
               PointPx{g.xPx, g.yPx + h}};
  // Bilinear between the vertices: s across, t down.
  const auto at = [this](double sx, double ty) {
    const PointPx& a = vertices_[0];
    const PointPx& b = vertices_[1];
    const PointPx& c = vertices_[2];
    const PointPx& d = vertices_[3];
    return PointPx{(1 - ty) * ((1 - sx) * a.x + sx * b.x) + ty * ((1 - sx) * d.x + sx * c.x),
                   (1 - ty) * ((1 - sx) * a.y + sx * b.y) + ty * ((1 - sx) * d.y + sx * c.y)};
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Neighbouring cells compute their common corners from the same fractions, so the grid has
      // no gaps or overlaps.
      const double s0 = c / static_cast<double>(cols), s1 = (c + 1) / static_cast<double>(cols);
      const double t0 = r / static_cast<double>(rows), t1 = (r + 1) / static_cast<double>(rows);
      const PointPx tl = at(s0, t0);
      cells_.push_back({r, c, tl.x, tl.y, g.cellPx, g.cell(r, c) == 'B', g.cell(r, c),
                        {tl, at(s1, t0), at(s1, t1), at(s0, t1)}});
    }
  // A vehicle without texture still gets an empty entry, which keeps the indices aligned.
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i)
    marks_.push_back(scenario_.vehicles[i].textured
                         ? bodyMarks(scenario_.vehicles[i].shape, SeededRandom::mix(scenario_.seed ^ kMarkStream, i))
                         : std::vector<std::pair<OutlineM, double>>{});
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i) {
    std::vector<std::pair<OutlineM, double>> under;
    const VehicleDescription& d = scenario_.vehicles[i];
    if (d.underBody.any())
      for (UnderPart& p : underBodyParts(d.shape, d.underBody, SeededRandom::mix(scenario_.seed ^ kUnderBodyStream, i)))
        under.emplace_back(std::move(p.outline), p.shade);
    // Pushed even when empty, for the same alignment.
    under_.push_back(std::move(under));
  }
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i) {
    VehicleTruth t;
    t.id = static_cast<int>(i);
    t.topRow = scenario_.groundRow - scenario_.vehicles[i].shape.heightM * scenario_.scalePxPerM;
    // A negative first frame means the condition has not held yet. The span runs from the first to
    // the last such frame, gaps included: frames 3, 4 and 9 give 3 to 9.
    const auto note = [](FrameSpan& span, bool holds, int k) {
      if (!holds) return;
      if (span.first < 0) span.first = k;
      span.last = k;
    };
    const bool forward = scenario_.vehicles[i].direction == Direction::Forward;
    for (int k = 0; k < scenario_.frames; ++k) {
      const PlacedVehicle v = place(i, k);
      note(t.visible, v.visible, k);
      // The first frame in which the vehicle's tail has passed the edge it came in by; the front
      // of a long vehicle may already be beyond the other edge.
      if (t.enterFrame < 0 && v.visible && (forward ? v.box.x0 >= -0.5 : v.box.x1 <= scenario_.width - 0.5)) t.enterFrame = k;
      // Noted whether or not the vehicle is visible, unlike the loop flag of frame(), which counts
      // visible vehicles only.
      note(t.loop, v.onLoop, k);
      note(t.shield, v.visible && std::any_of(cells_.begin(), cells_.end(), [&](const ShieldCell& c) { return hides(v, c); }), k);
    }
    // Set only if the movie still has a frame after the last visible one.
    if (t.visible.last >= 0 && t.visible.last + 1 < scenario_.frames) t.exitFrame = t.visible.last + 1;
    summaries_.push_back(t);
  }
  resolveWeather();
}

PlacedVehicle LaneWorld::place(std::size_t index, int k) const {
  const VehicleDescription& d = scenario_.vehicles[index];
  const MotionLaw& motion = motions_[index];
  const double scale = scenario_.scalePxPerM;
  const double ground = scenario_.groundRow;
  // Seconds since the vehicle's own start, negative before it: frame 50 at 25 frames per second
  // with enterS 1.5 gives 0.5.
  const double t = k / static_cast<double>(scenario_.fps) - d.enterS;
  const double dir = d.direction == Direction::Forward ? 1.0 : -1.0;
  const double edge = d.direction == Direction::Forward ? 0.0 : scenario_.widthM();

  PlacedVehicle v;
  v.id = static_cast<int>(index);
  v.distanceM = motion.distance(t);
  v.speedMps = motion.speed(t);
  // The front meets its entry edge once it has travelled viewOffsetM. In a 10 m wide view with an
  // offset of 2 m, a distance of 5 m puts it at 3 m going forward and at 7 m the other way.
  v.frontM = edge + dir * (v.distanceM - scenario_.viewOffsetM);
  // Multiplying by dir keeps the body behind its front in both directions, which mirrors the
  // shape. With the front at 3 m, 100 px per metre and the ground at row 900, the point 1 m back
  // and 2 m up lands at (200, 700) going forward.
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
  for (const auto& [outline, shade] : marks_[index]) {
    MarkPx mark{{}, shade};
    for (const PointM& point : outline) mark.polygon.push_back(toPx(point));
    v.marks.push_back(std::move(mark));
  }
  for (const auto& [outline, shade] : under_[index]) {
    MarkPx part{{}, shade};
    for (const PointM& point : outline) part.polygon.push_back(toPx(point));
    v.underParts.push_back(std::move(part));
  }
  v.headlight = toPx({0.05, scenario_.effects.glare.heightM});
  for (const AxleShape& a : d.shape.axles) {
    const double r = a.diameterM / 2;
    // A centre one radius up makes the tyre touch the ground row; lifted axles below add their
    // lift.
    const PointPx c = toPx({a.fromFrontM, r});
    v.wheels.push_back({c.x, c.y, r * scale, a.dual});
  }
  for (const AxleShape& a : d.shape.liftedAxles) {
    const double r = a.diameterM / 2;
    const PointPx c = toPx({a.fromFrontM, r + a.liftM});
    v.liftedWheels.push_back({c.x, c.y, r * scale, a.dual});
  }
  // A motorbike has no closed body to carry a logo.
  if (scenario_.wheelLook.roundLogo && d.shape.kind != "motorbike" && !d.shape.parts.empty()) {
    const PointPx c = toPx({d.shape.lengthM * 0.4, d.shape.heightM * 0.45});
    v.logos.push_back({c.x, c.y, 0.175 * scale, false});
  }

  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starts inside out so that the first point sets all four sides. A vehicle with neither parts
  // nor wheels keeps it and so counts as not visible. Under-body parts do not widen the box.
  v.box = {kInf, kInf, -kInf, -kInf};
  const auto extend = [&v](double x, double y) {
    v.box.x0 = std::min(v.box.x0, x);
    v.box.y0 = std::min(v.box.y0, y);
    v.box.x1 = std::max(v.box.x1, x);
    v.box.y1 = std::max(v.box.y1, y);
  };
  for (const PolygonPx& p : v.parts)
    for (const PointPx& q : p) extend(q.x, q.y);
  for (const auto* wheels : {&v.wheels, &v.liftedWheels})
    for (const WheelPx& w : *wheels) {
      extend(w.x - w.radius, w.y - w.radius);
      extend(w.x + w.radius, w.y + w.radius);
    }

  // Pixel centres have whole coordinates, so a frame 100 wide spans -0.5 to 99.5. Merely touching
  // an edge is not visible.
  const double left = -0.5;
  const double right = scenario_.width - 0.5;
  v.visible = v.box.x1 > left && v.box.x0 < right;
  // The top of what the frame shows of the vehicle; of the whole vehicle while it is outside.
  v.topRow = v.visible ? kInf : v.box.y0;
  if (v.visible) {
    // Clipping adds points on the frame's edge, so a roof sloping out of the picture counts from
    // where it is cut, not from its hidden corner.
    for (const PolygonPx& p : v.parts)
      for (const PointPx& q : clipToStrip(p, left, right)) v.topRow = std::min(v.topRow, q.y);
    for (const WheelPx& w : v.wheels) {
      // How far the wheel's centre lies outside the frame, 0 within it. The highest point shown is
      // then on the edge column: radius 10 and distance 6 give 8 above the centre.
      const double dx = w.x < left ? left - w.x : w.x > right ? w.x - right : 0.0;
      if (dx < w.radius) v.topRow = std::min(v.topRow, w.y - std::sqrt(w.radius * w.radius - dx * dx));
    }
  }
  // The rear lies right of the front when driving the other way, hence the min and max below. The
  // whole length counts for the loop, not just the axles.
  const double rearM = v.frontM - dir * d.shape.lengthM;
  v.onLoop = std::min(rearM, v.frontM) < scenario_.loop.toM && std::max(rearM, v.frontM) > scenario_.loop.fromM;
  return v;
}

// A skewed cell is judged by its bounding box, which is the cell itself without skew.
bool LaneWorld::hides(const PlacedVehicle& v, const ShieldCell& c) const {
  double x0 = c.corners[0].x, y0 = c.corners[0].y, x1 = x0, y1 = y0;
  for (const PointPx& p : c.corners) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // Cheap rejection before the polygon clipping, which would otherwise run for every cell, vehicle
  // and frame.
  if (v.box.x1 <= x0 || v.box.x0 >= x1 || v.box.y1 <= y0 || v.box.y0 >= y1) return false;
  for (const PolygonPx& p : v.parts)
    if (clippedArea(p, x0, y0, x1, y1) > 0) return true;
  for (const MarkPx& p : v.underParts)
    if (clippedArea(p.polygon, x0, y0, x1, y1) > 0) return true;
  for (const auto* wheels : {&v.wheels, &v.liftedWheels})
    for (const WheelPx& w : *wheels) {
      // Distance from the wheel's centre to the nearest point of the cell, 0 inside it. For a cell
      // from 0 to 10 both ways, a wheel at (13, 14) of radius 5 only touches the corner and hides
      // nothing.
      const double dx = std::max({x0 - w.x, 0.0, w.x - x1});
      const double dy = std::max({y0 - w.y, 0.0, w.y - y1});
      if (dx * dx + dy * dy < w.radius * w.radius) return true;
    }
  return false;
}

FrameTruth LaneWorld::frame(int k) const {
  FrameTruth f;
  f.frame = k;
  f.timeS = k / static_cast<double>(scenario_.fps);
  f.light = scenario_.light.at(k, scenario_.frames);
  // One flag per entry of cells_, so a cell hidden by several vehicles is listed once and the list
  // comes out row by row.
  std::vector<bool> hidden(cells_.size(), false);
  for (std::size_t i = 0; i < scenario_.vehicles.size(); ++i) {
    PlacedVehicle v = place(i, k);
    // Vehicles outside the frame are left out, so a position in f.vehicles is not a vehicle's
    // index; its id is.
    if (!v.visible) continue;
    f.loop = f.loop || v.onLoop;
    // Must come before the move below, which leaves v without its polygons.
    for (std::size_t c = 0; c < cells_.size(); ++c) hidden[c] = hidden[c] || hides(v, cells_[c]);
    f.vehicles.push_back(std::move(v));
  }
  for (std::size_t c = 0; c < cells_.size(); ++c)
    if (hidden[c]) f.hiddenCells.push_back({cells_[c].row, cells_[c].col});
  return f;
}

}  // namespace lane_scene
