// processPass: the decision of one assembled pass. In order: the shield-class boundary, which
// sensor's tops to believe, the tops' places against the boundary, the first-axle height's
// checks, the direction, its agreement with the wheel tracks, the signed speed, the axle-count
// repairs, the bike rule, ignore and forced class, the class look-ups, and the new `Vehicle`.
// Disagreements and last-resort rules are reported as core alerts; only a failed length
// correction fails the pass (before any record is written).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "classification-internal.h"
#include "mxlog/mxlog.h"
#include "qelvpsubsystems/classification-subsystem.h"

using namespace classification_internal;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::Direction;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;

namespace {

constexpr const char* kLastResort = "LastResortHeuristic";
constexpr const char* kMismatch = "AlgorithmResultMismatch";

// One chosen value: the height meter's when the shield is not good or the source names it, the
// shield's otherwise; with the shield overexposed at enter, the lower top (larger row, smaller
// height) of the two.
struct SourceChoice {
  bool heightMeter;
  bool overexposed;
  int row(int hmRow, int shieldRow) const {
    if (heightMeter) return hmRow;
    return overexposed ? std::max(hmRow, shieldRow) : shieldRow;
  }
  double height(double hmHeight, double shieldHeight) const {
    if (heightMeter) return hmHeight;
    // std::min would pass a NaN first argument on; a NaN height matches nothing either way.
    return overexposed ? (hmHeight < shieldHeight ? hmHeight : shieldHeight) : shieldHeight;
  }
};

Direction oppositeOf(Direction direction) { return direction == FORWARD ? BACKWARD : FORWARD; }

int levelSign(int boundary, int row) { return boundary > 0 ? (row < boundary ? 1 : -1) : 0; }

}  // namespace

int ClassificationSubsystem::processPass(const Pass& p) {
  // 1. Boundary.
  const int boundary = getYShieldClassBoundary();
  if (p.shieldOverexposedOnEnter)
    MXLOG(mxlog::DEBUG, kLogger, "shield overexposed on enter so ignore shield-controller height");
  services().getMyData().set("y-fa-top-class-1-2-boundary", boundary);

  // 2. Source choice.
  const bool goodShield = static_cast<bool>(p.hasGoodShield);
  auto choice = [&](const std::string& source) {
    return SourceChoice{!goodShield || source == "height-meter", p.shieldOverexposedOnEnter};
  };
  const SourceChoice fa = choice(p.yFaTopSource), top = choice(p.yTopSource), second = choice(p.ySecondTopSource);
  const int faTopPx = fa.row(p.yHmFirstAxleTop, p.yShieldFirstAxleTop);
  const int topPx = top.row(p.yHmTopPx, p.yShieldTopPx);
  const int tgFirstTopPx = top.row(p.yTgFirstHmTopPx, p.yTgFirstShieldTopPx);
  const int tgSecondTopPx = second.row(p.yTgSecondHmTopPx, p.yTgSecondShieldTopPx);
  double faHeightM = fa.height(p.hmFaHeightM, p.shieldFaHeightM);
  const double heightM = top.height(p.hmTopHeightM, p.shieldTopHeightM);
  const double tgFirstHeightM = top.height(p.tgFirstHmHeightM, p.tgFirstShieldHeightM);
  const double tgSecondHeightM = second.height(p.tgSecondHmHeightM, p.tgSecondShieldHeightM);

  // 3. Shield level signs.
  int faShieldLevelSign = levelSign(boundary, faTopPx);
  int shieldLevelSign = levelSign(boundary, topPx);
  const int tgFirstSign = levelSign(boundary, tgFirstTopPx);
  const int tgSecondSign = levelSign(boundary, tgSecondTopPx);

  // 4. First-axle height checks.
  bool faHeightValid = true;
  if (p.yFaTopSource == "height-meter" &&
      (faHeightM < minAllowedFaHeight ||
       static_cast<long long>(faTopPx) - topPx < static_cast<long long>(minFaHeightDifferencePx))) {
    MXLOG(mxlog::DEBUG, kLogger,
          "faHeight rejected due to its being derived from height-meter and heuristic deemed it unreliable (was %.3f)",
          faHeightM);
    faHeightValid = false;
  }
  if (p.wiWheels <= 1) {
    MXLOG(mxlog::DEBUG, kLogger, "faHeight rejected due to %d < 2 axles (was %.3f)", p.wiWheels, faHeightM);
    faHeightValid = false;
  }

  // 5. Direction.
  Direction enterDir = UNKNOWN, exitDir = UNKNOWN;
  const bool hasInfo = p.directionAnalyzerInfo.has_value();
  const Direction infoEnter = hasInfo ? p.directionAnalyzerInfo->directions.first.dir : UNKNOWN;
  const Direction infoExit = hasInfo ? p.directionAnalyzerInfo->directions.second.dir : UNKNOWN;
  if (p.wiWheels == 0 && p.wiHasTracks) {
    if (!hasInfo) {
      enterDir = FORWARD, exitDir = BACKWARD;
    } else if (infoEnter == UNKNOWN) {
      if (infoExit == FORWARD)
        enterDir = BACKWARD, exitDir = FORWARD;
      else
        enterDir = FORWARD, exitDir = infoExit == UNKNOWN ? BACKWARD : infoExit;
    } else if (infoExit != UNKNOWN && infoExit != infoEnter) {
      enterDir = infoEnter, exitDir = infoExit;
    } else {
      enterDir = infoEnter, exitDir = oppositeOf(infoEnter);
    }
    MXLOG(mxlog::TRACE, kLogger, "Direction: reversive for wiWheelCount == 0 && wiHasTracks");
  } else if (preferDirectionForward && p.wiWheels > 0 && p.wiDirection == FORWARD) {
    enterDir = exitDir = FORWARD;
    MXLOG(mxlog::TRACE, kLogger, "Direction: FORWARD due to preferDirectionForward");
  } else if (hasInfo && (infoEnter != UNKNOWN || infoExit != UNKNOWN) && !p.trustWiDirection) {
    enterDir = infoEnter != UNKNOWN ? infoEnter : infoExit;
    exitDir = infoExit != UNKNOWN ? infoExit : infoEnter;
    MXLOG(mxlog::TRACE, kLogger, "Direction: Trusting direction-analyzer");
  } else {
    if (p.trustWiDirection) MXLOG(mxlog::TRACE, kLogger, "Direction: trusting wi instead of direction-analyzer");
    MXLOG(mxlog::TRACE, kLogger, "Direction: resorting to wiSpeedPxPerFrame=%.3f", p.wiSpeedPxPerFrame);
    enterDir = exitDir = p.wiDirection;
  }
  const std::string directionResult = std::string(directionToString(enterDir)) + ", " + directionToString(exitDir);
  MXLOG(mxlog::TRACE, kLogger, "Direction: Result: %s", directionResult.c_str());
  if (enterDir == UNKNOWN || exitDir == UNKNOWN)
    MXLOG(mxlog::ERROR, kLogger, "Direction: should not be UNKNOWN at this point; miracles may occur");

  // 6. Agreement with the wheel integrator.
  double dirSign = p.wiSpeedPxPerFrame;
  if (!(p.wiDirection == enterDir && p.wiDirection == exitDir)) {
    sendAlert(kMismatch, std::string("Corrected direction from ") + directionToString(p.wiDirection) + " to (" +
                             directionResult + ")");
    dirSign = enterDir == BACKWARD ? -1.0 : 1.0;
    MXLOG(mxlog::DEBUG, kLogger, "faHeight rejected due to WI direction error (was %.3f)", faHeightM);
    faHeightValid = false;
  }

  // 7. Signed speed.
  const double signedSpeedKMH = p.speedKMH * dirSign < 0 ? -p.speedKMH : p.speedKMH;

  // 8. First-axle height withdrawal.
  if (!faHeightValid) {
    faHeightM = std::numeric_limits<double>::quiet_NaN();
    faShieldLevelSign = 0;
  }

  // 9. Axle count.
  int axleCount = p.wiWheels;
  if (axleCount == 0 && !p.wiHasTracks && static_cast<bool>(p.hasShield) && static_cast<bool>(p.hasInductionLoop)) {
    sendAlert(kLastResort, "Zero axles with shield and loop and without tracks is 2 axles and faShieldLevelSign=-1");
    axleCount = 2;
    faShieldLevelSign = -1;
  }
  if (enterDir == exitDir && wheelsByLengthCorrector && hasInfo) {
    const double passLength = p.directionAnalyzerInfo->passLength;
    int correctedAxleCount = axleCount;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                               wheelsByLengthCorrector->correctWheelsCount(
                                   axleCount, passLength, p.directionAnalyzerInfo->passDirectionInstability,
                                   correctedAxleCount));
    if (correctedAxleCount != axleCount) {
      // snprintf cuts a text longer than the buffer (a huge length) at its end.
      char text[256];
      std::snprintf(text, sizeof text, "Corrected axle count from %d to %d by pass length %.2f", axleCount,
                    correctedAxleCount, passLength);
      sendAlert(kMismatch, text);
      axleCount = correctedAxleCount;
    }
  }
  if (p.wiWheels == 1) {
    if (!p.hasInductionLoop && loopHeuristicEnabled) {
      sendAlert(kLastResort, "1 axle without induction loop is 0 axles");
      axleCount = 0;
    } else {
      sendAlert(kLastResort, "1 axle extrapolated to 2 axles");
      axleCount = std::max(axleCount, 2);
    }
  }
  if (!p.hasShield && ignoreWithoutShieldHeuristicEnabled && axleCount != 0) {
    sendAlert(kLastResort, "Nonzero axles without shield is 0 axles");
    axleCount = 0;
  }
  if (enterDir != exitDir && axleCount != 0) {
    MXLOG(mxlog::TRACE, kLogger, "Setting axleCount=0 due to reversive motion (was %d)", axleCount);
    axleCount = 0;
  }

  // 10. Bike rule.
  bool bike = false;
  if (p.bikesFound && p.wiWheels <= 2) {
    sendAlert(kLastResort, "Bike detected");
    MXLOG(mxlog::DEBUG, kLogger, "Bike detected: bikesFound=%d wiWheels=%d", 1, p.wiWheels);
    axleCount = 2;
    faShieldLevelSign = -1;
    shieldLevelSign = -1;
    bike = true;
  }

  // 11. Ignore and override.
  bool ignored = axleCount == 0 && enterDir == exitDir;
  int vehicleTypeHardOverride = -1;
  if (enterDir != exitDir) {
    MXLOG(mxlog::INFO, kLogger, "Reversive motion, setting vehicleTypeHardOverride=0");
    vehicleTypeHardOverride = 0;
  }
  if (axleCount > 0 && p.wiWheels <= 1 && forceType1OnAxleDeficit && vehicleTypeHardOverride == -1) {
    MXLOG(mxlog::DEBUG, kLogger, "Axle deficit (wi=%d, w=%d), setting vehicleTypeHardOverride=1", p.wiWheels,
          axleCount);
    vehicleTypeHardOverride = 1;
  }
  if (p.passDurationF <= maxUnconditionallyIgnorableFrames) {
    MXLOG(mxlog::INFO, kLogger, "Pass ignored passDurationF=%d <= maxUnconditionallyIgnorableFrames", p.passDurationF);
    ignored = true;
  } else if (p.passDurationF <= maxIgnorableFrames && axleCount == 0) {
    MXLOG(mxlog::INFO, kLogger, "Pass ignored passDurationF=%d <= maxIgnorableFrames && axleCount == 0",
          p.passDurationF);
    ignored = true;
  }

  // 12. Class look-ups; the table may be replaced between them, each holds its lock for itself.
  int vtype = -1, marginalType = -1;
  bool faTopBoundMarginal = false, topBoundMarginal = false;
  classifier->classify(vtype, marginalType, faTopBoundMarginal, topBoundMarginal, axleCount, heightM, faHeightM,
                       faShieldLevelSign, shieldLevelSign, faTopPx, topPx, faTopMarginPx, boundary,
                       topMarginThresholdM);
  int tgFirstType = -1, tgSecondType = -1;
  if (p.tgHeightsValid) {
    int unusedMarginal = -1;
    bool unusedFa = false, unusedTop = false;
    classifier->classify(tgFirstType, unusedMarginal, unusedFa, unusedTop, axleCount - tailgaterDefaultWheelCount,
                         tgFirstHeightM, faHeightM, tgFirstSign, tgFirstSign, faTopPx, tgFirstTopPx, faTopMarginPx,
                         boundary, topMarginThresholdM);
    unusedMarginal = -1, unusedFa = false, unusedTop = false;
    classifier->classify(tgSecondType, unusedMarginal, unusedFa, unusedTop, tailgaterDefaultWheelCount,
                         tgSecondHeightM, p.penultimateHeightM, tgSecondSign, tgSecondSign, p.yPenultimateAxleTopPx,
                         tgSecondTopPx, faTopMarginPx, boundary, topMarginThresholdM);
    MXLOG(mxlog::WARNING, kLogger, "Tailgater detected; first vtype=%d, second vtype=%d", tgFirstType, tgSecondType);
  } else {
    MXLOG(mxlog::DEBUG, kLogger, "vtype=%d, shouldIgnore=%d", vtype, ignored ? 1 : 0);
  }
  if (faTopBoundMarginal) MXLOG(mxlog::DEBUG, kLogger, "faTopBoundMarginal");
  if (topBoundMarginal) MXLOG(mxlog::DEBUG, kLogger, "topBoundMarginal");
  if (vehicleTypeHardOverride != -1) {
    vtype = vehicleTypeHardOverride;
    MXLOG(mxlog::DEBUG, kLogger, "Applying vehicleTypeHardOverride=%d", vehicleTypeHardOverride);
  }
  if (ignored) {
    MXLOG(mxlog::DEBUG, kLogger, "Pass ignored axleCount=0 and not reversive motion");
    vtype = 0;
    enterDir = exitDir = UNKNOWN;
  }

  // 13. The record.
  tro::Vehicle v;
  const int w = p.frameWidth / 2;
  v.frameIn = p.enterRelFrameNo;
  v.frameOut = p.exitRelFrameNo;
  v.absFrameIn = p.enterFrameNo;
  v.absFrameOut = p.exitFrameNo;
  v.type = vtype;
  v.wheels = axleCount;
  v.wiWheels = p.wiWheels;
  v.tgFirstType = tgFirstType;
  v.tgSecondType = tgSecondType;
  v.tgFirstWheels = axleCount - tailgaterDefaultWheelCount;
  v.tgSecondWheels = tailgaterDefaultWheelCount;
  v.faShieldLevelSign = faShieldLevelSign;
  v.shieldLevelSign = shieldLevelSign;
  v.faHeightFrameNo = p.faHeightFrameNo;
  v.topHeightFrameNo = p.topHeightFrameNo;
  v.enterDir = enterDir;
  v.exitDir = exitDir;
  v.passLength = hasInfo ? p.directionAnalyzerInfo->passLength : 0.0;
  v.topBound = tro::Vehicle::Point{w, topPx};
  v.topBoundMarginal = topBoundMarginal;
  v.bottomBound = tro::Vehicle::Point{w, p.yWheelsPx};
  v.faTopBound = tro::Vehicle::Point{w, faTopPx};
  v.faTopBoundMarginal = faTopBoundMarginal;
  v.hasInductionLoop = p.hasInductionLoop;
  v.hasShield = p.hasShield;
  v.hasGoodShield = p.hasGoodShield;
  v.heightM = heightM;
  v.faHeightM = faHeightM;
  v.penultimateHeightM = p.penultimateHeightM;
  v.enterTime = p.enterTime;
  v.leaveTime = p.leaveTime;
  v.marginalType = marginalType;
  v.speedKMH = signedSpeedKMH;
  v.speedPxPerFrame = dirSign;
  v.distanceBetweenWheelsHeuristicFired = p.distanceBetweenWheelsHeuristicFired;
  v.uuid = p.uuid;
  const auto known = [](Direction d) { return d == FORWARD || d == BACKWARD; };
  const auto valid = [&](Direction d) { return known(d) || d == UNKNOWN; };
  if (enterDir != FORWARD && exitDir != FORWARD && valid(enterDir) && valid(exitDir) &&
      (enterDir == BACKWARD || exitDir == BACKWARD))
    v.labels.insert("inverse_direction");
  if (known(enterDir) && known(exitDir) && enterDir != exitDir) v.labels.insert("incomplete_pass");
  if (bike) v.labels.insert("bike");

  // 14.
  lastVehicle = std::move(v);
  return ignored ? 1 : 0;
}
