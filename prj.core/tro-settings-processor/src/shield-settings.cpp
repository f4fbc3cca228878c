// Settings derived from the calibration shield and the horizon row: the wheel region of interest,
// the camera controller's zone, the columns and rows that several modules take from the shield, and
// the classifier's class boundary fraction. Coordinates are corrected-frame pixels, x to the right
// and y downwards; W and H are the corrected frame's width and height.
//
// Sums of settings are formed in 64 bits and a derived row or column that does not fit an int is a
// SettingsError, so extreme settings never overflow. A flat shield (no rows between its corners) and
// a zone or wheel-region top at or beyond the frame are SettingsErrors rather than a division by zero
// or a negative height.
#include "tro-settings-processor/settings-processor-steps.h"
#include "tro-settings-processor/settings-processor.h"

#include "mxlog/mxlog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tro::settings_processor {

namespace {

using mxprops::PTree;
using Point = ruvo::TPoint<int>;
using Rect = ruvo::TRect<int>;

constexpr const char* kShield = "core.shield-controller";
constexpr const char* kFrameWidth = "core.corrected-frame-width";
constexpr const char* kFrameHeight = "core.corrected-frame-height";
constexpr const char* kWheelTop = "core.wheel-roi-y-top";
constexpr const char* kWheelBottom = "core.wheel-roi-y-bottom";
constexpr const char* kWheelTopFraction = "core.wheel-roi-y-top-from-horizon-shield-fraction";
constexpr const char* kWheelRoi = "core.wheel-roi";
constexpr const char* kSukZone = "core.camera-controller.SUK_ZONE";
constexpr const char* kBoundaryFraction = "core.classifier.y-shield-class-boundary-fraction";

int checkedInt(std::int64_t value, const char* settingName) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw SettingsError(settingName, "Derived value " + std::to_string(value) + " is out of range");
  return static_cast<int>(value);
}

// Truncation toward zero of a single-precision value; none when it is not finite or far beyond any
// frame, where converting it would not be defined.
std::optional<std::int64_t> truncated(float value) {
  if (!(std::fabs(value) < 1e18f)) return std::nullopt;  // NaN fails the comparison too
  return static_cast<std::int64_t>(value);
}

Point shieldVertex(const PTree::Ref& config, const char* vertex) {
  return config.getSubtree(kShield).get<Point>(vertex);
}

}  // namespace

Rect getShieldBoundingRect(const PTree::Ref& config) {
  const Point vertices[] = {shieldVertex(config, "shield-top-left-vertex"),
                            shieldVertex(config, "shield-top-right-vertex"),
                            shieldVertex(config, "shield-bottom-left-vertex"),
                            shieldVertex(config, "shield-bottom-right-vertex")};
  const auto [minX, maxX] = std::minmax({vertices[0].x, vertices[1].x, vertices[2].x, vertices[3].x});
  const auto [minY, maxY] = std::minmax({vertices[0].y, vertices[1].y, vertices[2].y, vertices[3].y});
  if (minY == maxY) throw SettingsError(kShield, "Flat shield: all vertices lie on row " + std::to_string(minY));
  return Rect{minX, minY, checkedInt(std::int64_t{maxX} - minX, kShield),
              checkedInt(std::int64_t{maxY} - minY, kShield)};
}

double getHorizonShieldFraction(const PTree::Ref& config) {
  const int horizon = config.get<int>("core.world-3d-geometry.height-calibration-y-horizon");
  const Point topLeft = shieldVertex(config, "shield-top-left-vertex");
  const Point bottomRight = shieldVertex(config, "shield-bottom-right-vertex");
  const std::int64_t shieldRows = std::int64_t{bottomRight.y} - topLeft.y;
  if (shieldRows == 0)
    throw SettingsError(kShield, "Flat shield: top-left and bottom-right vertices lie on the same row " +
                                     std::to_string(topLeft.y));
  return static_cast<double>(std::int64_t{horizon} - topLeft.y) / static_cast<double>(shieldRows);
}

void validateWheelRoi(const PTree::Ref& config) {
  checkSettingDefined(config, kFrameHeight, true);
  const int frameHeight = config.get<int>(kFrameHeight);
  const auto top = config.getOptional<int>(kWheelTop);
  const auto bottom = config.getOptional<int>(kWheelBottom);
  const bool fractionUsable = config.getOptional<float>(kWheelTopFraction).has_value();
  checkSettingDefined(config, "core.wheel-roi-y-top-shield-fraction", false, std::string("Use ") + kWheelTopFraction);

  // A top at the frame's height lies beyond the last row and would leave the region no rows.
  const auto bottomOutside = [&] { return bottom && (*bottom < 0 || *bottom > frameHeight); };
  if (top) {
    if (*top >= frameHeight || *top < 0) throw SettingsError(kWheelTop, "Bad roi");
    if (bottomOutside()) throw SettingsError(kWheelBottom, "Bad roi");
    return;
  }
  if (bottomOutside()) throw SettingsError(kWheelBottom, "Bad roi");
  if (fractionUsable) return;

  MXLOG(mxlog::WARNING, kLoggerName, "Deprecated '%s' will be used instead", kWheelRoi);
  checkSettingDefined(config, kWheelRoi, true);
  const Rect roi = config.get<Rect>(kWheelRoi);
  checkSettingDefined(config, kFrameWidth, true);
  checkSettingDefined(config, kFrameHeight, true);
  const int frameWidth = config.get<int>(kFrameWidth);
  const bool inside = roi.x >= 0 && roi.y >= 0 && roi.width >= 0 && roi.height >= 0 &&
                      std::int64_t{roi.x} + roi.width <= frameWidth &&
                      std::int64_t{roi.y} + roi.height <= frameHeight && roi.y < frameHeight;
  if (!inside) throw SettingsError(kWheelRoi, "Bad roi");
}

void setWheelRoi(const PTree::Ref& config) {
  const auto givenTop = config.getOptional<int>(kWheelTop);
  const auto givenBottom = config.getOptional<int>(kWheelBottom);
  const auto fraction = config.getOptional<float>(kWheelTopFraction);

  if (fraction) {
    const float t = static_cast<float>(static_cast<double>(*fraction) + getHorizonShieldFraction(config));
    const Rect shield = getShieldBoundingRect(config);
    const float position = static_cast<float>(shield.y) + static_cast<float>(shield.height) * t;
    const int frameHeight = config.get<int>(kFrameHeight);
    const auto top = truncated(position);
    if (!top || *top < 0 || *top >= frameHeight)
      throw SettingsError(kWheelTopFraction, "Bad roi: the derived top " + std::to_string(position) +
                                                 " lies outside the frame of height " + std::to_string(frameHeight));
    MXLOG(mxlog::DEBUG, kLoggerName, "Setting %s=%d using shield (fraction=%.3f)", kWheelTop, static_cast<int>(*top),
          static_cast<double>(t));
    config.set(kWheelTop, static_cast<int>(*top));
  }
  if (!givenBottom) config.set(kWheelBottom, config.get<int>(kFrameHeight) - 1);
  if (!givenTop && !fraction) {
    MXLOG(mxlog::WARNING, kLoggerName, "Using the deprecated setting '%s'", kWheelRoi);
    const Rect roi = config.get<Rect>(kWheelRoi);
    config.set(kWheelTop, roi.y);
    config.set(kWheelBottom, checkedInt(std::int64_t{roi.y} + roi.height, kWheelRoi));
  }
}

void warnDeprecated(const PTree::Ref& config, const std::string& key) {
  bool isSet = false;
  (void)config.getOptional<std::string>(key, &isSet);
  if (isSet) MXLOG(mxlog::WARNING, kLoggerName, "%s setting is deprecated and will not be used", key.c_str());
}

void setSukZoneFromShield(const PTree::Ref& config) {
  warnDeprecated(config, kSukZone);
  const Rect shield = getShieldBoundingRect(config);
  const int frameWidth = config.get<int>(kFrameWidth);
  const int frameHeight = config.get<int>(kFrameHeight);
  const float fraction = config.get<float>("core.camera-controller-roi-y-top-shield-fraction");

  const int x = frameWidth / 2 - 60;
  const auto offset = truncated(static_cast<float>(shield.height) * fraction);
  // The zone keeps one row of margin at the frame's bottom, so its top must lie above the last row.
  const std::int64_t top = offset ? shield.y + *offset : std::numeric_limits<std::int64_t>::max();
  if (top < 0 || top >= std::int64_t{frameHeight} - 1)
    throw SettingsError(kSukZone, "The zone's top lies outside the rows of the frame of height " +
                                      std::to_string(frameHeight) + " (shield fraction " + std::to_string(fraction) + ")");
  const int y = static_cast<int>(top);
  const int roiHeight = config.get<int>("core.camera-controller-roi-height");
  if (roiHeight < 1)
    throw SettingsError("core.camera-controller-roi-height", "Must be positive, not " + std::to_string(roiHeight));
  const int zoneHeight = std::int64_t{y} + roiHeight < frameHeight ? roiHeight : frameHeight - y - 1;
  config.set(kSukZone, Rect{x, y, 120, zoneHeight});
}

void setShieldDerivedPositions(const PTree::Ref& config) {
  const Rect shield = getShieldBoundingRect(config);
  const int middleColumn = shield.x + shield.width / 2;
  for (const char* key : {"core.vp-slit-recorder.slit-position", "core.height-meter.zone-center",
                          "core.wheel-integrator.pass_intersection_x"})
    config.set(key, middleColumn);
  config.set("core.min-wheel-bottom-y",
             checkedInt(std::int64_t{shieldVertex(config, "shield-bottom-left-vertex").y} + 30, kShield));
  config.set("core.height-meter.y-start",
             checkedInt(std::int64_t{shieldVertex(config, "shield-bottom-left-vertex").y} + 60, kShield));
}

void setYShieldClassBoundaryFraction(const PTree::Ref& config) {
  checkSettingDefined(config, kBoundaryFraction, false, "computed from shield and horizon");
  const double fraction = getHorizonShieldFraction(config);
  MXLOG(mxlog::TRACE, kLoggerName, "autogenerated y-shield-class-boundary-fraction = %.3f", fraction);
  if (fraction <= 0.0 || fraction >= 1.0)
    MXLOG(mxlog::ERROR, kLoggerName, "autogenerated y-shield-class-boundary-fraction out of bounds (%.3f)", fraction);
  config.set(kBoundaryFraction, fraction);
}

}  // namespace tro::settings_processor
