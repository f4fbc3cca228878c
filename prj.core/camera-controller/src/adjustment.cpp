// The direction decision, the two light ladders and the target window. One rung moves per
// adjustment; the setters' own failures raise their alerts but do not change what moved.
#include <algorithm>
#include <cmath>

#include "camera-controller/camera-controller.h"
#include "rerazud-services/core-monitoring.h"

namespace tro {

// Turns the latest measurements into at most one ladder move per adjustment. adjustCamera first
// ends the previous iris movement, then asks getAdjDirection for -1, 0 or +1 and passes a nonzero
// answer to giveMeLessLight or giveMeMoreLight, which return false when no rung is left. Both
// ladders read and rewrite method_, irisDirection_ and irisBase_, so an iris move depends on the
// one before it. The bright bound for the shield decays inside the direction decision, so it
// follows the pace of decisions, not of frames. adjustTargets works apart from this and shifts the
// lower/upper window by whole steps.
void CameraController::decayFloatingBound() {
  const int bound = shieldBrightFloatingLowerVal_;
  // A bound at or below 0 (a floor of 0 in the settings) has nothing left to decay by a ratio.
  const int step = bound > 0 ? std::max(static_cast<int>(std::trunc(settings_.shieldBrightUpperVal *
                                                                    settings_.shieldBrightFloatingLowerValDamp / bound)),
                                        1)
                             : 1;
  // The fall speeds up as the bound gets lower: with the defaults 245 and 1.5, a bound of 235
  // loses trunc(367.5 / 235) = 1 and a bound of 120 loses 3. shieldBrightLowerVal is the floor.
  shieldBrightFloatingLowerVal_ = std::max(bound - step, settings_.shieldBrightLowerVal);
}

int CameraController::getAdjDirection() {
  const auto decide = [&](int decision, const char* reason) {
    adjustmentReason_ = reason;
    return decision;
  };
  // Set before the shield checks so that their early returns leave it true; it is cleared only
  // when the shield values decide nothing.
  shieldDecision_ = true;
  // An absent key reads as false, which selects the branch with the dark-value guard.
  const bool shieldOver = services().getRootData().getOptional<bool>("vp.shield-controller.is-shield-over").value_or(false);
  const bool darkValid = shieldDarkValid_;
  const bool brightValid = shieldBrightValid_;
  if (!shieldOver) {
    if (darkValid && shieldDarkVal_ > settings_.shieldDarkGuardVal) {
      return decide(-1, "shieldDarkVal > shield_dark_guard_val (-1)");
    }
    decayFloatingBound();
    if (brightValid && shieldBrightVal_ < shieldBrightFloatingLowerVal_) {
      return decide(+1, "shieldBrightVal < shield_bright_floating_lower_val (+1)");
    }
  } else {
    if (brightValid && shieldBrightVal_ > settings_.shieldBrightUpperVal) {
      // Restarts the bound one window width below the upper limit: 245 + 120 - 130 = 235 by
      // default. The next decision that reaches the decay lowers it to 234 before comparing, so
      // brightening is not asked for right after darkening unless the value drops well below the
      // limit.
      shieldBrightFloatingLowerVal_ = settings_.shieldBrightUpperVal + settings_.lowerVal - settings_.upperVal;
      return decide(-1, "shieldBrightVal > shield_bright_upper_val (-1)");
    }
    decayFloatingBound();
    if (brightValid && shieldBrightVal_ < shieldBrightFloatingLowerVal_) {
      return decide(+1, "shieldBrightVal < shield_bright_floating_lower_val (+1)");
    }
  }
  shieldDecision_ = false;
  // Placed after the shield checks, so a pass block holds back the zone and wheel rules but not a
  // shield decision.
  if (blockedByPass_) return decide(0, "blocked_by_pass (0)");
  const int zoneSum = zoneSum_;
  if (passInProgress_) {
    // In a pass, correction mode holds the camera still; outside a pass the same condition darkens
    // it.
    if (settings_.useShieldBlackGuard && shieldCorrectionMode_) {
      return decide(0, "use_shield_black_guard && shieldCorrectionMode (0)");
    }
    if (settings_.useWheels) {
      const int wheelMean = wheelMean_;
      // The field starts at -1, so until a positive wheel mean is stored this rule leaves the
      // camera alone.
      if (wheelMean <= 0) return decide(0, "nothing (0)");
      if (wheelMean < settings_.wheelLowerVal) return decide(+1, "wheelMean < wheel_lower_val (+1)");
      if (wheelMean > settings_.wheelUpperVal) return decide(-1, "wheelMean > wheel_upper_val (-1)");
    } else {
      if (zoneSum < settings_.passLowerVal) return decide(+1, "zoneSum < pass_lower_val (+1)");
      if (zoneSum > settings_.passUpperVal) return decide(-1, "zoneSum > pass_upper_val (-1)");
    }
  } else {
    if (settings_.useShieldBlackGuard && shieldCorrectionMode_) {
      return decide(-1, "use_shield_black_guard && shieldCorrectionMode (-1)");
    }
    if (zoneSum < settings_.lowerVal) return decide(+1, "zoneSum < lower_val (+1)");
    if (zoneSum > settings_.upperVal) return decide(-1, "zoneSum > upper_val (-1)");
  }
  return decide(0, "nothing (0)");
}

void CameraController::raiseGain() {
  gain_ = std::min(settings_.maxGain, gain_ + settings_.gainStep);
  setGain(gain_);
}

void CameraController::lowerGain() {
  gain_ = std::max(settings_.minGain, gain_ - settings_.gainStep);
  setGain(gain_);
}

void CameraController::raiseExposure() {
  // The step is a ratio, so it grows with the exposure: 1.0, 1.05, 1.1025. lowerExposure divides
  // by the same factor and so undoes a raise, unless a limit cut one of them short.
  exposure_ = std::min(settings_.maxExposure, exposure_ * settings_.exposureStep);
  setExposure(exposure_);
}

void CameraController::lowerExposure() {
  exposure_ = std::max(settings_.minExposure, exposure_ / settings_.exposureStep);
  setExposure(exposure_);
}

// The gain restarts at a preset on each switch, and the ladder goes on from there: after boost off
// at the default 15, darkening continues with 11, 7, 3 and 0.
void CameraController::switchBoost(bool on) {
  gainBoost_ = on ? 1 : 0;
  gain_ = on ? settings_.gainAfterBoostOn : settings_.gainAfterBoostOff;
  setGainBoost(gainBoost_);
  setGain(gain_);
}

// Tries iris, gain, boost and exposure in that order, the reverse of giveMeLessLight. It returns
// false only with the gain and exposure at their maximum, the boost on and the iris disabled or
// its base at the limit.
bool CameraController::giveMeMoreLight() {
  const camctl::Settings& s = settings_;
  if (s.irisEnabled && irisBase_ < s.maxIris) {
    // A change of direction jumps the base by irisReverseJump, for example from 0.40 to 0.475. In
    // the same direction the base advances only if the last move was also an iris move and the
    // zone sum has not risen; otherwise the same base is written again.
    if (irisDirection_ == -1) {
      irisBase_ = irisBase_ + s.irisReverseJump;
    } else if (method_ == 1 && irisDirection_ == +1 && prevZoneSum_ >= zoneSum_) {
      irisBase_ = std::min(s.maxIris, std::max(irisBase_ + s.irisStep, s.minIris));
    }
    iris_ = irisBase_.get();
    irisDirection_ = +1;
    setIris(iris_);
    irisMoving_ = true;
    method_ = 1;
    return true;
  }
  if (gain_ < s.maxGain) {
    raiseGain();
    method_ = 2;
    return true;
  }
  // Exposure grows only with the boost on; with it off, control falls through to switching it on.
  if (gainBoost_ != 0) {
    if (exposure_ < s.maxExposure) {
      raiseExposure();
      method_ = 3;
      return true;
    }
    method_ = 0;
    return false;
  }
  switchBoost(true);
  method_ = 2;
  return true;
}

bool CameraController::giveMeLessLight() {
  const camctl::Settings& s = settings_;
  // Exposure goes down first and all the way: from 1.0 to 0.1 at a ratio of 1.05 takes 48 moves
  // before the gain is touched.
  if (exposure_ > s.minExposure) {
    lowerExposure();
    method_ = 3;
    return true;
  }
  if (gain_ > s.minGain) {
    lowerGain();
    method_ = 2;
    return true;
  }
  if (gainBoost_ != 0) {
    switchBoost(false);
    method_ = 2;
    return true;
  }
  if (s.irisEnabled && irisBase_ > s.minIris) {
    if (irisDirection_ == +1) {
      irisBase_ = irisBase_ - s.irisReverseJump;
    } else if (method_ == 1 && irisDirection_ == -1 && zoneSum_ >= prevZoneSum_) {
      irisBase_ = std::min(s.maxIris, std::max(irisBase_ - s.irisStep, s.minIris));
    }
    iris_ = irisBase_.get();
    irisDirection_ = -1;
    setIris(iris_);
    irisMoving_ = true;
    method_ = 1;
    return true;
  }
  method_ = 0;
  return false;
}

int CameraController::adjustCamera() {
  // Must come before the ladders, because stopIris needs the irisDirection_ of the movement that
  // is ending and a new move overwrites it.
  if (irisMoving_) stopIris();
  const int direction = getAdjDirection();
  int overflow = 0;
  if (direction == 0) {
    // Also breaks the iris sequence: the next iris move in the same direction finds method_ other
    // than 1 and rewrites its base without a step.
    method_ = 0;
  } else if (direction < 0) {
    if (!giveMeLessLight()) {
      raiseAlert(CannotDarken, "Image too bright, CameraController can't go lower");
      overflow = +1;
    }
  } else if (!giveMeMoreLight()) {
    raiseAlert(CannotBrighten, "Image too dark, CameraController can't go higher");
    overflow = -1;
  }
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    // Sent on every adjustment, so an earlier +1 (too bright) or -1 (too dark) is cleared by the
    // next move that succeeds.
    monitoring->setCameraAdjustmentOverflow(overflow);
  }
  return 0;
}

bool CameraController::shiftTargetUp() {
  // Both ends move together, which keeps the window width. From 120..130 with a step of 5 and a
  // limit of 200, 14 shifts succeed and the next is refused.
  if (settings_.upperVal >= settings_.maxUpperVal) return false;
  settings_.lowerVal = settings_.lowerVal + settings_.targetStep;
  settings_.upperVal = settings_.upperVal + settings_.targetStep;
  return true;
}

bool CameraController::shiftTargetDown() {
  if (settings_.minLowerVal >= settings_.lowerVal) return false;
  settings_.lowerVal = settings_.lowerVal - settings_.targetStep;
  settings_.upperVal = settings_.upperVal - settings_.targetStep;
  return true;
}

int CameraController::adjustTargets(int mean, int lower, int upper) {
  // A pass without a measured value (a mean of 0 or less) tells nothing about the light.
  if (mean <= 0) return 0;
  bool refused = false;
  if (mean < lower) {
    refused = !shiftTargetUp();
  } else if (mean > upper) {
    refused = !shiftTargetDown();
  }
  if (refused) {
    // With a threshold of 5, six refusals only count and the seventh raises the alert and starts
    // over. A pass that is not refused leaves the count as it is, so the refusals need not be
    // consecutive.
    if (targetFailCount_ > settings_.targetAdjFailCountAlertThr) {
      targetFailCount_ = 0;
      raiseAlert(TargetShifts, "Multi-pass target adjustment failure, CameraController isn't allowed go higher");
    } else {
      ++targetFailCount_;
    }
  }
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    monitoring->setCameraTargetAdjustmentOverflow(refused ? 1 : 0);
  }
  return 0;
}

}  // namespace tro
