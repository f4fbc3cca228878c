// The seeded tyres and rims. Radii are fractions of the tyre's radius r: the rim to rimSize r, the
// hub to hubSize r; a worn tyre's tread band is its outer 0.12 r, up to 40 levels lighter.
#include <algorithm>
#include <numbers>

#include "lane-scene/src/drawing.h"

namespace lane_scene::drawing {

namespace {

cv::Scalar grey(double v) { return cv::Scalar::all(std::clamp(v, 0.0, 255.0)); }

// Points of a ring sector between radii r0 and r1 from angle a0 to a1 (clockwise on the picture).
PolygonPx sector(double x, double y, double r0, double r1, double a0, double a1) {
  constexpr int kSteps = 6;
  PolygonPx out;
  for (int i = 0; i <= kSteps; ++i) {
    const double a = a0 + (a1 - a0) * i / kSteps;
    out.push_back({x + r1 * std::cos(a), y + r1 * std::sin(a)});
  }
  for (int i = kSteps; i >= 0; --i) {
    const double a = a0 + (a1 - a0) * i / kSteps;
    out.push_back({x + r0 * std::cos(a), y + r0 * std::sin(a)});
  }
  return out;
}

}  // namespace

void drawTyreLook(cv::Mat& m, const WheelPx& w, double angle, const TyreLook& t) {
  const double r = w.radius;
  if (t.wear > 0) {
    fillDisc(m, w.x, w.y, r, grey(t.tyreShade + 40 * t.wear));
    fillDisc(m, w.x, w.y, r * 0.88, grey(t.tyreShade));
  } else {
    fillDisc(m, w.x, w.y, r, grey(t.tyreShade));
  }
  const double rim = r * t.rimSize;
  // Twin tyres: the outer rim sits deeper, in shade, with the inner tyre's ring showing inside it.
  const double rimShade = w.dual ? t.tyreShade + (t.rimShade - t.tyreShade) * 0.7 : t.rimShade;
  fillDisc(m, w.x, w.y, rim, grey(rimShade));
  if (w.dual) {
    fillDisc(m, w.x, w.y, rim * 0.86, grey(t.tyreShade));
    fillDisc(m, w.x, w.y, rim * 0.74, grey(rimShade));
  }
  const double hole = t.tyreShade + 12;
  switch (t.rim) {
    case RimKind::Steel:
      // Eight hand holes on a ring of 0.62 of the rim.
      for (int i = 0; i < 8; ++i) {
        const double a = angle + i * std::numbers::pi / 4;
        fillDisc(m, w.x + 0.62 * rim * std::cos(a), w.y + 0.62 * rim * std::sin(a), 0.1 * rim, grey(hole));
      }
      break;
    case RimKind::Alloy:
      // Five spokes: the dark openings between them.
      for (int i = 0; i < 5; ++i) {
        const double a = angle + (i + 0.5) * 2 * std::numbers::pi / 5;
        fillPolygon(m, sector(w.x, w.y, 0.42 * rim, 0.88 * rim, a - 0.38, a + 0.38), grey(hole));
      }
      break;
    case RimKind::Dirty:
      break;
    case RimKind::HubCap:
      // A plain disc with a faint ring where the cap's edge lies on the rim.
      cv::circle(m, fixedPoint(w.x, w.y), fixed(rim * 0.85), grey(rimShade * 0.85), 1, cv::LINE_AA, kShift);
      break;
  }
  const double hub = r * std::min(t.hubSize, t.rimSize * 0.8);
  fillDisc(m, w.x, w.y, hub, grey(t.hubShade));
  if (t.rim != RimKind::HubCap)
    for (int i = 0; i < 6; ++i) {
      const double a = angle + i * std::numbers::pi / 3;
      fillDisc(m, w.x + 0.7 * hub * std::cos(a), w.y + 0.7 * hub * std::sin(a), 0.16 * hub, grey(t.hubShade * 0.55));
    }
}

}  // namespace lane_scene::drawing
