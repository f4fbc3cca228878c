// The two ways from chains to wheels: one conic per chain (old), or circles per chain merged
// greedily into wheels (new).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "edgewheeldetector/edgewheeldetector.h"

namespace tro::edgewheel {

namespace {

std::vector<pt> pointsOf(const Segment& s) { return std::vector<pt>(s.begin(), s.end()); }

// trunc(v + 0.5) as an int32 when it is one.
bool roundedInt32(double v, std::int32_t& out) {
  const double t = std::trunc(v + 0.5);
  if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())) return false;
  out = static_cast<std::int32_t>(t);
  return true;
}

// A circle a wheel can be made of: a finite radius above 0 and a centre whose rounding fits int32.
bool usableCircle(double cx, double cy, double radius) {
  std::int32_t x = 0, y = 0;
  return std::isfinite(radius) && radius > 0 && roundedInt32(cx, x) && roundedInt32(cy, y);
}

bool inSizeLimits(double diameter, const EdgeWheelDetectorParams& p) {
  return p.minWheelSize <= diameter && diameter <= p.maxWheelSize;
}

// The wheel of a circle; false when its size does not fit int32.
bool makeWheel(double cx, double cy, double diameter, double score, Wheel& wheel) {
  wheel = Wheel{};
  wheel.type = -1;
  wheel.score = score;
  return roundedInt32(cx, wheel.x) && roundedInt32(cy, wheel.y) && roundedInt32(diameter, wheel.size);
}

}  // namespace

void oldMethod(const Segments& segments, const EdgeWheelDetectorParams& p, int width, int height, WheelVector& wheels) {
  for (const Segment& s : segments) {
    const double n = static_cast<double>(s.size());
    if (n < p.ccMinLen || n > p.ccMaxLen) continue;
    if (!shapeGate(s, p.excentrThres)) continue;
    const ConicCircle circle = conicCircle(fitConic(pointsOf(s)));
    if (circle.verdict != ConicVerdict::Circle || !usableCircle(circle.x0, circle.y0, circle.radius)) continue;
    if (!(circle.x0 >= 0 && circle.x0 <= width - 1 && circle.y0 >= 0 && circle.y0 <= height - 1)) continue;
    const double diameter = 2 * circle.radius;
    if (!(diameter <= n)) continue;
    if (!inSizeLimits(diameter, p)) continue;
    Wheel wheel;
    if (makeWheel(circle.x0, circle.y0, diameter, std::trunc(n * p.baseScore / diameter * std::sqrt(diameter) + 0.5), wheel))
      wheels.push_back(wheel);
  }
}

void newMethod(const Segments& segments, const EdgeWheelDetectorParams& p, WheelVector& wheels) {
  std::vector<Wheel_part> parts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const std::int64_t n = static_cast<std::int64_t>(s.size());
    if (n < p.partsCcMinLen || n > p.partsCcMaxLen) continue;
    if (!shapeGate(s, p.partsExcentrThres)) continue;
    const CircleFit fit = fitCircle(pointsOf(s));
    if (!usableCircle(fit.cx, fit.cy, fit.radius)) continue;
    double sum = 0;
    for (const pt& q : s) {
      const double d = std::hypot(q.x - fit.cx, q.y - fit.cy) - fit.radius;
      sum += d * d;
    }
    if (std::sqrt(sum / static_cast<double>(n)) < p.partsMaxError)
      parts.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(n), fit.cx, fit.cy, fit.radius, false});
  }
  // Stable, so that equal counts keep the segments' order and a frame always gives the same wheels.
  std::stable_sort(parts.begin(), parts.end(), compareWheel_parts);

  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].excluded) continue;
    std::vector<pt> base = pointsOf(segments[static_cast<std::size_t>(parts[k].segmentIndex)]);
    CircleFit current{parts[k].cx, parts[k].cy, parts[k].radius};
    for (std::size_t j = k + 1; j < parts.size(); ++j) {
      if (parts[j].excluded) continue;
      const Segment& partner = segments[static_cast<std::size_t>(parts[j].segmentIndex)];
      std::vector<pt> joint = base;
      joint.insert(joint.end(), partner.begin(), partner.end());
      const CircleFit fit = fitCircle(joint);
      if (!inSizeLimits(2 * fit.radius, p) || !usableCircle(fit.cx, fit.cy, fit.radius)) continue;
      // Residuals near the circle's horizontal and vertical axes weigh less.
      double sum = 0;
      for (const pt& q : joint) {
        const double d = std::hypot(q.x - fit.cx, q.y - fit.cy) - fit.radius;
        const double theta = std::atan2(q.y - fit.cy, q.x - fit.cx);
        const double c2 = std::cos(2 * theta);
        const double u = (1 - p.mainDiagonalBonus * c2 * c2) * d;
        sum += u * u;
      }
      const double error = std::sqrt(sum / static_cast<double>(joint.size()));
      if (error < fit.radius / p.mainErrorSizeBonusDivider + p.mainMaxError) {
        base = std::move(joint);
        current = fit;
        parts[j].excluded = true;
      }
    }
    const double m = static_cast<double>(base.size());
    const double coverage = m / 6.3 / current.radius;
    if (!(coverage > p.mainMinCoverage)) continue;
    Wheel wheel;
    if (makeWheel(current.cx, current.cy, 2 * current.radius,
                  std::trunc(m * p.baseScore / current.radius * std::sqrt(current.radius) + 0.5), wheel))
      wheels.push_back(wheel);
  }
}

}  // namespace tro::edgewheel
