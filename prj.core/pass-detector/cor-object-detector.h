// tro::passdetector::CorObjectDetector: the correlation vote. Zones of the brightness-corrected
// frame keep adaptive backgrounds (CorObjectSensor); a vehicle makes their mean correlation drop.
// The kinds ("single", "two-zone", "celled", "banded", made by `create`) place the zones; this base
// feeds them, averages them and switches the object flag with hysteresis on v = 1 - mean
// correlation: set at v >= enterThreshold, cleared at v < exitThreshold; a NaN v changes nothing.
//
// Settings (root "core.pass-detector.corr-detector", whatever path the services were made with):
// "bgfilter.alpha" (0.0003), "bgfilter.alpha-object" (alpha / 100; negative -> alpha),
// "bgfilter.beta" (0.05; negative -> alpha), "bgfilter.beta-object" (0.0001; negative -> beta).
// Published in the own data subtree after each frame whose sensors were all fed: "motion-signal"
// (mean correlation), "denominator" (mean sensor denominator), "has-object".
//
// Statuses: 0; -31 (kBadConfiguration) a call before init or a bad setting; -4 (kFailedStep) a
// failed step, logged as a guarded call under "CorObjectDetector". A frame that is not one-channel
// 8-bit or a zone outside it fails at the first sensor concerned; earlier sensors were updated.
// Missing mandatory root keys raise mxprops::PropsError out of init. Frame thread only, no locks.
#pragma once

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "pass-detector/cor-object-sensor.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <memory>
#include <string>
#include <vector>

namespace tro::passdetector {

class CorObjectDetector;
using PCorObjectDetector = std::shared_ptr<CorObjectDetector>;

// The four background parameters, read with their defaults and fallbacks.
struct BgFilterParams {
  double corAlpha = 0;
  double objCorAlpha = 0;
  double corBeta = 0;
  double objCorBeta = 0;
};
BgFilterParams readBgFilterParams(const mxprops::PTree::ConstRef& pdProps);

// The bounding rectangle of the four configured shield vertices (root keys
// "core.shield-controller.shield-*-vertex", PropsError when one is missing or unreadable).
ruvo::TRect<int> readShieldRect(const mxprops::PTree::ConstRef& rootConfig);

// The hysteresis of every kind: a set flag stays while v >= exitThreshold, a clear one is set at
// v >= enterThreshold. A NaN v (or threshold) compares false, so it changes nothing.
inline bool nextObjectFlag(bool flag, double v, double enterThreshold, double exitThreshold) {
  return flag ? !(exitThreshold > v) : v >= enterThreshold;
}

class CorObjectDetector : public tbf::AbstractSubsystem {
 public:
  ~CorObjectDetector() override = default;

  // "single", "two-zone", "celled" or "banded", exactly; anything else logs an ERROR and gives null.
  static PCorObjectDetector create(const std::string& type);

  int init(const tbf::PSubsystemServices& ss) override;
  virtual int pushFrame(const DizImg* frame, int frameNo, bool updateBgModel);
  // Every sensor forgets its background and the flag is cleared; nothing is published.
  virtual void reset();
  virtual bool hasObject() const { return objectFlag; }
  virtual double getQualityIndicator() const { return qualityIndicator; }
  virtual double getMotionSignal() const { return motionSignal; }

  const std::vector<ruvo::TRect<int>>& getCorrZones() const { return sensorsRoi; }
  // The zone sensors, in the order of getCorrZones.
  const std::vector<PCorObjectSensor>& getSensors() const { return sensors; }
  double getEnterThreshold() const { return enterThreshold; }
  double getExitThreshold() const { return exitThreshold; }
  BgFilterParams getBgFilterParams() const { return {corAlpha, objCorAlpha, corBeta, objCorBeta}; }

 protected:
  virtual int initSensors(const mxprops::PTree::ConstRef& pdProps);
  virtual void determineObjectPresence();
  virtual int feedSensors(const DizImg* frame, int frameNo, bool updateBgModel);
  virtual int feedCorSensor(const DizImg* frame, const PCorObjectSensor& sensor, const ruvo::TRect<int>& roi,
                            int frameNo, bool updateBgModel);

  // Means of the sensors' correlations and denominators into motionSignal and qualityIndicator
  // (left as they are without sensors).
  void averageSensors();

  std::vector<ruvo::TRect<int>> sensorsRoi;
  std::vector<PCorObjectSensor> sensors;
  int sensorsCount = 0;
  double corAlpha = 0;
  double objCorAlpha = 0;
  double corBeta = 0;
  double objCorBeta = 0;
  bool objectFlag = false;
  double enterThreshold = 0;
  double exitThreshold = 0;
  double qualityIndicator = 0;
  double motionSignal = 0;
};

}  // namespace tro::passdetector
