#include "lane-scene/renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/scene-noise.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/src/drawing.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"

namespace lane_scene {

namespace {

using drawing::fillPolygon;
using drawing::fixed;
using drawing::fixedPoint;
using drawing::kShift;

// Streams below the scenario's seed.
constexpr std::uint64_t kTextureStream = 11;
constexpr std::uint64_t kFineTextureStream = 12;
constexpr std::uint64_t kNoiseStream = 13;

const cv::Scalar kTyre(28, 28, 30);
const cv::Scalar kHub(165, 165, 170);
const cv::Scalar kWindow(80, 95, 110);
const cv::Scalar kRoad(108, 108, 112);
const cv::Scalar kLoopCut(82, 82, 86);
const cv::Scalar kBoard(240, 240, 240);
const cv::Scalar kBlackCell(25, 25, 25);
const cv::Scalar kWhiteCell(235, 235, 235);
const cv::Scalar kFixtureCell(120, 120, 125);
constexpr std::uint64_t kRainStream = 14;
// Detailed wheels: the tyre is the darkest thing in the scene, so that a threshold between it and
// the arch, hub and bolts finds the tyre alone.
const cv::Scalar kArch(86, 86, 90);
const cv::Scalar kRim(205, 205, 210);
const cv::Scalar kDualRim(150, 150, 155);
const cv::Scalar kWheelHub(55, 55, 58);
const cv::Scalar kLogo(34, 34, 36);

cv::Mat matOver(DizImg* image) {
  return cv::Mat(image->height, image->width, CV_MAKETYPE(CV_8U, image->channels), image->data,
                 static_cast<std::size_t>(image->stride));
}

void fillRect(cv::Mat& m, double x0, double y0, double x1, double y1, const cv::Scalar& colour) {
  fillPolygon(m, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, colour);
}

// Multiplies the band by the factor: over a uniform patch the shadow is an affine change of
// brightness, which a correlation does not see.
void drawShadow(cv::Mat& m, const MovingShadow& shadow, int frameNo) {
  const double x0 = shadow.fromXPx + shadow.speedPxPerFrame * frameNo;
  const cv::Rect band = cv::Rect(static_cast<int>(std::floor(x0)), static_cast<int>(shadow.topPx),
                                 static_cast<int>(shadow.widthPx), static_cast<int>(shadow.bottomPx - shadow.topPx)) &
                        cv::Rect(0, 0, m.cols, m.rows);
  if (band.area() > 0) m(band).convertTo(m(band), -1, shadow.factor, 0);
}

// Slanted light streaks, seeded per frame.
void drawRain(cv::Mat& m, int streaks, std::uint64_t seed) {
  SeededRandom r(seed);
  for (int i = 0; i < streaks; ++i) {
    const double x = r.uniform(0, m.cols), y = r.uniform(0, m.rows), length = r.uniform(10, 26);
    const double shade = r.uniform(185, 235);
    cv::line(m, fixedPoint(x, y), fixedPoint(x + length * 0.25, y + length), cv::Scalar::all(shade), 1, cv::LINE_AA, kShift);
  }
}

// A detailed wheel of radius r turned by `angle` (radians, clockwise on the picture): the tyre
// annulus from 0.6 r to r, the rim inside it, the hub to 0.2 r and five bolts on 0.4 r.
// Twin tyres show one wheel whose rim is set back: a shaded rim with the inner tyre's dark ring
// from 0.45 r to 0.55 r.
void drawDetailedWheel(cv::Mat& m, double x, double y, double r, double angle, bool dual) {
  cv::circle(m, fixedPoint(x, y), fixed(r), kTyre, cv::FILLED, cv::LINE_AA, kShift);
  cv::circle(m, fixedPoint(x, y), fixed(r * 0.6), dual ? kDualRim : kRim, cv::FILLED, cv::LINE_AA, kShift);
  if (dual) {
    cv::circle(m, fixedPoint(x, y), fixed(r * 0.55), kTyre, cv::FILLED, cv::LINE_AA, kShift);
    cv::circle(m, fixedPoint(x, y), fixed(r * 0.45), kDualRim, cv::FILLED, cv::LINE_AA, kShift);
  }
  cv::circle(m, fixedPoint(x, y), fixed(r * 0.2), kWheelHub, cv::FILLED, cv::LINE_AA, kShift);
  for (int i = 0; i < 5; ++i) {
    const double a = angle + i * (2 * std::numbers::pi / 5);
    cv::circle(m, fixedPoint(x + 0.4 * r * std::cos(a), y + 0.4 * r * std::sin(a)), fixed(r * 0.07), kWheelHub, cv::FILLED,
               cv::LINE_AA, kShift);
  }
}

// The arch over a wheel: the upper half of a disc 1.15 times the wheel's radius.
void drawArch(cv::Mat& m, const WheelPx& w) {
  const int axis = fixed(w.radius * 1.15);
  cv::ellipse(m, fixedPoint(w.x, w.y), cv::Size(axis, axis), 0, 180, 360, kArch, cv::FILLED, cv::LINE_AA, kShift);
}

}  // namespace

struct Renderer::WeatherScratch {
  cv::Mat shadow, allowed, vehicles;
};

Renderer::Renderer(const LaneWorld& world) : world_(world), scratch_(std::make_unique<WeatherScratch>()) {
  status_ = drawBackground();
}

Renderer::~Renderer() = default;

int Renderer::applyLightAndNoise(DizImg* rgb, double light, std::uint64_t noiseSeed, double sigma, double shift) {
  if (light == 1.0 && shift == 0.0 && sigma == 0.0) return 0;
  if (!work_.hasPixels()) {
    if (int rc = CloneRetypifiedDizImagePrototype(work_.get(), rgb, TYP_INT16)) return rc;
    if (int rc = CloneRetypifiedDizImagePrototype(noise_.get(), rgb, TYP_INT16)) return rc;
  }
  if (int rc = LinTransformImage(work_.get(), rgb, light, shift)) return rc;
  if (sigma > 0) {
    fillNoise(noise_.get(), noiseSeed, sigma);
    if (int rc = MergeImage(work_.get(), work_.get(), noise_.get(), BIOP_ADD)) return rc;
  }
  return LinTransformImage(rgb, work_.get(), 1.0, 0.0);
}

int Renderer::drawBackground() {
  const Scenario& s = world_.scenario();
  if (int rc = NewDizImagePrototype(background_.get(), s.width, s.height, 3, TYP_UINT8)) return rc;
  cv::Mat m = matOver(background_.get());
  SeededRandom r(SeededRandom::mix(s.seed, kTextureStream));
  const int ground = std::clamp(static_cast<int>(std::lround(s.groundRow)), 0, s.height);

  // Sky to wall: a vertical gradient.
  for (int y = 0; y < ground; ++y) {
    const double f = ground > 1 ? y / static_cast<double>(ground - 1) : 0.0;
    m.row(y).setTo(cv::Scalar(176 - 26 * f, 186 - 34 * f, 196 - 46 * f));
  }
  m.rowRange(ground, s.height).setTo(kRoad);
  // Blobs and posts, all lighter than tyres and windows so that they never pass for either.
  for (int i = 0; i < 60; ++i) {
    const double base = r.uniform(115, 210);
    const cv::Scalar colour(base + r.uniform(-12, 12), base + r.uniform(-12, 12), base + r.uniform(-12, 12));
    const cv::Point centre = fixedPoint(r.uniform(0, s.width), r.uniform(0, std::max(1, ground - 40)));
    const cv::Size axes(fixed(r.uniform(10, 60)), fixed(r.uniform(6, 35)));
    cv::ellipse(m, centre, axes, r.uniform(0, 180), 0, 360, colour, cv::FILLED, cv::LINE_AA, kShift);
  }
  for (int i = 0; i < 3; ++i) {
    const double x = r.uniform(0, s.width);
    const double w = r.uniform(6, 14);
    const double g = r.uniform(125, 160);
    fillRect(m, x, r.uniform(20, 150), x + w, s.groundRow, cv::Scalar(g, g, g - 5));
  }
  // Fine texture, fixed for the movie.
  if (int rc = applyLightAndNoise(background_.get(), 1.0, SeededRandom::mix(s.seed, kFineTextureStream), 4.0, 0.0)) return rc;

  const WheelLook& look = s.wheelLook;
  if (look.wallDiscDiameterPx > 0) drawDetailedWheel(m, look.wallDiscXPx, look.wallDiscYPx, look.wallDiscDiameterPx / 2, 0, false);

  // The induction loop's saw cuts in the road.
  const double loopTop = s.groundRow + 8;
  const double loopBottom = std::max(loopTop + 4, s.groundRow + (s.height - s.groundRow) * 0.8);
  const std::vector<cv::Point> loop = {fixedPoint(world_.loopFromPx(), loopTop), fixedPoint(world_.loopToPx(), loopTop),
                                       fixedPoint(world_.loopToPx(), loopBottom), fixedPoint(world_.loopFromPx(), loopBottom)};
  cv::polylines(m, loop, true, kLoopCut, 2, cv::LINE_AA, kShift);

  // The shield: a board with a margin of a quarter cell, then the cells.
  const double margin = s.shield.cellPx / 4;
  const auto& v = world_.shieldVertices();
  fillPolygon(m, {{v[0].x - margin, v[0].y - margin}, {v[1].x + margin, v[1].y - margin}, {v[2].x + margin, v[2].y + margin},
                  {v[3].x - margin, v[3].y + margin}},
              kBoard);
  for (const ShieldCell& c : world_.shieldCells())
    fillPolygon(m, c.corners, c.kind == 'B' ? kBlackCell : c.kind == 'W' ? kWhiteCell : kFixtureCell);
  return 0;
}

namespace {

void drawVehicles(cv::Mat& m, const Scenario& s, const FrameTruth& truth) {
  for (const PlacedVehicle& v : truth.vehicles) {
    const VehicleDescription& d = s.vehicles[static_cast<std::size_t>(v.id)];
    const Rgb c = d.colour;
    for (const PolygonPx& part : v.parts) fillPolygon(m, part, cv::Scalar(c.r, c.g, c.b));
    for (const MarkPx& mark : v.marks) fillPolygon(m, mark.polygon, cv::Scalar::all(mark.shade));
    for (const PolygonPx& window : v.windows) fillPolygon(m, window, kWindow);
    for (const MarkPx& part : v.underParts) fillPolygon(m, part.polygon, cv::Scalar::all(part.shade));
    // Rolling without slip: the wheel turns by the distance over its radius.
    const double turn = (d.direction == Direction::Forward ? 1.0 : -1.0) * v.distanceM * s.scalePxPerM;
    if (s.wheelLook.detailed && d.shape.kind != "motorbike")
      for (const WheelPx& w : v.wheels) drawArch(m, w);
    for (const auto* wheels : {&v.wheels, &v.liftedWheels})
      for (const WheelPx& w : *wheels) {
        if (d.tyre.on) {
          drawing::drawTyreLook(m, w, turn / w.radius, d.tyre);
        } else if (s.wheelLook.detailed) {
          drawDetailedWheel(m, w.x, w.y, w.radius, turn / w.radius, w.dual);
        } else {
          cv::circle(m, fixedPoint(w.x, w.y), fixed(w.radius), kTyre, cv::FILLED, cv::LINE_AA, kShift);
          cv::circle(m, fixedPoint(w.x, w.y), fixed(w.radius * 0.5), kHub, cv::FILLED, cv::LINE_AA, kShift);
          if (w.dual) cv::circle(m, fixedPoint(w.x, w.y), fixed(w.radius * 0.35), kTyre, 2, cv::LINE_AA, kShift);
        }
      }
    for (const WheelPx& logo : v.logos)
      cv::circle(m, fixedPoint(logo.x, logo.y), fixed(logo.radius), kLogo, cv::FILLED, cv::LINE_AA, kShift);
  }
}

}  // namespace

int Renderer::render(int frameNo, DizImg* rgb) {
  if (status_) return status_;
  const Scenario& s = world_.scenario();
  if (AssureDizImageFits(rgb, TYP_UINT8, 3, s.width, s.height) != 0 || rgb->data == nullptr || rgb->stride <= 0)
    return BAD_ARGS;
  if (int rc = CopyDizImage(rgb, background_.get())) return rc;
  cv::Mat m = matOver(rgb);
  const FrameTruth truth = world_.frame(frameNo);
  const bool weather = s.weather.on();
  const WeatherAt at = weather ? world_.weatherAt(frameNo) : WeatherAt{};
  if (weather) {
    drawing::wetRoad(m, s, at);
    drawing::castShadows(m, world_, frameNo, at.light, scratch_->shadow, scratch_->allowed);
  }
  drawVehicles(m, s, truth);
  if (weather) {
    cv::Mat& mask = scratch_->vehicles;
    mask.create(s.height, s.width, CV_8U);
    drawing::vehicleMask(mask, truth);
    drawing::shadeSides(m, mask, truth, s, at.light);
    drawing::reflect(m, mask, s, at);
  }
  const SceneEffects& e = s.effects;
  if (e.shadow.on) drawShadow(m, e.shadow, frameNo);
  if (e.rain.streaks > 0) drawRain(m, e.rain.streaks, SeededRandom::mix(s.seed ^ kRainStream, static_cast<std::uint64_t>(frameNo)));
  // The weather's light: level and contrast about the veil, the camera's gain on the noise.
  const double gain = truth.light * (weather ? at.light.level : 1.0);
  const double contrast = weather ? at.light.contrast : 1.0;
  const double sigma = (s.noiseSigma + e.rain.extraNoise) * (weather ? at.light.noiseGain : 1.0);
  if (int rc = applyLightAndNoise(rgb, gain * contrast, SeededRandom::mix(s.seed ^ kNoiseStream, static_cast<std::uint64_t>(frameNo)),
                                  sigma, weather ? gain * at.light.veil * (1 - contrast) : 0.0))
    return rc;
  // Glare saturates whatever the light: it is drawn over the lit picture.
  if (e.glare.on || (weather && at.light.glare))
    for (const PlacedVehicle& v : truth.vehicles)
      cv::circle(m, fixedPoint(v.headlight.x, v.headlight.y), fixed(e.glare.radiusPx), cv::Scalar::all(255), cv::FILLED,
                 cv::LINE_AA, kShift);
  if (e.shift.atFrame >= 0 && frameNo >= e.shift.atFrame && (e.shift.dxPx != 0 || e.shift.dyPx != 0)) {
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, e.shift.dxPx, 0, 1, e.shift.dyPx);
    cv::Mat moved;
    cv::warpAffine(m, moved, shift, m.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    moved.copyTo(m);
  }
  return 0;
}

int Renderer::renderGrey(int frameNo, DizImg* grey) {
  if (!rgb_.hasPixels())
    if (int rc = CloneDizImagePrototype(rgb_.get(), background_.get())) return rc;
  if (int rc = render(frameNo, rgb_.get())) return rc;
  if (int rc = grey_.pushFrame(rgb_.get())) return rc;
  return CopyDizImage(grey, grey_.getValue());
}

}  // namespace lane_scene
