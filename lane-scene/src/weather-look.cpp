// The weather's light on the road and the vehicles, in the side view.
//
// A point of a vehicle h metres up and t metres across it from the near side (the side the camera
// sees, standing on the ground row) falls under the sun at the ground point moved h cot(elevation)
// along the light: sin(azimuth) of it towards smaller x, cos(azimuth) of it away from the camera.
// On the ground a part's shadow is the hull of its points thrown for t = 0 and t = the vehicle's
// width. The picture shows the road towards the camera below the ground row, depthRowsPerM rows a
// metre, and between the tyres the gap under the body, whose height stands for the depth from
// the near side to the far side: the hull's two sides of the near side are mapped each its own
// way. A low sun behind a high floor shines under the body; beyond the gap there is only wall and
// board, which a shadow on the ground never reaches.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "lane-scene/src/drawing.h"

namespace lane_scene::drawing {

namespace {

constexpr double kDegree = std::numbers::pi / 180;

int groundRow(const Scenario& s) { return std::clamp(static_cast<int>(std::lround(s.groundRow)), 0, s.height); }

// Every element of the rows [top, bottom) of `m` under `amount` (0 .. 255) keeps `factor` of its
// value where the amount is full: v (65280 - (256 - f) a) / 65280, rounded, f = factor in 1/256.
void attenuate(cv::Mat& m, const cv::Mat& amount, int top, int bottom, double factor) {
  const int f = std::clamp(static_cast<int>(std::lround(factor * 256)), 0, 256);
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* a = amount.ptr<std::uint8_t>(y);
    std::uint8_t* p = m.ptr<std::uint8_t>(y);
    for (int x = 0; x < m.cols; ++x) {
      if (a[x] == 0) continue;
      const std::uint32_t keep = 65280u - static_cast<std::uint32_t>((256 - f) * a[x]);
      for (int c = 0; c < 3; ++c) p[3 * x + c] = static_cast<std::uint8_t>((p[3 * x + c] * keep + 32640u) / 65280u);
    }
  }
}

PolygonPx discPoints(const WheelPx& w) {
  constexpr int kSteps = 16;
  PolygonPx out;
  for (int i = 0; i < kSteps; ++i) {
    const double a = i * 2 * std::numbers::pi / kSteps;
    out.push_back({w.x + w.radius * std::cos(a), w.y + w.radius * std::sin(a)});
  }
  return out;
}

// Keeps the side of the line d = value where sign x (d - value) >= 0 (one Sutherland-Hodgman step).
std::vector<cv::Point2d> clipDepth(const std::vector<cv::Point2d>& in, double value, double sign) {
  std::vector<cv::Point2d> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const cv::Point2d& a = in[i];
    const cv::Point2d& b = in[(i + 1) % in.size()];
    const double da = sign * (a.y - value), db = sign * (b.y - value);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) out.push_back(a + (b - a) * (da / (da - db)));
  }
  return out;
}

// Where the light falls: along the lane and away from the camera per metre of height.
struct Throw {
  double alongM, awayM;
};

// The hull of the polygon's points thrown onto the ground (x in pixels, depth d in metres from
// the near side) for each depth across the vehicle, drawn into the mask: towards the camera below
// the ground row, under the body up to the far side over the gap's rows.
void fillThrown(cv::Mat& mask, const PolygonPx& polygon, std::initializer_list<double> depthsM, const Scenario& s, const Throw& light,
                double widthM, double undersideRows) {
  std::vector<cv::Point2d> points;
  for (const double t : depthsM)
    for (const PointPx& p : polygon) {
      const double h = (s.groundRow - p.y) / s.scalePxPerM;
      points.push_back({p.x - h * light.alongM * s.scalePxPerM, t + h * light.awayM});
    }
  // OpenCV's hull takes single precision: a ten-thousandth of a pixel at these sizes.
  std::vector<cv::Point2f> single(points.begin(), points.end()), hullPoints;
  cv::convexHull(single, hullPoints);
  const std::vector<cv::Point2d> hull(hullPoints.begin(), hullPoints.end());
  const double near = depthRowsPerM(s), under = undersideRows / widthM;
  const auto draw = [&mask](const std::vector<cv::Point2d>& piece, auto row) {
    if (piece.size() < 3) return;
    PolygonPx px;
    for (const cv::Point2d& q : piece) px.push_back({q.x, row(q.y)});
    fillPolygon(mask, px, cv::Scalar(255));
  };
  draw(clipDepth(hull, 0, -1), [&](double d) { return s.groundRow - d * near; });
  draw(clipDepth(clipDepth(hull, 0, 1), widthM, -1), [&](double d) { return s.groundRow - d * under; });
}

}  // namespace

double depthRowsPerM(const Scenario& s) { return 0.3 * s.scalePxPerM; }

double undersideM(const VehicleShape& shape) {
  double highest = 0;
  for (const OutlineM& part : shape.parts) {
    double lowest = part.empty() ? 0 : part[0].h;
    for (const PointM& p : part) lowest = std::min(lowest, p.h);
    highest = std::max(highest, lowest);
  }
  return highest;
}

double vehicleWidthM(const VehicleShape& shape) {
  if (shape.kind == "motorbike") return 0.8;
  if (shape.heightM < 1.7) return 1.8;
  if (shape.heightM < 2.7) return 2.0;
  return 2.55;
}

void vehicleMask(cv::Mat& mask, const FrameTruth& truth) {
  mask.setTo(0);
  for (const PlacedVehicle& v : truth.vehicles) {
    for (const PolygonPx& p : v.parts) fillPolygon(mask, p, cv::Scalar(255));
    for (const MarkPx& p : v.underParts) fillPolygon(mask, p.polygon, cv::Scalar(255));
    for (const auto* wheels : {&v.wheels, &v.liftedWheels})
      for (const WheelPx& w : *wheels) fillDisc(mask, w.x, w.y, w.radius, cv::Scalar(255));
  }
}

void wetRoad(cv::Mat& m, const Scenario& s, const WeatherAt& weather) {
  if (weather.wetness <= 0) return;
  const double factor = 1 - (1 - weather.wet.roadFactor) * weather.wetness;
  const int g = groundRow(s);
  cv::Mat full(m.rows, m.cols, CV_8U, cv::Scalar(255));
  attenuate(m, full, g, m.rows, factor);
}

void castShadows(cv::Mat& m, const LaneWorld& world, int k, const LightPreset& light, cv::Mat& scratch, cv::Mat& allowed) {
  const bool sun = light.sun.on && light.shadowFactor < 1;
  const bool contact = light.contactShadow < 1;
  if (!sun && !contact) return;
  const Scenario& s = world.scenario();
  const int g = groundRow(s);
  const double scale = s.scalePxPerM;
  const double reach = std::max(light.shadowSoftPx, 6.0) * 3;
  double highestGap = 0;
  for (const VehicleDescription& v : s.vehicles) highestGap = std::max(highestGap, undersideM(v.shape));
  const int top = std::max(0, static_cast<int>(std::floor(s.groundRow - highestGap * scale - reach)));
  if (top >= m.rows) return;
  scratch.create(m.rows, m.cols, CV_8U);
  allowed.create(m.rows, m.cols, CV_8U);
  allowed.rowRange(top, m.rows).setTo(0);
  allowed.rowRange(std::min(g, m.rows), m.rows).setTo(255);
  const double cotangent = 1 / std::tan(std::max(light.sun.elevationDeg, 1.0) * kDegree);
  const Throw thrown{cotangent * std::sin(light.sun.azimuthDeg * kDegree), cotangent * std::cos(light.sun.azimuthDeg * kDegree)};

  struct Near {
    PlacedVehicle v;
    double widthM, gapRows;
  };
  std::vector<Near> near;
  for (std::size_t i = 0; i < s.vehicles.size(); ++i) {
    PlacedVehicle v = world.place(i, k);
    const VehicleShape& shape = s.vehicles[i].shape;
    const double throwPx = sun ? shape.heightM * std::fabs(thrown.alongM) * scale : 0.0;
    if (v.box.x1 + throwPx + reach < -0.5 || v.box.x0 - throwPx - reach > s.width - 0.5) continue;
    const double gapRows = std::max(undersideM(shape), 0.1) * scale;
    // The gap under the body, within the vehicle's columns.
    if (v.visible)
      fillPolygon(allowed, {{v.box.x0, s.groundRow - gapRows}, {v.box.x1, s.groundRow - gapRows}, {v.box.x1, s.groundRow},
                            {v.box.x0, s.groundRow}},
                  cv::Scalar(255));
    near.push_back({std::move(v), vehicleWidthM(shape), gapRows});
  }
  // The board stands beyond the road: nothing thrown on the ground darkens it.
  const auto& b = world.shieldVertices();
  const double margin = s.shield.cellPx / 4 + 1;
  fillPolygon(allowed, {{b[0].x - margin, b[0].y - margin}, {b[1].x + margin, b[1].y - margin}, {b[2].x + margin, b[2].y + margin},
                        {b[3].x - margin, b[3].y + margin}},
              cv::Scalar(0));

  const auto apply = [&](double softPx, double factor) {
    cv::Mat roi = scratch.rowRange(top, m.rows);
    if (softPx > 0.3) cv::GaussianBlur(roi, roi, cv::Size(0, 0), softPx);
    cv::min(roi, allowed.rowRange(top, m.rows), roi);
    attenuate(m, scratch, top, m.rows, factor);
  };
  if (sun) {
    scratch.rowRange(top, m.rows).setTo(0);
    for (const Near& n : near) {
      const double w = n.widthM;
      for (const PolygonPx& p : n.v.parts) fillThrown(scratch, p, {0.0, w}, s, thrown, w, n.gapRows);
      for (const MarkPx& p : n.v.underParts) fillThrown(scratch, p.polygon, {0.0, w}, s, thrown, w, n.gapRows);
      for (const auto* wheels : {&n.v.wheels, &n.v.liftedWheels})
        for (const WheelPx& wheel : *wheels) {
          const PolygonPx disc = discPoints(wheel);
          fillThrown(scratch, disc, {0.0, 0.3}, s, thrown, w, n.gapRows);
          fillThrown(scratch, disc, {w - 0.3, w}, s, thrown, w, n.gapRows);
        }
    }
    apply(light.shadowSoftPx, light.shadowFactor);
  }
  if (contact) {
    // Under the body, reaching a little onto the road in front of the tyres.
    scratch.rowRange(top, m.rows).setTo(0);
    for (const Near& n : near) {
      const BoxPx& box = n.v.box;
      const double inset = 0.15 * scale;
      if (box.x1 - box.x0 <= 2 * inset) continue;
      fillPolygon(scratch, {{box.x0 + inset, s.groundRow - 0.8 * n.gapRows}, {box.x1 - inset, s.groundRow - 0.8 * n.gapRows},
                            {box.x1 - inset, s.groundRow + 0.1 * scale}, {box.x0 + inset, s.groundRow + 0.1 * scale}},
                  cv::Scalar(255));
    }
    apply(6.0, light.contactShadow);
  }
}

void shadeSides(cv::Mat& m, const cv::Mat& mask, const FrameTruth& truth, const Scenario& s, const LightPreset& light) {
  const double behind = light.sun.on ? std::max(0.0, -std::cos(light.sun.azimuthDeg * kDegree)) : 0.0;
  if (behind <= 0 || light.sideShade >= 1 || truth.vehicles.empty()) return;
  const double loss = (1 - light.sideShade) * behind;
  for (int y = 0; y < m.rows; ++y) {
    const double h = (s.groundRow - y) / s.scalePxPerM;
    const double share = h <= 1.3 ? 1.0 : h >= 1.7 ? 0.5 : 1.0 - 0.5 * (h - 1.3) / 0.4;
    attenuate(m, mask, y, y + 1, 1 - loss * share);
  }
}

void reflect(cv::Mat& m, const cv::Mat& mask, const Scenario& s, const WeatherAt& weather) {
  const double strength = weather.wet.reflection * weather.wetness;
  if (strength <= 0) return;
  const int g = groundRow(s);
  const int length = std::min({m.rows - g, g, static_cast<int>(std::lround(0.75 * s.scalePxPerM))});
  for (int y = g; y < g + length; ++y) {
    const int from = 2 * g - 1 - y;
    const double fade = 1 - (y - g + 0.5) / length;
    const std::uint8_t* a = mask.ptr<std::uint8_t>(from);
    const std::uint8_t* src = m.ptr<std::uint8_t>(from);
    std::uint8_t* p = m.ptr<std::uint8_t>(y);
    for (int x = 0; x < m.cols; ++x) {
      if (a[x] == 0) continue;
      const double share = strength * fade * a[x] / 255.0;
      for (int c = 0; c < 3; ++c)
        p[3 * x + c] = static_cast<std::uint8_t>(std::lround(p[3 * x + c] * (1 - share) + src[3 * x + c] * share));
    }
  }
}

}  // namespace lane_scene::drawing
