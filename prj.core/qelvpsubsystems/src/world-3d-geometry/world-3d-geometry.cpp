// The calibration geometry: heights, axle distances and speeds on the vehicle plane. All
// arithmetic is in double precision; the vehicle plane's distance (dBottom) is in camera heights,
// so lengths on it are multiplied by the camera height, the speed included.
#include "qelvpsubsystems/world-3d-geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"

namespace {

constexpr const char* kLogger = "World3DGeometrySubsystem";
constexpr double kFramesPerSecond = 40.0;

// Whether a wheel row's angle below the horizon puts the vehicle plane in front of the camera.
bool inFront(double angleBelowHorizon) { return angleBelowHorizon > 0 && angleBelowHorizon < std::numbers::pi / 2; }

}  // namespace

double World3DGeometrySubsystem::rowAngle(double y, int imageHeight) const {
  return std::atan(((y - 0.5 * imageHeight) * mmPerPx) / patternDistance);
}

int World3DGeometrySubsystem::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const int status = reInit(ss);
  if (status != 0) return status;
  initialized = true;
  return 0;
}

int World3DGeometrySubsystem::reInit(const tbf::PSubsystemServices&) {
  if (!services_) return tro::kStatusNotInitialised;  // no configuration was kept yet
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  World3DGeometrySubsystem read;
  read.minReasonableYWheelsPx = config.get<int>("min-reasonable-y-wheels-px", 535);
  read.wheelRoiYBottom = config.get<int>("wheel-roi-y-bottom", 879);
  read.maxReasonableHeight = config.get<double>("max-reasonable-height", 4.5);
  read.minReasonableHeight = config.get<double>("min-reasonable-height", 0.5);
  read.syntheticYWheelsOffset = config.get<int>("synthetic-y-wheels-offset", 0);
  read.yTopPxCutoff = config.get<int>("y-top-px-cutoff", 10);
  read.cameraHeight = config.get<double>("camera-height", 1.5);
  read.yHorizon = config.get<double>("height-calibration-y-horizon", 382.0);
  read.mmPerPx = config.get<double>("height-calibration-mm-per-px", 10.0);
  read.patternDistance = config.get<double>("height-calibration-pattern-distance", 440.0);

  // Each check names the key that refuses the calibration, in the order the keys are read.
  const struct {
    const char* key;
    double value;
    bool positive;
  } reals[] = {{"max-reasonable-height", read.maxReasonableHeight, false},
               {"min-reasonable-height", read.minReasonableHeight, false},
               {"camera-height", read.cameraHeight, true},
               {"height-calibration-y-horizon", read.yHorizon, false},
               {"height-calibration-mm-per-px", read.mmPerPx, true},
               {"height-calibration-pattern-distance", read.patternDistance, true}};
  for (const auto& real : reals) {
    if (!std::isfinite(real.value) || (real.positive && !(real.value > 0))) {
      MXLOG(mxlog::ERROR, kLogger, "Invalid calibration: %s = %g must be %s", real.key, real.value,
            real.positive ? "a finite number above 0" : "a finite number");
      return tro::kStatusBadConfig;
    }
  }
  if (read.minReasonableHeight > read.maxReasonableHeight) {
    MXLOG(mxlog::ERROR, kLogger, "Invalid calibration: min-reasonable-height = %g is above max-reasonable-height = %g",
          read.minReasonableHeight, read.maxReasonableHeight);
    return tro::kStatusBadConfig;
  }
  syntheticYWheelsOffset = read.syntheticYWheelsOffset;
  minReasonableYWheelsPx = read.minReasonableYWheelsPx;
  wheelRoiYBottom = read.wheelRoiYBottom;
  yTopPxCutoff = read.yTopPxCutoff;
  minReasonableHeight = read.minReasonableHeight;
  maxReasonableHeight = read.maxReasonableHeight;
  cameraHeight = read.cameraHeight;
  yHorizon = read.yHorizon;
  mmPerPx = read.mmPerPx;
  patternDistance = read.patternDistance;
  return 0;
}

void World3DGeometrySubsystem::computeHeightM(int yWheelsPx, int yTopPx, int imageHeight, double speedPxPerFrame,
                                              double* heightM, double* speedKMH) const {
  if (yWheelsPx == -1) {
    // In 64 bits: two large settings must not wrap.
    yWheelsPx = static_cast<int>((static_cast<long long>(minReasonableYWheelsPx) + wheelRoiYBottom) / 2);
    MXLOG(mxlog::WARNING, kLogger, "Seems like wheel tracks not found, predicting yWheelsPx = %d", yWheelsPx);
  }
  const double yw = static_cast<double>(std::max(yWheelsPx, minReasonableYWheelsPx)) + syntheticYWheelsOffset;
  const double thetaH = rowAngle(yHorizon, imageHeight);
  const double wheelAngle = rowAngle(yw, imageHeight) - thetaH;
  if (!inFront(wheelAngle)) {
    MXLOG(mxlog::WARNING, kLogger,
          "Wheel row %.0f lies %.4f rad below the horizon, outside (0, pi/2): the vehicle plane is not in front of "
          "the camera",
          yw, wheelAngle);
  }
  const double dBottom = 1.0 / std::tan(wheelAngle);
  MXLOG(mxlog::TRACE, kLogger, "dBottom = %.4f", dBottom);

  if (heightM != nullptr) {
    double h = (std::tan(thetaH - rowAngle(yTopPx, imageHeight)) * dBottom + 1.0) * cameraHeight;
    // std::max(h, min) with h first keeps a NaN out: the comparison is false and min is taken.
    h = std::min(maxReasonableHeight, h > minReasonableHeight ? h : minReasonableHeight);
    if (yTopPx <= yTopPxCutoff) h = maxReasonableHeight;
    *heightM = h;
  }
  if (speedKMH != nullptr) {
    double v = dBottom * cameraHeight / patternDistance * mmPerPx * speedPxPerFrame * kFramesPerSecond * 3600.0 /
               1000.0;
    if (v * speedPxPerFrame < 0) {
      MXLOG(mxlog::WARNING, kLogger, "speedKMH (%.3f) and speedPxPerFrame (%.3f) sign mismatch; correcting", v,
            speedPxPerFrame);
      v = -v;
    }
    *speedKMH = v;
  }
}

void World3DGeometrySubsystem::computeDistBetweenAxlesM(int yWheelsPx, int imageHeight, double distancePx,
                                                        double* distanceM) const {
  if (distanceM == nullptr) return;
  const double wheelAngle = rowAngle(yWheelsPx, imageHeight) - rowAngle(yHorizon, imageHeight);
  if (yWheelsPx == -1 || !inFront(wheelAngle)) {
    // A negative or infinite distance would pass the axle heuristics' comparisons; NaN passes none.
    *distanceM = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  const double thetaD = std::atan((0.5 * distancePx * mmPerPx) / patternDistance);
  *distanceM = cameraHeight / std::tan(wheelAngle) * 2.0 * std::tan(thetaD);
}

int World3DGeometrySubsystem::measureDistanceOnVerticalPlane(ruvo::ABLine line, ruvo::TPoint<int> p1,
                                                             ruvo::TPoint<int> p2, int imageHeight,
                                                             double* distanceM) const {
  // Only a horizontal line, at row b, is supported; a NaN slope is no horizontal line either.
  if (!(line.a == 0)) return tro::kStatusNotSupported;
  const double dx = static_cast<double>(std::llabs(static_cast<long long>(p1.x) - p2.x));
  const double yTop = line.b - dx;
  if (yTop < 0) return tro::kStatusNotSupported;
  if (distanceM == nullptr) return 0;
  const double thetaH = rowAngle(yHorizon, imageHeight);
  *distanceM = (std::tan(thetaH - rowAngle(yTop, imageHeight)) / std::tan(rowAngle(line.b, imageHeight) - thetaH) + 1.0) *
               cameraHeight;
  return 0;
}
