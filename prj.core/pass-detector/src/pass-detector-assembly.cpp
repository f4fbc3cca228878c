/*
 * Joins the separate sensors and detectors into one pass decision per frame. Setters for the loop,
 * shield and direction signals store or forward their values between frames; pushFrame then runs
 * the correlation detector, the optional edge detector and the trinity detector, lets the method
 * selector turn one flag into a result, and asks the enabled breakers whether the pass must be cut
 * short. A summary of the pass goes to the data tree and is read back by getPassInfo. init must
 * succeed before pushFrame, and signals for a frame should arrive before its pushFrame call.
 */
#include "pass-detector/pass-detector-assembly.h"

#include "mxlog/mxlog.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/diranalyzer-pass-breaker.h"
#include "pass-detector/fgi-pass-detector.h"
#include "pass-detector/hor-edges-detector.h"
#include "pass-detector/long-pass-loop-breaker.h"
#include "pass-detector/loop-pass-detector.h"
#include "pass-detector/method-selector.h"
#include "pass-detector/pass-detector-records.h"
#include "pass-detector/trinity-pass-detector.h"
#include "pass-detector/vbanded-cor-object-sensor.h"
#include "property-tree/mxprops.h"
#include "stopwatch/dizstopwatch.h"

#include <boost/logic/tribool.hpp>

#include <optional>
#include <sstream>
#include <string>

namespace tro::passdetector {

namespace {

constexpr const char* kAssemblyLogger = "PassDetectorAssembly";

DizStopwatch gsw_passdetector_PassDetectorAssembly("gsw_passdetector_PassDetectorAssembly",
                                                   "prj.core/pass-detector/src/pass-detector-assembly", __LINE__,
                                                   "tro::passdetector::PassDetectorAssemblyImpl::pushFrame");

using Interval = std::pair<int, int>;

}  // namespace

class PassDetectorAssemblyImpl : public PassDetectorAssembly {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  void reset() override;
  void setSetupMode(bool mode) override;
  bool isSetupMode() const override { return setupMode; }
  void setShieldGood(bool good) override;
  void setInductionLoop(bool value, int frameNo) override;
  void setShieldVisible(bool visible, int frameNo) override;
  void setDirAnalyzerPassBreak(bool interrupted, int frameNo) override;
  void setBiPassDetectorSensors(const BiPassDetectorSensors& /*sensors*/, int /*frameNo*/) override {}
  int pushFrame(const DizImg* frame, int frameNo) override;
  int pushForegroundIndicator(const tbf::PFramePart& fgi) override;
  bool hasObject() const override { return methodSelector.hasObject(); }
  bool hasCorObjSensorObject() const override { return corrObjDetector && corrObjDetector->hasObject(); }
  bool hasHorEdgesDetectorObject() const override { return horEdgesDetector && horEdgesDetector->isLinkVisible(); }
  ShieldActivations getShieldActivations() override { return shieldActivations; }
  const std::vector<ruvo::TRect<int>>& getCorrZones() const override;
  ruvo::TRect<int> getLinkRoi() const override;
  tbf::PImage getLinkBgValue() const override;
  tbf::PImage getLinkCZFrame() const override;
  tbf::PImage getLinkCleanEdges() const override;
  double getQualityIndicator() const override;
  PassDetectorInfo getPassInfo() const override;
  void addPassSensorsTrigListener(IPassSensorsTrigListerner* listener) override;
  void removePassSensorsTrigListener(IPassSensorsTrigListerner* listener) override;

  void doCorAutoReset();

 private:
  int processFrame(const DizImg* frame, int frameNo);
  void resetDetectors();
  void sampleShield(int frameNo);
  void updatePassSummary(int frameNo);
  void checkLoopCoherence();
  void publish(const char* key, bool value) const { services().getMyData().set(key, value); }

  bool setupMode = false;
  bool shieldVisible = true;
  bool shieldGood = true;
  bool useInductionLoop = false;
  // Latched by the first loop signal when the loop is in use, and kept through reset; it separates
  // a loop that stayed off during a pass from one never seen on.
  bool inductionLoopSeen = false;
  SignalEdgeState loopState;
  SignalEdgeState shieldState;
  ShieldActivations loopActivations;
  // Pairs of the frame where the shield was hidden and the frame where it was visible again,
  // collected since the last ENTER.
  ShieldActivations shieldActivations;
  // checkLoopCoherence looks at the last two finished intervals at most, so older ones are
  // dropped.
  const std::size_t maxLoopActivations = 2;
  double loopPassFractionWarnThreshold = 0;
  InductionLoopActivationType lastPassLoopActivation = LOOP_ACTIVATION_NORMAL;
  bool shieldSeenHidden = false;
  bool longPassLoopBreakerEnabled = false;
  bool dirAnalyzerPassBreakerEnabled = false;
  SignalEdgeState passState;
  // Empty until init; updatePassSummary uses the handles without a check and relies on pushFrame
  // refusing to run before that.
  std::optional<mxprops::PTree::ConstRef> inductionLoopValue;
  std::optional<mxprops::PTree::Ref> lastPassHasInductionLoop;
  std::optional<mxprops::PTree::Ref> lastPassHasShield;
  std::optional<mxprops::PTree::Ref> lastPassHasGoodShield;
  PHorEdgesDetector horEdgesDetector;
  MethodSelector methodSelector;
  LoopPassDetector loopPassDetector;
  TrinityPassDetector trinityPassDetector;
  FgiPassDetector fgiPassDetector;
  LongPassLoopBreaker longPassLoopBreaker;
  DirAnalyzerPassBreaker dirAnalyzerPassBreaker;
  VBandedCorObjectSensor vBandedCorObjSensor;
  PCorObjectDetector corrObjDetector;
  // The last frame's result, kept because the edge detector receives it one frame later.
  int pdr_state = 0;
};

PPassDetectorAssemblyModule PassDetectorAssembly::create() { return std::make_shared<PassDetectorAssemblyImpl>(); }

void corResetCallback(void* context) {
  if (context != nullptr) static_cast<PassDetectorAssemblyImpl*>(context)->doCorAutoReset();
}

void traceResult(int frameNo, int state) {
  if (state == kEnter) {
    MXLOG(mxlog::DEBUG, kAssemblyLogger, "%d: ENTER", frameNo);
  } else if (state == kExit) {
    MXLOG(mxlog::DEBUG, kAssemblyLogger, "%d: EXIT", frameNo);
  } else if (state > 0) {
    MXLOG(mxlog::DEBUG, kAssemblyLogger, "%d: UNKNOWN (%d)", frameNo, state);
  }
}

// Starts the parts one by one and stops at the first failure. initialized is set after the last of
// them, since processFrame uses them without further checks.
int PassDetectorAssemblyImpl::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  useInductionLoop = config.get<bool>("use-induction-loop", false);
  longPassLoopBreakerEnabled = config.get<bool>("long-pass-loop-breaker-enabled", false);
  dirAnalyzerPassBreakerEnabled = config.get<bool>("diranalyzer-pass-breaker-enabled", false);
  loopPassFractionWarnThreshold = config.get<double>("loop-pass-fraction-warn-threshold", 0.6);
  inductionLoopValue = services().getRootData().getSubtree("vp.induction-loop");
  lastPassHasInductionLoop = services().getMyData().getSubtree("last-pass-has-induction-loop");
  lastPassHasShield = services().getMyData().getSubtree("last-pass-has-shield");
  lastPassHasGoodShield = services().getMyData().getSubtree("last-pass-has-good-shield");

  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, trinityPassDetector.init(services().getForSubId(
                                                  "trinity-pass-detector", ""), corResetCallback, this));
  const std::string corType = config.get<std::string>("corr-detector.type", "two-zone");
  PCorObjectDetector corDetector = CorObjectDetector::create(corType);
  if (!corDetector) {
    MXLOG(mxlog::ERROR, kAssemblyLogger, "Failed to create CorObjectDetector");
    return kBadConfiguration;
  }
  corrObjDetector = corDetector;
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger,
                             corrObjDetector->init(services().getForSubId("corr-detector", "corr-detector")));
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, vBandedCorObjSensor.init(services().getForSubId(
                                                  "vbanded-cor-obj-sensor", "vbanded-cor-obj-sensor")));
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger,
                             fgiPassDetector.init(services().getForSubId("fgi-pass-detector", "fgi-pass-detector")));
  if (config.get<bool>("link-detector-enabled", false)) {
    MXLOG(mxlog::TRACE, kAssemblyLogger, "HorEdgesDetector ENABLED");
    const PHorEdgesDetector detector =
        HorEdgesDetector::create(config.get<std::string>("link-detector.type", "link"));
    if (!detector) {
      MXLOG(mxlog::ERROR, kAssemblyLogger, "Failed to create HorEdgesDetector");
      return kBadConfiguration;
    }
    horEdgesDetector = detector;
    QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger,
                               horEdgesDetector->init(services().getForSubId("link-detector", "link-detector")));
    // Comes after init because LinkDetector works out there the zone sizes that its work images
    // need.
    QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, horEdgesDetector->prepare());
  } else {
    MXLOG(mxlog::TRACE, kAssemblyLogger, "HorEdges Detector DISABLED");
  }
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, longPassLoopBreaker.init(services().getForSubId(
                                                  "long-pass-loop-breaker", "long-pass-loop-breaker")));
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, dirAnalyzerPassBreaker.init(services().getForSubId(
                                                  "diranalyzer-pass-breaker", "diranalyzer-pass-breaker")));
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, methodSelector.init(services().getForSubId("method-selector", "")));
  initialized = true;
  return 0;
}

// Used by reset and by both breakers. The method selector is not touched here: its pass stays open
// until a later frame finds the flag off, and that frame reports kExit when the selector follows
// its detector.
void PassDetectorAssemblyImpl::resetDetectors() {
  loopState.clear();
  passState.clear();
  loopPassDetector.reset();
  trinityPassDetector.reset();
  if (corrObjDetector) corrObjDetector->reset();
  if (horEdgesDetector) horEdgesDetector->reset();
  fgiPassDetector.reset();
  longPassLoopBreaker.reset();
  dirAnalyzerPassBreaker.reset();
}

// Does more than the breakers' reset: the shield flags return to true and the selector's pass is
// closed without a kExit. The two seen flags and the recorded activations are kept.
void PassDetectorAssemblyImpl::reset() {
  resetDetectors();
  shieldVisible = true;
  shieldGood = true;
  methodSelector.reset();
  // Without services there is no data subtree to publish into.
  if (services_) {
    publish("cor-obj-sensor", false);
    publish("link-detector", false);
  }
}

void PassDetectorAssemblyImpl::setSetupMode(bool mode) {
  if (mode != setupMode) {
    setupMode = mode;
    MXLOG(mxlog::DEBUG, kAssemblyLogger, "setupMode toggled, now %s", mode ? "ON" : "OFF");
  }
  trinityPassDetector.setSetupMode(mode);
}

void PassDetectorAssemblyImpl::setShieldGood(bool good) {
  shieldGood = good;
  methodSelector.setShieldGood(good);
}

// Records an interval when the loop goes off: on at 100 and off at 140 adds (100,140). The loop
// and trinity detectors get the value at once, so it has to come before the pushFrame that is to
// use it.
void PassDetectorAssemblyImpl::setInductionLoop(bool value, int frameNo) {
  if (value && !inductionLoopSeen && useInductionLoop) inductionLoopSeen = true;
  loopState.update(value, frameNo);
  if (loopState.turnedOff) {
    loopActivations.emplace_back(loopState.onFrameNo, frameNo);
    if (loopActivations.size() > maxLoopActivations) loopActivations.pop_front();
  }
  loopPassDetector.pushValue(frameNo, value);
  trinityPassDetector.setInductionLoop(value, frameNo);
}

// The trinity detector hears of a change at once, but activations are recorded from shieldVisible
// at each frame, so a shield hidden and shown again between two frames sets shieldSeenHidden
// without adding an entry.
void PassDetectorAssemblyImpl::setShieldVisible(bool visible, int frameNo) {
  trinityPassDetector.setShieldVisible(visible, frameNo);
  shieldVisible = visible;
  if (!visible) shieldSeenHidden = true;
}

void PassDetectorAssemblyImpl::setDirAnalyzerPassBreak(bool interrupted, int frameNo) {
  // A false value is dropped and does not withdraw an earlier signal, which stays stored in the
  // breaker until it is overwritten or the breaker clears it.
  if (interrupted) dirAnalyzerPassBreaker.setDirAnalyzerPassBreak(true, frameNo);
}

// Passes on failures only; an enter or exit of this detector reaches the selector through
// hasObject on the next pushFrame.
int PassDetectorAssemblyImpl::pushForegroundIndicator(const tbf::PFramePart& fgi) {
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, fgiPassDetector.pushForegroundIndicator(fgi));
  return 0;
}

int PassDetectorAssemblyImpl::pushFrame(const DizImg* frame, int frameNo) {
  if (frame == nullptr) return kMissingInput;
  DizStopwatchControl timing(gsw_passdetector_PassDetectorAssembly);
  if (!initialized) return kBadConfiguration;
  return processFrame(frame, frameNo);
}

int PassDetectorAssemblyImpl::processFrame(const DizImg* frame, int frameNo) {
  // Trinity has not run yet, so this is its state after the previous frame. While it has an
  // object, the background model is not to be updated.
  const bool updateBgModel = !trinityPassDetector.hasObject();
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, corrObjDetector->pushFrame(frame, frameNo, updateBgModel));
  if (setupMode && corrObjDetector->hasObject()) {
    MXLOG(mxlog::DEBUG, kAssemblyLogger, "Resetting CorObjSensor due to setupMode");
    corrObjDetector->reset();
  }
  publish("cor-obj-sensor", corrObjDetector->hasObject());
  if (horEdgesDetector) {
    // The trinity flag and pdr_state still belong to the previous frame, the correlation flag to
    // this one.
    QEL_LOGGED_GUARDED_CALL_AS(
        kAssemblyLogger,
        horEdgesDetector->pushFrame(frame, frameNo, trinityPassDetector.hasObject(), loopPassDetector.hasObject(),
                                    !trinityPassDetector.isSheldVisible(), corrObjDetector->hasObject(), pdr_state));
    publish("link-detector", horEdgesDetector->isLinkVisible());
  }
  // Sensor values go in before trinityPassDetector.pushFrame so that its decision can rest on this
  // frame.
  trinityPassDetector.setCorObjSensorValue(corrObjDetector->hasObject(), frameNo);
  if (horEdgesDetector) trinityPassDetector.setLinkDetectorValue(horEdgesDetector->isLinkVisible(), frameNo);
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, trinityPassDetector.pushFrame(frameNo));

  PassDetectorResults passDetectorResults;
  // In setup mode the flags keep their initial values, so no detector's finding reaches the
  // selector.
  if (!setupMode) {
    passDetectorResults.cor = corrObjDetector->hasObject();
    passDetectorResults.trinity = trinityPassDetector.hasObject();
    passDetectorResults.loop = loopPassDetector.hasObject();
    passDetectorResults.fgi = fgiPassDetector.hasObject();
  }
  pdr_state = 0;
  // A failure stays in pdr_state: the next frame's edge detector receives it.
  QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, pdr_state = methodSelector.pushFrame(passDetectorResults, frameNo));

  bool interrupted = false;
  if (longPassLoopBreakerEnabled) {
    int r = 0;
    QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger, r = longPassLoopBreaker.pushFrame(frameNo, loopPassDetector.hasObject(),
                                                                               methodSelector.hasObject()));
    if (r == kExit) {
      MXLOG(mxlog::DEBUG, kAssemblyLogger, "(%d) Pass interrupted by LongPassLoopBreaker", frameNo);
      interrupted = true;
    }
  }
  // Runs before updatePassSummary, which empties the list at ENTER: a shield activation that ends
  // on the entering frame is dropped with the older ones.
  sampleShield(frameNo);
  // One interruption is enough, so the second breaker is not asked on a frame where the first has
  // acted.
  if (interrupted) {
    resetDetectors();
  } else if (dirAnalyzerPassBreakerEnabled) {
    int r = 0;
    QEL_LOGGED_GUARDED_CALL_AS(kAssemblyLogger,
                               r = dirAnalyzerPassBreaker.pushFrame(frameNo, loopPassDetector.hasObject(),
                                                                    methodSelector.hasObject()));
    if (r == kExit) {
      MXLOG(mxlog::DEBUG, kAssemblyLogger, "(%d) Pass interrupted by DirAnalyzerPassBreaker", frameNo);
      resetDetectors();
    }
  }
  updatePassSummary(frameNo);
  traceResult(frameNo, pdr_state);
  return pdr_state;
}

// Reached from trinityPassDetector through corResetCallback; only the correlation sensors start
// over, while the loop, shield and pass states go on.
void PassDetectorAssemblyImpl::doCorAutoReset() {
  MXLOG(mxlog::DEBUG, kAssemblyLogger, "doCorAutoReset");
  if (corrObjDetector) corrObjDetector->reset();
  if (vBandedCorObjSensor.hasObject()) vBandedCorObjSensor.reset();
}

void PassDetectorAssemblyImpl::sampleShield(int frameNo) {
  shieldState.update(shieldVisible, frameNo);
  // Hidden from frame 120 and visible from 150 gives (120,150). shieldVisible starts as true, so
  // an on edge at frame 0 has no hidden time behind it and is left out.
  if (shieldState.turnedOn && frameNo > 0) {
    shieldActivations.emplace_back(shieldState.offFrameNo, frameNo);
    // Emptied only at ENTER: without passes a flickering shield would grow it without bound.
    if (shieldActivations.size() > kMaxShieldActivations) shieldActivations.pop_front();
  }
}

// Keeps three answers about the pass, each true, false or indeterminate for cannot tell. ENTER
// writes the starting values and the frames of the pass overwrite them as evidence comes in. The
// coherence check runs on the frame where the pass closes, when both its ends are known.
void PassDetectorAssemblyImpl::updatePassSummary(int frameNo) {
  const bool has = hasObject();
  passState.update(has, frameNo);
  if (passState.turnedOff) checkLoopCoherence();
  using boost::logic::indeterminate;
  using boost::logic::tribool;
  if (pdr_state == kEnter) {
    // False means that a loop seen on before has not acted in this pass so far; the check below
    // turns it to true when the loop is on. If the loop was never seen on, its silence proves
    // nothing.
    lastPassHasInductionLoop->setValue(inductionLoopSeen ? tribool(false) : tribool(indeterminate));
    lastPassHasShield->setValue(shieldSeenHidden ? tribool(false) : tribool(indeterminate));
    // Works the other way round: good until a frame of the pass with a bad shield turns it to
    // false.
    lastPassHasGoodShield->setValue(shieldGood ? tribool(true) : tribool(indeterminate));
    shieldActivations.clear();
  }
  if (has && inductionLoopSeen && inductionLoopValue->get<bool>("", false))
    lastPassHasInductionLoop->setValue(tribool(true));
  if (has && shieldSeenHidden && !shieldVisible) lastPassHasShield->setValue(tribool(true));
  if (has && !shieldGood) lastPassHasGoodShield->setValue(tribool(false));
}

// Compares the pass with the last two loop intervals and rates the loop as absent, broken, short
// or normal, tested in that order.
void PassDetectorAssemblyImpl::checkLoopCoherence() {
  const int p0 = passState.onFrameNo;
  const int p1 = passState.offFrameNo;
  // An interval of the loop: (on frame, off frame) when `set`.
  struct LoopInterval {
    bool set = false;
    Interval frames{};
  };
  LoopInterval current;
  LoopInterval previous;
  // A loop still on has no end yet, so the end of the pass stands in for it.
  if (loopState.value) {
    current = {true, {loopState.onFrameNo, p1}};
    if (!loopActivations.empty()) previous = {true, loopActivations.back()};
  } else {
    if (!loopActivations.empty()) current = {true, loopActivations.back()};
    if (loopActivations.size() >= 2) previous = {true, loopActivations[loopActivations.size() - 2]};
  }
  // An interval that ended by the time the pass began is not part of it: for a pass 200 to 300 and
  // a last loop 150 to 190, current becomes empty and the rating is absent.
  if (current.set && current.frames.second <= p0) {
    previous = current;
    current = {};
  }
  std::ostringstream report;
  auto interval = [&report](const LoopInterval& i) {
    if (i.set) {
      report << i.frames.first << "," << i.frames.second;
    } else {
      report << "none";
    }
  };
  report << "pass: " << p0 << "," << p1 << " cur_loop: ";
  interval(current);
  report << " prev_loop: ";
  interval(previous);
  report << ": ";
  lastPassLoopActivation = LOOP_ACTIVATION_NORMAL;
  if (!current.set) {
    report << "absent";
    lastPassLoopActivation = LOOP_ACTIVATION_ABSENT;
  } else if (previous.set && p0 < previous.frames.second) {
    // The earlier interval reaches into the pass, so the loop let go and came back within it: pass
    // 200 to 300 with loops 190 to 230 and 250 to 290.
    report << "broken";
    lastPassLoopActivation = LOOP_ACTIVATION_BROKEN;
  } else {
    // Loop time over pass time, in doubles to avoid integer division: pass 100 to 200 with loop
    // 120 to 170 gives 0.5, short against the default 0.6. A loop that was on before the pass is
    // not clipped, so the fraction can exceed 1.
    const double fraction =
        (static_cast<double>(current.frames.second) - current.frames.first) / (static_cast<double>(p1) - p0);
    if (loopPassFractionWarnThreshold > fraction) {
      report << "short(" << fraction << ")";
      lastPassLoopActivation = LOOP_ACTIVATION_SHORT;
    }
  }
  MXLOG(lastPassLoopActivation == LOOP_ACTIVATION_NORMAL ? mxlog::DEBUG : mxlog::WARNING, kAssemblyLogger,
        "checkLoopCoherence: %s", report.str().c_str());
}

PassDetectorInfo PassDetectorAssemblyImpl::getPassInfo() const {
  PassDetectorInfo info;
  info.inductionLoopActivation = lastPassLoopActivation;
  auto isTrue = [](const std::optional<mxprops::PTree::Ref>& key) {
    // Comparing with true makes indeterminate count as no, as does a handle that init has not set.
    return key && bool(key->get<boost::logic::tribool>("", boost::logic::tribool(false)) == true);
  };
  info.hasShield = isTrue(lastPassHasShield);
  info.hasGoodShield = isTrue(lastPassHasGoodShield);
  info.hasInductionLoop = isTrue(lastPassHasInductionLoop);
  return info;
}

const std::vector<ruvo::TRect<int>>& PassDetectorAssemblyImpl::getCorrZones() const {
  // A reference is returned, so the empty answer needs an object that outlives the call.
  static const std::vector<ruvo::TRect<int>> kNoZones;
  return corrObjDetector ? corrObjDetector->getCorrZones() : kNoZones;
}

ruvo::TRect<int> PassDetectorAssemblyImpl::getLinkRoi() const {
  // A size of -1 tells the caller that there is no edge detector.
  return horEdgesDetector ? horEdgesDetector->getControlZone() : ruvo::TRect<int>{0, 0, -1, -1};
}

tbf::PImage PassDetectorAssemblyImpl::getLinkBgValue() const {
  return horEdgesDetector ? horEdgesDetector->getLinkZoneBackground() : tbf::PImage{};
}

tbf::PImage PassDetectorAssemblyImpl::getLinkCZFrame() const {
  return horEdgesDetector ? horEdgesDetector->getLinkZoneFrame() : tbf::PImage{};
}

tbf::PImage PassDetectorAssemblyImpl::getLinkCleanEdges() const {
  return horEdgesDetector ? horEdgesDetector->getCleanEdges() : tbf::PImage{};
}

double PassDetectorAssemblyImpl::getQualityIndicator() const {
  return corrObjDetector ? corrObjDetector->getQualityIndicator() : 0.0;
}

void PassDetectorAssemblyImpl::addPassSensorsTrigListener(IPassSensorsTrigListerner* listener) {
  trinityPassDetector.addPassSensorsTrigListener(listener);
}

void PassDetectorAssemblyImpl::removePassSensorsTrigListener(IPassSensorsTrigListerner* listener) {
  trinityPassDetector.removePassSensorsTrigListener(listener);
}

}  // namespace tro::passdetector
