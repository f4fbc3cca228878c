/*
 * Judges whether the zone just below the shield is clear or covered by correlating it with a
 * filtered background of the same zone. init places the zone from the shield's vertices and must
 * succeed before a frame is accepted. Each frame is then cropped, scaled and converted by
 * prepareFrameRoi, and both updateBg and estimateContrast read the results left in scaler and
 * bgConverter. The verdict stays in zoneState and corrDistance, while return codes report only
 * errors.
 */
#include "shield-controller/under-corr-estimator.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "shield-controller/shield-controller.h"

namespace tro::shieldcontroller {

namespace {

constexpr const char* kLogger = "UnderShieldZoneCorrEstimator";
constexpr std::uint8_t kOverexposedValue = 250;

bool fitsInt(std::int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

}  // namespace

UnderShieldZoneCorrEstimator::UnderShieldZoneCorrEstimator() { bgFilter.alpha = 1; }

int UnderShieldZoneCorrEstimator::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  ruvo::TRect<int> hull{};
  ShieldController::calcShieldRectangleHull(hull, ShieldController::readShieldVertices(services().getRootConfig()));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  const int width = config.get<int>("roi-width", 40);
  // Centres the zone under the hull: x 10, width 100 and roi-width 40 give 50 + 10 - 20 = 40.
  const int height = config.get<int>("roi-height", 40);
  // In 64 bits, so that no setting wraps the zone.
  const std::int64_t x = hull.width / 2 + std::int64_t{hull.x} - width / 2;
  const std::int64_t y = std::int64_t{hull.y} + hull.height;
  if (width < 1 || height < 1 || !fitsInt(x) || !fitsInt(y)) {
    MXLOG(mxlog::ERROR, kLogger, "Bad zone under the shield: roi-width %d, roi-height %d", width, height);
    return kStatusBadConfig;
  }
  const double quantile = config.get<double>("non-overexposed-points-quantile", 1.0);
  const double alpha = config.get<double>("background-filter-alpha", 0.3);
  const double threshold = config.get<double>("corr-coeff-threshold", 0.7);
  const double scale = config.get<double>("scale", 0.5);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, scaler.init(scale));
  // The scaler's own rounding of the first zone's size: the overexposed share divides by it.
  if (!(width * scale + 0.5 >= 1 && height * scale + 0.5 >= 1)) {
    MXLOG(mxlog::ERROR, kLogger, "Zone of %d x %d scaled by %g leaves no pixel", width, height, scale);
    return kStatusBadConfig;
  }
  // Settings are stored only after every check, with initialized last, so a refused configuration
  // leaves the previous zone and thresholds in place.
  roi = {static_cast<int>(x), static_cast<int>(y), width, height};
  nonOverexposedPointsQuantile = quantile;
  bgFilter.alpha = alpha;
  corrCoeffThreshold = threshold;
  initialized = true;
  return 0;
}

int UnderShieldZoneCorrEstimator::prepareFrameRoi(const DizImg* frame) {
  if (!initialized) return kStatusBadConfig;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AssureDizImageIsValid(frame));
  // init only ensures that x and y fit an int, so a zone reaching outside the frame is caught
  // here; the 64-bit sums cannot overflow.
  if (roi.x < 0 || roi.y < 0 || std::int64_t{roi.x} + roi.width > frame->width ||
      std::int64_t{roi.y} + roi.height > frame->height)
    return BAD_ARGS;
  // A frame of another kind passes here and fails at the conversion.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AssureDizImageFits(frame, TYP_UINT8, 1));
  DizImg frameRoi{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&frameRoi, frame, roi.x, roi.y, roi.width, roi.height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, scaler.pushFrame(&frameRoi));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, bgConverter.pushFrame(scaler.getValue()));
  return 0;
}

int UnderShieldZoneCorrEstimator::updateBg(const DizImg* frame, int frameNo) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, prepareFrameRoi(frame));
  // A failed blend keeps the background as it was; the next update tries again.
  bgFilter.pushFrame(bgConverter.getValue(), frameNo);
  return 0;
}

// Reads the scaler's latest output, so prepareFrameRoi must have succeeded first.
double UnderShieldZoneCorrEstimator::estimateOverexposure() const {
  const DizImg* zone = scaler.getValue();
  std::int64_t overexposed = 0;
  for (int y = 0; y < zone->height; ++y) {
    const std::uint8_t* row = zone->data + static_cast<std::ptrdiff_t>(y) * zone->stride;
    overexposed += std::count_if(row, row + zone->width, [](std::uint8_t v) { return v >= kOverexposedValue; });
  }
  return static_cast<double>(overexposed) / (static_cast<double>(zone->width) * zone->height);
}

int UnderShieldZoneCorrEstimator::estimateContrast(const DizImg* frame, int frameNo) {
  // Either branch prepares the zone exactly once; without a background, this frame is fed to the
  // filter before being compared with it.
  if (hasBackground()) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, prepareFrameRoi(frame));
  } else {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, updateBg(frame, frameNo));
  }
  // The share never exceeds 1, so the default limit of 1.0 disables this exit. An undetermined
  // result still returns 0 and leaves corrDistance at its earlier value.
  if (estimateOverexposure() > nonOverexposedPointsQuantile) {
    zoneState = kUndetermined;
    return 0;
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, corrEstimator.push(bgFilter.getValue(), bgConverter.getValue()));
  const double sa = corrEstimator.corr.sumSqDev1, sb = corrEstimator.corr.sumSqDev2;
  const double sab = corrEstimator.corr.sumCoDev;
  // Nearly flat zones have no meaningful correlation, and this also keeps the divisor above zero:
  // 0.06 with 0.2 passes, 0.06 with 0.08 does not.
  if (std::min(sa, sb) > 0.05 && std::max(sa, sb) > 0.1) {
    // The sign is dropped, so an inverted pattern matches too: sums 4 and 1 with co-deviation -1
    // give 1 - 1/2 = 0.5, clear at the default 0.7.
    corrDistance = 1 - std::fabs(sab) / std::sqrt(sa * sb);
    zoneState = corrDistance < corrCoeffThreshold ? kClear : kCovered;
  } else {
    zoneState = kUndetermined;
  }
  return 0;
}

// Zone and thresholds survive, so no new init is needed.
int UnderShieldZoneCorrEstimator::reset() {
  zoneState = kUndetermined;
  return bgFilter.reset();
}

}  // namespace tro::shieldcontroller
