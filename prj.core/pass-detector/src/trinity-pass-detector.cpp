/*
 * Decides frame by frame when a vehicle pass begins and ends, from four on/off signals: shield,
 * cor, link and loop. The setters store a signal's state and tell listeners about its edges;
 * pushFrame then applies the rules, flips inPass and stamps the pass signal last. The setters must
 * run before pushFrame for the same frame, because the rules read the edge flags they leave. Entry
 * has one rule set; exit has two, chosen by the configured mode, which share pairRules. Delays and
 * lengths are differences of frame numbers.
 */
#include "pass-detector/trinity-pass-detector.h"

#include "mxlog/mxlog.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "subsystem-framework/frame-part.h"

#include <algorithm>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "TrinityPassDetector";

// Released-for terms of the exit rules: the age of a release and whether it counts as long.
struct Ages {
  int f;
  int passLength;
  int age(int releaseFrameNo) const { return f - releaseFrameNo; }
  // Long means past a fixed delay or past a quarter of the pass, so short passes can end sooner.
  // With a delay of 20 and a pass of 60 frames an age of 16 is enough, since 4 * 16 = 64 > 60; in
  // a pass of 200 frames the delay decides, at age 21.
  bool longer(int releaseFrameNo, int delay) const {
    const int a = age(releaseFrameNo);
    return a > delay || 4 * a > passLength;
  }
};

}  // namespace

// An unknown text leaves mode as it was and returns BAD_ARGS, so a misspelt setting is reported
// rather than replaced by the default.
int ExitDeterminationModeFromStr(uint8_t& mode, const std::string& text) {
  if (text == "default") {
    mode = TrinityPassDetector::kModeDefault;
  } else if (text == "experimental") {
    mode = TrinityPassDetector::kModeExperimental;
  } else {
    MXLOG(mxlog::WARNING, kLogger, "Unknwn ExitDeterminationMode: %s", text.c_str());
    return BAD_ARGS;
  }
  MXLOG(mxlog::TRACE, kLogger, "ExitDeterminationMode: %s", text.c_str());
  return 0;
}

// The event source exists from construction on, so listeners can be added before init.
TrinityPassDetector::TrinityPassDetector() : eventSource(std::make_shared<MulticastPassSensorsEventSource>()) {}

int TrinityPassDetector::init(const tbf::PSubsystemServices& ss, ResetCallback callback, void* context) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  resetCallback = callback;
  resetCallbackContext = context;
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const std::string modeText = config.get("exit-determination-mode", "default");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ExitDeterminationModeFromStr(exitDeterminationMode, modeText));
  shieldWithoutLoopDelay = config.get<int>("shield-without-loop-delay", 0);
  corWithoutLoopDelay = config.get<int>("cor-without-loop-delay", 5);
  minPassLength = config.get<int>("min-pass-length", 7);
  allDetectorsTriggeredSetting = config.get<bool>("all-detectors-triggered", false);
  allDetectorsTriggered = allDetectorsTriggeredSetting;
  corAloneMaxLength = config.get<int>("cor-alone-max-length", 200);
  corResetLength = config.get<int>("cor-reset-length", 800);
  exitDelay = config.get<int>("exit-delay", 7);
  exitTimeout = config.get<int>("exit-timeout", 12000);
  twoDetectorsExitDelay = config.get<int>("two-detectors-exit-delay", 20);
  allowBreakWithLoop = config.get<bool>("allow-break-with-loop", true);
  passWithoutCorCnt = config.get<int>("pass-without-cor-cnt", 2);
  linkExitDelay = config.get<int>("link-exit-delay", 20);
  // Falls back to twoDetectorsExitDelay, which must therefore be read before this line.
  loopExitDelay = config.get<int>("loop-exit-delay", twoDetectorsExitDelay);
  ignoreOverexposureHeuristic = config.get<bool>("ignore-overexposure-heuristic-enabled", false);
  if (ignoreOverexposureHeuristic)
    MXLOG(mxlog::TRACE, kLogger, "Ignore signals of overexposed shield and corr without loop and link heuristic enabled");
  initialized = true;
  return 0;
}

// Visible is the shield's on state, so its release is an on edge, while cor and loop release on an
// off edge. Frames without an edge return early, and listeners hear of changes only.
void TrinityPassDetector::setShieldVisible(bool visible, int frameNo) {
  shield.update(visible, frameNo);
  if (!shield.turnedOn && !shield.turnedOff) return;
  MXLOG(mxlog::TRACE, kLogger, visible ? "shield VISIBLE (%d)" : "shield COVERED (%d)", frameNo);
  // Listeners get the inverted value: true means covered.
  eventSource->emit([&](IPassSensorsTrigListerner& l) { l.processShieldStateChanged(!visible); });
}

void TrinityPassDetector::setCorObjSensorValue(bool on, int frameNo) {
  cor.update(on, frameNo);
  if (!cor.turnedOn && !cor.turnedOff) return;
  MXLOG(mxlog::TRACE, kLogger, on ? "cor ON (%d)" : "cor OFF (%d)", frameNo);
  eventSource->emit([&](IPassSensorsTrigListerner& l) { l.processCorrStateChanged(on); });
}

void TrinityPassDetector::setLinkDetectorValue(bool visible, int frameNo) {
  link.update(visible, frameNo);
  if (!link.turnedOn && !link.turnedOff) return;
  MXLOG(mxlog::TRACE, kLogger, visible ? "link VISIBLE (%d)" : "link NOT FOUND (%d)", frameNo);
  eventSource->emit([&](IPassSensorsTrigListerner& l) { l.processLinkStateChanged(visible); });
}

void TrinityPassDetector::setInductionLoop(bool on, int frameNo) {
  loop.update(on, frameNo);
  if (!loop.turnedOn && !loop.turnedOff) return;
  MXLOG(mxlog::TRACE, kLogger, on ? "loop ON" : "loop OFF");
  // Frames without an edge have already returned, so this asks for one image per loop activation,
  // not one per frame.
  if (on) saveRawFrame();
  eventSource->emit([&](IPassSensorsTrigListerner& l) { l.processLoopStateChanged(on); });
}

// Saving is optional: if the services, the buffer, the frame or the output service is absent, it
// returns quietly and the pass logic goes on.
void TrinityPassDetector::saveRawFrame() {
  if (!services_) return;
  const tro::PFrameBuffer buffer = tro::lookupFrameBuffer(services());
  if (!buffer) return;
  // No frame yet: nothing to save, and an empty image must not reach the output service.
  const tbf::PFramePart frame = buffer->getRecentFrame();
  if (!frame) return;
  const tro::POutputService output = tro::lookupOutputService(services());
  if (!output) return;
  output->saveImage(frame, "raw-frame", "loop ON");
}

// The undecided branches of the rules end here, so an unset mode surfaces as kBadConfiguration
// instead of looking like a quiet frame.
int TrinityPassDetector::noDecision() const {
  return exitDeterminationMode == kModeNotSet ? kBadConfiguration : kNoChange;
}

int TrinityPassDetector::enter(int f, const char* what) {
  MXLOG(mxlog::DEBUG, kLogger, "(%d) Enter: %s", f, what);
  return kEnter;
}

int TrinityPassDetector::exit(int f, const char* what) {
  MXLOG(mxlog::DEBUG, kLogger, "(%d) Exit: %s", f, what);
  return kExit;
}

// Returns a decision but leaves inPass to pushFrame. The latch and the release frame are updated
// first because the exit rules called below depend on both.
int TrinityPassDetector::determinePassFront(int f) {
  if (setupMode) return kNoChange;
  if (loop.turnedOn) MXLOG(mxlog::TRACE, kLogger, "loopON: %d", f);
  if (loop.turnedOff) MXLOG(mxlog::TRACE, kLogger, "loopOFF: %d", f);
  const bool shieldCovered = !shield.value;
  // Needs the three signals active on the same frame inside a pass; once latched it stays until
  // the pass closes and selects the stricter or looser exit rules. pushFrame sets inPass after
  // this method has run, so the frame that opens a pass cannot latch it.
  if (inPass && !allDetectorsTriggered && cor.value && loop.value && shieldCovered) allDetectorsTriggered = true;
  // Changes only on a release edge and keeps the latest of the three release frames. The link hold
  // in the exit rules is counted from it.
  if (cor.turnedOff || loop.turnedOff || shield.turnedOn)
    lastReleaseFrameNo = std::max({shield.onFrameNo, loop.offFrameNo, cor.offFrameNo});

  // Outside a pass, shield and cor without loop or link could both come from overexposure, so no
  // entry is allowed on them then. Data entries that are absent count as not overexposed.
  if (ignoreOverexposureHeuristic && !inPass && !loop.value && !link.value && shieldCovered && cor.value) {
    const mxprops::PTree::Ref& data = services().getRootData();
    const bool overexposed =
        data.get<bool>("vp.shield-controller.is-covered-part-overexposed", false) ||
        data.get<bool>("vp.pass-detector.corr-detector.is-corr-frame-overexposed", false);
    if (overexposed) return noDecision();
  }

  if (!inPass) return enterRules(f);
  const int passLength = f - pass.onFrameNo;
  // Checked before the mode switch, so the timeout does not depend on the mode. A loop that is
  // still on blocks it however long the pass gets; with 12000, the first frame that can time out
  // is entry + 12001.
  if (!loop.value && passLength > exitTimeout) return exit(f, "timeout + loop");
  switch (exitDeterminationMode) {
    case kModeDefault:
      return exitRulesDefault(f);
    case kModeExperimental:
      return exitRulesExperimental(f);
    default:
      return noDecision();
  }
}

// A signal on since before the last exit is no evidence of a new vehicle, so activations are
// compared with lastExit before the pair rules run. Such a leftover normally needs the other two
// signals as well. For example, after an exit at frame 500 a cor on since 480 cannot enter with
// the shield alone at 510.
int TrinityPassDetector::enterRules(int f) {
  static constexpr const char* kStuck = "all detectors, one of them stuck in ON";
  const int lastExit = pass.offFrameNo;
  const bool shieldCovered = !shield.value;
  if (cor.value && cor.onFrameNo <= lastExit)
    return loop.value && shieldCovered ? enter(f, kStuck) : noDecision();
  if (loop.value && loop.onFrameNo <= lastExit) {
    // In experimental mode, a link that appeared after the last exit excuses a loop that stayed
    // on. The rules below then accept loop + shield without the cor.
    const bool excused = exitDeterminationMode == kModeExperimental && link.value && link.onFrameNo > lastExit;
    if (!excused) return cor.value && shieldCovered ? enter(f, kStuck) : noDecision();
  }
  if (!shieldCovered) return cor.value && loop.value ? enter(f, "cor + loop") : noDecision();
  // The shield's activation is its latest COVERED frame.
  if (shield.offFrameNo <= lastExit) return cor.value && loop.value ? enter(f, kStuck) : noDecision();
  if (cor.value && loop.value) return enter(f, "cor + loop");
  // Without the loop, cor and shield count only while the cor is recent: with a limit of 200 and
  // the cor on at frame 1000, frame 1199 can still enter and 1200 cannot.
  if (cor.value) return f - cor.onFrameNo < corAloneMaxLength ? enter(f, "cor + shield") : noDecision();
  if (loop.value) return enter(f, "loop + shield");
  return noDecision();
}

// Closes on two released signals, so a third one stuck on cannot keep the pass open. The order of
// the rules affects only the logged reason, since each returns kExit.
int TrinityPassDetector::pairRules(int f) {
  const Ages a{f, f - pass.onFrameNo};
  const int tded = twoDetectorsExitDelay;
  // Release frames: cor and loop OFF, shield VISIBLE.
  const int corRel = cor.offFrameNo, loopRel = loop.offFrameNo, shieldRel = shield.onFrameNo;
  const bool shieldVisible = shield.value;
  if (!cor.value && !loop.value && a.longer(corRel, tded) && a.longer(loopRel, tded)) return exit(f, "cor + loop");
  // The loop is not consulted, so this pair can close a pass while the loop is still on. Callers
  // must therefore return early for a link over an active loop.
  if (!cor.value && shieldVisible && a.longer(corRel, loopExitDelay) && a.longer(shieldRel, loopExitDelay))
    return exit(f, "cor + shield");
  // The loop's own limit is wider here: 1.5 * 20 = 30, so age 31 qualifies, or more than a quarter
  // of the pass. In a pass of 100 frames age 26 is enough, since 104 > 100.
  if (!loop.value && shieldVisible &&
      (static_cast<double>(a.age(loopRel)) > 1.5 * tded || 4 * a.age(loopRel) > a.passLength) &&
      a.longer(shieldRel, tded))
    return exit(f, "loop + shield");
  // With the three released together a shorter wait will do: an exitDelay of 7 means an age of 8
  // for each.
  if (!cor.value && !loop.value && shieldVisible && a.age(corRel) > exitDelay && a.age(loopRel) > exitDelay &&
      a.age(shieldRel) > exitDelay)
    return exit(f, "all detectors triggered");
  return noDecision();
}

int TrinityPassDetector::exitRulesDefault(int f) {
  const int enterFrameNo = pass.onFrameNo;
  const Ages a{f, f - enterFrameNo};
  const int tded = twoDetectorsExitDelay;
  // Until the three signals have coincided the evidence is weaker, so the pass must be longer and
  // the quarter-of-pass shortcut does not apply.
  if (!allDetectorsTriggered) {
    if (a.passLength <= 2 * minPassLength) return noDecision();
    if (!cor.value && !loop.value && shield.value && a.age(cor.offFrameNo) > tded && a.age(loop.offFrameNo) > tded &&
        a.age(shield.onFrameNo) > tded)
      return exit(f, "two detectors triggered");
    // Treats the cor as stuck when loop and shield have let go. The shield must have reappeared
    // within this pass after more than 7 * 7 = 49 covered frames: covered at 100 and visible at
    // 150 qualifies.
    if (cor.value && !loop.value && shield.value && a.age(loop.offFrameNo) > tded && a.age(shield.onFrameNo) > tded &&
        shield.onFrameNo > enterFrameNo && shield.onFrameNo - shield.offFrameNo > 7 * minPassLength)
      return exit(f, "all detectors OFF except cor");
    return noDecision();
  }
  if (a.passLength <= minPassLength) return noDecision();
  if (link.value || f - link.offFrameNo <= linkExitDelay) {
    // A link over a loop that is still on is the drawbar between a truck and its trailer: the
    // vehicle is still there. The hold bounded by the pass so far fits a truck that drives through
    // the gap; one that stops with the gap in view stands there as long as it waits, and the cor +
    // shield exit cut it in two while its loop never went off.
    if (loop.value) return noDecision();
    // For a pass entered at 1000 with the last release at 1025, the hold is min(40, 25) = 25, so
    // frame 1050 still waits and 1051 goes on to pairRules. A release older than the entry makes
    // the hold negative, which means no waiting.
    const int hold = std::min(2 * linkExitDelay, lastReleaseFrameNo - enterFrameNo);
    if (f - lastReleaseFrameNo <= hold) return noDecision();
  }
  return pairRules(f);
}

int TrinityPassDetector::exitRulesExperimental(int f) {
  const int enterFrameNo = pass.onFrameNo;
  const Ages a{f, f - enterFrameNo};
  const int tded = twoDetectorsExitDelay;
  // The cor must have let go within this pass: a vehicle that stands with its nose on the board's
  // edge, before its body reaches the cor's zone, leaves the shield flickering between covered and
  // visible with the cor still off since the vehicle before; that is no release, and closing there
  // cut the vehicle in two.
  const bool corReleasedInPass = cor.offFrameNo >= enterFrameNo;
  // This quick exit needs neither the loop nor the allDetectorsTriggered latch. The newest of the
  // three changes must be at least 3 frames old, which filters out brief flicker.
  if (!cor.value && corReleasedInPass && shield.value && !link.value && a.passLength > 2 * minPassLength &&
      f - std::max({link.offFrameNo, shield.onFrameNo, cor.offFrameNo}) > 2)
    return exit(f, "cor + link + shield");
  if (!allDetectorsTriggered) {
    if (a.passLength <= 2 * minPassLength) return noDecision();
    if (!cor.value && !loop.value && shield.value && a.age(cor.offFrameNo) > tded && a.age(loop.offFrameNo) > tded &&
        a.age(shield.onFrameNo) > tded)
      return exit(f, "two detectors triggered");
    // A link still in view is overruled once loop and shield both switched on more than 7 * 20 =
    // 140 frames ago; a lost link needs 3 frames.
    const bool linkAllows = link.value ? f - std::max(loop.onFrameNo, shield.onFrameNo) > 7 * linkExitDelay
                                       : f - link.offFrameNo > 2;
    if (cor.value && !loop.value && shield.value && linkAllows && a.age(loop.offFrameNo) > tded &&
        a.age(shield.onFrameNo) > tded && shield.onFrameNo > enterFrameNo) {
      const int decision = exit(f, "all detectors OFF except cor");
      // If the callback calls reset(), the pending flag is handled later in the same pushFrame,
      // after this exit has closed the pass and told the listeners, so the pass is not closed
      // twice.
      if (resetCallback != nullptr) {
        MXLOG(mxlog::DEBUG, kLogger, "(%d) Cor-reset: cor seems to stuck in ON after pass", f);
        resetCallback(resetCallbackContext);
      }
      return decision;
    }
    return noDecision();
  }
  if (a.passLength <= minPassLength) return noDecision();
  if (link.value || f - link.offFrameNo < linkExitDelay) {
    // As in the default mode: a drawbar over a loop still on holds the pass for as long as it stays.
    if (loop.value) return noDecision();
    // The cap is 140 frames with the default linkExitDelay, against 40 in the default mode; the
    // time from entry to last release still limits it.
    const int hold = std::min(7 * linkExitDelay, lastReleaseFrameNo - enterFrameNo);
    if (f - lastReleaseFrameNo <= hold) return noDecision();
  }
  return pairRules(f);
}

// Applies a decision only if it fits the current state, so enter and exit alternate.
int TrinityPassDetector::pushFrame(int frameNo) {
  int decision = determinePassFront(frameNo);
  if (decision == kEnter && !inPass) {
    inPass = true;
    eventSource->emit([](IPassSensorsTrigListerner& l) { l.processTrinityPassDetectorStateChanged(true); });
  } else if (decision == kExit && inPass) {
    inPass = false;
    allDetectorsTriggered = false;
    eventSource->emit([](IPassSensorsTrigListerner& l) { l.processTrinityPassDetectorStateChanged(false); });
  } else {
    // Drops a positive decision that does not fit the state, but lets negative error codes through
    // to the caller.
    decision = std::min(decision, 0);
  }
  if (resetPending) {
    resetPending = false;
    if (inPass) {
      // Closed by the reset's owner, who already knows: the listeners are not told.
      inPass = false;
      allDetectorsTriggered = false;
      decision = kExit;
    }
  }
  // Must come last: the next frame's rules measure pass length and leftover signals from the
  // frames recorded here.
  pass.update(inPass, frameNo);
  return decision;
}

// Clears the sensors at once but leaves an open pass to the next pushFrame, which returns kExit
// for it. The pass signal is not cleared, so the last exit frame remains available to enterRules.
void TrinityPassDetector::reset() {
  MXLOG(mxlog::DEBUG, kLogger, "reset");
  resetPending = true;
  loop.clear();
  cor.clear();
  link.clear();
  shield.clear();
}

// Switching on resets, so a pass in progress is closed by the next pushFrame even though
// determinePassFront makes no decisions in setup mode. Switching off does not reset.
void TrinityPassDetector::setSetupMode(bool on) {
  if (on == setupMode) return;
  setupMode = on;
  MXLOG(mxlog::DEBUG, kLogger, "setupMode toggled, now %s", on ? "ON" : "OFF");
  if (on) reset();
}

bool TrinityPassDetector::addPassSensorsTrigListener(IPassSensorsTrigListerner* listener) {
  return eventSource->addConsumer(listener);
}

bool TrinityPassDetector::removePassSensorsTrigListener(IPassSensorsTrigListerner* listener) {
  return eventSource->removeConsumer(listener);
}

}  // namespace tro::passdetector
