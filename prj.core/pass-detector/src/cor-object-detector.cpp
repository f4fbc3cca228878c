/*
 * Turns the correlations of a set of sensors into one object flag, and reads the background rates
 * and the shield rectangle from the settings. init calls initSensors, which adds no sensors in
 * this class, and pushFrame then feeds each sensor its own region before determineObjectPresence
 * averages them. sensors and sensorsRoi are matched by index, so they must be filled together. The
 * flag in turn selects the target weight of the sensors' backgrounds.
 */
#include "pass-detector/cor-object-detector.h"

#include "mxlog/mxlog.h"
#include "pass-detector/pass-detector-records.h"
#include "shield-controller/shield-controller.h"

#include <cmath>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "CorObjectDetector";

}  // namespace

// A negative setting means that another value is used instead. The order matters: objCorBeta may
// fall back to corBeta, which must have had its own fallback first. By default the object weight
// is a hundredth of the normal one, 0.000003 against 0.0003.
BgFilterParams readBgFilterParams(const mxprops::PTree::ConstRef& pdProps) {
  BgFilterParams p;
  p.corAlpha = pdProps.get<double>("bgfilter.alpha", 0.0003);
  p.objCorAlpha = pdProps.get<double>("bgfilter.alpha-object", p.corAlpha / 100);
  if (p.objCorAlpha < 0) p.objCorAlpha = p.corAlpha;
  p.corBeta = pdProps.get<double>("bgfilter.beta", 0.05);
  // The rate falls back to the target weight, not to another rate.
  if (p.corBeta < 0) p.corBeta = p.corAlpha;
  p.objCorBeta = pdProps.get<double>("bgfilter.beta-object", 0.0001);
  if (p.objCorBeta < 0) p.objCorBeta = p.corBeta;
  return p;
}

ruvo::TRect<int> readShieldRect(const mxprops::PTree::ConstRef& rootConfig) {
  const std::array<ruvo::TPoint<int>, 4> shieldPoints = {
      rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-left-vertex"),
      rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-top-right-vertex"),
      rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-right-vertex"),
      rootConfig.get<ruvo::TPoint<int>>("core.shield-controller.shield-bottom-left-vertex")};
  ruvo::TRect<int> shieldRect{};
  tro::shieldcontroller::ShieldController::calcShieldRectangleHull(shieldRect, shieldPoints);
  return shieldRect;
}

int CorObjectDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef pdProps = services().getRootConfig().getSubtree("core.pass-detector.corr-detector");
  const BgFilterParams p = readBgFilterParams(pdProps);
  corAlpha = p.corAlpha;
  objCorAlpha = p.objCorAlpha;
  corBeta = p.corBeta;
  objCorBeta = p.objCorBeta;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, initSensors(pdProps));
  // Taken after initSensors has filled the list. The feeding loop and the averages rely on this
  // count, so sensors must not be added later.
  sensorsCount = static_cast<int>(sensors.size());
  initialized = true;
  return 0;
}

int CorObjectDetector::initSensors(const mxprops::PTree::ConstRef& /*pdProps*/) { return 0; }

int CorObjectDetector::pushFrame(const DizImg* frame, int frameNo, bool updateBgModel) {
  if (!initialized) return kBadConfiguration;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, feedSensors(frame, frameNo, updateBgModel));
  determineObjectPresence();
  return 0;
}

int CorObjectDetector::feedSensors(const DizImg* frame, int frameNo, bool updateBgModel) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(sensorsCount); ++i)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, feedCorSensor(frame, sensors[i], sensorsRoi[i], frameNo, updateBgModel));
  return 0;
}

int CorObjectDetector::feedCorSensor(const DizImg* frame, const PCorObjectSensor& sensor, const ruvo::TRect<int>& roi,
                                     int frameNo, bool updateBgModel) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AssureDizImageIsValid(frame));
  DizImg frameRoi{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GetDizImageRegion(&frameRoi, frame, roi.x, roi.y, roi.width, roi.height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, sensor->pushFrame(&frameRoi, frameNo, updateBgModel));
  return 0;
}

// Two sensors with correlations 0.9 and 0.5 give a motionSignal of 0.7. Without sensors the old
// values stay, which also avoids a division by zero.
void CorObjectDetector::averageSensors() {
  if (sensorsCount <= 0) return;
  double correlationSum = 0;
  double denominatorSum = 0;
  for (const PCorObjectSensor& sensor : sensors) {
    correlationSum += sensor->correlation();
    denominatorSum += sensor->denominator();
  }
  motionSignal = correlationSum / sensorsCount;
  qualityIndicator = denominatorSum / sensorsCount;
}

// A high correlation means the frame still looks like the background, so the presence compared
// with the thresholds is its complement: 0.7 gives 0.3.
void CorObjectDetector::determineObjectPresence() {
  averageSensors();
  const mxprops::PTree::Ref& data = services().getMyData();
  data.set("motion-signal", motionSignal);
  data.set("denominator", qualityIndicator);
  const bool flag = nextObjectFlag(objectFlag, 1.0 - motionSignal, enterThreshold, exitThreshold);
  if (flag != objectFlag) {
    objectFlag = flag;
    // The backgrounds learn at the object rate exactly while the flag is set.
    for (const PCorObjectSensor& sensor : sensors) sensor->setTargetWeight(flag ? objCorAlpha : corAlpha);
  }
  data.set("has-object", objectFlag);
}

// The published has-object value is not touched here; the next determineObjectPresence writes it.
void CorObjectDetector::reset() {
  for (const PCorObjectSensor& sensor : sensors) sensor->resetBackground();
  objectFlag = false;
}

}  // namespace tro::passdetector
