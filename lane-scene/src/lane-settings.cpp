#include "lane-scene/lane-settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lane_scene {

namespace {

constexpr double kCameraHeightM = 1.5;
// Rows map to heights linearly to within 1e-8 of a row at this focal length.
constexpr double kFocalPx = 1e6;
constexpr int kWheelRowMargin = 20;

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> laneSettings(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  std::vector<std::pair<std::string, std::string>> out;
  const char* names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  for (int i = 0; i < 4; ++i) {
    const PointPx& p = world.shieldVertices()[static_cast<std::size_t>(i)];
    out.emplace_back(std::string("core.shield-controller.shield-") + names[i] + "-vertex",
                     std::to_string(std::lround(p.x)) + " " + std::to_string(std::lround(p.y)));
  }
  std::string topology;
  for (int r = 0; r < s.shield.rowCount(); ++r) {
    if (r > 0) topology += ' ';
    for (int c = 0; c < s.shield.colCount(); ++c) topology += s.shield.cell(r, c);
  }
  out.emplace_back("core.shield-controller.topology", topology);
  double wheelM = s.vehicles.empty() ? 1.2 : 0.0;
  for (const VehicleDescription& v : s.vehicles)
    for (const AxleShape& a : v.shape.axles) wheelM = std::max(wheelM, a.diameterM);
  const long bottom = std::clamp<long>(std::lround(s.groundRow), 0, s.height - 1);
  const long top = std::clamp<long>(std::lround(s.groundRow - wheelM * s.scalePxPerM) - 10, 0, bottom);
  out.emplace_back("core.wheel-roi-y-top", std::to_string(top));
  out.emplace_back("core.wheel-roi-y-bottom", std::to_string(bottom));
  out.emplace_back("core.corrected-frame-width", std::to_string(s.width));
  return out;
}

std::vector<std::pair<std::string, std::string>> laneGeometrySettings(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  const std::string geometry = "core.world-3d-geometry.";
  return {{geometry + "camera-height", number(kCameraHeightM)},
          {geometry + "height-calibration-y-horizon", number(s.groundRow - kCameraHeightM * s.scalePxPerM)},
          {geometry + "height-calibration-mm-per-px", "1"},
          {geometry + "height-calibration-pattern-distance", number(kFocalPx)},
          {geometry + "min-reasonable-y-wheels-px", std::to_string(static_cast<int>(s.groundRow) - kWheelRowMargin)},
          {geometry + "wheel-roi-y-bottom", std::to_string(s.height)}};
}

std::vector<std::pair<std::string, std::string>> laneWheelIntegratorSettings() {
  // The wheel row is the middle of the detected bottoms: the model detectors hand over every window
  // their scan kept, whose bottoms spread a few rows either side of the tyre's by the scan's scale
  // and row steps, so the default's 0.9 quantile sat 3 rows under the road and scaled every height.
  // A line walked through a wheel's trace at speed leaves a sliver of it one frame off (5-6% of the
  // first line's weight), which the default's 5% counted as one more axle: a two-axle truck
  // backing out at 25 km/h read three.
  return {{"core.wheel-integrator.image.median_size_margin", "-1"},
          {"core.wheel-integrator.fht.blackout_wing", "1"},
          {"core.wheel-integrator.fht.max_rel_thres", "0.1"},
          {"core.wheel-integrator.image.wheel_bottom_quantile", "0.5"}};
}

std::vector<std::pair<std::string, std::string>> laneHeightMeterSettings() {
  return {{"core.height-meter.type", "CORR"},
          {"core.height-meter.cor-wind-size", "10"},
          {"core.height-meter.y-step", "2"},
          {"core.height-meter.zone-width", "160"},
          {"core.height-signal-filter-wind", "2"}};
}

std::vector<std::pair<std::string, std::string>> laneClassificationSettings() {
  const std::string classifier = "core.classifier.";
  return {{classifier + "length-rules-enabled", "true"},
          {classifier + "force-type-1-on-axle-deficit", "false"},
          {classifier + "min-fa-height-difference-px", "-8"}};
}

std::vector<std::pair<std::string, std::string>> lanePassDetectionSettings(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  double top = world.shieldVertices()[0].y, bottom = top;
  for (const PointPx& p : world.shieldVertices()) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const double unit = std::max(1.0, std::round((std::lround(bottom) - std::lround(top)) / 20.0));
  const auto row = [&s](double heightM) { return s.groundRow - heightM * s.scalePxPerM; };
  constexpr double kZoneTopM = 1.37, kZoneBottomM = 1.21;
  const std::string zone = "core.pass-detector.corr-detector.two-zone.control-zone.";
  double left = world.shieldVertices()[0].x, right = left;
  for (const PointPx& p : world.shieldVertices()) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
  }
  // The drawbars' band, 0.35 to 0.75 m: a bar anywhere in it has an edge inside (a light trailer's
  // at 0.40 to 0.48 m, a truck's at 0.60 to 0.70 m); the top stays below a car's bonnet.
  constexpr double kLinkTopM = 0.74, kLinkBottomM = 0.36;
  const long linkTop = std::lround(row(kLinkTopM));
  const long linkHeight = std::lround(row(kLinkBottomM)) - linkTop;
  // Half a cell in from each side of the board: its columns only, whatever its outline's rounding.
  const long inset = std::lround(s.shield.cellPx / 2);
  const long linkWidth = std::lround(right) - std::lround(left) - 2 * inset;
  const std::string link = "core.pass-detector.link-detector.";
  return {{"core.pre-pass-frame-stash-size", "10"},
          {zone + "shld-occlusion", number(std::round((std::lround(bottom) - row(kZoneTopM)) / unit))},
          {zone + "hor-height", std::to_string(std::lround((row(kZoneBottomM) - row(kZoneTopM)) / unit))},
          {"core.pass-detector.exit-determination-mode", "experimental"},
          {"core.pass-detector.link-detector-enabled", "true"},
          {link + "type", "link"},
          {link + "pos-x0", std::to_string(-inset)},
          {link + "pos-y0", std::to_string(std::lround(bottom) - linkTop)},
          {link + "roi-width", std::to_string(linkWidth)},
          {link + "roi-height", std::to_string(linkHeight)},
          {link + "frame-scale-rate", "1"},
          {link + "gauss-sigma-x", "0"},
          {link + "gauss-sigma-y", "1"},
          {link + "edge-thresh", "0.05"},
          {link + "edge-min-length-ratio", "0.25"},
          {link + "y-dilation-wing", "1"},
          {link + "bg-accumulation-alpha", "0.05"},
          {link + "in-thresh", "0"},
          {link + "out-thresh", "0"}};
}

}  // namespace lane_scene
