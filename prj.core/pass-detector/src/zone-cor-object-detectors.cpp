/*
 * Sets up the correlation detectors of two kinds, one watching a single control zone below the
 * shield and one watching a horizontal zone with a vertical zone beneath it. Each initSensors
 * reads its thresholds, has the zones placed from the shield rectangle, and then initialises one
 * correlation sensor per zone. Zone settings are multiples of units derived from the shield, so
 * the layout scales with it. Zones are computed in 64 bits, checked, and only then narrowed and
 * stored, so a refused configuration adds no zone.
 */
#include "pass-detector/zone-cor-object-detectors.h"

#include "mxlog/mxlog.h"
#include "pass-detector/pass-detector-records.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "CorObjectDetector";

// Halves away from zero, as std::round does.
std::int64_t roundToInt64(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Zones are computed in 64 bits, so settings of any size give a zone that fails the checks below
// instead of a wrapped one.
struct Zone64 {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

bool placedAndNotEmpty(const Zone64& r) {
  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  // The positive origin and size together with the bounded far edges mean that all four fields fit
  // an int, which narrow relies on. The sums cannot wrap because they are taken in 64 bits.
  return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= kMax && r.y + r.height <= kMax;
}

// Call only after placedAndNotEmpty has accepted the zone; the casts do no checking of their own.
ruvo::TRect<int> narrow(const Zone64& r) {
  return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

// The shield's units and reference lines from which both kinds place their zones.
struct ShieldUnits {
  int unitX = 0;
  int unitY = 0;
  int middleX = 0;
  int bottom = 0;
};

// A shield at (100, 50) sized 40 x 200 gives unitX 20, unitY 10, middleX 120 and bottom 250. A
// shield less than 10 rows high rounds unitY to 0, which makes every zone height 0 and gets the
// zones refused.
ShieldUnits shieldUnits(const ruvo::TRect<int>& shieldRect) {
  ShieldUnits u;
  u.unitX = static_cast<int>(roundToInt64(shieldRect.width * 0.5));
  u.unitY = static_cast<int>(roundToInt64(shieldRect.height / 20.0));
  u.middleX = shieldRect.x + u.unitX;
  u.bottom = shieldRect.y + shieldRect.height;
  return u;
}

void logThresholds(double enter, double exit) {
  MXLOG(mxlog::DEBUG, kLogger, "CORR Object Detector: enter and exit threshold values: %f, %f", enter, exit);
}

}  // namespace

int SingleCorObjectDetector::initSensors(const mxprops::PTree::ConstRef& pdProps) {
  enterThreshold = pdProps.get<double>("single-zone.thresh.enter", 0.2);
  exitThreshold = pdProps.get<double>("single-zone.thresh.exit", 0.15);
  logThresholds(enterThreshold, exitThreshold);
  const mxprops::PTree::ConstRef& props = pdProps;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initRoi(props));
  auto horSensor = std::make_shared<CorObjectSensor>();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, horSensor->init(corAlpha, objCorAlpha, corBeta, objCorBeta));
  sensors.push_back(std::move(horSensor));
  return 0;
}

int SingleCorObjectDetector::initRoi(const mxprops::PTree::ConstRef& props) {
  const ShieldUnits u = shieldUnits(readShieldRect(services().getRootConfig()));
  const int height = props.get<int>("single-zone.control-zone.height", 25);
  const int width = props.get<int>("single-zone.control-zone.width", 25);
  const int yMargin = props.get<int>("single-zone.control-zone.y-margin", 2);
  // The left edge lies on the shield's middle, so the zone extends to the right of it rather than
  // being centred. With the units 20 and 10, middle 120 and bottom 250, the defaults give x 120, y
  // 270, width 500 and height 250.
  const Zone64 zone{u.middleX, std::int64_t{u.bottom} + std::int64_t{yMargin} * u.unitY, std::int64_t{width} * u.unitX,
                    std::int64_t{height} * u.unitY};
  // Read from the root configuration, with no default to fall back on.
  const int wheelBottom = services().getRootConfig().get<int>("core.wheel-roi-y-bottom");
  if (!placedAndNotEmpty(zone) || zone.y + zone.height > wheelBottom) return kBadConfiguration;
  sensorsRoi.push_back(narrow(zone));
  return 0;
}

int TwoZoneCorrObjectDetector::initSensors(const mxprops::PTree::ConstRef& pdProps) {
  enterThreshold = pdProps.get<double>("two-zone.thresh.enter", 0.4);
  exitThreshold = pdProps.get<double>("two-zone.thresh.exit", 0.25);
  logThresholds(enterThreshold, exitThreshold);
  const mxprops::PTree::ConstRef& props = pdProps;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initRois(props));
  auto horSensor = std::make_shared<CorObjectSensor>();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, horSensor->init(corAlpha, objCorAlpha, corBeta, objCorBeta));
  // Sensors are added horizontal first, the same order in which initRois stores the zones; keep
  // the two in step.
  sensors.push_back(std::move(horSensor));
  auto verSensor = std::make_shared<CorObjectSensor>();
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, verSensor->init(corAlpha, objCorAlpha, corBeta, objCorBeta));
  sensors.push_back(std::move(verSensor));
  return 0;
}

int TwoZoneCorrObjectDetector::initRois(const mxprops::PTree::ConstRef& props) {
  const ShieldUnits u = shieldUnits(readShieldRect(services().getRootConfig()));
  const int horHeight = props.get<int>("two-zone.control-zone.hor-height", 4);
  const int verWidth = props.get<int>("two-zone.control-zone.ver-width", 4);
  const int horWidthPre = props.get<int>("two-zone.control-zone.hor-width-pre", 6);
  const int horWidthPost = props.get<int>("two-zone.control-zone.hor-width-post", 8);
  const int verHeight = props.get<int>("two-zone.control-zone.ver-height", 17);
  const double shldOcclusion = props.get<double>("two-zone.control-zone.shld-occlusion", 2.0);
  const int marginBetweenZones = props.get<int>("two-zone.control-zone.margin-between-zones", 2);
  const std::string axis = services().getRootConfig().get<std::string>("core.instance.axis");
  int horWidthUnits = 0;
  if (axis == "pre") {
    horWidthUnits = horWidthPre;
  } else if (axis == "post") {
    horWidthUnits = horWidthPost;
  } else {
    MXLOG(mxlog::ERROR, kLogger, "core.instance.axis is neither pre nor post: '%s'", axis.c_str());
    return kBadConfiguration;
  }
  // How far the zone reaches into the shield is rounded to a row; beyond the rows of an int it
  // would leave no usable zone anyway.
  const double occlusionPx = std::round(u.unitY * shldOcclusion);
  // Written as a negated comparison so that NaN is refused too; the cast to an integer below needs
  // a finite value in range.
  if (!(std::fabs(occlusionPx) < 1e9)) return kBadConfiguration;
  Zone64 hor;
  hor.width = std::int64_t{horWidthUnits} * u.unitX;
  hor.height = std::int64_t{horHeight} * u.unitY;
  // Centred on the shield's middle. An odd width puts the extra column on the left: width 75
  // starts 38 columns before the middle.
  hor.x = u.middleX - roundToInt64(static_cast<double>(hor.width) * 0.5);
  hor.y = u.bottom - static_cast<std::int64_t>(occlusionPx);
  Zone64 ver;
  ver.width = std::int64_t{verWidth} * u.unitX;
  ver.height = std::int64_t{verHeight} * u.unitY;
  ver.x = u.middleX - roundToInt64(static_cast<double>(ver.width) * 0.5);
  // The vertical zone hangs from the horizontal one, so a larger occlusion lifts both. With units
  // 20 and 10, bottom 250 and the defaults, the horizontal zone covers rows 230 to 269 and the
  // vertical one starts at 290.
  ver.y = hor.y + hor.height + std::int64_t{marginBetweenZones} * u.unitY;
  const int wheelBottom = services().getRootConfig().get<int>("core.wheel-roi-y-bottom");
  if (!placedAndNotEmpty(hor) || !placedAndNotEmpty(ver) || ver.y + ver.height > wheelBottom) return kBadConfiguration;
  sensorsRoi.push_back(narrow(hor));
  sensorsRoi.push_back(narrow(ver));
  return 0;
}

}  // namespace tro::passdetector
